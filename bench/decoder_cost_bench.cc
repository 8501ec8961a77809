// What the recognizer costs on one recording, without a sound server and
// without depending on the machine's load: the recording goes through what a
// streaming session runs on its audio (the tap's pick of the loudest channel,
// the inbox, the recognition worker with the real decoder, its gain, resampler
// and settling) in 1024-frame buffers, each appended once the decoder has
// taken everything before it, as live capture gives them to a decoder that
// keeps up. So the decoder's steps, and with them its words, are the same on
// every run. Prints the final transcript on stdout and, on stderr, one line
// "cost: audio A s cpu C s" (the process's user and system time, the model
// load included, as it is for pocketsphinx_continuous on the same file).
// Instruction counts come from running it under valgrind --tool=callgrind
// (bench/decoder_cost does). With --stamped, stdout has instead every result
// the worker posted as tellwyn writes it ({"type":"partial","text":...}, and
// the final), each after the audio time, in microseconds, that had been fed
// when the worker posted it: how long after a word each partial came, less
// the decoding time and the capture's buffering (bench/word_lag -x). With
// --steps, stdout has instead every hypothesis the worker took from the
// decoder, one JSON line each ({"searched":FRAMES,"words":[[TEXT,START,END,
// SCORE],...]}), and {"end":true} where an utterance ended: the hypothesis
// after it is the one the utterance's text was finished with. The partial
// results' settling rules are replayed on them (settle_rule_bench).
//
//   decoder_cost_bench FILE.raw [mono16|stereo48] [--stamped|--steps]
//                      [--decoder=-NAME=VALUE]...
//                      [--kept-means=STATE_DIR]
// FILE.raw is 16 kHz mono s16le, or with stereo48 the 48 kHz two-channel
// float file that bench/make_passages writes beside it (NAME.stereo48.raw).
// --decoder changes one of the decoder's search settings, for sweeps;
// --kept-means starts from the cepstral mean kept in STATE_DIR and keeps the
// recording's there, as a source's later runs do (bench_model.h).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/temp_files.h"
#include "bench_model.h"
#include "blocking_main_queue.h"
#include "platform/linux/pocketsphinx/pocketsphinx_decoder.h"
#include "platform/linux/pocketsphinx/pocketsphinx_library.h"
#include "platform/linux/recognizer/audio_inbox.h"
#include "platform/linux/recognizer/recognition_worker.h"
#include "process_cpu.h"
#include "speech/audio_tap.h"

namespace {

using tellwyn::bench::BlockingMainQueue;
constexpr std::uint32_t kBufferFrames = 1024;

// Tells the feeder each time the decoder has worked through a step.
class StepSignal {
 public:
  void stepped() {
    { const std::lock_guard lock(mutex_); }
    changed_.notify_all();
  }
  // Waits until `done` holds, looking again after each step and at least
  // every millisecond (the worker may take audio without decoding it yet).
  template <typename Done>
  void waitUntil(Done done) {
    std::unique_lock lock(mutex_);
    while (!done()) changed_.wait_for(lock, std::chrono::milliseconds(1));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// The real decoder, telling the feeder of each step and, with --steps,
// writing every hypothesis the worker asks for.
class SignallingDecoder : public tellwyn::UtteranceDecoder {
 public:
  SignallingDecoder(std::unique_ptr<tellwyn::UtteranceDecoder> inner, StepSignal& signal,
                    bool writeSteps)
      : inner_(std::move(inner)), signal_(signal), writeSteps_(writeSteps) {}
  void startUtterance() override { inner_->startUtterance(); }
  void process(std::span<const std::int16_t> samples) override {
    inner_->process(samples);
    signal_.stepped();
  }
  bool inSpeech() override { return inner_->inSpeech(); }
  void endUtterance() override {
    inner_->endUtterance();
    if (writeSteps_) std::printf("%s\n", nlohmann::json{{"end", true}}.dump().c_str());
  }
  tellwyn::Hypothesis hypothesis() override {
    tellwyn::Hypothesis hypothesis = inner_->hypothesis();
    if (writeSteps_) {
      nlohmann::json words = nlohmann::json::array();
      for (const tellwyn::DecodedWord& word : hypothesis.words) {
        words.push_back({word.text, word.startFrame, word.endFrame,
                         word.acousticScore ? nlohmann::json(*word.acousticScore) : nullptr});
      }
      const nlohmann::json line = {{"searched", hypothesis.searchedThrough}, {"words", words}};
      std::printf("%s\n", line.dump().c_str());
    }
    return hypothesis;
  }

 private:
  std::unique_ptr<tellwyn::UtteranceDecoder> inner_;
  StepSignal& signal_;
  const bool writeSteps_;
};

// The session's request, as far as the tap sees it.
class InboxRequest : public tellwyn::RecognitionRequest {
 public:
  explicit InboxRequest(std::shared_ptr<tellwyn::AudioInbox> inbox) : inbox_(std::move(inbox)) {}
  void setShouldReportPartialResults(bool report) override {
    inbox_->setReportPartialResults(report);
  }
  void append(const tellwyn::PcmBuffer& buffer) override { inbox_->append(buffer); }
  void endAudio() override { inbox_->endAudio(); }

 private:
  std::shared_ptr<tellwyn::AudioInbox> inbox_;
};

// Stamps each action with the frames fed when it was posted.
class StampingQueue : public BlockingMainQueue {
 public:
  explicit StampingQueue(const std::atomic<std::size_t>& fedFrames) : fedFrames_(fedFrames) {}
  void post(std::function<void()> action) override {
    BlockingMainQueue::post([this, stamp = fedFrames_.load(), action = std::move(action)] {
      running_ = stamp;
      action();
    });
  }
  // The stamp of the action that runs now; main thread.
  std::size_t runningStamp() const { return running_; }

 private:
  const std::atomic<std::size_t>& fedFrames_;
  std::size_t running_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  bool stereo48 = false;
  bool stamped = false;
  bool steps = false;
  tellwyn::bench::DecoderOptions decoderOptions;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "stereo48" || arg == "mono16") {
      stereo48 = arg == "stereo48";
    } else if (arg == "--stamped") {
      stamped = true;
    } else if (arg == "--steps") {
      steps = true;
    } else if (decoderOptions.take(arg)) {
      continue;
    } else {
      path = arg;
    }
  }
  const std::string bytes = tellwyn::testing::readFile(path);
  const double rate = stereo48 ? 48000 : 16000;
  const std::uint32_t channels = stereo48 ? 2 : 1;
  const std::size_t bytesPerFrame = stereo48 ? 8 : 2;
  const std::size_t totalFrames = bytes.size() / bytesPerFrame;
  if (totalFrames == 0) {
    std::fprintf(stderr,
                 "usage: decoder_cost_bench FILE.raw [mono16|stereo48] [--stamped|--steps] "
                 "[--decoder=-NAME=VALUE]... [--kept-means=STATE_DIR]\n");
    return 2;
  }

  const auto model = tellwyn::bench::benchModel();
  if (!model) return 1;
  std::atomic<std::size_t> fedFrames{0};
  StampingQueue queue(fedFrames);
  // Room for the whole file: nothing is dropped, whatever the decoder does.
  auto inbox = std::make_shared<tellwyn::AudioInbox>(static_cast<double>(totalFrames) / rate + 10);
  inbox->setReportPartialResults(true);
  auto delivery = std::make_shared<tellwyn::RecognitionDelivery>();
  std::optional<std::string> final;
  delivery->handler = [&](std::optional<tellwyn::RecognitionResult> result,
                          std::optional<tellwyn::Error> error) {
    if (error) std::fprintf(stderr, "error: %s\n", error->description.c_str());
    if (result && result->isFinal) final = result->bestTranscription;
    if (result && stamped) {
      const nlohmann::json line = {{"type", result->isFinal ? "final" : "partial"},
                                   {"text", result->bestTranscription}};
      std::printf("%.0f %s\n", static_cast<double>(queue.runningStamp()) / rate * 1e6,
                  line.dump().c_str());
    }
  };
  StepSignal signal;
  auto library = std::make_shared<tellwyn::PocketsphinxLibrary>();
  tellwyn::RecognitionWorker worker(
      queue,
      [&]() -> tellwyn::Result<std::unique_ptr<tellwyn::UtteranceDecoder>> {
        auto decoder = decoderOptions.load(library, *model);
        if (!decoder) return decoder.error();
        return std::unique_ptr<tellwyn::UtteranceDecoder>(
            std::make_unique<SignallingDecoder>(std::move(decoder).value(), signal, steps));
      },
      inbox, delivery);
  std::atomic<bool> workerDone{false};
  std::thread thread([&] {
    worker.run();
    workerDone.store(true);
  });

  const auto format = *tellwyn::AudioFormat::make(
      stereo48 ? tellwyn::CommonFormat::kFloat32 : tellwyn::CommonFormat::kInt16, rate, channels,
      false);
  auto buffer = *tellwyn::PcmBuffer::make(format, kBufferFrames);
  InboxRequest request(inbox);
  bool loggedChannel = true;  // the tap's debug line says nothing here
  for (std::size_t at = 0; at < totalFrames; at += kBufferFrames) {
    const auto frames =
        static_cast<std::uint32_t>(std::min<std::size_t>(kBufferFrames, totalFrames - at));
    buffer.setFrameLength(frames);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
      const char* source = bytes.data() + (at + frame) * bytesPerFrame;
      if (stereo48) {
        std::memcpy(&buffer.floatChannelData()[0][frame], source, 4);
        std::memcpy(&buffer.floatChannelData()[1][frame], source + 4, 4);
      } else {
        std::memcpy(&buffer.int16ChannelData()[0][frame], source, 2);
      }
    }
    fedFrames.store(at + frames);
    tellwyn::handleAudioBuffer(buffer, format, &request, loggedChannel);
    signal.waitUntil([&] {
      return workerDone.load() || (inbox->ring() != nullptr && inbox->ring()->size() == 0);
    });
    if (workerDone.load()) break;
  }
  request.endAudio();
  thread.join();
  // Everything the worker posted is queued by now: run it all.
  bool drained = false;
  queue.post([&] { drained = true; });
  while (!drained) queue.runOne();
  if (!final) return 1;
  if (!stamped && !steps) std::printf("%s\n", final->c_str());
  std::fprintf(stderr, "cost: audio %.3f s cpu %.3f s\n", static_cast<double>(totalFrames) / rate,
               tellwyn::bench::processCpuSeconds());
  return 0;
}
