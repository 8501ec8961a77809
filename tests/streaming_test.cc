// The whole product end to end: build/tellwyn against a private sound server
// whose pipe sources play recorded speech at real-time pace, recognized by
// pocketsphinx with the installed en-us model.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/recordings.h"
#include "support/tellwyn_process.h"
#include "support/temp_files.h"
#include "support/transcript_words.h"

namespace tellwyn {
namespace {

using namespace std::chrono_literals;
using namespace ::tellwyn::testing;

const char kGoForwardWords[] = "go forward ten meters";

// Whether `text` is goforward as the recognizer may hear it live. The words
// depend on where the speech falls among the decoder's frames, on what came
// before it (silence, hiss) and, on PipeWire, on the graph's own resampling
// and clock, so one run hears "go forward ten years" and another "go for our
// words ten meters"; a busy machine may drop more. Half the words heard is
// what holds in every run; the recognizer's accuracy is measured by the
// benches, not here.
bool soundsLikeGoForward(const std::string& text) {
  const Words said = splitWords(kGoForwardWords);
  const Words heard = splitWords(text);
  const auto found = std::count_if(said.begin(), said.end(), [&](const std::string& word) {
    return std::find(heard.begin(), heard.end(), word) != heard.end();
  });
  return 2 * static_cast<std::size_t>(found) >= said.size();
}

// Waits until `server` has played goforward on `source` and `child` has shown
// a partial of at least three words: the recording is pending.
bool waitUntilGoForwardIsPending(PulseServer& server, const std::string& source,
                                 ChildProcess& child) {
  if (!server.waitUntilFed(source, 60s)) return false;
  return child
      .waitForStdoutLine(
          [](const std::string& line) {
            return isPartialLine(line) && splitWords(lineText(line)).size() >= 3;
          },
          60s)
      .has_value();
}

// Tests on the PulseAudio server; StreamingOnBothServersTest runs on each.
class StreamingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    server().clearFeed(kMono16Source);
    server().clearFeed(kStereo48Source);
  }

  virtual PulseServerKind kind() const { return PulseServerKind::kPulseAudio; }
  PulseServer& server() const { return sharedPulseServer(kind()); }

  // Starts tellwyn on `source` and waits until it sets up capture.
  std::unique_ptr<ChildProcess> startOn(const std::string& source,
                                        const std::vector<std::string>& extra) const {
    auto child = startTellwyn(server(), source, extra);
    EXPECT_TRUE(waitForCaptureSetUp(*child)) << describeOutput(*child);
    return child;
  }
};

class StreamingOnBothServersTest : public StreamingTest,
                                   public ::testing::WithParamInterface<PulseServerKind> {
 protected:
  PulseServerKind kind() const override { return GetParam(); }
};

TEST_P(StreamingOnBothServersTest, SpeechBecomesPartialsThenOneFinalAfterTheSilence) {
  auto child = startOn(kMono16Source, {"--silence-ms=2000"});
  server().feedFile(kMono16Source, kGoForward);

  const auto final = child->waitForStdoutLine(isFinalLine, 60s);
  ASSERT_TRUE(final.has_value()) << describeOutput(*child);
  EXPECT_TRUE(soundsLikeGoForward(lineText(*final))) << describeOutput(*child);

  // The final carries the text of the last partial.
  const auto lines = child->stdoutLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(isPartialLine(lines.front())) << describeOutput(*child);
  EXPECT_TRUE(isPartialLine(lines[lines.size() - 2])) << describeOutput(*child);
  EXPECT_EQ(lineText(lines[lines.size() - 2]), lineText(*final)) << describeOutput(*child);

  // With nothing pending, SIGTERM adds no final.
  child->sendSignal(SIGTERM);
  const auto status = child->wait(30s);
  EXPECT_EQ(status.code, 0) << describeOutput(*child);
  EXPECT_EQ(child->stdoutLines().size(), lines.size()) << describeOutput(*child);
  EXPECT_TRUE(onlyJsonAndDebugLines(*child)) << describeOutput(*child);
}

TEST_F(StreamingTest, TheSilenceDelayDecidesWhenTheFinalComes) {
  auto child = startOn(kMono16Source, {"--silence-ms=2500"});
  server().feedFile(kMono16Source, kGoForward);

  ASSERT_TRUE(waitUntilGoForwardIsPending(server(), kMono16Source, *child))
      << describeOutput(*child);
  // Any partial still to come only makes the measured wait longer.
  const auto lastPartialSeen = std::chrono::steady_clock::now();
  ASSERT_TRUE(child->waitForStdoutLine(isFinalLine, 60s)) << describeOutput(*child);
  const auto waited = std::chrono::steady_clock::now() - lastPartialSeen;
  // The final cannot come before the delay; a loaded machine may make it late.
  EXPECT_GE(waited, 2000ms);
  child->sendSignal(SIGTERM);
  EXPECT_EQ(child->wait(30s).code, 0);
}

// Sends SIGTERM once goforward is pending, and checks that the stop writes
// the last partial's text as the one final of the run and exits 0.
void expectSigtermWritesThePendingTextAsTheOnlyFinal(PulseServer& server, ChildProcess& child) {
  ASSERT_TRUE(waitUntilGoForwardIsPending(server, kMono16Source, child)) << describeOutput(child);
  child.sendSignal(SIGTERM);
  const auto status = child.wait(30s);
  EXPECT_EQ(status.code, 0) << describeOutput(child);
  std::vector<std::string> finals;
  std::string lastPartial;
  for (const auto& line : child.stdoutLines()) {
    if (isFinalLine(line)) finals.push_back(line);
    if (isPartialLine(line) && finals.empty()) lastPartial = lineText(line);
  }
  EXPECT_EQ(finals, std::vector<std::string>{finalLine(lastPartial)}) << describeOutput(child);
  EXPECT_TRUE(soundsLikeGoForward(lastPartial)) << describeOutput(child);
  EXPECT_TRUE(isFinalLine(child.stdoutLines().back()));
  EXPECT_TRUE(onlyJsonAndDebugLines(child)) << describeOutput(child);
}

TEST_P(StreamingOnBothServersTest, SigtermWithAPartialPendingWritesItAsTheOnlyFinal) {
  auto child = startOn(kMono16Source, {"--silence-ms=600000"});
  server().feedFile(kMono16Source, kGoForward);
  expectSigtermWritesThePendingTextAsTheOnlyFinal(server(), *child);
}

TEST_F(StreamingTest, DelaysBeyondTheClockNeverEndAnUtterance) {
  // From the command line, or from a config line sent before the speech.
  // Delays beyond the clock's range once fired at once and gave a final after
  // every partial.
  struct Case {
    std::string argument;
    std::string configLine;
  };
  const Case cases[] = {
      {"--silence-ms=1e13", ""},
      {"--silence-ms=1e308", ""},
      {"--silence-ms=800", R"({"type":"config","silenceMs":1e13})"},
      {"--silence-ms=800", R"({"type":"config","silenceMs":1e308})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument + " " + c.configLine);
    auto child = startOn(kMono16Source, {c.argument});
    if (!c.configLine.empty()) {
      ASSERT_TRUE(child->writeStdin(c.configLine + "\n"));
      ASSERT_TRUE(child->waitForStderrPrefix("debug: config update", 30s))
          << describeOutput(*child);
    }
    server().feedFile(kMono16Source, kGoForward);
    expectSigtermWritesThePendingTextAsTheOnlyFinal(server(), *child);
    server().clearFeed(kMono16Source);
  }
}

// goforward at 48 kHz (linear interpolation) on channel 1 of two; channel 0
// stays silent.
std::vector<float> goForwardOnChannel1At48k() {
  const auto samples = readS16Samples(kGoForward);
  std::vector<float> mono(samples.size());
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<float>(samples[i]) / 32768.0f;
  std::vector<float> stereo;
  stereo.reserve(mono.size() * 6);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    const float next = i + 1 < mono.size() ? mono[i + 1] : mono[i];
    for (int k = 0; k < 3; ++k) {
      stereo.push_back(0.0f);
      stereo.push_back(mono[i] + (next - mono[i]) * static_cast<float>(k) / 3.0f);
    }
  }
  return stereo;
}

TEST_P(StreamingOnBothServersTest, StereoSourceIsRecognizedFromItsLoudChannel) {
  const std::vector<float> stereo = goForwardOnChannel1At48k();

  // Faint noise on channel 1 until the speech starts, so that channel 1 is
  // the louder one from the first captured buffer on.
  std::vector<float> hiss(48000 * 2 * 30);
  std::uint32_t seed = 1;
  for (std::size_t i = 1; i < hiss.size(); i += 2) {
    seed = seed * 1664525u + 1013904223u;
    hiss[i] = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 0.002f - 0.001f;
  }
  server().feedSamples(kStereo48Source, hiss);

  auto child = startOn(kStereo48Source, {"--silence-ms=2000"});
  // The channel choice of the first captured buffer is the one logged; play
  // the speech once it is made.
  const auto selected = child->waitForStderrPrefix("debug: downmix select ", 30s);
  ASSERT_TRUE(selected.has_value()) << describeOutput(*child);
  EXPECT_TRUE(startsWith(*selected, "debug: downmix select channel=1 energy=")) << *selected;
  server().clearFeed(kStereo48Source);
  server().feedSamples(kStereo48Source, stereo);

  const auto final = child->waitForStdoutLine(isFinalLine, 60s);
  ASSERT_TRUE(final.has_value()) << describeOutput(*child);
  EXPECT_TRUE(soundsLikeGoForward(lineText(*final))) << describeOutput(*child);
  const auto stderrLines = child->stderrLines();
  EXPECT_NE(std::find(stderrLines.begin(), stderrLines.end(),
                      "debug: downmix enabled sourceChannels=2 targetChannels=1"),
            stderrLines.end());
  child->sendSignal(SIGTERM);
  EXPECT_EQ(child->wait(30s).code, 0);
}

// Runs on different sources, sharing a state directory, each keep the
// cepstral mean of their own source's speech, in a file of that source's;
// the next run on a source starts from its kept mean. (The runs take turns:
// two model loads at once on a loaded machine outlasted the backlog, and
// the speech was dropped.)
TEST_P(StreamingOnBothServersTest, EachSourceKeepsItsOwnCepstralMeanForTheNextRun) {
  TempDir state;
  const std::map<std::string, std::optional<std::string>> environment = {
      {"XDG_STATE_HOME", state.path().string()}};
  const auto kept = state.path() / "tellwyn" / "cepstral-mean";
  // On both channels: whichever the downmix picks from the first buffer
  // (silence, before the speech) hears the speech.
  std::vector<float> stereo = goForwardOnChannel1At48k();
  for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) stereo[i] = stereo[i + 1];
  for (const std::string source : {kMono16Source, kStereo48Source}) {
    SCOPED_TRACE(source);
    auto child = startTellwyn(server(), source, {"--silence-ms=1000"}, environment);
    // The decoder has loaded its model and taken its first audio.
    ASSERT_TRUE(
        child->waitForStderrPrefix("debug: no saved cepstral mean: no file ", 60s).has_value())
        << describeOutput(*child);
    if (source == kMono16Source) {
      server().feedFile(source, kGoForward);
    } else {
      server().feedSamples(source, stereo);
    }
    ASSERT_TRUE(child->waitForStdoutLine(isFinalLine, 60s).has_value()) << describeOutput(*child);
    // The mean is kept as the recognizer ends the utterance, which on a busy
    // machine may come after the final: the run is stopped once the file is
    // there.
    const auto file = kept / (source + ".json");
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         !std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(readFile(file).find("\"source\":\"" + source + "\""), std::string::npos)
        << readFile(file) << "\n"
        << describeOutput(*child);
    child->sendSignal(SIGTERM);
    EXPECT_EQ(child->wait(30s).code, 0) << describeOutput(*child);
    EXPECT_TRUE(onlyJsonAndDebugLines(*child)) << describeOutput(*child);
  }
  EXPECT_EQ(directoryEntries(kept),
            (std::vector<std::string>{std::string(kMono16Source) + ".json",
                                      std::string(kStereo48Source) + ".json"}));

  auto next = startTellwyn(server(), kMono16Source, {}, environment);
  const auto recalled = next->waitForStderrPrefix("debug: cepstral mean from ", 30s);
  ASSERT_TRUE(recalled.has_value()) << describeOutput(*next);
  EXPECT_EQ(*recalled,
            std::string("debug: cepstral mean from the last run source=\"") + kMono16Source + "\"");
  next->sendSignal(SIGTERM);
  EXPECT_EQ(next->wait(30s).code, 0) << describeOutput(*next);
}

// Speech 50 dB below the usual level on a 16-bit source: the recognizer once
// heard no word of it.
TEST_P(StreamingOnBothServersTest, FaintSpeechIsRecognized) {
  const auto samples = readS16Samples(kDashwood);
  std::vector<float> faint;
  const float scale = std::pow(10.0F, -50.0F / 20) / 32768;
  // Past the 44-byte WAV header.
  for (std::size_t i = 22; i < samples.size(); ++i) faint.push_back(samples[i] * scale);

  auto child = startOn(kMono16Source, {"--silence-ms=2000"});
  server().feedSamples(kMono16Source, faint);
  ASSERT_TRUE(server().waitUntilFed(kMono16Source, 60s));
  // Finals that hold at least half the words, however far behind a loaded
  // machine left the decoder; if none do by the deadline, SIGTERM writes
  // what is pending and the check below tells what was heard.
  const Words said = splitWords(kDashwoodWords);
  std::vector<std::string> finalsSoFar;
  child->waitForStdoutLine(
      [&](const std::string& line) {
        if (!isFinalLine(line)) return false;
        finalsSoFar.push_back(lineText(line));
        return wordErrors(said, joinWords(finalsSoFar)).errors * 2 <= said.size();
      },
      60s);
  child->sendSignal(SIGTERM);
  EXPECT_EQ(child->wait(30s).code, 0) << describeOutput(*child);

  const std::vector<std::string> finals = finalTexts(*child);
  // Offline, 6 errors in its 22 words (4 at the usual level).
  EXPECT_LE(wordErrors(said, joinWords(finals)).errors * 2, said.size()) << describeOutput(*child);
}

INSTANTIATE_TEST_SUITE_P(BothServers, StreamingOnBothServersTest,
                         ::testing::ValuesIn(kBothServerKinds), serverKindTestName);

}  // namespace
}  // namespace tellwyn
