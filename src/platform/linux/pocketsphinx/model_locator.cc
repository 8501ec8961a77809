/*
 * Finds a pocketsphinx model on disk for a locale. locateModel tries model names built from the
 * language and region, then any directory named "<language>-…". modelNamed checks each candidate's
 * file layout and picks its dictionary. File system errors are caught through std::error_code, so
 * a missing or unreadable directory just yields no model.
 */
#include "platform/linux/pocketsphinx/model_locator.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

#ifndef TELLWYN_POCKETSPHINX_MODEL_DIR
#define TELLWYN_POCKETSPHINX_MODEL_DIR "/usr/share/pocketsphinx/model"
#endif

namespace tellwyn {
namespace {

namespace fs = std::filesystem;

// Each byte goes through unsigned char before std::tolower, whose argument must fit unsigned char
// or be EOF.
std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool isFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool isDirectory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

std::optional<fs::path> firstDictionary(const fs::path& dir) {
  std::error_code error;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".dict" && isFile(it->path())) found.push_back(it->path());
  }
  if (found.empty()) return std::nullopt;
  // Directory entries come in no fixed order, so taking the least path makes the choice of
  // fallback dictionary repeatable.
  return *std::min_element(found.begin(), found.end());
}

std::optional<ModelFiles> modelNamed(const fs::path& modelDir, const std::string& name) {
  const fs::path dir = modelDir / name;
  const fs::path hmm = dir / name;
  const fs::path lm = dir / (name + ".lm.bin");
  // A model counts only when the acoustic directory holds mdef and the .lm.bin file exists; a
  // dictionary is then required as well.
  if (!isDirectory(hmm) || !isFile(hmm / "mdef") || !isFile(lm)) return std::nullopt;
  fs::path dict = dir / ("cmudict-" + name + ".dict");
  if (!isFile(dict)) {
    const auto other = firstDictionary(dir);
    if (!other) return std::nullopt;
    dict = *other;
  }
  return ModelFiles{hmm.string(), lm.string(), dict.string()};
}

}  // namespace

std::string modelDirectory(const std::function<const char*(const char* name)>& lookup) {
  const char* value = lookup("TELLWYN_MODEL_DIR");
  if (value != nullptr && *value != '\0') return value;
  return TELLWYN_POCKETSPHINX_MODEL_DIR;
}

std::optional<ModelFiles> locateModel(const std::string& modelDir, const LocaleParts& locale) {
  if (locale.language.empty()) return std::nullopt;
  const fs::path dir(modelDir);
  if (!locale.region.empty()) {
    // The region is lower-cased to match directory names: {"en", "US"} looks for "en-us" first.
    if (auto found = modelNamed(dir, locale.language + "-" + lowered(locale.region))) return found;
  }
  if (auto found = modelNamed(dir, locale.language)) return found;

  // Otherwise any regional model of the language serves, the first by name:
  // "en" and "en_GB" both use "en-us" when that is the only English model.
  std::error_code error;
  std::vector<std::string> names;
  // The prefix includes the "-", so language "de" matches "de-at" but not a directory such as
  // "deu".
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(locale.language + "-")) names.push_back(name);
  }
  // Sorting makes the first match repeatable; a name that fails modelNamed, like an incomplete
  // "it-it", is passed over for the next.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (auto found = modelNamed(dir, name)) return found;
  }
  return std::nullopt;
}

}  // namespace tellwyn
