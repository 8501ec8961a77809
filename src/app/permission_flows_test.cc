/*
 * Drives both permission flows over the fake platform through tables of rows. Each row sets the
 * starting statuses and prompt answers, then states the debug lines, the stdout message, the exit
 * status, the opened URLs and the prompt counts it expects. One parameterized body runs every row:
 * it captures output, runs the chosen flow, and drains the fake main queue inside exitStatusOf,
 * then compares each result. Separate timing tests check which steps happen inside the call and
 * which wait for a later queue turn.
 */
#include "app/permission_flows.h"

#include <gtest/gtest.h>

#include <functional>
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

// A string copy of the settings URL, so expected opened URLs compare as std::string values.
const std::string kSettings(kSpeechPrivacySettingsUrl);

// Builds the exact stdout line for a permission_denied error with the given reason text.
std::string refusal(const std::string& reason) {
  return R"({"type":"error","code":"permission_denied","reason":")" + reason + R"("})";
}

// One run of a flow: statuses, the prompts' answers, and what must follow.
// Rows name the members they set; the others keep these defaults.
struct FlowCase {
  // Used as the gtest parameter name, so it must be unique within its suite and usable as an
  // identifier.
  const char* name = "";
  // True runs runSetupFlow; false runs runStreamingFlow with skipSpeechCheck.
  bool setup = false;
  bool skipSpeechCheck = false;
  Mic mic = Mic::kNotDetermined;
  // Left empty, a microphone request stays open in the fake, and the run would neither exit nor
  // start.
  std::optional<bool> micAnswer = {};  // the answer at the microphone prompt
  Speech speech = Speech::kNotDetermined;
  // Left empty, a speech request stays open in the same way.
  std::optional<Speech> speechAnswer = {};  // the status answered at the speech prompt
  std::vector<std::string> debug = {};      // after "debug: "
  std::optional<std::string> message = {};
  std::optional<int> exitStatus = {};  // none: the flow started the bridge
  std::vector<std::string> urls = {};
  // How many times each permission prompt was requested; a status that is already decided must
  // never prompt.
  int micRequests = 0;
  int speechRequests = 0;
};

// Empty fixture whose only purpose is to carry FlowCase rows into TEST_P.
class PermissionFlowTest : public ::testing::TestWithParam<FlowCase> {};

TEST_P(PermissionFlowTest, Row) {
  const FlowCase& c = GetParam();
  TestingPlatform fakes;
  fakes.microphone.status = c.mic;
  fakes.microphone.autoAnswer = c.micAnswer;
  fakes.speech.status = c.speech;
  fakes.speech.autoAnswer = c.speechAnswer;
  int starts = 0;
  std::optional<int> exitStatus;
  std::vector<std::string> err;
  std::vector<std::string> out;
  {
    OutputCapture capture;
    // The queue drain runs inside exitStatusOf, because the flows finish from posted closures and
    // may end the process there.
    exitStatus = testing::exitStatusOf([&] {
      if (c.setup) {
        runSetupFlow(fakes.platform);
      } else {
        runStreamingFlow(fakes.platform, c.skipSpeechCheck, [&starts] { ++starts; });
      }
      // Runs the posted prompt answers and the speech check; without it, a streaming row would
      // stop before reading the speech status.
      fakes.application.fakeQueue().runPending();
    });
    // Read while the capture still exists, since its scope ends just below.
    err = capture.stderrLines();
    out = capture.stdoutLines();
  }
  std::vector<std::string> debug;
  // Rows list debug text without its prefix; the prefix is added here to match the stderr lines.
  for (const auto& line : c.debug) debug.push_back("debug: " + line);
  EXPECT_EQ(err, debug);
  // Only a refusal prints to stdout, so rows that exit 0 or start the bridge expect no lines.
  EXPECT_EQ(out, c.message ? std::vector<std::string>{*c.message} : std::vector<std::string>{});
  EXPECT_EQ(exitStatus, c.exitStatus);
  // A row that exits must never have started the bridge. A row that does not exit must have
  // started it exactly once.
  EXPECT_EQ(starts, c.exitStatus ? 0 : 1);
  EXPECT_EQ(fakes.workspace.openedUrls, c.urls);
  EXPECT_EQ(fakes.microphone.requests, c.micRequests);
  EXPECT_EQ(fakes.speech.authorizationRequests, c.speechRequests);
  // Prompt answers came on threads of their own.
  for (const auto& id : fakes.microphone.answerThreads) EXPECT_NE(id, std::this_thread::get_id());
}

// Every setup row sets an exit status, because setup always ends the process. None expects an
// opened URL or a per-cause reason. SpeechGrantedAtPrompt has no answer debug line, because the
// speech request logs none. SkipFlagIgnored shows that runSetupFlow never sees the flag.
const FlowCase kSetupRows[] = {
    {.name = "BothAuthorized",
     .setup = true,
     .mic = Mic::kAuthorized,
     .speech = Speech::kAuthorized,
     .debug = {"mic auth status=3", "speech auth status=3"},
     .exitStatus = 0,
     .micRequests = 0,
     .speechRequests = 0},
    {.name = "MicGrantedAtPrompt",
     .setup = true,
     .mic = Mic::kNotDetermined,
     .micAnswer = true,
     .speech = Speech::kAuthorized,
     .debug = {"mic auth status=0", "requesting mic auth", "mic auth granted=true",
               "speech auth status=3"},
     .exitStatus = 0,
     .micRequests = 1,
     .speechRequests = 0},
    {.name = "MicRefusedAtPrompt",
     .setup = true,
     .mic = Mic::kNotDetermined,
     .micAnswer = false,
     .speech = Speech::kAuthorized,
     .debug = {"mic auth status=0", "requesting mic auth", "mic auth granted=false"},
     .message = refusal("mic_permission_denied"),
     .exitStatus = 1,
     .micRequests = 1,
     .speechRequests = 0},
    {.name = "MicRestricted",
     .setup = true,
     .mic = Mic::kRestricted,
     .speech = Speech::kAuthorized,
     .debug = {"mic auth status=1"},
     .message = refusal("mic_permission_denied"),
     .exitStatus = 1,
     .micRequests = 0,
     .speechRequests = 0},
    {.name = "MicDenied",
     .setup = true,
     .mic = Mic::kDenied,
     .speech = Speech::kAuthorized,
     .debug = {"mic auth status=2"},
     .message = refusal("mic_permission_denied"),
     .exitStatus = 1,
     .micRequests = 0,
     .speechRequests = 0},
    {.name = "MicUnknown",
     .setup = true,
     .mic = Mic{9},
     .speech = Speech::kAuthorized,
     .debug = {"mic auth status=9"},
     .message = refusal("mic_permission_denied"),
     .exitStatus = 1,
     .micRequests = 0,
     .speechRequests = 0},
    {.name = "SpeechGrantedAtPrompt",
     .setup = true,
     .mic = Mic::kAuthorized,
     .speech = Speech::kNotDetermined,
     .speechAnswer = Speech::kAuthorized,
     .debug = {"mic auth status=3", "speech auth status=0", "requesting speech auth"},
     .exitStatus = 0,
     .micRequests = 0,
     .speechRequests = 1},
    {.name = "SpeechRefusedAtPrompt",
     .setup = true,
     .mic = Mic::kAuthorized,
     .speech = Speech::kNotDetermined,
     .speechAnswer = Speech::kDenied,
     .debug = {"mic auth status=3", "speech auth status=0", "requesting speech auth"},
     .message = refusal("speech_permission_denied"),
     .exitStatus = 1,
     .micRequests = 0,
     .speechRequests = 1},
    {.name = "SpeechPromptAnswersRestricted",
     .setup = true,
     .mic = Mic::kAuthorized,
     .speech = Speech::kNotDetermined,
     .speechAnswer = Speech::kRestricted,
     .debug = {"mic auth status=3", "speech auth status=0", "requesting speech auth"},
     .message = refusal("speech_permission_denied"),
     .exitStatus = 1,
     .micRequests = 0,
     .speechRequests = 1},
    {.name = "SpeechDenied",
     .setup = true,
     .mic = Mic::kAuthorized,
     .speech = Speech::kDenied,
     .debug = {"mic auth status=3", "speech auth status=1"},
     .message = refusal("speech_permission_denied"),
     .exitStatus = 1,
     .micRequests = 0,
     .speechRequests = 0},
    {.name = "SpeechRestrictedOpensNoSettings",
     .setup = true,
     .mic = Mic::kAuthorized,
     .speech = Speech::kRestricted,
     .debug = {"mic auth status=3", "speech auth status=2"},
     .message = refusal("speech_permission_denied"),
     .exitStatus = 1,
     .micRequests = 0,
     .speechRequests = 0},
    {.name = "SpeechUnknown",
     .setup = true,
     .mic = Mic::kAuthorized,
     .speech = Speech{7},
     .debug = {"mic auth status=3", "speech auth status=7"},
     .message = refusal("speech_permission_denied"),
     .exitStatus = 1,
     .micRequests = 0,
     .speechRequests = 0},
    {.name = "SkipFlagIgnored",
     .setup = true,
     .skipSpeechCheck = true,
     .mic = Mic::kAuthorized,
     .speech = Speech::kDenied,
     .debug = {"mic auth status=3", "speech auth status=1"},
     .message = refusal("speech_permission_denied"),
     .exitStatus = 1,
     .micRequests = 0,
     .speechRequests = 0},
};

// Rows without an exit status expect one bridge start. Unlike setup, denied and restricted both
// open settings, and restricted and unknown (7 or -1) get their own reasons. An undecided speech
// status starts with no prompt. The skip flag skips the speech read but not the microphone step.
const FlowCase kStreamingRows[] = {
    {.name = "BothAuthorized",
     .mic = Mic::kAuthorized,
     .speech = Speech::kAuthorized,
     .debug = {"mic auth status=3", "speech auth status=3"},
     .micRequests = 0,
     .speechRequests = 0},
    {.name = "MicGrantedAtPrompt",
     .mic = Mic::kNotDetermined,
     .micAnswer = true,
     .speech = Speech::kAuthorized,
     .debug = {"mic auth status=0", "requesting mic auth", "mic auth granted=true",
               "speech auth status=3"},
     .micRequests = 1,
     .speechRequests = 0},
    {.name = "MicRefusedAtPrompt",
     .mic = Mic::kNotDetermined,
     .micAnswer = false,
     .speech = Speech::kAuthorized,
     .debug = {"mic auth status=0", "requesting mic auth", "mic auth granted=false"},
     .message = refusal("mic_permission_denied"),
     .exitStatus = 1,
     .micRequests = 1,
     .speechRequests = 0},
    {.name = "MicRestricted",
     .mic = Mic::kRestricted,
     .speech = Speech::kAuthorized,
     .debug = {"mic auth status=1"},
     .message = refusal("mic_permission_denied"),
     .exitStatus = 1,
     .micRequests = 0,
     .speechRequests = 0},
    {.name = "MicDenied",
     .mic = Mic::kDenied,
     .speech = Speech::kAuthorized,
     .debug = {"mic auth status=2"},
     .message = refusal("mic_permission_denied"),
     .exitStatus = 1,
     .micRequests = 0,
     .speechRequests = 0},
    {.name = "SpeechDeniedOpensSettings",
     .mic = Mic::kAuthorized,
     .speech = Speech::kDenied,
     .debug = {"mic auth status=3", "speech auth status=1"},
     .message = refusal("speech_permission_denied"),
     .exitStatus = 1,
     .urls = {kSettings},
     .micRequests = 0,
     .speechRequests = 0},
    {.name = "SpeechRestrictedOpensSettings",
     .mic = Mic::kAuthorized,
     .speech = Speech::kRestricted,
     .debug = {"mic auth status=3", "speech auth status=2"},
     .message = refusal("speech_permission_restricted"),
     .exitStatus = 1,
     .urls = {kSettings},
     .micRequests = 0,
     .speechRequests = 0},
    {.name = "SpeechUnknown",
     .mic = Mic::kAuthorized,
     .speech = Speech{7},
     .debug = {"mic auth status=3", "speech auth status=7"},
     .message = refusal("speech_permission_unknown"),
     .exitStatus = 1,
     .micRequests = 0,
     .speechRequests = 0},
    {.name = "SpeechNegative",
     .mic = Mic::kAuthorized,
     .speech = Speech{-1},
     .debug = {"mic auth status=3", "speech auth status=-1"},
     .message = refusal("speech_permission_unknown"),
     .exitStatus = 1,
     .micRequests = 0,
     .speechRequests = 0},
    {.name = "SpeechUndecidedStartsWithoutPrompt",
     .mic = Mic::kAuthorized,
     .speech = Speech::kNotDetermined,
     .debug = {"mic auth status=3", "speech auth status=0", "speech auth not determined",
               "speech auth request skipped on x64 runtime; continue with recognition start"},
     .micRequests = 0,
     .speechRequests = 0},
    {.name = "SkipFlagStartsWithoutReadingSpeech",
     .skipSpeechCheck = true,
     .mic = Mic::kAuthorized,
     .speech = Speech::kDenied,
     .debug = {"mic auth status=3", "speech auth check skipped by startup flag"},
     .micRequests = 0,
     .speechRequests = 0},
    {.name = "SkipFlagAfterMicPrompt",
     .skipSpeechCheck = true,
     .mic = Mic::kNotDetermined,
     .micAnswer = true,
     .speech = Speech::kDenied,
     .debug = {"mic auth status=0", "requesting mic auth", "mic auth granted=true",
               "speech auth check skipped by startup flag"},
     .micRequests = 1,
     .speechRequests = 0},
    {.name = "SkipFlagStillRefusesDeniedMic",
     .skipSpeechCheck = true,
     .mic = Mic::kDenied,
     .speech = Speech::kAuthorized,
     .debug = {"mic auth status=2"},
     .message = refusal("mic_permission_denied"),
     .exitStatus = 1,
     .micRequests = 0,
     .speechRequests = 0},
};

// Names each instance after its row, so a failing run reports which row it was.
std::string rowName(const ::testing::TestParamInfo<FlowCase>& info) { return info.param.name; }

// The suite prefixes Setup and Streaming keep the row names that both tables share distinct.
INSTANTIATE_TEST_SUITE_P(Setup, PermissionFlowTest, ::testing::ValuesIn(kSetupRows), rowName);
INSTANTIATE_TEST_SUITE_P(Streaming, PermissionFlowTest, ::testing::ValuesIn(kStreamingRows),
                         rowName);

// Steps through the streaming flow by hand, without an automatic answer, to see which output
// exists before and after each queue drain.
TEST(PermissionFlowTimingTest, AnswersAndTheSpeechCheckWaitForTheMainQueue) {
  TestingPlatform fakes;
  fakes.microphone.status = Mic::kNotDetermined;
  int starts = 0;
  std::vector<std::string> err;
  {
    OutputCapture capture;
    runStreamingFlow(fakes.platform, false, [&starts] { ++starts; });
    // The prompt is open; nothing else happens however long it stays so.
    fakes.application.fakeQueue().runPending();
    // However far the fake queue is advanced, the open prompt is neither answered nor timed out.
    fakes.application.fakeQueue().advance(3600);
    EXPECT_EQ(fakes.microphone.pendingRequests(), 1);
    // The answer arrives on its own thread and is only posted.
    fakes.microphone.answer(true);
    // Taken before the queue runs. The granted line is emitted by the posted closure, so it is not
    // there yet.
    const auto afterAnswer = capture.stderrLines();
    // Running the answer posts the speech check; the status is read a turn later.
    fakes.application.fakeQueue().runPending();
    // A single runPending covers both the posted answer and the speech check that the answer
    // posts, as the start and read counts below require.
    err = capture.stderrLines();
    // The two lines are the status read and the request line.
    EXPECT_EQ(afterAnswer.size(), 2u);
  }
  EXPECT_EQ(starts, 1);
  // The speech status is read once, by the posted check and not by the microphone step.
  EXPECT_EQ(fakes.speech.statusReads, 1);
  EXPECT_EQ(err, (std::vector<std::string>{"debug: mic auth status=0", "debug: requesting mic auth",
                                           "debug: mic auth granted=true",
                                           "debug: speech auth status=3"}));
}

// The microphone fake defaults to authorized, so its step passes at once. The posted speech check
// still means no read and no start happen during the call itself.
TEST(PermissionFlowTimingTest, AuthorizedStreamingStartsOnlyOnALaterTurn) {
  TestingPlatform fakes;
  int starts = 0;
  {
    OutputCapture capture;
    runStreamingFlow(fakes.platform, false, [&starts] { ++starts; });
    const int startsDuringCall = starts;
    const int readsDuringCall = fakes.speech.statusReads;
    fakes.application.fakeQueue().runPending();
    EXPECT_EQ(startsDuringCall, 0);
    EXPECT_EQ(readsDuringCall, 0);
  }
  EXPECT_EQ(starts, 1);

  // With the skip flag the bridge starts inside the call.
  TestingPlatform skipping;
  int skipStarts = 0;
  {
    OutputCapture capture;
    // No queue drain is needed here: with the flag set, the bridge starts inside the call and
    // speech status is never read.
    runStreamingFlow(skipping.platform, true, [&skipStarts] { ++skipStarts; });
  }
  EXPECT_EQ(skipStarts, 1);
  EXPECT_EQ(skipping.speech.statusReads, 0);
}

// checkSpeechAuthorization treats an undecided status as granted, so this reason is reachable only
// through the text mapping.
TEST(PermissionFlowTimingTest, NotDeterminedReasonIsNeverProducedButHasItsText) {
  EXPECT_EQ(speechAuthFailureReasonText(SpeechAuthFailureReason::speechNotDetermined),
            "speech_permission_not_determined");
}

}  // namespace
}  // namespace tellwyn
