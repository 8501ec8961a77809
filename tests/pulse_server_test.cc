// The private sound server that the daemon-backed tests share, on both
// kinds of server: its sources, real-time feeding through the FIFOs,
// recorders that stay on their sources, privacy between instances and a
// clean stop.
#include "support/pulse_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <thread>

#include "support/scoped_environment.h"
#include "support/temp_files.h"

namespace tellwyn::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The second column of `pactl list short <what>`.
std::vector<std::string> secondColumn(const PulseServer& server, const std::string& what) {
  std::vector<std::string> values;
  for (const auto& line : server.pactlLines({"list", "short", what})) {
    const auto start = line.find('\t') + 1;
    values.push_back(line.substr(start, line.find('\t', start) - start));
  }
  return values;
}

std::vector<std::string> sourceNames(const PulseServer& server) {
  return secondColumn(server, "sources");
}

// The source index of each of the server's source names.
std::string sourceIndex(const PulseServer& server, const std::string& name) {
  for (const auto& line : server.pactlLines({"list", "short", "sources"})) {
    if (line.find("\t" + name + "\t") != std::string::npos) return line.substr(0, line.find('\t'));
  }
  return "";
}

// Whether the process runs (a zombie waiting to be reaped does not).
bool processRuns(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         stat[close + 2] != 'X';
}

// Waits up to `timeout` until `condition` holds; whether it did.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::seconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// How many recorders are linked to the source with this index.
std::size_t recordersOn(const PulseServer& server, const std::string& index) {
  const auto sources = secondColumn(server, "source-outputs");
  return static_cast<std::size_t>(std::count(sources.begin(), sources.end(), index));
}

// A 0.5 s tone queued for `source` once a recorder of it is linked: it
// arrives between silence, at real-time pace.
void expectToneBetweenSilence(PulseServer& server, const std::string& source) {
  const auto file = server.directory() / ("recorded-" + source);
  const std::string index = sourceIndex(server, source);
  const auto recordersBefore = recordersOn(server, index);
  const auto started = std::chrono::steady_clock::now();
  ChildProcess recorder({"/bin/sh", "-c",
                         "exec /usr/bin/parec --raw --format=s16le --rate=16000 --channels=1 "
                         "--latency-msec=20 --device=" +
                             source + " > " + file.string()},
                        server.clientEnvironment());
  // Linked to its source (PipeWire lists a new recorder without one first),
  // and receiving audio.
  ASSERT_TRUE(waitFor([&] { return recordersOn(server, index) > recordersBefore; }));
  const auto recordedBytes = [&] {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? std::uintmax_t{0} : size;
  };
  ASSERT_TRUE(waitFor([&] { return recordedBytes() > 0; }));
  server.feedTone(source, 440, 0.5, 0.5);
  // The whole tone and half a second of silence after it. When it arrives
  // depends on how the feeder and the server were scheduled, so wait for it
  // rather than for a fixed length of recording.
  const auto isLoud = [](std::int16_t s) { return std::abs(s) > 8000; };
  const auto silenceAfterTone = [&] {
    const auto samples = readS16Samples(file);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), isLoud);
    return last != samples.rend() && last - samples.rbegin() >= 16000 / 2;
  };
  ASSERT_TRUE(waitFor(silenceAfterTone, std::chrono::seconds(30))) << [&] {
    const auto samples = readS16Samples(file);
    const auto first = std::find_if(samples.begin(), samples.end(), isLoud);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), isLoud);
    return "recorded " + std::to_string(samples.size()) + " samples, loud from " +
           std::to_string(first - samples.begin()) + " to " +
           std::to_string(samples.rend() - last) + "\n" + server.log();
  }();
  recorder.sendSignal(SIGINT);
  EXPECT_EQ(recorder.wait(std::chrono::seconds(10)).code, 0);
  const double recordedFor =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_TRUE(server.waitUntilFed(source, std::chrono::seconds(5)));

  const auto samples = readS16Samples(file);
  // Never a burst of queued data: no more than real time since the recorder
  // started.
  EXPECT_LT(static_cast<double>(samples.size()), (recordedFor + 0.1) * 16000);
  // The tone whole, between silence: its first and last loud samples at least
  // the tone's half second apart, with silence before them (the recorder
  // heard some before the tone was queued). Not at most: a feeder that a busy
  // machine holds up leaves the source to fill the gap with silence.
  const auto first = std::find_if(samples.begin(), samples.end(), isLoud);
  const auto last = std::find_if(samples.rbegin(), samples.rend(), isLoud).base();
  ASSERT_NE(first, samples.end());
  EXPECT_GT(first - samples.begin(), 0);
  EXPECT_GE(static_cast<double>(last - first) / 16000, 0.45);
  std::size_t loud = 0;
  for (const auto s : samples) loud += isLoud(s) ? 1 : 0;
  // About half of the tone's 0.5 s is above 8000 of 16384; the rest is silence.
  EXPECT_GT(loud, 16000u / 10);
  EXPECT_LT(loud, 16000u / 2);
}

// The fixture's standard sources are the script's table, read without
// starting a server, whatever TELLWYN_PULSE_SOURCES says in the test's own
// environment.
TEST(PulseServerSourcesTest, StandardSourcesAreTheScriptsTable) {
  ScopedEnvironmentVariable override("TELLWYN_PULSE_SOURCES", "other|Other|s16le|8000|1");
  const auto sources = defaultPipeSources();
  ASSERT_EQ(sources.size(), 2u);
  struct Expected {
    const char* name;
    const char* description;
    PulseSampleFormat format;
    int rate;
    int channels;
    std::size_t frameBytes;
  };
  const Expected expected[] = {
      {kMono16Source, "Tellwyn Test Mono", PulseSampleFormat::kS16le, 16000, 1, 2},
      {kStereo48Source, "Tellwyn Test Stereo", PulseSampleFormat::kFloat32le, 48000, 2, 8},
  };
  for (std::size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(sources[i].name, expected[i].name);
    EXPECT_EQ(sources[i].description, expected[i].description);
    EXPECT_EQ(sources[i].format, expected[i].format);
    EXPECT_EQ(sources[i].rate, expected[i].rate);
    EXPECT_EQ(sources[i].channels, expected[i].channels);
    EXPECT_EQ(sources[i].frameBytes(), expected[i].frameBytes);
    EXPECT_EQ(defaultPipeSource(expected[i].name).description, expected[i].description);
  }
  EXPECT_THROW(defaultPipeSource("other"), std::runtime_error);
}

class PulseServerTest : public ::testing::TestWithParam<PulseServerKind> {
 protected:
  PulseServer& server() { return sharedPulseServer(GetParam()); }
};

TEST_P(PulseServerTest, OffersTheStandardSources) {
  EXPECT_EQ(server().kind(), GetParam());
  EXPECT_THAT(sourceNames(server()),
              ElementsAre("tellwyn_null.monitor", kMono16Source, kStereo48Source));
  EXPECT_THAT(server().pactlLines({"get-default-source"}), ElementsAre(kMono16Source));
  std::string descriptions;
  for (const auto& line : server().pactlLines({"list", "sources"})) descriptions += line + "\n";
  // Whole descriptions: a property value cut at its first space would show.
  EXPECT_THAT(descriptions, HasSubstr("Description: Tellwyn Test Mono\n"));
  EXPECT_THAT(descriptions, HasSubstr("Description: Tellwyn Test Stereo\n"));
  EXPECT_THAT(descriptions, HasSubstr("Sample Specification: s16le 1ch 16000Hz"));
  EXPECT_THAT(descriptions, HasSubstr("Sample Specification: float32le 2ch 48000Hz"));
  const std::string info = [&] {
    std::string text;
    for (const auto& line : server().pactlLines({"info"})) text += line + "\n";
    return text;
  }();
  EXPECT_THAT(info,
              HasSubstr(GetParam() == PulseServerKind::kPipeWire ? "on PipeWire"
                                                                 : "Server Name: pulseaudio"));
}

TEST_P(PulseServerTest, FedAudioArrivesAtRealTimePaceBetweenSilence) {
  for (const char* source : {kMono16Source, kStereo48Source}) {
    SCOPED_TRACE(source);
    expectToneBetweenSilence(server(), source);
  }
}

// Each source output's source index, by the output's index.
std::map<std::string, std::string> recorderSources(const PulseServer& server) {
  std::map<std::string, std::string> sources;
  for (const auto& line : server.pactlLines({"list", "short", "source-outputs"})) {
    const auto first = line.find('\t');
    const auto second = line.find('\t', first + 1);
    sources[line.substr(0, first)] = line.substr(first + 1, second - first - 1);
  }
  return sources;
}

TEST_P(PulseServerTest, RecordersStayOnTheirSourcesWhenTheDefaultChanges) {
  const auto before = recorderSources(server());
  std::vector<std::string> linkedTo;
  for (const auto& [output, source] : before) linkedTo.push_back(source);
  EXPECT_THAT(linkedTo, ElementsAre(sourceIndex(server(), kMono16Source),
                                    sourceIndex(server(), kStereo48Source)));
  // A recorder that follows the default source shows when a move has
  // happened; the pinned ones must not have moved with it.
  ChildProcess follower(
      {"/bin/sh", "-c", "exec /usr/bin/parec --raw --latency-msec=20 > /dev/null"},
      server().clientEnvironment());
  std::string followerOutput;
  ASSERT_TRUE(waitFor([&] {
    for (const auto& [output, source] : recorderSources(server())) {
      if (!before.contains(output) && source == sourceIndex(server(), kMono16Source)) {
        followerOutput = output;
      }
    }
    return !followerOutput.empty();
  }));
  for (const char* target : {kStereo48Source, "tellwyn_null.monitor", kMono16Source}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(server().pactl({"set-default-source", target}).status.code, 0);
    EXPECT_THAT(server().pactlLines({"get-default-source"}), ElementsAre(target));
    const std::string targetIndex = sourceIndex(server(), target);
    EXPECT_TRUE(waitFor([&] { return recorderSources(server())[followerOutput] == targetIndex; }));
    auto after = recorderSources(server());
    after.erase(followerOutput);
    EXPECT_EQ(after, before);
  }
  follower.sendSignal(SIGINT);
  follower.wait(std::chrono::seconds(10));
  ASSERT_TRUE(waitFor([&] { return recorderSources(server()).size() == before.size(); }));
  // The mono source still plays at real-time pace, not stalled behind a
  // recorder that left it.
  ASSERT_EQ(server().pactl({"set-default-source", kStereo48Source}).status.code, 0);
  expectToneBetweenSilence(server(), kMono16Source);
  ASSERT_EQ(server().pactl({"set-default-source", kMono16Source}).status.code, 0);
}

TEST_P(PulseServerTest, InstancesArePrivateAndStopCleanly) {
  std::vector<pid_t> pids;
  std::filesystem::path firstDirectory;
  {
    PulseServerOptions options;
    options.sources = {{"custom_a", "Custom A", PulseSampleFormat::kS16le, 8000, 1}};
    options.attachRecorders = false;
    options.kind = GetParam();
    PulseServer first(options);
    PulseServer second({.sources = {}, .attachRecorders = false, .kind = GetParam()});
    firstDirectory = first.directory();
    std::ifstream pidFile(firstDirectory / "pids");
    for (pid_t pid = 0; pidFile >> pid;) {
      pids.push_back(pid);
      pidFile.ignore(1 << 10, '\n');
    }
    EXPECT_THAT(pids, ::testing::Contains(first.pid()));
    EXPECT_NE(first.serverAddress(), second.serverAddress());
    EXPECT_NE(first.serverAddress(), server().serverAddress());
    EXPECT_THAT(sourceNames(first), ElementsAre("tellwyn_null.monitor", "custom_a"));
    EXPECT_THAT(sourceNames(second), ElementsAre("tellwyn_null.monitor"));
    EXPECT_THAT(first.pactlLines({"list", "short", "source-outputs"}), ::testing::IsEmpty());
    EXPECT_THROW(first.feedTone("tellwyn_mono16", 440, 0.1), std::runtime_error);
    EXPECT_THROW(first.feedBytes("custom_a", std::vector<std::byte>(3)), std::runtime_error);
  }
  for (const pid_t pid : pids) EXPECT_FALSE(processRuns(pid)) << pid;
  EXPECT_FALSE(std::filesystem::exists(firstDirectory));
}

INSTANTIATE_TEST_SUITE_P(BothServers, PulseServerTest, ::testing::ValuesIn(kBothServerKinds),
                         serverKindTestName);

}  // namespace
}  // namespace tellwyn::testing
