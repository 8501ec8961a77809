// Capture from the device the parent named, end to end: whatever another
// client does to the default source, and however many tellwyn processes run
// with different devices, each hears the speech of its own device; the named
// device going away is an error, not a silent move to another microphone;
// and a name with quotes, backslashes, spaces or non-ASCII letters is either
// recorded from exactly that source or ends the start with an error.
// Two 16 kHz mono pipe sources play different recordings at the same time,
// so the words of each final tell which source was heard.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/recordings.h"
#include "support/tellwyn_process.h"

namespace tellwyn {
namespace {

using namespace std::chrono_literals;
using namespace ::tellwyn::testing;

// "go forward ten meters" and "thirty three forty six ninety two" (as the
// en-us model hears them); no word of one is in the other.
const std::vector<std::string> kGoForwardWords = {"forward", "meters"};
const std::vector<std::string> kNumbersWords = {"thirty", "ninety"};

const char kFirst[] = "tellwyn_first";
const char kSecond[] = "tellwyn_second";

PulseServerOptions twoMonoSources() {
  PulseServerOptions options;
  options.sources = {{kFirst, "Tellwyn First Mic"}, {kSecond, "Tellwyn Second Mic"}};
  return options;
}

// Everything the process wrote on standard output, as one text.
std::string stdoutText(ChildProcess& child) {
  std::string text;
  for (const auto& line : child.stdoutLines()) text += line + "\n";
  return text;
}

// Waits until the finals carry every word of `heard`, or 90 s: both sources
// play at once, so by then a wrongly captured source's words would show too.
void waitForWords(ChildProcess& child, const std::vector<std::string>& heard) {
  std::string finals;
  child.waitForStdoutLine(
      [&](const std::string& line) {
        if (isFinalLine(line)) finals += line;
        return std::all_of(heard.begin(), heard.end(), [&](const auto& word) {
          return finals.find(word) != std::string::npos;
        });
      },
      90s);
}

void expectHeard(ChildProcess& child, const std::vector<std::string>& heard,
                 const std::vector<std::string>& notHeard) {
  const std::string text = stdoutText(child);
  const bool anyHeard = std::any_of(heard.begin(), heard.end(), [&](const auto& word) {
    return text.find(word) != std::string::npos;
  });
  EXPECT_TRUE(anyHeard) << describeOutput(child);
  for (const auto& word : notHeard) {
    EXPECT_EQ(text.find(word), std::string::npos) << word << "\n" << describeOutput(child);
  }
}

void stopAndExpectCleanExit(ChildProcess& child) {
  child.sendSignal(SIGTERM);
  EXPECT_EQ(child.wait(30s).code, 0) << describeOutput(child);
  EXPECT_TRUE(onlyJsonAndDebugLines(child)) << describeOutput(child);
}

TEST(CaptureDeviceTest, AnotherClientChangingTheDefaultDoesNotMoveTheCapture) {
  PulseServer server(twoMonoSources());
  auto child = startTellwyn(server, kSecond, {"--silence-ms=800"});
  ASSERT_TRUE(waitForCaptureSetUp(*child)) << describeOutput(*child);
  ASSERT_TRUE(child->waitForStderrLine(
      [](const std::string& line) {
        return line == std::string("debug: active input uid=") + kSecond;
      },
      1s))
      << describeOutput(*child);

  // Someone else makes the other microphone the default while tellwyn runs;
  // then both microphones carry speech.
  ASSERT_EQ(server.pactl({"set-default-source", kFirst}).status.code, 0);
  std::this_thread::sleep_for(500ms);
  server.feedFile(kFirst, kNumbers);
  server.feedFile(kSecond, kGoForward);
  waitForWords(*child, kGoForwardWords);
  expectHeard(*child, kGoForwardWords, kNumbersWords);
  stopAndExpectCleanExit(*child);
}

TEST(CaptureDeviceTest, TwoProcessesWithDifferentDevicesEachHearTheirOwn) {
  PulseServer server(twoMonoSources());
  auto first = startTellwyn(server, kFirst, {"--silence-ms=800"});
  ASSERT_TRUE(waitForCaptureSetUp(*first)) << describeOutput(*first);
  // The second process makes its device the default after the first started.
  auto second = startTellwyn(server, kSecond, {"--silence-ms=800"});
  ASSERT_TRUE(waitForCaptureSetUp(*second)) << describeOutput(*second);

  server.feedFile(kFirst, kGoForward);
  server.feedFile(kSecond, kNumbers);
  waitForWords(*first, kGoForwardWords);
  waitForWords(*second, kNumbersWords);
  expectHeard(*first, kGoForwardWords, kNumbersWords);
  expectHeard(*second, kNumbersWords, kGoForwardWords);
  stopAndExpectCleanExit(*first);
  stopAndExpectCleanExit(*second);
}

// Source names whose words, read as a recognizer's error, would pick another
// reason (a refused permission, a network, the recognizer), and a plain one.
const char* const kNamedSources[] = {kSecond, "mic_permission_x", "authorized_mic", "net_network_x",
                                     "recognizer_src"};

// The error line of a lost input, the same whatever the input is called.
const char kInputGoneLine[] =
    R"({"type":"error","code":"retryable","reason":"speech_runtime_error",)"
    R"("message":"Audio capture ended: The input is gone"})";

bool isInputGoneLine(const std::string& line) { return line == kInputGoneLine; }

// An error of its own that a recognizer behind on a loaded machine may add.
bool isFellBehindLine(const std::string& line) {
  return isErrorLine(line) && line.find("Recognition fell behind") != std::string::npos;
}

class NamedSourceGoneTest : public ::testing::TestWithParam<PulseServerKind> {};

// One process per named source, all at once, each in mid-utterance when its
// source is unloaded: each writes the same one error line, names its source
// only on a debug line, and does not move on to the other microphone.
TEST_P(NamedSourceGoneTest, MidUtteranceEndsCaptureWithTheSameErrorWhateverTheSourceIsCalled) {
  PulseServerOptions options;
  options.kind = GetParam();
  options.sources = {{kFirst, "Tellwyn First Mic"}};
  for (const char* name : kNamedSources) options.sources.push_back({name, "Tellwyn Named Mic"});
  PulseServer server(options);  // its own: this test unloads sources

  // Started one after another: five model loads at once on a busy machine
  // (a sanitizer build on two cores) can hold a capture's start past its
  // deadline.
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (const char* name : kNamedSources) {
    children.push_back(startTellwyn(server, name, {"--silence-ms=800"}));
    ASSERT_TRUE(waitForCaptureSetUp(*children.back())) << describeOutput(*children.back());
  }
  // Five decoders loading their models at once on a busy machine may fall
  // so far behind that a recording's audio is dropped unheard: it is played
  // again until its process shows a partial.
  for (const char* name : kNamedSources) server.feedFile(name, kGoForward);
  for (std::size_t i = 0; i < children.size(); ++i) {
    ChildProcess& child = *children[i];
    for (int played = 1; played < 6 && !child.waitForStdoutLine(isPartialLine, 20s); ++played) {
      server.feedFile(kNamedSources[i], kGoForward);
    }
    ASSERT_TRUE(child.waitForStdoutLine(isPartialLine, 20s).has_value()) << describeOutput(child);
  }

  for (const char* name : kNamedSources) ASSERT_TRUE(server.unloadSource(name)) << name;
  // Speech on the other microphone, which a capture that moved would hear.
  server.feedFile(kFirst, kNumbers);
  for (std::size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE(kNamedSources[i]);
    ChildProcess& child = *children[i];
    EXPECT_TRUE(child.waitForStdoutLine(isInputGoneLine, 30s).has_value()) << describeOutput(child);
    const std::string debugLine =
        std::string("debug: capture ended source=\"") + kNamedSources[i] + "\" ";
    EXPECT_TRUE(child.waitForStderrPrefix(debugLine, 30s).has_value()) << describeOutput(child);
  }
  ASSERT_TRUE(server.waitUntilFed(kFirst, 60s));
  std::this_thread::sleep_for(3s);  // time to hear it, if anything still listened
  for (std::size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE(kNamedSources[i]);
    ChildProcess& child = *children[i];
    const auto lines = child.stdoutLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                              return isErrorLine(line) && !isFellBehindLine(line);
                            }),
              1)
        << describeOutput(child);
    for (const auto& word : kNumbersWords) {
      EXPECT_EQ(stdoutText(child).find(word), std::string::npos) << describeOutput(child);
    }
    stopAndExpectCleanExit(child);
  }
}

INSTANTIATE_TEST_SUITE_P(BothServers, NamedSourceGoneTest, ::testing::ValuesIn(kBothServerKinds),
                         serverKindTestName);
// A source whose name the sound server's name rules or a quoting step could
// garble, next to a plain one that is the default at start.
struct OddName {
  const char* label;  // for the test name
  const char* name;
  const char* description;
};

const OddName kOddNames[] = {
    {"DoubleQuote", "q\"uote", "Tellwyn Quote Mic"},
    {"Backslash", "back\\slash", "Tellwyn Backslash Mic"},
    {"Apostrophe", "it's", "Tellwyn Apostrophe Mic"},
    {"Spaces", "two words", "Tellwyn Spaces Mic"},
    {"NonAscii", "caf\u00e9 m\u00efc \u03bc", "Tellwyn Accented Mic"},
};

const char kPlain[] = "tellwyn_plain";

struct OddNameCase {
  PulseServerKind kind;
  OddName source;
};

void PrintTo(const OddNameCase& c, std::ostream* out) {
  *out << kindName(c.kind) << " source \"" << c.source.name << "\"";
}

std::vector<OddNameCase> oddNameCases() {
  std::vector<OddNameCase> cases;
  for (const auto kind : kBothServerKinds) {
    for (const auto& name : kOddNames) cases.push_back({kind, name});
  }
  return cases;
}

std::string oddNameTestName(const ::testing::TestParamInfo<OddNameCase>& info) {
  return std::string(kindName(info.param.kind)) + "_" + info.param.source.label;
}

// The device ID that the device list gives the source with `description`
// (PulseAudio replaces the characters it does not take in names).
std::optional<std::string> listedDeviceId(const PulseServer& server,
                                          const std::string& description) {
  const auto listed = runTellwyn({"--list-devices"}, server.clientEnvironment());
  if (listed.status.code != 0 || listed.stdoutLines.size() != 1) return std::nullopt;
  const auto devices = nlohmann::json::parse(listed.stdoutLines[0], nullptr, false);
  if (!devices.is_array()) return std::nullopt;
  for (const auto& device : devices) {
    if (device.value("label", "") == description) return device.value("deviceId", "");
  }
  return std::nullopt;
}

bool hasAnyWord(const std::string& line, const std::vector<std::string>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](const auto& word) { return line.find(word) != std::string::npos; });
}

class CaptureDeviceNameTest : public ::testing::TestWithParam<OddNameCase> {};

TEST_P(CaptureDeviceNameTest, TheNamedSourceIsRecordedOrTheStartFails) {
  const OddName& odd = GetParam().source;
  PulseServerOptions options;
  options.kind = GetParam().kind;
  options.sources = {{kPlain, "Tellwyn Plain Mic"}, {odd.name, odd.description}};
  PulseServer server(options);
  const auto deviceId = listedDeviceId(server, odd.description);
  ASSERT_TRUE(deviceId.has_value()) << "not in the device list";
  if (GetParam().kind == PulseServerKind::kPipeWire) {
    EXPECT_EQ(*deviceId, odd.name);
  }

  auto child = startTellwyn(server, *deviceId, {"--silence-ms=800"});
  ASSERT_TRUE(waitForCaptureSetUp(*child)) << describeOutput(*child);
  // Both sources speak at once, different words.
  server.feedFile(odd.name, kGoForward);
  server.feedFile(kPlain, kNumbers);
  const auto first = child->waitForStdoutLine(
      [](const std::string& line) {
        return isErrorLine(line) || hasAnyWord(line, kGoForwardWords) ||
               hasAnyWord(line, kNumbersWords);
      },
      90s);
  ASSERT_TRUE(first.has_value()) << describeOutput(*child);

  RecordProperty("outcome", isErrorLine(*first) ? "start failed" : "recorded");
  if (isErrorLine(*first)) {
    // The start failed: said so, and nothing was recorded.
    EXPECT_TRUE(startsWith(*first, R"({"type":"error","code":"retryable",)"
                                   R"("reason":"speech_bridge_start_failed",)"))
        << *first;
    EXPECT_EQ(child->wait(30s).code, 1) << describeOutput(*child);
    EXPECT_EQ(child->stdoutLines().size(), 1u) << describeOutput(*child);
    EXPECT_TRUE(onlyJsonAndDebugLines(*child)) << describeOutput(*child);
    return;
  }
  // Recording: the named source's words, and not one of the other's, even
  // once all of the other's speech has been played.
  EXPECT_TRUE(hasAnyWord(*first, kGoForwardWords)) << describeOutput(*child);
  ASSERT_TRUE(server.waitUntilFed(kPlain, 60s));
  ASSERT_TRUE(server.waitUntilFed(odd.name, 60s));
  ASSERT_TRUE(child->waitForStdoutLine(isFinalLine, 60s).has_value()) << describeOutput(*child);
  stopAndExpectCleanExit(*child);
  expectHeard(*child, kGoForwardWords, kNumbersWords);
}

INSTANTIATE_TEST_SUITE_P(BothServers, CaptureDeviceNameTest, ::testing::ValuesIn(oddNameCases()),
                         oddNameTestName);

}  // namespace
}  // namespace tellwyn
