#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tellwyn {

// Turns faint input up before it becomes the recognizer's 16-bit samples.
//
// Why: the recognizer's front end does not scale with the input. Speech
// within a few tens of 16-bit steps of zero is heard badly or not at all: the
// five librivox recordings of bench/faint_speech, joined and turned down by
// 50 dB in 16-bit samples, gave no word at all (71 words said), and 40 dB
// down 34 word errors against 14 at their own level. Turned back up before
// decoding, the ones 50 dB down gave 20 to 23 errors (20 to 40 dB up), the
// ones 40 dB down 21 (5 dB up). Louder input gains nothing from it.
//
// How: the input is measured in 10 ms blocks; blocks that are digital zero
// once turned into 16-bit samples tell nothing and are left out.
//  - The noise floor follows the quietest blocks: it falls quickly to a
//    quieter block and rises slowly (kFloorRiseDbPerSecond) otherwise.
//  - Blocks kSpeechAboveFloorDb or more above the floor are speech. The
//    speech level is the loud end (95th percentile) of the levels of the
//    last 10 s of speech blocks, however long the pauses between them.
//  - The gain would bring the speech level up to kSpeechLevelDb, but it never
//    lifts the noise floor above kFloorCeilingDb, a quiet room's floor (so a
//    noise floor is never turned into something the recognizer could take
//    for speech), and is never more than kMaxGainDb. Speech at the usual
//    level, or over a noise floor at or above the ceiling, passes unchanged,
//    sample for sample.
//  - Until speech is heard there is no gain. The first speech of a run is
//    held back until a second of speech blocks has been heard (at most
//    kLongestHoldSeconds) and then passed on with the gain that second
//    gives, so the first words are heard at the level of the words after
//    them. Speech at the usual level is passed on as soon as it is certain
//    that this gain is none: once a twentieth of a second of speech blocks
//    (5, the loud end of that second) were at or above kSpeechLevelDb, the
//    second's speech level cannot come out below it, whatever the rest of it
//    brings. Normal speech gets there within a tenth of a second; faint
//    speech waits for its gain.
//  - From then on the gain follows the level by a few dB per second, so it
//    stays put across an utterance; a block that would come out more than
//    kHeadroomDb above kSpeechLevelDb (the speaker came close, or the input
//    was turned up) brings it down at once.
//
// The gain never attenuates. After each process() call either everything
// given so far has been passed on, or the samples from the start of one call
// on are held; so the samples come out in the steps they came in.
//
// One thread at a time.
class InputLevelGain {
 public:
  // The speech level (95th percentile of the 10 ms block levels) the gain
  // aims at, dB of full scale. Speech at the usual level is 10 to 25 dB
  // louder.
  static constexpr double kSpeechLevelDb = -35;
  // The level (dB of full scale) the noise floor is never lifted above.
  static constexpr double kFloorCeilingDb = -70;
  static constexpr double kMaxGainDb = 40;
  static constexpr double kSpeechAboveFloorDb = 15;
  static constexpr double kHeadroomDb = 20;
  static constexpr double kFloorRiseDbPerSecond = 0.5;
  static constexpr double kLongestHoldSeconds = 1.5;

  explicit InputLevelGain(double sampleRate);

  // Appends to `out` the samples of `in` that are ready, with the gain
  // applied, after any held before them.
  void process(std::span<const float> in, std::vector<float>& out);
  // Appends to `out` the samples still held. Call once after the last
  // process().
  void flush(std::vector<float>& out);
  // The gain now applied, dB.
  double gainDb() const { return gainDb_; }

 private:
  static constexpr int kBinsPerDb = 2;
  static constexpr int kLowestDb = -130;
  static constexpr std::size_t kBins = static_cast<std::size_t>(-kLowestDb * kBinsPerDb);

  void endBlock(std::vector<float>& out);
  // Adds the level of a block that is not digital zero.
  void measure(double levelDb);
  void establish(std::vector<float>& out);
  void setGain(double gainDb);
  double wantedDb() const;
  double speechLevelDb() const;

  const std::size_t blockSamples_;
  const double blockSeconds_;
  const std::size_t longestHold_;
  // The block being measured.
  std::size_t blockFill_ = 0;
  double blockEnergy_ = 0;
  bool blockSounds_ = false;
  bool heardSound_ = false;
  double floorDb_ = 0;
  // The levels of the latest speech blocks, as bins of 1/kBinsPerDb dB from
  // kLowestDb dB: in the order heard, and how many fall in each bin.
  std::vector<std::uint16_t> speech_;
  std::size_t speechNext_ = 0;
  std::size_t speechFilled_ = 0;
  std::array<std::uint32_t, kBins> histogram_{};
  // Until the first speech has been measured: the samples held back, and
  // how many of its speech blocks were loud enough to need no gain.
  bool established_ = false;
  std::size_t loudFirstBlocks_ = 0;
  std::vector<float> held_;
  double gainDb_ = 0;
  float factor_ = 1;
};

}  // namespace tellwyn
