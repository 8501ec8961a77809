/*
 * Turns the platform's microphone and speech authorization statuses into the permission report and
 * prints it. The label functions map each enumeration to its own text. readAuthStatus fills the
 * report with the labels, the granted flags and the bundle details. printAuthStatusAndExit encodes
 * the report as JSON for stdout and an optional file, then ends the process.
 */
#include "app/auth_status.h"

#include <cstdlib>

#include "platform/microphone_authorization.h"
#include "platform/speech_recognition.h"
#include "protocol/json_encoding.h"
#include "protocol/output.h"

namespace tellwyn {

std::string micStatusLabel(MicrophoneAuthorizationStatus status) {
  switch (status) {
    case MicrophoneAuthorizationStatus::kNotDetermined:
      return "not_determined";
    case MicrophoneAuthorizationStatus::kRestricted:
      return "restricted";
    case MicrophoneAuthorizationStatus::kDenied:
      return "denied";
    case MicrophoneAuthorizationStatus::kAuthorized:
      return "authorized";
  }
  // Reached only for a value that matches none of the four enumerators.
  return "unknown";
}

std::string speechStatusLabel(SpeechAuthorizationStatus status) {
  switch (status) {
    case SpeechAuthorizationStatus::kNotDetermined:
      return "not_determined";
    case SpeechAuthorizationStatus::kDenied:
      return "denied";
    case SpeechAuthorizationStatus::kRestricted:
      return "restricted";
    case SpeechAuthorizationStatus::kAuthorized:
      return "authorized";
  }
  return "unknown";
}

AuthStatusInfo readAuthStatus(Platform& platform) {
  const MicrophoneAuthorizationStatus mic = platform.microphone.authorizationStatus();
  const SpeechAuthorizationStatus speech = platform.speech.authorizationStatus();
  AuthStatusInfo report;
  report.microphone = micStatusLabel(mic);
  report.speech = speechStatusLabel(speech);
  // Only authorized counts as granted; not determined, denied and restricted are all false.
  report.micGranted = mic == MicrophoneAuthorizationStatus::kAuthorized;
  report.speechGranted = speech == SpeechAuthorizationStatus::kAuthorized;
  report.bundleIdentifier = platform.bundle.bundleIdentifier();
  report.executablePath = platform.bundle.executablePath();
  return report;
}

void printAuthStatusAndExit(const std::optional<std::string>& authStatusFile, Platform& platform) {
  // If encoding fails, nothing is printed or written, but the process still exits with 0.
  if (const auto json = encodeJson(readAuthStatus(platform))) {
    writeStdoutLine(*json);
    // An empty path is treated like no path.
    if (authStatusFile && !authStatusFile->empty()) {
      const Status written = platform.files.writeFileAtomically(*authStatusFile, *json);
      // A failed write only adds a debug line and does not change the exit status.
      if (!written) emitDebug("auth status file write failed: " + written.error().description);
    }
  }
  platform.application.exitProcess(0);
  std::abort();  // not reached: exitProcess does not return
}

}  // namespace tellwyn
