/*
 * Runs the startup permission checks for the setup and streaming modes. Both flows first pass
 * through the shared microphone step, which continues, prompts, or exits with a permission_denied
 * bridge error. Setup then checks speech permission and always ends the process. Streaming either
 * starts the bridge at once under the skip flag or posts a speech check to the main queue. Prompt
 * answers arrive through platform callbacks and are reposted to the main queue, so every
 * continuation after a prompt runs there on a later turn.
 */
#include "app/permission_flows.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/microphone_authorization.h"
#include "platform/speech_recognition.h"
#include "protocol/bridge_message.h"
#include "protocol/output.h"

namespace tellwyn {
namespace {

// Prints the permission_denied error as a bridge message on stdout, then exits with status 1. The
// abort only keeps the [[noreturn]] contract.
[[noreturn]] void failWithPermissionDenied(Platform& platform, std::string_view reason) {
  emitBridgeJson(BridgeMessage::error("permission_denied", std::string(reason), std::nullopt));
  platform.application.exitProcess(1);
  std::abort();  // not reached: exitProcess does not return
}

[[noreturn]] void failWithMicRefusal(Platform& platform) {
  failWithPermissionDenied(platform, "mic_permission_denied");
}

MicrophoneAuthorizationStatus readMicStatus(Platform& platform) {
  const MicrophoneAuthorizationStatus status = platform.microphone.authorizationStatus();
  // The debug line carries the raw number, so out-of-range statuses such as 9 or -1 still show up
  // in it.
  emitDebug("mic auth status=" + std::to_string(rawValue(status)));
  return status;
}

SpeechAuthorizationStatus readSpeechStatus(Platform& platform) {
  const SpeechAuthorizationStatus status = platform.speech.authorizationStatus();
  emitDebug("speech auth status=" + std::to_string(rawValue(status)));
  return status;
}

// The microphone step both flows share: continue at once when authorized,
// ask when undecided, refuse otherwise.
void ensureMicrophone(Platform& platform, std::function<void()> next) {
  const MicrophoneAuthorizationStatus status = readMicStatus(platform);
  if (status == MicrophoneAuthorizationStatus::kAuthorized) {
    next();
  } else if (status == MicrophoneAuthorizationStatus::kNotDetermined) {
    // platform is captured by reference and must outlive the open prompt. A refusal exits inside
    // the callback, so next never runs.
    requestMicAuthorization(platform, [&platform, next = std::move(next)](bool granted) {
      if (!granted) failWithMicRefusal(platform);
      next();
    });
  } else {
    // Restricted, denied and any unlisted value all refuse without prompting.
    failWithMicRefusal(platform);
  }
}

// Relies on exitProcess not returning, since the authorized branch has no return of its own.
// Denied, restricted and unknown statuses all share the one speech_permission_denied reason, and
// none of them opens a settings page.
void setupSpeechStep(Platform& platform) {
  const SpeechAuthorizationStatus status = readSpeechStatus(platform);
  if (status == SpeechAuthorizationStatus::kAuthorized) platform.application.exitProcess(0);
  if (status != SpeechAuthorizationStatus::kNotDetermined)
    failWithPermissionDenied(platform, "speech_permission_denied");
  // Only an answer of authorized counts as granted, so an answer of denied or restricted is also
  // refused.
  requestSpeechAuthorization(platform, [&platform](bool granted) {
    if (!granted) failWithPermissionDenied(platform, "speech_permission_denied");
    platform.application.exitProcess(0);
  });
}

}  // namespace

// An out-of-range enum value skips every case and falls to the same unknown text that
// speechUnknown reaches.
std::string_view speechAuthFailureReasonText(SpeechAuthFailureReason reason) {
  switch (reason) {
    case SpeechAuthFailureReason::speechNotDetermined:
      return "speech_permission_not_determined";
    case SpeechAuthFailureReason::speechDenied:
      return "speech_permission_denied";
    case SpeechAuthFailureReason::speechRestricted:
      return "speech_permission_restricted";
    case SpeechAuthFailureReason::speechUnknown:
      break;
  }
  return "speech_permission_unknown";
}

void requestMicAuthorization(Platform& platform, std::function<void(bool granted)> completion) {
  emitDebug("requesting mic auth");
  MainQueue& queue = platform.application.mainQueue();
  // The answer may come on another thread. It is only posted, so the granted debug line and the
  // completion run on the main queue. The queue reference must outlive the request.
  platform.microphone.requestAccess([&queue, completion = std::move(completion)](bool granted) {
    queue.post([completion, granted] {
      emitDebug(std::string("mic auth granted=") + (granted ? "true" : "false"));
      completion(granted);
    });
  });
}

void requestSpeechAuthorization(Platform& platform, std::function<void(bool granted)> completion) {
  emitDebug("requesting speech auth");
  MainQueue& queue = platform.application.mainQueue();
  platform.speech.requestAuthorization(
      [&queue, completion = std::move(completion)](SpeechAuthorizationStatus status) {
        // Unlike the microphone path, no debug line reports the speech answer.
        queue.post(
            [completion, status] { completion(status == SpeechAuthorizationStatus::kAuthorized); });
      });
}

void checkSpeechAuthorization(
    Platform& platform,
    std::function<void(bool granted, std::optional<SpeechAuthFailureReason> reason)> completion) {
  // The check is posted even when the caller is already on the main queue, so the status is read
  // and the completion runs only on a later turn.
  platform.application.mainQueue().post([&platform, completion = std::move(completion)] {
    switch (readSpeechStatus(platform)) {
      case SpeechAuthorizationStatus::kDenied:
        // Denied and restricted both open the speech privacy settings page before reporting
        // failure.
        platform.workspace.openUrl(std::string(kSpeechPrivacySettingsUrl));
        completion(false, SpeechAuthFailureReason::speechDenied);
        return;
      case SpeechAuthorizationStatus::kRestricted:
        platform.workspace.openUrl(std::string(kSpeechPrivacySettingsUrl));
        completion(false, SpeechAuthFailureReason::speechRestricted);
        return;
      // An undecided status is treated as granted without a prompt, so speechNotDetermined is
      // never produced here.
      case SpeechAuthorizationStatus::kNotDetermined:
        emitDebug("speech auth not determined");
        emitDebug("speech auth request skipped on x64 runtime; continue with recognition start");
        completion(true, std::nullopt);
        return;
      case SpeechAuthorizationStatus::kAuthorized:
        completion(true, std::nullopt);
        return;
      // Covers raw values outside the four known statuses.
      default:
        completion(false, SpeechAuthFailureReason::speechUnknown);
        return;
    }
  });
}

void runSetupFlow(Platform& platform) {
  // Setup never starts anything. It ends with status 0 only when both permissions end up
  // authorized, and with status 1 otherwise.
  ensureMicrophone(platform, [&platform] { setupSpeechStep(platform); });
}

void runStreamingFlow(Platform& platform, bool skipSpeechAuthCheck,
                      std::function<void()> startBridge) {
  ensureMicrophone(
      platform, [&platform, skipSpeechAuthCheck, startBridge = std::move(startBridge)] {
        // The flag is tested only after the microphone step, so a refused microphone still ends
        // the run. With an authorized microphone, the bridge starts inside this call.
        if (skipSpeechAuthCheck) {
          emitDebug("speech auth check skipped by startup flag");
          startBridge();
          return;
        }
        checkSpeechAuthorization(
            platform,
            [&platform, startBridge](bool granted, std::optional<SpeechAuthFailureReason> reason) {
              if (!granted) {
                // checkSpeechAuthorization passes a reason with every refusal. The fallback to
                // unknown covers a completion that omits one.
                failWithPermissionDenied(platform, speechAuthFailureReasonText(reason.value_or(
                                                       SpeechAuthFailureReason::speechUnknown)));
              }
              startBridge();
            });
      });
}

}  // namespace tellwyn
