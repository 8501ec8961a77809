#include "platform/linux/recognizer/input_level_gain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/recordings.h"
#include "support/temp_files.h"

namespace tellwyn {
namespace {

constexpr double kRate = 16000;
constexpr std::size_t kStep = 2048;  // what the recognition worker takes at a time
// The floor is followed by the quietest 10 ms blocks of the noise: white
// noise comes out up to 2 dB over the floor it measures.
constexpr double kFloorMargin = 3;

// The librivox recording as floats in [-1, 1), turned down by `db`.
std::vector<float> dashwood(double db = 0) {
  const std::vector<std::int16_t> samples = testing::readS16Samples(testing::kDashwood);
  const auto scale = static_cast<float>(std::pow(10.0, db / 20) / 32768);
  std::vector<float> out;
  // Past the 44-byte WAV header.
  for (std::size_t i = std::min<std::size_t>(22, samples.size()); i < samples.size(); ++i) {
    out.push_back(static_cast<float>(samples[i]) * scale);
  }
  return out;
}

// Rounded to 16-bit steps, as a source that captures 16-bit samples gives it.
std::vector<float> inSixteenBitSteps(std::vector<float> samples) {
  for (float& sample : samples) sample = std::round(sample * 32768) / 32768;
  return samples;
}

// White noise, `rmsDb` dB of full scale, from a fixed seed.
std::vector<float> noise(double seconds, double rmsDb, std::uint32_t seed = 1) {
  // Uniform in [-a, a] has an RMS of a / sqrt(3).
  const double amplitude = std::pow(10.0, rmsDb / 20) * std::sqrt(3.0);
  std::vector<float> out(static_cast<std::size_t>(seconds * kRate));
  for (float& sample : out) {
    seed = seed * 1664525U + 1013904223U;
    sample = static_cast<float>((static_cast<double>(seed >> 8) / (1U << 23) - 1) * amplitude);
  }
  return out;
}

std::vector<float> joined(std::vector<float> first, const std::vector<float>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The RMS level of `samples`, dB of full scale.
double levelDb(std::span<const float> samples) {
  double energy = 0;
  for (const float sample : samples) energy += static_cast<double>(sample) * sample;
  return 10 * std::log10(energy / static_cast<double>(samples.size()));
}

// What comes out of a gain fed `in` in steps of kStep, then flushed.
struct Passed {
  std::vector<float> out;
  // After each step: how many samples had come out, and how many gone in.
  std::vector<std::pair<std::size_t, std::size_t>> counts;
  double lastGainDb = 0;
};

Passed pass(const std::vector<float>& in, double rate = kRate) {
  InputLevelGain gain(rate);
  Passed passed;
  for (std::size_t at = 0; at < in.size(); at += kStep) {
    const std::size_t count = std::min(kStep, in.size() - at);
    gain.process(std::span<const float>(in.data() + at, count), passed.out);
    passed.counts.emplace_back(passed.out.size(), at + count);
  }
  gain.flush(passed.out);
  passed.lastGainDb = gain.gainDb();
  return passed;
}

// Input at the usual level, with or without a noise floor, and a noise floor
// alone, come out sample for sample as they went in.
TEST(InputLevelGainTest, UsualLevelsPassUnchanged) {
  struct Case {
    std::string name;
    std::vector<float> in;
  };
  const std::vector<Case> cases = {
      {"speech", dashwood()},
      {"speech after 20 s of a floor of a 16-bit step",
       joined(inSixteenBitSteps(noise(20, -96)), dashwood())},
      {"speech after 20 s of digital zero", joined(std::vector<float>(20 * 16000), dashwood())},
      {"a floor at the ceiling", noise(20, InputLevelGain::kFloorCeilingDb)},
      {"a floor above it", noise(20, -50)},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ASSERT_GT(test.in.size(), 16000u);
    const Passed passed = pass(test.in);
    EXPECT_EQ(passed.lastGainDb, 0);
    EXPECT_TRUE(passed.out == test.in);
  }
}

// Speech far below the usual level comes out much louder, wherever its
// samples come from; the noise floor under it stays under the ceiling.
TEST(InputLevelGainTest, FaintSpeechIsTurnedUp) {
  struct Case {
    std::string name;
    std::vector<float> in;
    double rate = kRate;
  };
  std::vector<float> at48kHz;
  for (const float sample : dashwood(-50)) at48kHz.insert(at48kHz.end(), 3, sample);
  const std::vector<Case> cases = {
      {"40 dB down", dashwood(-40)},
      {"50 dB down", dashwood(-50)},
      {"50 dB down, 48 kHz", at48kHz, 48000},
      {"50 dB down, in 16-bit steps", inSixteenBitSteps(dashwood(-50))},
      {"50 dB down, in 16-bit steps, after 5 s of digital zero",
       joined(std::vector<float>(5 * 16000), inSixteenBitSteps(dashwood(-50)))},
      {"50 dB down over a floor of a 16-bit step",
       joined(inSixteenBitSteps(noise(5, -96)), inSixteenBitSteps(dashwood(-50)))},
  };
  const double usual = levelDb(dashwood());
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const Passed passed = pass(test.in, test.rate);
    ASSERT_EQ(passed.out.size(), test.in.size());
    EXPECT_GE(passed.lastGainDb, 15);
    EXPECT_LE(passed.lastGainDb, InputLevelGain::kMaxGainDb);
    // The last 5 s: speech only.
    const auto tail = static_cast<std::size_t>(5 * test.rate);
    const auto in = std::span<const float>(test.in).subspan(test.in.size() - tail);
    const auto out = std::span<const float>(passed.out).subspan(passed.out.size() - tail);
    EXPECT_GE(levelDb(out), levelDb(in) + 15);
    EXPECT_LT(levelDb(out), usual);
  }
  // Over a floor, the floor comes out under the ceiling.
  const std::vector<float> floorFirst =
      joined(inSixteenBitSteps(noise(5, -96)), inSixteenBitSteps(dashwood(-50)));
  const Passed passed = pass(floorFirst);
  EXPECT_LE(levelDb(std::span<const float>(passed.out).subspan(16000, 3 * 16000)),
            InputLevelGain::kFloorCeilingDb + kFloorMargin);
}

// A noise floor alone is never turned up above the ceiling, not even with
// clicks over it that count as speech for the level measurement.
TEST(InputLevelGainTest, NoiseFloorsStayUnderTheCeiling) {
  struct Case {
    std::string name;
    std::vector<float> in;
  };
  // Clicks 30 dB over the floor, every second.
  std::vector<float> clicks = noise(20, -100);
  for (std::size_t at = 8000; at + 80 < clicks.size(); at += 16000) {
    std::fill_n(clicks.begin() + static_cast<std::ptrdiff_t>(at), 80, 0.0003F);
  }
  const std::vector<Case> cases = {
      {"1/8 of a 16-bit step", noise(20, -114)},
      {"a 16-bit step", inSixteenBitSteps(noise(20, -96))},
      {"-80 dBFS", noise(20, -80)},
      {"-100 dBFS with a click every second", clicks},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const Passed passed = pass(test.in);
    ASSERT_EQ(passed.out.size(), test.in.size());
    // Every second between the clicks.
    for (std::size_t at = 0; at + 16000 <= test.in.size(); at += 16000) {
      const auto quiet = std::span<const float>(passed.out).subspan(at + 8800, 6400);
      EXPECT_LE(levelDb(quiet), InputLevelGain::kFloorCeilingDb + kFloorMargin)
          << "at " << at / 16000 << " s";
    }
  }
}

// Digital zero passes at once; the first speech is held back until its gain
// is known, and then comes out with that gain, in the steps it came in.
TEST(InputLevelGainTest, FirstSpeechIsHeldUntilItsGainIsKnown) {
  const std::vector<float> silence(3 * 16000);
  const std::vector<float> speech = inSixteenBitSteps(dashwood(-50));
  const std::vector<float> in = joined(silence, speech);
  const Passed passed = pass(in);
  ASSERT_EQ(passed.out.size(), in.size());

  std::size_t before = 0;  // samples in before the step
  bool held = false;
  for (const auto& [out, inSoFar] : passed.counts) {
    if (inSoFar <= silence.size()) {
      EXPECT_EQ(out, inSoFar);  // digital zero passes at once
    }
    // Either all of it has come out, or what has is a whole number of steps.
    EXPECT_TRUE(out == inSoFar || out <= before) << out << " of " << inSoFar;
    if (out < inSoFar) held = true;
    // Never held for longer than the longest hold and a step.
    EXPECT_GE(out + static_cast<std::size_t>(16000 * InputLevelGain::kLongestHoldSeconds) + kStep,
              inSoFar);
    before = inSoFar;
  }
  EXPECT_TRUE(held);
  // The speech held back came out with one gain: the first half second of
  // speech had the gain of the half second after it.
  auto gainOver = [&](std::size_t from, std::size_t count) {
    return levelDb(std::span<const float>(passed.out).subspan(from, count)) -
           levelDb(std::span<const float>(in).subspan(from, count));
  };
  const std::size_t start = silence.size();
  EXPECT_NEAR(gainOver(start, 8000), gainOver(start + 8000, 8000), 0.5);
  EXPECT_GE(gainOver(start, 8000), 25);
}

// Speech at the usual level needs no gain, and the gain knows that after its
// first loud blocks: the first speech is not held back for a second, at the
// usual level and 10 dB below it.
TEST(InputLevelGainTest, UsualSpeechIsNotHeld) {
  for (const double db : {0.0, -10.0}) {
    SCOPED_TRACE(db);
    const std::vector<float> silence(3 * 16000);
    const std::vector<float> in = joined(silence, dashwood(db));
    const Passed passed = pass(in);
    EXPECT_TRUE(passed.out == in);
    // The recording's first word begins within its first 0.2 s; no step
    // waits for more than a tenth of a second of speech after it.
    const std::size_t mostHeld = kStep + 16000 * 3 / 10;
    for (const auto& [out, inSoFar] : passed.counts) {
      EXPECT_GE(out + mostHeld, inSoFar) << out << " of " << inSoFar;
    }
  }
}

// Loud speech after faint speech is not turned up past full scale: the gain
// drops at the first loud block.
TEST(InputLevelGainTest, LoudSpeechAfterFaintSpeechIsNotClipped) {
  const std::vector<float> faint = dashwood(-50);
  const std::vector<float> loud = dashwood();
  const Passed passed = pass(joined(faint, loud));
  ASSERT_GE(passed.out.size(), faint.size() + loud.size());
  const auto out = std::span<const float>(passed.out).subspan(faint.size());
  EXPECT_LE(
      std::count_if(out.begin(), out.end(), [](float sample) { return std::abs(sample) >= 1; }),
      160);  // one block
  EXPECT_NEAR(levelDb(out), levelDb(loud), 6);
}

}  // namespace
}  // namespace tellwyn
