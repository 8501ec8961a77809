#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/common/answer_threads.h"
#include "platform/linux/common/capture_failure_notice.h"
#include "platform/linux/common/captured_source.h"
#include "platform/main_queue.h"
#include "platform/speech_recognition.h"

namespace tellwyn {

class PocketsphinxLibrary;

// Offline speech recognition with pocketsphinx and the models installed on
// the system. Speech recognition needs no permission here: the status is
// always authorized. A recognizer exists for a locale when a model for its
// language is installed and the library opens; the first recognizer opens
// it, on the main thread. Each task loads the model on its own decoder
// thread and reports on `mainQueue`. Requests subscribe to `captureFailures` (when
// given) so a capture that ends by itself shows up as the task's error. With
// `capturedSource`, decoders keep the cepstral mean of each source's speech
// in the user's state directory (userStateHome) for the source's next run.
//
// Threads: the main thread, except requestAuthorization's completion, which
// runs on a thread of its own that the destructor joins.
class PocketsphinxRecognition : public SpeechRecognition {
 public:
  using EnvironmentLookup = std::function<const char*(const char* name)>;

  PocketsphinxRecognition(MainQueue& mainQueue,
                          std::shared_ptr<CaptureFailureNotice> captureFailures,
                          std::shared_ptr<const CapturedSource> capturedSource,
                          EnvironmentLookup environment,
                          std::shared_ptr<PocketsphinxLibrary> library);
  ~PocketsphinxRecognition() override;
  PocketsphinxRecognition(const PocketsphinxRecognition&) = delete;
  PocketsphinxRecognition& operator=(const PocketsphinxRecognition&) = delete;

  SpeechAuthorizationStatus authorizationStatus() override {
    return SpeechAuthorizationStatus::kAuthorized;
  }
  void requestAuthorization(
      std::function<void(SpeechAuthorizationStatus status)> completion) override;
  // Absent: the user's locale from LC_ALL, LC_MESSAGES or LANG (C when none
  // is set). None, with a debug line, when the identifier is not a
  // well-formed locale identifier, when no model fits the locale or when the
  // library does not open. Only checks that the model's files are there.
  std::unique_ptr<SpeechRecognizer> makeRecognizer(
      const std::optional<std::string>& localeId) override;

 private:
  MainQueue& mainQueue_;
  const std::shared_ptr<CaptureFailureNotice> captureFailures_;
  const std::shared_ptr<const CapturedSource> capturedSource_;
  const EnvironmentLookup environment_;
  const std::shared_ptr<PocketsphinxLibrary> library_;
  AnswerThreads answers_;
};

// The recognition service reading the process environment, reporting on
// `mainQueue`.
std::unique_ptr<SpeechRecognition> makePocketsphinxRecognition(
    MainQueue& mainQueue, std::shared_ptr<CaptureFailureNotice> captureFailures = nullptr,
    std::shared_ptr<const CapturedSource> capturedSource = nullptr);

}  // namespace tellwyn
