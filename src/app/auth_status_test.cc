/*
 * Tests the auth status report mode against the fake platform, with stdout, stderr and the exit
 * status captured around each call. The first test fixes the label each raw status value gets. The
 * other tests cover what printAuthStatusAndExit leaves behind in four situations: the JSON line on
 * stdout, a copy written to a report file, a failed file write, and a record that does not encode.
 * The mode only reads permission statuses, so no test expects a prompt.
 */
#include "app/auth_status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/testing_platform.h"
#include "support/output_capture.h"
#include "support/process_exit.h"

namespace tellwyn {
namespace {

using ::tellwyn::testing::OutputCapture;
using Mic = MicrophoneAuthorizationStatus;
using Speech = SpeechAuthorizationStatus;

// The raw values 1 and 2 get opposite labels in the two enumerations: 1 is restricted for the
// microphone but denied for speech. Any value past the last case, or a negative one, is labelled
// unknown.
TEST(AuthStatusTest, LabelsFollowEachEnumeration) {
  const struct {
    int raw;
    const char* mic;
    const char* speech;
  } cases[] = {
      {0, "not_determined", "not_determined"},
      {1, "restricted", "denied"},
      {2, "denied", "restricted"},
      {3, "authorized", "authorized"},
      {4, "unknown", "unknown"},
      {-1, "unknown", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(micStatusLabel(Mic{c.raw}), c.mic) << c.raw;
    EXPECT_EQ(speechStatusLabel(Speech{c.raw}), c.speech) << c.raw;
  }
}

// What one run of the mode left behind.
struct Outcome {
  // Empty when the call returned instead of ending through the exit path.
  std::optional<int> exitStatus;
  std::string out;
  // Stderr split into lines, so an error-free run compares as an empty vector.
  std::vector<std::string> err;
};

// The capture is constructed before the mode runs and read after exitStatusOf has intercepted its
// exit, so it holds everything the run printed.
Outcome runReport(TestingPlatform& fakes, const std::optional<std::string>& file) {
  Outcome outcome;
  OutputCapture capture;
  outcome.exitStatus = testing::exitStatusOf([&] { printAuthStatusAndExit(file, fakes.platform); });
  outcome.out = capture.stdoutText();
  outcome.err = capture.stderrLines();
  return outcome;
}

// A missing bundle identifier or executable path drops that key from the line rather than writing
// it empty. Slashes in the path come out escaped as \/. Each granted flag is true only for
// authorized.
TEST(AuthStatusTest, ReportLineForEachStatusPair) {
  const struct {
    Mic mic;
    Speech speech;
    std::optional<std::string> identifier;
    std::optional<std::string> executable;
    std::string line;
  } cases[] = {
      {Mic::kAuthorized, Speech::kDenied, "org.tellwyn.Tellwyn", "/opt/t/tellwyn",
       R"({"microphone":"authorized","speech":"denied","micGranted":true,"speechGranted":false,)"
       R"("bundleIdentifier":"org.tellwyn.Tellwyn","executablePath":"\/opt\/t\/tellwyn"})"},
      {Mic::kRestricted, Speech::kRestricted, "x", "/e",
       R"({"microphone":"restricted","speech":"restricted","micGranted":false,)"
       R"("speechGranted":false,"bundleIdentifier":"x","executablePath":"\/e"})"},
      {Mic::kDenied, Speech::kAuthorized, std::nullopt, "/e",
       R"({"microphone":"denied","speech":"authorized","micGranted":false,"speechGranted":true,)"
       R"("executablePath":"\/e"})"},
      {Mic::kNotDetermined, Speech::kNotDetermined, "x", std::nullopt,
       R"({"microphone":"not_determined","speech":"not_determined","micGranted":false,)"
       R"("speechGranted":false,"bundleIdentifier":"x"})"},
      {Mic{4}, Speech{-1}, std::nullopt, std::nullopt,
       R"({"microphone":"unknown","speech":"unknown","micGranted":false,"speechGranted":false})"},
  };
  for (const auto& c : cases) {
    TestingPlatform fakes;
    fakes.microphone.status = c.mic;
    fakes.speech.status = c.speech;
    fakes.bundle.identifier = c.identifier;
    fakes.bundle.executable = c.executable;
    const auto outcome = runReport(fakes, std::nullopt);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.out, c.line + "\n");
    EXPECT_TRUE(outcome.err.empty());
    // Reporting only reads statuses, so no row writes a file and no row requests either
    // permission.
    EXPECT_EQ(fakes.files.writes, 0);
    EXPECT_EQ(fakes.microphone.requests + fakes.speech.authorizationRequests, 0);
  }
}

TEST(AuthStatusTest, ReportFileGetsTheLineWithoutItsFeed) {
  TestingPlatform fakes;
  const auto outcome = runReport(fakes, "/tmp/report.json");
  EXPECT_EQ(outcome.exitStatus, 0);
  // The stdout line ends in exactly one newline. The file gets the same text with that newline
  // stripped.
  ASSERT_TRUE(outcome.out.ends_with('\n'));
  EXPECT_EQ(fakes.files.files,
            (std::map<std::string, std::string>{
                {"/tmp/report.json", outcome.out.substr(0, outcome.out.size() - 1)}}));
  EXPECT_TRUE(outcome.err.empty());
}

TEST(AuthStatusTest, EmptyFilePathCountsAsNoFile) {
  TestingPlatform fakes;
  const auto outcome = runReport(fakes, "");
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_FALSE(outcome.out.empty());
  EXPECT_EQ(fakes.files.writes, 0);
  EXPECT_TRUE(outcome.err.empty());
}

TEST(AuthStatusTest, FailedFileWriteIsOneDebugLineAndStillStatusZero) {
  TestingPlatform fakes;
  fakes.files.failure = Error{"posix", 2, "No such file or directory"};
  // Content that was already in the file must survive the failed write unchanged.
  fakes.files.files["/nowhere/report.json"] = "old";
  const auto outcome = runReport(fakes, "/nowhere/report.json");
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_FALSE(outcome.out.empty());
  // The failure produces exactly one debug line, built from the error's description, and the exit
  // status stays 0.
  EXPECT_EQ(outcome.err, std::vector<std::string>{
                             "debug: auth status file write failed: No such file or directory"});
  EXPECT_EQ(fakes.files.files.at("/nowhere/report.json"), "old");
}

TEST(AuthStatusTest, RecordThatDoesNotEncodeWritesNothingAnywhere) {
  TestingPlatform fakes;
  // The path holds a byte that keeps the record from encoding. The mode then prints nothing,
  // writes no file and emits no error line, yet still exits 0.
  fakes.bundle.executable = std::string("/bad/\xFF");
  const auto outcome = runReport(fakes, "/tmp/report.json");
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_TRUE(outcome.out.empty());
  EXPECT_TRUE(outcome.err.empty());
  EXPECT_EQ(fakes.files.writes, 0);
}

}  // namespace
}  // namespace tellwyn
