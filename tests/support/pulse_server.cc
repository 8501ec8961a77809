/*
 * Runs a private sound server through scripts/pulse-server and feeds its pipe sources by dropping
 * audio files into per-source queue directories that the script's feeder plays. The constructor
 * creates a temporary directory, runs the script's start command and reads the server PID from
 * server.pid. The destructor runs stop and removes the directory. Every script call receives the
 * source table in TELLWYN_PULSE_SOURCES as "|"-separated fields joined by ";", and the default
 * table is read back from the script's sources output in the same shape. The feed methods turn
 * tones, float samples or files into whole frames of the source's format, then queue them under
 * strictly increasing nanosecond names; mutex_ guards only that counter.
 */
#include "support/pulse_server.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/temp_files.h"

namespace tellwyn::testing {
namespace {

// readLe16/readLe32 and feedSamples copy native integers and floats byte for byte, which gives the
// little-endian layout only on such a host.
static_assert(std::endian::native == std::endian::little,
              "the pipe sources take little-endian samples");

// Poll interval of waitUntilFed while it waits for a queue to empty.
constexpr auto kQueuePoll = std::chrono::milliseconds(20);

const char* formatName(PulseSampleFormat format) {
  // Any value other than kS16le maps to "float32le"; formatNamed relies on these two names to map
  // back.
  return format == PulseSampleFormat::kS16le ? "s16le" : "float32le";
}

std::optional<PulseSampleFormat> formatNamed(std::string_view name) {
  // An unknown name gives nullopt, which parseSourceEntry turns into an exception.
  for (const auto format : {PulseSampleFormat::kS16le, PulseSampleFormat::kFloat32le}) {
    if (name == formatName(format)) return format;
  }
  return std::nullopt;
}

std::filesystem::path scriptPath() {
  return std::filesystem::path(TELLWYN_SOURCE_DIR) / "scripts" / "pulse-server";
}

// The sources as scripts/pulse-server takes them.
std::string sourcesArgument(const std::vector<PipeSourceSpec>& sources) {
  // Example: the default mono spec becomes "tellwyn_mono16|<description>|s16le|16000|1", with ";"
  // only between entries. Fields are not escaped, which is why names and descriptions may not
  // contain "|" or ";".
  std::string text;
  for (const auto& spec : sources) {
    if (!text.empty()) text += ';';
    text += spec.name + '|' + spec.description + '|' + formatName(spec.format) + '|' +
            std::to_string(spec.rate) + '|' + std::to_string(spec.channels);
  }
  return text;
}

// Standard output lines come first, then standard error, so their relative order is not kept.
std::string describe(const RunResult& result) {
  std::string text;
  for (const auto& line : result.stdoutLines) text += line + "\n";
  for (const auto& line : result.stderrLines) text += line + "\n";
  if (result.status.timedOut) text += "(timed out)\n";
  return text;
}

// One entry of scripts/pulse-server's table, "name|description|format|rate|channels".
PipeSourceSpec parseSourceEntry(const std::string& entry) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  // Each field before a bar is pushed, then the remainder after the last bar, so "a||b" gives
  // three fields with an empty middle one and an entry without bars gives a single field.
  for (std::size_t bar = entry.find('|'); bar != std::string::npos; bar = entry.find('|', start)) {
    fields.push_back(entry.substr(start, bar - start));
    start = bar + 1;
  }
  fields.push_back(entry.substr(start));
  // The format is only looked up when there are exactly five fields; the short-circuit on !format
  // at the throw check keeps fields[3] and fields[4] from being read otherwise.
  const auto format = fields.size() == 5 ? formatNamed(fields[2]) : std::nullopt;
  int rate = 0;
  int channels = 0;
  // The whole text must parse as a positive int: "16000x", "0" and "-1" are rejected, and so are a
  // leading "+" and leading spaces, which from_chars does not skip.
  const auto number = [](const std::string& text, int& value) {
    const auto end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end && value > 0;
  };
  if (!format || !number(fields[3], rate) || !number(fields[4], channels)) {
    throw std::runtime_error("scripts/pulse-server: not a pipe source entry: " + entry);
  }
  return {fields[0], fields[1], *format, rate, channels};
}

// The table of standard sources, asked of the script without any override.
std::vector<PipeSourceSpec> readDefaultPipeSources() {
  // The override variable is removed so that a value set in the test's environment cannot change
  // the default table.
  const auto result =
      runProcess({scriptPath().string(), "sources"}, {{"TELLWYN_PULSE_SOURCES", std::nullopt}});
  if (result.status.code != 0) {
    throw std::runtime_error("scripts/pulse-server sources failed:\n" + describe(result));
  }
  std::vector<PipeSourceSpec> sources;
  for (const auto& line : result.stdoutLines) sources.push_back(parseSourceEntry(line));
  // Both constants must name a source, because tests use them without looking them up.
  for (const char* name : {kMono16Source, kStereo48Source}) {
    if (std::ranges::none_of(sources, [&](const auto& spec) { return spec.name == name; })) {
      throw std::runtime_error(std::string("scripts/pulse-server has no source ") + name);
    }
  }
  return sources;
}

// memcpy avoids an unaligned read; the caller must keep offset + 4 within the string.
std::uint32_t readLe32(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

std::uint16_t readLe16(const std::string& bytes, std::size_t offset) {
  std::uint16_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// The sample data of a RIFF/WAVE file, checked against the source's format;
// any other file is taken as raw samples.
std::string samplesOf(const std::string& file, const PipeSourceSpec& spec,
                      const std::filesystem::path& path) {
  // Files shorter than 12 bytes, or without the RIFF and WAVE tags, are passed through as raw
  // samples.
  if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0) {
    return file;
  }
  bool formatChecked = false;
  std::size_t offset = 12;
  // Each chunk has an 8-byte header: a 4-byte id and a little-endian 32-bit body size.
  while (offset + 8 <= file.size()) {
    const std::string id = file.substr(offset, 4);
    const std::size_t size = readLe32(file, offset + 4);
    const std::size_t body = offset + 8;
    // A chunk running past the end stops the walk, unless it is the data chunk, which is instead
    // cut to the bytes actually present.
    if (body + size > file.size() && id != "data") break;
    if (id == "fmt " && size >= 16) {
      std::uint16_t tag = readLe16(file, body);
      // For WAVE_FORMAT_EXTENSIBLE, the real format tag is the first two bytes of the sub-format
      // GUID at body offset 24.
      if (tag == 0xfffe && size >= 26) tag = readLe16(file, body + 24);  // extensible
      const std::uint16_t channels = readLe16(file, body + 2);
      const std::uint32_t rate = readLe32(file, body + 4);
      const std::uint16_t bits = readLe16(file, body + 14);
      // Tag 3 is IEEE float and tag 1 is integer PCM; only 32-bit float and 16-bit PCM are
      // accepted.
      const bool isFloat = tag == 3 && bits == 32;
      const bool isS16 = tag == 1 && bits == 16;
      const bool formatMatches = spec.format == PulseSampleFormat::kS16le ? isS16 : isFloat;
      if (!formatMatches || channels != spec.channels ||
          rate != static_cast<std::uint32_t>(spec.rate)) {
        throw std::runtime_error(path.string() + " does not match source " + spec.name);
      }
      formatChecked = true;
    } else if (id == "data") {
      // The data chunk must come after the fmt chunk, or its format could not be checked.
      if (!formatChecked) throw std::runtime_error(path.string() + ": data before fmt");
      return file.substr(body, std::min(size, file.size() - body));
    }
    // Chunk bodies are padded to an even length: a 7-byte chunk at offset 12 puts the next one at
    // 12 + 8 + 7 + 1 = 28.
    offset = body + size + (size & 1);
  }
  // Reached when the chunks run out, or a non-data chunk overruns the file, before any data chunk
  // is found.
  throw std::runtime_error(path.string() + ": no data chunk");
}

}  // namespace

std::size_t PipeSourceSpec::frameBytes() const {
  // Example: the stereo float32le source has 4 × 2 = 8 bytes per frame, the mono s16le one 2 × 1 =
  // 2.
  const std::size_t sampleBytes = format == PulseSampleFormat::kS16le ? 2 : 4;
  return sampleBytes * static_cast<std::size_t>(channels);
}

std::vector<PipeSourceSpec> defaultPipeSources() {
  // The script runs once, on the first call; if it throws, the static is not initialized and the
  // next call tries again. Each caller gets its own copy.
  static const std::vector<PipeSourceSpec> sources = readDefaultPipeSources();
  return sources;
}

PipeSourceSpec defaultPipeSource(std::string_view name) {
  for (auto& spec : defaultPipeSources()) {
    if (spec.name == name) return spec;
  }
  throw std::runtime_error("no standard pipe source named " + std::string(name));
}

const char* kindName(PulseServerKind kind) {
  return kind == PulseServerKind::kPipeWire ? "pipewire" : "pulseaudio";
}

std::string serverKindTestName(const ::testing::TestParamInfo<PulseServerKind>& info) {
  return kindName(info.param);
}

PulseServer::PulseServer(PulseServerOptions options) : options_(std::move(options)) {
  // mkdtemp fills in the XXXXXX in place, so after success pattern holds the created directory.
  std::string pattern = "/tmp/tellwyn-pulse.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  }
  directory_ = pattern;
  address_ = "unix:" + (directory_ / "pulse" / "native").string();
  std::vector<std::string> arguments = {"start", directory_.string(),
                                        std::string("--kind=") + kindName(options_.kind),
                                        "--owner=" + std::to_string(::getpid())};
  if (!options_.attachRecorders) arguments.push_back("--no-recorders");
  const auto result = runScript(arguments, options_.startTimeout);
  if (result.status.code != 0) {
    // The message, including log(), is built before stop(), because stop() deletes the directory
    // that holds the logs.
    const std::string message =
        std::string(kindName(options_.kind)) + " did not start:\n" + describe(result) + log();
    stop();  // whatever the script started before it failed or was killed
    throw std::runtime_error(message);
  }
  // The start command must have succeeded to reach here.
  std::ifstream(directory_ / "server.pid") >> serverPid_;
}

PulseServer::~PulseServer() { stop(); }

void PulseServer::stop() {
  // The stop script's result is ignored, and remove_all reports into an error_code, so the
  // destructor does not throw on either.
  runScript({"stop", directory_.string()}, std::chrono::seconds(60));
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

RunResult PulseServer::runScript(const std::vector<std::string>& arguments,
                                 std::chrono::milliseconds timeout) const {
  std::vector<std::string> command = {scriptPath().string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  // Every command gets the same source table and directory, so start, stop, clear and state agree
  // on them.
  return runProcess(command,
                    {{"TELLWYN_PULSE_SOURCES", sourcesArgument(options_.sources)},
                     {"TELLWYN_PULSE_DIR", directory_.string()}},
                    "", timeout);
}

std::map<std::string, std::optional<std::string>> PulseServer::clientEnvironment() const {
  // Clients that learn state keep it with the server, not in $HOME.
  return {{"PULSE_SERVER", address_}, {"XDG_STATE_HOME", (directory_ / "client-state").string()}};
}

void PulseServer::exportToThisProcess() const { ::setenv("PULSE_SERVER", address_.c_str(), 1); }

std::string PulseServer::log() const {
  std::string text;
  std::error_code error;
  // The error_code form makes a missing directory yield no log sections instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(directory_, error)) {
    if (entry.path().extension() != ".log") continue;
    text += "== " + entry.path().filename().string() + "\n" + readFile(entry.path());
  }
  const RunResult state = runScript({"state", directory_.string()}, std::chrono::seconds(30));
  text += "== state\n";
  for (const auto& line : state.stdoutLines) text += line + "\n";
  for (const auto& line : state.stderrLines) text += line + "\n";
  return text;
}

RunResult PulseServer::pactl(const std::vector<std::string>& arguments) const {
  // An absolute path, so pactl is not looked up in PATH.
  std::vector<std::string> command{"/usr/bin/pactl"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProcess(command, clientEnvironment(), "", std::chrono::seconds(10));
}

std::vector<std::string> PulseServer::pactlLines(const std::vector<std::string>& arguments) const {
  auto result = pactl(arguments);
  if (result.status.code != 0) {
    std::ostringstream message;
    message << "pactl";
    for (const auto& a : arguments) message << ' ' << a;
    message << " failed:";
    for (const auto& line : result.stderrLines) message << '\n' << line;
    throw std::runtime_error(message.str());
  }
  return std::move(result.stdoutLines);
}

bool PulseServer::unloadSource(const std::string& source) const {
  // The trailing space after the name keeps "tellwyn_mono16" from matching a source named, say,
  // "tellwyn_mono16b". The module index is the text before the first tab.
  for (const auto& line : pactlLines({"list", "short", "modules"})) {
    if (line.find("module-pipe-source") != std::string::npos &&
        line.find("source_name=" + source + " ") != std::string::npos) {
      return pactl({"unload-module", line.substr(0, line.find('\t'))}).status.code == 0;
    }
  }
  return false;
}

const PipeSourceSpec& PulseServer::specFor(const std::string& source) const {
  for (const auto& spec : options_.sources) {
    if (spec.name == source) return spec;
  }
  throw std::runtime_error("no pipe source named " + source);
}

std::filesystem::path PulseServer::queueOf(const std::string& source) const {
  // Called only so that an unknown source throws before a path is built.
  specFor(source);
  return directory_ / "queue" / source;
}

void PulseServer::feedBytes(const std::string& source, std::vector<std::byte> bytes) {
  const auto& spec = specFor(source);
  // The frame check comes before the empty check. Example: 12 bytes for the stereo source (8-byte
  // frames) throw, while 0 bytes return without queueing anything.
  if (bytes.size() % spec.frameBytes() != 0) {
    throw std::runtime_error("audio for " + source + " is not whole frames");
  }
  if (bytes.empty()) return;
  // The feeder plays queued files in name order; names are nanosecond times,
  // as the script's own feed command makes them, strictly increasing here.
  std::int64_t name = 0;
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // If two feeds read the same nanosecond, or the clock steps back, the name becomes the last
    // one plus one, so queue order follows call order.
    lastQueueName_ = std::max<std::int64_t>(now, lastQueueName_ + 1);
    name = lastQueueName_;
  }
  // The data is written under .part and then renamed to .pcm in the same directory, so a .pcm name
  // (which waitUntilFed counts) only appears once its file is complete.
  const auto part = queueOf(source) / (std::to_string(name) + ".part");
  {
    std::ofstream out(part, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot queue audio for " + source);
  }
  std::filesystem::rename(part, queueOf(source) / (std::to_string(name) + ".pcm"));
}

void PulseServer::feedSamples(const std::string& source, std::span<const float> interleaved) {
  const auto& spec = specFor(source);
  std::vector<std::byte> bytes;
  if (spec.format == PulseSampleFormat::kS16le) {
    bytes.resize(interleaved.size() * 2);
    for (std::size_t i = 0; i < interleaved.size(); ++i) {
      const float clipped = std::clamp(interleaved[i], -1.0f, 1.0f);
      // Samples are clamped, then scaled and rounded half away from zero: 1.0 becomes 32767, -1.0
      // becomes -32767 and 0.5 becomes lround(16383.5) = 16384.
      const auto sample = static_cast<std::int16_t>(std::lround(clipped * 32767.0f));
      std::memcpy(bytes.data() + i * 2, &sample, 2);
    }
  } else {
    bytes.resize(interleaved.size() * 4);
    // Float sources get the samples byte for byte, without clamping.
    std::memcpy(bytes.data(), interleaved.data(), bytes.size());
  }
  feedBytes(source, std::move(bytes));
}

void PulseServer::feedTone(const std::string& source, double frequency, double seconds,
                           double amplitude) {
  const auto& spec = specFor(source);
  // The frame count is truncated: 0.5 s at 16000 Hz gives 8000 frames, and 0.0001 s at 44100 Hz
  // gives 4.
  const auto frames = static_cast<std::size_t>(seconds * spec.rate);
  std::vector<float> samples(frames * static_cast<std::size_t>(spec.channels));
  for (std::size_t frame = 0; frame < frames; ++frame) {
    // The phase is computed from the frame index each time, not accumulated, so rounding error
    // does not build up over long tones.
    const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(frame) / spec.rate;
    const auto value = static_cast<float>(amplitude * std::sin(phase));
    for (int channel = 0; channel < spec.channels; ++channel) {
      samples[frame * static_cast<std::size_t>(spec.channels) + static_cast<std::size_t>(channel)] =
          value;
    }
  }
  feedSamples(source, samples);
}

void PulseServer::feedFile(const std::string& source, const std::filesystem::path& path) {
  const auto& spec = specFor(source);
  const std::string file = readFile(path);
  // An empty file is refused just as an unreadable one is.
  if (file.empty()) throw std::runtime_error("cannot read " + path.string());
  std::string samples = samplesOf(file, spec, path);
  // A trailing partial frame is dropped: 10 bytes with 4-byte frames leave 8.
  samples.resize(samples.size() - samples.size() % spec.frameBytes());
  std::vector<std::byte> bytes(samples.size());
  std::memcpy(bytes.data(), samples.data(), samples.size());
  feedBytes(source, std::move(bytes));
}

void PulseServer::clearFeed(const std::string& source) {
  const auto result = runScript({"clear", source}, std::chrono::seconds(10));
  if (result.status.code != 0) {
    throw std::runtime_error("cannot clear the feed of " + source + ":\n" + describe(result));
  }
}

bool PulseServer::waitUntilFed(const std::string& source, std::chrono::milliseconds timeout) {
  const auto queue = queueOf(source);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    bool queued = false;
    std::error_code error;
    // With the error_code form, a missing queue directory reads as nothing queued, so the method
    // returns true.
    for (const auto& entry : std::filesystem::directory_iterator(queue, error)) {
      if (entry.path().extension() == ".pcm") queued = true;
    }
    if (!queued) return true;
    // The queue is checked before the deadline, so a zero timeout still returns true for an empty
    // queue.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kQueuePoll);
  }
}

PulseServer& sharedPulseServer(PulseServerKind kind) {
  if (kind == PulseServerKind::kPipeWire) {
    // Each kind has its own function-local static, started only when that kind is first requested
    // and destroyed at process exit.
    static PulseServer pipeWire({.kind = PulseServerKind::kPipeWire});
    return pipeWire;
  }
  static PulseServer pulseAudio;
  return pulseAudio;
}

std::map<std::string, std::optional<std::string>> noPulseServerEnvironment() {
  return {{"PULSE_SERVER", kDeadPulseServer}};
}

}  // namespace tellwyn::testing
