#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace tellwyn {

// One word of a hypothesis, with the frames (10 ms each, counted from a start
// of the decoder's choosing, the same for all of an utterance) in which the
// decoder places it, and how well its sounds matched them when the decoder
// tells.
struct DecodedWord {
  DecodedWord() = default;
  DecodedWord(std::string word, int start, int end, std::optional<int> score = std::nullopt)
      : text(std::move(word)), startFrame(start), endFrame(end), acousticScore(score) {}

  std::string text;
  int startFrame = 0;
  int endFrame = 0;
  // The acoustic model's score of the word over its frames: a log
  // likelihood in the decoder's own scale, 0 the best, lower the worse.
  std::optional<int> acousticScore;

  bool operator==(const DecodedWord&) const = default;
};

// A decoder's best hypothesis: its words only (no silences or noises), in
// order, and the newest frame the search has reached, counted as the words'
// frames are (0 before it has searched any).
struct Hypothesis {
  std::vector<DecodedWord> words;
  int searchedThrough = 0;
};

// A speech decoder working through one utterance at a time: 16 kHz 16-bit
// mono audio in, its best hypothesis out, with voice activity detection that
// tells when speech is heard. The recognition worker drives it; tests drive
// the worker with a scripted one. Owned and used by one thread at a time.
class UtteranceDecoder {
 public:
  virtual ~UtteranceDecoder() = default;

  virtual void startUtterance() = 0;
  virtual void process(std::span<const std::int16_t> samples) = 0;
  // Whether the voice activity detector hears speech in the current utterance.
  virtual bool inSpeech() = 0;
  virtual void endUtterance() = 0;
  // The best hypothesis of the current (or just ended) utterance.
  virtual Hypothesis hypothesis() = 0;
};

// Makes a decoder, on the thread that will use it; may take a while.
using UtteranceDecoderLoader = std::function<Result<std::unique_ptr<UtteranceDecoder>>()>;

}  // namespace tellwyn
