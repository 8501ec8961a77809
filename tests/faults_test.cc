// Faults and hostile parents, end to end: the sound server or the source
// going away while streaming, closed standard streams, SIGTERM at awkward
// moments, and a recognizer that cannot be made. None of them may hang the
// process or crash it; each ends with the lines and status the protocol
// promises.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <optional>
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

std::size_t countLines(ChildProcess& child, bool (*kind)(const std::string&)) {
  const auto lines = child.stdoutLines();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), kind));
}

std::unique_ptr<ChildProcess> startOnMono(PulseServer& server,
                                          const std::vector<std::string>& extra) {
  return startTellwyn(server, kMono16Source, extra);
}

class FaultsTest : public ::testing::Test {
 protected:
  void TearDown() override { sharedPulseServer().clearFeed(kMono16Source); }
};

class KilledServerTest : public ::testing::TestWithParam<PulseServerKind> {};

// The server dies while someone speaks: one retryable error line, the
// process keeps running, and SIGTERM writes the pending text as the only
// final and exits 0.
TEST_P(KilledServerTest, MidUtteranceIsOneRetryableErrorAndTheTextIsFlushed) {
  PulseServer server({.kind = GetParam()});  // its own: this test kills it
  auto child = startOnMono(server, {"--silence-ms=600000"});
  ASSERT_TRUE(waitForCaptureSetUp(*child)) << describeOutput(*child);
  // The recording twice, so speech still plays when the first partial comes
  // (however late a loaded machine makes it) and the server dies.
  server.feedFile(kMono16Source, kGoForward);
  server.feedFile(kMono16Source, kGoForward);
  ASSERT_TRUE(child->waitForStdoutLine(isPartialLine, 60s).has_value()) << describeOutput(*child);

  ::kill(server.pid(), SIGKILL);
  const auto error = child->waitForStdoutLine(isErrorLine, 30s);
  ASSERT_TRUE(error.has_value()) << describeOutput(*child);
  EXPECT_TRUE(startsWith(*error, R"({"type":"error","code":"retryable",)")) << *error;

  // Still running: SIGTERM ends it normally, flushing what was pending.
  std::this_thread::sleep_for(200ms);
  child->sendSignal(SIGTERM);
  EXPECT_EQ(child->wait(30s).code, 0) << describeOutput(*child);
  // One error for the lost server; a recognizer that fell behind on a loaded
  // machine reports that separately.
  const auto lines = child->stdoutLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return isErrorLine(line) &&
                                   line.find("Recognition fell behind") == std::string::npos;
                          }),
            1)
      << describeOutput(*child);
  std::string lastPartialText;
  for (const auto& line : lines) {
    if (isPartialLine(line)) lastPartialText = line.substr(line.find(R"("text":")") + 8);
  }
  lastPartialText.resize(lastPartialText.size() - 2);  // "}
  std::vector<std::string> finals;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(finals), isFinalLine);
  EXPECT_EQ(finals, std::vector<std::string>{finalLine(lastPartialText)}) << describeOutput(*child);
  EXPECT_TRUE(onlyJsonAndDebugLines(*child)) << describeOutput(*child);
}

INSTANTIATE_TEST_SUITE_P(BothServers, KilledServerTest, ::testing::ValuesIn(kBothServerKinds),
                         serverKindTestName);

TEST_F(FaultsTest, RemovedSourceWhileIdleEndsCaptureWithOneErrorAndTheProcessStaysUp) {
  PulseServer server;  // its own: this test unloads a source
  auto child = startOnMono(server, {"--silence-ms=800"});
  ASSERT_TRUE(waitForCaptureSetUp(*child)) << describeOutput(*child);
  ASSERT_TRUE(server.unloadSource(kMono16Source));

  // The named source is gone: capture ends with one retryable line rather
  // than moving to another source, and the process waits for its parent.
  const auto error = child->waitForStdoutLine(isErrorLine, 30s);
  ASSERT_TRUE(error.has_value()) << describeOutput(*child);
  EXPECT_TRUE(isCaptureEndedLine(*error)) << *error;
  std::this_thread::sleep_for(1s);
  child->sendSignal(SIGTERM);
  EXPECT_EQ(child->wait(30s).code, 0) << describeOutput(*child);
  const auto lines = child->stdoutLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), isErrorLine), 1) << describeOutput(*child);
}

TEST_F(FaultsTest, ClosedStdoutEndsTheProcessBySigpipe) {
  auto child = startOnMono(sharedPulseServer(), {"--silence-ms=800"});
  ASSERT_TRUE(waitForCaptureSetUp(*child)) << describeOutput(*child);
  child->closeStdout();
  sharedPulseServer().feedFile(kMono16Source, kGoForward);
  const auto status = child->wait(60s);
  EXPECT_FALSE(status.timedOut);
  EXPECT_EQ(status.signal, SIGPIPE);
}

// A parent that died in a silent room: nothing is ever written, yet the
// closed pipe ends the process as a write into it would.
TEST_F(FaultsTest, ClosedStdoutEndsASilentRunBySigpipe) {
  auto child = startOnMono(sharedPulseServer(), {"--silence-ms=800"});
  ASSERT_TRUE(waitForCaptureSetUp(*child)) << describeOutput(*child);
  child->closeStdout();
  const auto status = child->wait(60s);
  EXPECT_FALSE(status.timedOut) << describeOutput(*child);
  EXPECT_EQ(status.signal, SIGPIPE) << describeOutput(*child);
  EXPECT_TRUE(onlyJsonAndDebugLines(*child)) << describeOutput(*child);
}

// `count` config lines that set the silence delay; each writes a debug line.
std::string configLines(int count, int silenceMs) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    lines += R"({"type":"config","silenceMs":)" + std::to_string(silenceMs) + "}\n";
  }
  return lines;
}
// Their debug lines (41 bytes each) fill a 64 KiB pipe twice over. Few enough
// that a stdin reader stuck on a full stderr would still leave room for all
// of them in the stdin pipe and its read buffer: the test's own write never
// waits for ever.
constexpr int kFloodLines = 3500;
constexpr char kConfigDebugLine[] = "debug: config update silenceMs=";
constexpr char kDroppedDebugLine[] = "debug: stderr full, debug lines dropped=";

std::size_t countStderrLines(ChildProcess& child, const std::string& prefix) {
  const auto lines = child.stderrLines();
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [&](const std::string& line) { return startsWith(line, prefix); }));
}

// A parent that never reads standard error. Once the pipe is full, debug
// lines are dropped rather than waited for: the stdin reader goes on reading
// config lines, the timer final comes, and SIGTERM ends the run with status
// 0, with the pipe still full or once it is read again; when it is, a line
// says how many were dropped.
TEST_F(FaultsTest, AStderrNobodyReadsHoldsUpNeitherConfigNorFinalsNorSigterm) {
  for (const bool readAgain : {false, true}) {
    SCOPED_TRACE(readAgain ? "stderr read again before SIGTERM" : "SIGTERM with stderr full");
    auto child = startOnMono(sharedPulseServer(), {"--silence-ms=600000"});
    ASSERT_TRUE(waitForCaptureSetUp(*child)) << describeOutput(*child);
    child->pauseReadingStderr();
    // The last line sets the silence delay that lets the final come, so the
    // final shows that every line before it was read (and so that lines were
    // dropped: far from all of their debug lines fit in the pipe).
    ASSERT_TRUE(child->writeStdin(configLines(kFloodLines, 600000) + configLines(1, 800)));
    sharedPulseServer().feedFile(kMono16Source, kGoForward);
    ASSERT_TRUE(child->waitForStdoutLine(isFinalLine, 60s)) << describeOutput(*child);
    std::optional<std::string> dropped;
    if (readAgain) {
      child->resumeReadingStderr();
      // Once the first line of the full pipe is read, the pipe has room
      // again: the next debug line gets through, after the count.
      ASSERT_TRUE(child->waitForStderrPrefix(kConfigDebugLine, 30s)) << describeOutput(*child);
      ASSERT_TRUE(child->writeStdin(configLines(1, 900)));
      dropped = child->waitForStderrPrefix(kDroppedDebugLine, 30s);
      ASSERT_TRUE(dropped.has_value()) << describeOutput(*child);
      ASSERT_TRUE(child->waitForStderrLine(
          [](const std::string& line) { return line == "debug: config update silenceMs=900.0"; },
          30s))
          << describeOutput(*child);
    }
    child->sendSignal(SIGTERM);
    const auto status = child->wait(30s);  // reads what is left on stderr once the child ended
    EXPECT_EQ(status.code, 0) << describeOutput(*child);
    const std::size_t configDebugLines = countStderrLines(*child, kConfigDebugLine);
    EXPECT_LT(configDebugLines, std::size_t{kFloodLines}) << describeOutput(*child);
    if (dropped) {
      // Every config line's debug line was written or counted.
      const auto count = std::stoul(dropped->substr(std::string(kDroppedDebugLine).size()));
      EXPECT_GE(configDebugLines + count, std::size_t{kFloodLines + 2}) << describeOutput(*child);
    }
    EXPECT_TRUE(onlyJsonAndDebugLines(*child)) << describeOutput(*child);
    sharedPulseServer().clearFeed(kMono16Source);
  }
}

// A parent that closes its end of standard error: the diagnostics are lost
// and nothing else. Config lines (each writes a debug line) are still
// applied, the final comes, and SIGTERM ends the run with status 0 rather
// than the first debug line ending it by SIGPIPE.
TEST_F(FaultsTest, AClosedStderrLosesTheDiagnosticsOnly) {
  auto child = startOnMono(sharedPulseServer(), {"--silence-ms=600000"});
  ASSERT_TRUE(waitForCaptureSetUp(*child)) << describeOutput(*child);
  child->closeStderr();
  ASSERT_TRUE(child->writeStdin(configLines(10, 600000) + configLines(1, 800)));
  sharedPulseServer().feedFile(kMono16Source, kGoForward);
  ASSERT_TRUE(child->waitForStdoutLine(isFinalLine, 60s)) << describeOutput(*child);
  child->sendSignal(SIGTERM);
  const auto status = child->wait(30s);
  EXPECT_EQ(status.signal, std::nullopt) << describeOutput(*child);
  EXPECT_EQ(status.code, 0) << describeOutput(*child);
  sharedPulseServer().clearFeed(kMono16Source);
}

TEST_F(FaultsTest, ClosedStdinChangesNothing) {
  auto child = startOnMono(sharedPulseServer(), {"--silence-ms=800"});
  child->closeStdin();
  ASSERT_TRUE(waitForCaptureSetUp(*child)) << describeOutput(*child);
  sharedPulseServer().feedFile(kMono16Source, kGoForward);
  EXPECT_TRUE(child->waitForStdoutLine(isFinalLine, 60s).has_value()) << describeOutput(*child);
  child->sendSignal(SIGTERM);
  EXPECT_EQ(child->wait(30s).code, 0);
}

TEST_F(FaultsTest, SigtermDuringTheModelLoadExitsCleanly) {
  auto child = startOnMono(sharedPulseServer(), {});
  ASSERT_TRUE(waitForCaptureSetUp(*child)) << describeOutput(*child);
  // The model is still loading on its own thread at this point.
  child->sendSignal(SIGTERM);
  const auto status = child->wait(30s);
  EXPECT_EQ(status.code, 0) << describeOutput(*child);
  EXPECT_TRUE(child->stdoutLines().empty()) << describeOutput(*child);
}

TEST_F(FaultsTest, SigtermAroundTheRouteSettleEndsOneOfTheTwoDocumentedWays) {
  auto child = startOnMono(sharedPulseServer(), {});
  ASSERT_TRUE(child->waitForStderrPrefix("debug: speech auth status=", 30s))
      << describeOutput(*child);
  child->sendSignal(SIGTERM);
  const auto status = child->wait(30s);
  EXPECT_FALSE(status.timedOut);
  // Before the session exists SIGTERM keeps its default effect; once it
  // exists the session is stopped and the status is 0.
  EXPECT_TRUE(status.code == 0 || status.signal == SIGTERM) << describeOutput(*child);
  EXPECT_TRUE(child->stdoutLines().empty()) << describeOutput(*child);
}

TEST_F(FaultsTest, SigtermRightAfterAFinalAddsNothing) {
  auto child = startOnMono(sharedPulseServer(), {"--silence-ms=500"});
  ASSERT_TRUE(waitForCaptureSetUp(*child)) << describeOutput(*child);
  sharedPulseServer().feedFile(kMono16Source, kGoForward);
  ASSERT_TRUE(child->waitForStdoutLine(isFinalLine, 60s).has_value()) << describeOutput(*child);
  child->sendSignal(SIGTERM);
  EXPECT_EQ(child->wait(30s).code, 0);
  EXPECT_EQ(countLines(*child, isFinalLine), 1u) << describeOutput(*child);
}

TEST_F(FaultsTest, TwoQuickSigtermsWriteOneFinal) {
  auto child = startOnMono(sharedPulseServer(), {"--silence-ms=600000"});
  ASSERT_TRUE(waitForCaptureSetUp(*child)) << describeOutput(*child);
  sharedPulseServer().feedFile(kMono16Source, kGoForward);
  ASSERT_TRUE(child->waitForStdoutLine(isPartialLine, 60s).has_value()) << describeOutput(*child);
  child->sendSignal(SIGTERM);
  child->sendSignal(SIGTERM);
  EXPECT_EQ(child->wait(30s).code, 0) << describeOutput(*child);
  EXPECT_EQ(countLines(*child, isFinalLine), 1u) << describeOutput(*child);
}

TEST_F(FaultsTest, NoRecognizerForTheLocaleOrNoModelsAtAll) {
  struct Case {
    std::vector<std::string> arguments;
    std::map<std::string, std::optional<std::string>> environment;
  };
  const Case cases[] = {
      {{"--language=tlh-QO"}, {}},
      {{}, {{"TELLWYN_MODEL_DIR", "/nonexistent/tellwyn-models"}}},
      {{"--language=en-US"}, {{"TELLWYN_MODEL_DIR", "/nonexistent/tellwyn-models"}}},
  };
  for (const auto& c : cases) {
    auto environment = sharedPulseServer().clientEnvironment();
    environment.insert(c.environment.begin(), c.environment.end());
    const auto result = runTellwyn(c.arguments, environment);
    EXPECT_EQ(result.status.code, 1);
    EXPECT_EQ(result.stdoutLines,
              std::vector<std::string>{
                  R"({"type":"error","code":"retryable","reason":"speech_bridge_init_failed",)"
                  R"("message":"Speech recognizer unavailable"})"});
  }
}

// The environment of a tellwyn pointed at the shared server, with the C
// library's locale variables as `locale` gives them and no others.
std::map<std::string, std::optional<std::string>> withLocale(
    const std::map<std::string, std::optional<std::string>>& locale) {
  auto environment = sharedPulseServer().clientEnvironment();
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) environment[name] = std::nullopt;
  for (const auto& [name, value] : locale) environment[name] = value;
  return environment;
}

std::vector<std::string> commandOnMono(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {TELLWYN_BINARY, std::string("--device-id=") + kMono16Source};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

struct LocaleCase {
  std::vector<std::string> arguments;
  std::map<std::string, std::optional<std::string>> locale;
};

const std::map<std::string, std::optional<std::string>> kGerman = {{"LC_ALL", "de_DE.UTF-8"}};

// A value that is not a locale identifier is a locale without a recognizer,
// never English by default, whether the parent or the environment gives it.
TEST_F(FaultsTest, AValueThatIsNotALocaleHasNoRecognizer) {
  const LocaleCase cases[] = {
      {{"--language=e"}, kGerman},
      {{"--language=aaaa"}, kGerman},
      {{"--language=../../../../tmp/x"}, kGerman},
      {{"--language=" + std::string(100 * 1024, 'a')}, kGerman},
      {{"--language=\xEF\xBC\xA5\xEF\xBC\xAE"}, kGerman},  // fullwidth "ＥＮ"
      {{}, {{"LANG", "../../../../tmp/x"}}},
      {{}, {{"LC_ALL", "e"}, {"LANG", "en_US.UTF-8"}}},
  };
  for (const auto& c : cases) {
    const auto result = runProcess(commandOnMono(c.arguments), withLocale(c.locale));
    const std::string shown = c.arguments.empty() ? "(environment)" : c.arguments[0].substr(0, 40);
    EXPECT_EQ(result.status.code, 1) << shown;
    EXPECT_EQ(result.stdoutLines,
              std::vector<std::string>{
                  R"({"type":"error","code":"retryable","reason":"speech_bridge_init_failed",)"
                  R"("message":"Speech recognizer unavailable"})"})
        << shown;
    EXPECT_TRUE(std::any_of(result.stderrLines.begin(), result.stderrLines.end(),
                            [](const std::string& line) {
                              return startsWith(line,
                                                "debug: no recognizer: not a locale identifier ");
                            }))
        << shown;
  }
}

TEST_F(FaultsTest, WellFormedLocalesOfAnInstalledLanguageStream) {
  const LocaleCase cases[] = {
      {{"--language=en"}, kGerman},          {{"--language=en-US"}, kGerman},
      {{"--language=en_US.UTF-8"}, kGerman}, {{"--language=EN_us"}, kGerman},
      {{"--language=en-US@euro"}, kGerman},  {{"--language=C"}, kGerman},
      {{"--language=POSIX"}, kGerman},       {{}, {{"LANG", "C.UTF-8"}}},
      {{}, {{"LC_ALL", "POSIX"}}},           {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(environment)" : c.arguments[0]);
    ChildProcess child(commandOnMono(c.arguments), withLocale(c.locale));
    ASSERT_TRUE(waitForCaptureSetUp(child)) << describeOutput(child);
    child.sendSignal(SIGTERM);
    EXPECT_EQ(child.wait(30s).code, 0) << describeOutput(child);
    EXPECT_TRUE(child.stdoutLines().empty()) << describeOutput(child);
  }
}

}  // namespace
}  // namespace tellwyn
