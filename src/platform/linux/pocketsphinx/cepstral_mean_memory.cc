#include "platform/linux/pocketsphinx/cepstral_mean_memory.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <utility>

#include "protocol/debug_text.h"
#include "protocol/output.h"

namespace tellwyn {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Names the layout of the file; a file of another layout is foreign.
constexpr std::string_view kFormat = "tellwyn cepstral mean 1";
// The file holds a few hundred bytes; anything much bigger is not ours.
constexpr std::size_t kMaxFileBytes = 64 * 1024;
// An escaped name longer than this is cut and given a hash of the source, so
// that the file name stays well under the 255 bytes a name may have, also
// with ".json" and the temporary suffix added.
constexpr std::size_t kMaxEscapedName = 200;
constexpr std::size_t kCutEscapedName = 180;
// Every value of a mean of speech is far inside this.
constexpr double kMaxMagnitude = 1000;
// c0, the log energy: digital zero gives about 1, speech 40 to 60.
constexpr double kMinEnergy = 10;
constexpr double kMaxEnergy = 100;

bool keptAsIs(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3u;
  }
  return hash;
}

// The source's name as one file name: no '/', no leading dot (so neither
// "." nor ".." nor a hidden file), nothing a shell or a person would trip
// over, and different sources give different names (up to the hash of a
// cut one).
std::string escapedName(std::string_view source) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (std::size_t i = 0; i < source.size(); ++i) {
    const auto c = static_cast<unsigned char>(source[i]);
    if (keptAsIs(c) && !(i == 0 && c == '.')) {
      name += static_cast<char>(c);
    } else {
      name += '%';
      name += kHex[c >> 4];
      name += kHex[c & 0xF];
    }
  }
  if (name.size() > kMaxEscapedName) {
    static constexpr char kLowerHex[] = "0123456789abcdef";
    const std::uint64_t hash = fnv1a(source);
    name.resize(kCutEscapedName);
    name += '-';
    for (int shift = 60; shift >= 0; shift -= 4) name += kLowerHex[(hash >> shift) & 0xF];
  }
  return name;
}

fs::path fileFor(const fs::path& stateHome, std::string_view source) {
  if (source.empty()) return {};
  return stateHome / "tellwyn" / "cepstral-mean" / (escapedName(source) + ".json");
}

// Makes `dir` and its missing parents, each made one mode 0700.
std::error_code makeDirectories(const fs::path& dir) {
  std::error_code error;
  if (fs::is_directory(dir, error)) return {};
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (fs::is_directory(partial, error)) continue;
    if (fs::create_directory(partial, error)) {
      fs::permissions(partial, fs::perms::owner_all, fs::perm_options::replace, error);
    }
    // Something that is not a directory is in the way ("File exists" would
    // mislead).
    if (error == std::errc::file_exists) return std::make_error_code(std::errc::not_a_directory);
    if (error) return error;
  }
  return {};
}

// The whole file, or why it cannot be had ("not readable ..." or
// "corrupt ...", as the debug line words it; empty when there is no file).
struct FileText {
  std::optional<std::string> text;
  std::string problem;
};

FileText readSmallFile(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) return {};
  if (error) return {std::nullopt, "not readable (" + error.message() + ")"};
  if (status.type() != fs::file_type::regular) {
    return {std::nullopt, "not readable (not a regular file)"};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return {std::nullopt, "not readable (cannot be opened)"};
  std::string text(kMaxFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return {std::nullopt, "not readable (read failed)"};
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxFileBytes) return {std::nullopt, "corrupt (too big)"};
  return {std::move(text), ""};
}

const std::string* stringField(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : found->get_ptr<const std::string*>();
}

// The mean in `file`, or the reason it is ignored, worded for the debug line.
struct Reading {
  std::optional<std::vector<float>> mean;
  std::string problem;
};

Reading readMean(const std::string& text, std::string_view model, std::string_view source,
                 std::size_t width) {
  const Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return {std::nullopt, "corrupt (not JSON)"};
  if (!json.is_object()) return {std::nullopt, "corrupt (not a JSON object)"};
  const std::string* format = stringField(json, "format");
  if (format == nullptr || *format != kFormat) return {std::nullopt, "foreign (another format)"};
  const std::string* savedSource = stringField(json, "source");
  const std::string* savedModel = stringField(json, "model");
  const auto values = json.find("mean");
  if (savedSource == nullptr || savedModel == nullptr || values == json.end() ||
      !values->is_array()) {
    return {std::nullopt, "corrupt (a field is missing or of the wrong type)"};
  }
  if (*savedSource != source) return {std::nullopt, "foreign (another source)"};
  if (*savedModel != model) return {std::nullopt, "foreign (another model)"};
  if (values->size() != width) {
    return {std::nullopt, "foreign (another width: " + std::to_string(values->size()) +
                              " values, not " + std::to_string(width) + ")"};
  }
  std::vector<float> mean;
  mean.reserve(width);
  for (const Json& value : *values) {
    if (!value.is_number()) return {std::nullopt, "corrupt (a value is not a number)"};
    // Checked as a double: a float cannot hold every number a file may have.
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::abs(number) >= kMaxMagnitude) {
      return {std::nullopt, "implausible values (out of range)"};
    }
    if (mean.empty() && (number < kMinEnergy || number > kMaxEnergy)) {
      return {std::nullopt, "implausible values (c0 is not that of speech)"};
    }
    mean.push_back(static_cast<float>(number));
  }
  if (mean.empty()) return {std::nullopt, "implausible values (no c0)"};
  return {std::move(mean), ""};
}

}  // namespace

CepstralMeanMemory::CepstralMeanMemory(fs::path stateHome, std::string model, std::string source)
    : model_(std::move(model)), source_(std::move(source)), file_(fileFor(stateHome, source_)) {}

std::optional<std::vector<float>> CepstralMeanMemory::recall(std::size_t width) const {
  if (file_.empty()) {
    emitDebug("no saved cepstral mean: no source name");
    return std::nullopt;
  }
  const std::string where =
      " source=" + quotedForDebug(source_) + " path=" + quotedForDebug(file_.native(), 400);
  try {
    const FileText file = readSmallFile(file_);
    if (!file.text) {
      emitDebug(file.problem.empty() ? "no saved cepstral mean: no file" + where
                                     : "saved cepstral mean ignored: " + file.problem + where);
      return std::nullopt;
    }
    Reading reading = readMean(*file.text, model_, source_, width);
    if (!reading.mean) emitDebug("saved cepstral mean ignored: " + reading.problem + where);
    return std::move(reading.mean);
  } catch (const std::exception& e) {
    // Only the allocator and the JSON library's accessors can get here.
    emitDebug("saved cepstral mean ignored: not readable (" + std::string(e.what()) + ")" + where);
    return std::nullopt;
  }
}

bool CepstralMeanMemory::remember(std::span<const float> mean) const {
  if (file_.empty()) {
    emitDebug("cepstral mean not saved: no source name");
    return false;
  }
  const std::string where =
      " source=" + quotedForDebug(source_) + " path=" + quotedForDebug(file_.native(), 400);
  const fs::path temporary =
      file_.parent_path() / (file_.filename().native() + "." + std::to_string(::getpid()) + ".tmp");
  std::error_code error;
  try {
    Json json = {{"format", std::string(kFormat)}, {"source", source_}, {"model", model_}};
    Json& values = json["mean"] = Json::array();
    for (const float value : mean) values.push_back(value);
    // Throws when the source or the model is not UTF-8, before anything is
    // written.
    const std::string text = json.dump();

    error = makeDirectories(file_.parent_path());
    if (error) {
      emitDebug("cepstral mean not saved: cannot make the directory (" + error.message() + ")" +
                where);
      return false;
    }
    bool written = false;
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << text << '\n';
      out.close();
      written = !out.fail();
    }
    if (!written) {
      fs::remove(temporary, error);
      emitDebug("cepstral mean not saved: cannot write " + quotedForDebug(temporary.native(), 400) +
                where);
      return false;
    }
    fs::rename(temporary, file_, error);
    if (error) {
      const std::string reason = error.message();
      fs::remove(temporary, error);
      emitDebug("cepstral mean not saved: cannot rename over the file (" + reason + ")" + where);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    fs::remove(temporary, error);
    emitDebug("cepstral mean not saved: " + std::string(e.what()) + where);
    return false;
  }
}

std::optional<fs::path> userStateHome(const std::function<const char*(const char* name)>& lookup) {
  const char* state = lookup("XDG_STATE_HOME");
  if (state != nullptr && *state != '\0' && fs::path(state).is_absolute()) return fs::path(state);
  const char* home = lookup("HOME");
  if (home != nullptr && fs::path(home).is_absolute()) return fs::path(home) / ".local" / "state";
  return std::nullopt;
}

}  // namespace tellwyn
