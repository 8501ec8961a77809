// The recognition worker on a 16 kHz 16-bit mono file, without a sound
// server: the file is appended in buffers of --chunk frames (default 1024),
// and with --drain each buffer waits until the decoder has taken everything
// before it (as live capture does, where the decoder is ahead of the audio
// and gets each buffer on its own). Prints the final transcript on stdout,
// and on stderr, per utterance, the decoder's own hypothesis at its end, how
// many of the utterance's words the partial results showed before it ended,
// and how long the end took, so the text can be compared with
// pocketsphinx_continuous -infile on the same file. With --float-db=DB the
// samples are appended as 32-bit floats turned up or down by DB decibels, as
// a source that captures in floats gives them (a faint one keeps its detail
// below the 16-bit step).
//
//   offline_worker_bench [--chunk=N] [--drain] [--float-db=DB] FILE.raw
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/temp_files.h"
#include "../tests/support/transcript_words.h"
#include "bench_model.h"
#include "blocking_main_queue.h"
#include "platform/linux/pocketsphinx/pocketsphinx_decoder.h"
#include "platform/linux/pocketsphinx/pocketsphinx_library.h"
#include "platform/linux/recognizer/recognition_worker.h"
#include "platform/linux/recognizer/settled_hypothesis.h"

namespace {

using tellwyn::bench::BlockingMainQueue;

// The words with their frames and acoustic scores: "word:start:end:score ...".
std::string joined(const std::vector<tellwyn::DecodedWord>& words) {
  std::string text;
  for (const auto& word : words) {
    text += (text.empty() ? "" : " ") + word.text + ":" + std::to_string(word.startFrame) + ":" +
            std::to_string(word.endFrame);
    if (word.acousticScore) text += ":" + std::to_string(*word.acousticScore);
  }
  return text;
}

// The real decoder, telling each utterance's end on stderr.
class LoggingDecoder : public tellwyn::UtteranceDecoder {
 public:
  explicit LoggingDecoder(std::unique_ptr<tellwyn::UtteranceDecoder> inner)
      : inner_(std::move(inner)) {}
  void startUtterance() override { inner_->startUtterance(); }
  void process(std::span<const std::int16_t> samples) override {
    samples_ += samples.size();
    inner_->process(samples);
    const tellwyn::Hypothesis hypothesis = inner_->hypothesis();
    settled_.update(hypothesis.words, hypothesis.searchedThrough);
    if (trace_) {
      std::fprintf(stderr, "step %d %d %s\n", hypothesis.searchedThrough,
                   inner_->inSpeech() ? 1 : 0, joined(hypothesis.words).c_str());
    }
  }
  bool inSpeech() override { return inner_->inSpeech(); }
  void endUtterance() override {
    const std::string shownBeforeEnd = settled_.text();
    const auto start = std::chrono::steady_clock::now();
    inner_->endUtterance();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    const tellwyn::Hypothesis ending = inner_->hypothesis();
    std::fprintf(stderr,
                 "utt end at %.2f s, searched through frame %d, in %.1f ms, %zu of %zu words shown "
                 "before: %s\n",
                 samples_ / 16000.0, ending.searchedThrough, took.count(),
                 tellwyn::testing::splitWords(shownBeforeEnd).size(),
                 tellwyn::testing::splitWords(settled_.finish(ending.words)).size(),
                 joined(ending.words).c_str());
  }
  tellwyn::Hypothesis hypothesis() override { return inner_->hypothesis(); }

 private:
  std::unique_ptr<tellwyn::UtteranceDecoder> inner_;
  std::size_t samples_ = 0;
  // What the partial results show, as the worker settles it.
  tellwyn::SettledHypothesis settled_;
  const bool trace_ = std::getenv("TRACE") != nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t chunk = 1024;
  bool drain = false;
  std::optional<double> floatDb;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--chunk=", 0) == 0) {
      chunk = std::stoul(arg.substr(8));
    } else if (arg == "--drain") {
      drain = true;
    } else if (arg.rfind("--float-db=", 0) == 0) {
      floatDb = std::stod(arg.substr(11));
    } else {
      path = arg;
    }
  }
  const std::vector<std::int16_t> samples = tellwyn::testing::readS16Samples(path);

  auto model = tellwyn::bench::benchModel();
  if (!model) return 1;
  BlockingMainQueue queue;
  // Room for the whole file: nothing is dropped however far the decoder lags.
  auto inbox = std::make_shared<tellwyn::AudioInbox>(samples.size() / 16000.0 + 10);
  auto delivery = std::make_shared<tellwyn::RecognitionDelivery>();
  std::optional<std::string> final;
  delivery->handler = [&](std::optional<tellwyn::RecognitionResult> result,
                          std::optional<tellwyn::Error> error) {
    if (error) std::fprintf(stderr, "error: %s\n", error->description.c_str());
    if (result && result->isFinal) final = result->bestTranscription;
  };
  auto library = std::make_shared<tellwyn::PocketsphinxLibrary>();
  tellwyn::RecognitionWorker worker(
      queue,
      [&]() -> tellwyn::Result<std::unique_ptr<tellwyn::UtteranceDecoder>> {
        auto decoder = tellwyn::PocketsphinxDecoder::load(library, *model);
        if (!decoder) return decoder.error();
        return std::unique_ptr<tellwyn::UtteranceDecoder>(
            std::make_unique<LoggingDecoder>(std::move(decoder).value()));
      },
      inbox, delivery);
  std::thread thread([&] { worker.run(); });

  const auto format = *tellwyn::AudioFormat::make(
      floatDb ? tellwyn::CommonFormat::kFloat32 : tellwyn::CommonFormat::kInt16, 16000, 1, false);
  const float scale = floatDb ? static_cast<float>(std::pow(10.0, *floatDb / 20) / 32768) : 1;
  auto buffer = *tellwyn::PcmBuffer::make(format, static_cast<std::uint32_t>(chunk));
  for (std::size_t at = 0; at < samples.size(); at += chunk) {
    const auto frames = static_cast<std::uint32_t>(std::min(chunk, samples.size() - at));
    buffer.setFrameLength(frames);
    const auto from = samples.begin() + static_cast<std::ptrdiff_t>(at);
    if (floatDb) {
      std::transform(from, from + frames, buffer.floatChannelData()[0],
                     [&](std::int16_t sample) { return static_cast<float>(sample) * scale; });
    } else {
      std::copy_n(from, frames, buffer.int16ChannelData()[0]);
    }
    inbox->append(buffer);
    while (drain && (inbox->ring() == nullptr || inbox->ring()->size() > 0)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  inbox->endAudio();
  while (!final) queue.runOne();
  thread.join();
  std::printf("%s\n", final->c_str());
  return 0;
}
