#pragma once

#include <functional>

namespace tellwyn {

// The microphone permission's status, with the platform's raw values. 1 and 2
// mean the opposite of SpeechAuthorizationStatus's. Any other raw value can
// arrive and counts as unknown.
enum class MicrophoneAuthorizationStatus : int {
  kNotDetermined = 0,
  kRestricted = 1,
  kDenied = 2,
  kAuthorized = 3,
};

// The raw value, for the lines that print it.
constexpr int rawValue(MicrophoneAuthorizationStatus status) { return static_cast<int>(status); }

// The microphone permission. authorizationStatus runs on the main thread and
// never prompts; requestAccess's completion runs once on a thread of its own.
class MicrophoneAuthorization {
 public:
  virtual ~MicrophoneAuthorization() = default;
  virtual MicrophoneAuthorizationStatus authorizationStatus() = 0;
  virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
};

}  // namespace tellwyn
