/*
 * Creates one failure notice and one source record and shares both between the recognizer and the
 * engine factory, so a capture that ends by itself reaches the recognition task and the recognizer
 * learns which source it hears; termination is passed through to the engine options, and may be
 * null.
 */
#include "platform/linux/linux_speech_services.h"

#include "platform/linux/common/capture_failure_notice.h"
#include "platform/linux/common/captured_source.h"
#include "platform/linux/pocketsphinx/pocketsphinx_recognition.h"
#include "platform/linux/pulse/pulse_audio_engine.h"

namespace tellwyn {

LinuxSpeechServices makeLinuxSpeechServices(MainQueue& mainQueue, TerminationWatch* termination) {
  auto captureFailures = std::make_shared<CaptureFailureNotice>();
  auto capturedSource = std::make_shared<CapturedSource>();
  PulseAudioEngine::Options engines;
  engines.termination = termination;
  engines.captureFailures = captureFailures;
  engines.capturedSource = capturedSource;
  return {makePocketsphinxRecognition(mainQueue, captureFailures, capturedSource),
          makePulseAudioEngineFactory(std::move(engines))};
}

}  // namespace tellwyn
