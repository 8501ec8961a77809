#include "platform/linux/recognizer/input_level_gain.h"

#include <algorithm>
#include <cmath>

namespace tellwyn {
namespace {

constexpr double kBlockSeconds = 0.01;
// The speech blocks the speech level is taken from, and how many of them
// the first gain waits for.
constexpr double kSpeechSeconds = 10;
constexpr double kFirstSpeechSeconds = 1;
constexpr double kLoudEnd = 0.95;
// The speech blocks of the first second above the loud end: when that many
// are at or above the aimed level, the second's speech level is too. A
// block's level is counted in bins of half a decibel, so a block counts with
// a decibel to spare.
constexpr auto kLoudFirstBlocks =
    static_cast<std::size_t>((1 - kLoudEnd) * kFirstSpeechSeconds / kBlockSeconds + 0.5);
constexpr double kLoudMarginDb = 1;
// How fast the gain follows the level, and the floor a quieter block.
constexpr double kRiseDbPerSecond = 3;
constexpr double kFallDbPerSecond = 10;
constexpr double kFloorFallDbPerSecond = 20;
// Half the step of a 16-bit sample: quieter samples become digital zero.
constexpr float kHalfStep = 0.5F / 32768;

}  // namespace

InputLevelGain::InputLevelGain(double sampleRate)
    : blockSamples_(std::max<std::size_t>(1, static_cast<std::size_t>(sampleRate * kBlockSeconds))),
      blockSeconds_(static_cast<double>(blockSamples_) / sampleRate),
      longestHold_(static_cast<std::size_t>(sampleRate * kLongestHoldSeconds)),
      speech_(static_cast<std::size_t>(kSpeechSeconds / kBlockSeconds)) {}

void InputLevelGain::process(std::span<const float> in, std::vector<float>& out) {
  // A block at a time: the gain changes only between blocks, so each part of
  // a block is measured in one pass and passed on with one factor.
  while (!in.empty()) {
    const std::span<const float> part = in.first(std::min(in.size(), blockSamples_ - blockFill_));
    in = in.subspan(part.size());
    double energy = blockEnergy_;
    float loudest = 0;
    for (const float sample : part) {
      energy += static_cast<double>(sample) * sample;
      loudest = std::max(loudest, std::abs(sample));  // a NaN is never the loudest
    }
    blockEnergy_ = energy;
    blockSounds_ = blockSounds_ || loudest >= kHalfStep;
    if (!established_) {
      held_.insert(held_.end(), part.begin(), part.end());
    } else if (gainDb_ > 0) {
      const float factor = factor_;
      const std::size_t at = out.size();
      out.resize(at + part.size());
      std::transform(part.begin(), part.end(), out.begin() + static_cast<std::ptrdiff_t>(at),
                     [factor](float sample) { return sample * factor; });
    } else {
      out.insert(out.end(), part.begin(), part.end());
    }
    blockFill_ += part.size();
    if (blockFill_ == blockSamples_) endBlock(out);
  }
  // No speech yet: there is no gain to wait for.
  if (!established_ && speechFilled_ == 0) {
    out.insert(out.end(), held_.begin(), held_.end());
    held_.clear();
  }
}

void InputLevelGain::flush(std::vector<float>& out) {
  if (!established_) establish(out);
}

void InputLevelGain::endBlock(std::vector<float>& out) {
  const bool sounds = blockSounds_;
  const double level = 10 * std::log10(blockEnergy_ / static_cast<double>(blockFill_));
  blockFill_ = 0;
  blockEnergy_ = 0;
  blockSounds_ = false;
  if (sounds) measure(level);
  if (!established_) {
    if (static_cast<double>(speechFilled_) * kBlockSeconds >= kFirstSpeechSeconds ||
        held_.size() >= longestHold_ || loudFirstBlocks_ >= kLoudFirstBlocks) {
      establish(out);
    }
    return;
  }
  const double wanted = wantedDb();
  double gain = wanted > gainDb_ ? std::min(wanted, gainDb_ + kRiseDbPerSecond * blockSeconds_)
                                 : std::max(wanted, gainDb_ - kFallDbPerSecond * blockSeconds_);
  if (sounds && level + gain > kSpeechLevelDb + kHeadroomDb) {
    gain = std::max(0.0, kSpeechLevelDb + kHeadroomDb - level);
  }
  setGain(gain);
}

void InputLevelGain::measure(double levelDb) {
  if (!heardSound_) {
    heardSound_ = true;
    floorDb_ = levelDb;
  } else if (levelDb < floorDb_) {
    floorDb_ = std::max(levelDb, floorDb_ - kFloorFallDbPerSecond * blockSeconds_);
  } else {
    floorDb_ = std::min(levelDb, floorDb_ + kFloorRiseDbPerSecond * blockSeconds_);
  }
  if (levelDb < floorDb_ + kSpeechAboveFloorDb) return;
  if (!established_ && levelDb >= kSpeechLevelDb + kLoudMarginDb) ++loudFirstBlocks_;
  const auto bin = static_cast<std::uint16_t>(
      std::clamp((levelDb - kLowestDb) * kBinsPerDb, 0.0, static_cast<double>(kBins - 1)));
  if (speechFilled_ == speech_.size()) {
    --histogram_[speech_[speechNext_]];
  } else {
    ++speechFilled_;
  }
  speech_[speechNext_] = bin;
  ++histogram_[bin];
  speechNext_ = (speechNext_ + 1) % speech_.size();
}

void InputLevelGain::establish(std::vector<float>& out) {
  established_ = true;
  setGain(wantedDb());
  for (const float sample : held_) out.push_back(gainDb_ > 0 ? sample * factor_ : sample);
  held_ = {};
}

void InputLevelGain::setGain(double gainDb) {
  gainDb_ = gainDb;
  factor_ = static_cast<float>(std::pow(10.0, gainDb / 20));
}

double InputLevelGain::wantedDb() const {
  if (speechFilled_ == 0) return 0;
  return std::clamp(std::min(kSpeechLevelDb - speechLevelDb(), kFloorCeilingDb - floorDb_), 0.0,
                    kMaxGainDb);
}

double InputLevelGain::speechLevelDb() const {
  const auto rank = static_cast<std::uint32_t>(kLoudEnd * static_cast<double>(speechFilled_));
  std::uint32_t counted = 0;
  for (std::size_t bin = 0; bin < kBins; ++bin) {
    counted += histogram_[bin];
    if (counted > rank) return kLowestDb + (static_cast<double>(bin) + 0.5) / kBinsPerDb;
  }
  return 0;
}

}  // namespace tellwyn
