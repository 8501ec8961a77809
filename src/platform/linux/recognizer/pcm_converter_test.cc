#include "platform/linux/recognizer/pcm_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace tellwyn {
namespace {

// Everything `converter` makes of `in`, given in pieces of `piece` samples,
// then flushed.
std::vector<std::int16_t> convertAll(PcmConverter& converter, const std::vector<float>& in,
                                     std::size_t piece) {
  std::vector<std::int16_t> all;
  std::vector<std::int16_t> out;
  for (std::size_t at = 0; at < in.size(); at += piece) {
    converter.convert({in.data() + at, std::min(piece, in.size() - at)}, out);
    all.insert(all.end(), out.begin(), out.end());
  }
  converter.flush(out);
  all.insert(all.end(), out.begin(), out.end());
  return all;
}

std::vector<float> tone(double rate, double hertz, double seconds, float amplitude) {
  std::vector<float> samples(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] =
        amplitude *
        static_cast<float>(std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) / rate));
  }
  return samples;
}

// The level of the middle half of `samples`, dB of a full-scale sine.
double levelDb(const std::vector<std::int16_t>& samples) {
  double energy = 0;
  const std::size_t from = samples.size() / 4;
  const std::size_t to = samples.size() * 3 / 4;
  for (std::size_t i = from; i < to; ++i) {
    const double sample = samples[i];
    energy += sample * sample;
  }
  const double rms = std::sqrt(energy / static_cast<double>(to - from)) / 32768;
  return 20 * std::log10(rms * std::numbers::sqrt2 + 1e-12);
}

TEST(PcmConverterTest, SixteenKilohertzIsOnlyScaledRoundedAndClipped) {
  PcmConverter converter(16000);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> in = {0.0f,  0.5f,  -0.5f,  -1.0f, 1.0f,         2.0f,    -2.0f,
                                 1e-6f, 2e-5f, -2e-5f, nan,   1.0f / 32768, 0.99999f};
  const std::vector<std::int16_t> expected = {0, 16384, -16384, -32768, 32767, 32767, -32768,
                                              0, 1,     -1,     -32768, 1,     32767};
  std::vector<std::int16_t> out;
  converter.convert(in, out);
  EXPECT_EQ(out, expected);
  converter.flush(out);
  EXPECT_TRUE(out.empty());
}

// From 44.1 and 48 kHz: what the model hears (up to its highest filter,
// 6.8 kHz) keeps its level; what would fold back onto it is taken out.
TEST(PcmConverterTest, ResamplingKeepsTheModelsBandAndKeepsOutWhatWouldFoldIntoIt) {
  struct Row {
    double rate;
    double hertz;
    double lowestDb;
    double highestDb;
  };
  const Row rows[] = {
      {.rate = 48000, .hertz = 300, .lowestDb = -6.5, .highestDb = -5.5},
      {.rate = 48000, .hertz = 1000, .lowestDb = -6.5, .highestDb = -5.5},
      {.rate = 48000, .hertz = 6500, .lowestDb = -7, .highestDb = -5},
      {.rate = 44100, .hertz = 1000, .lowestDb = -6.5, .highestDb = -5.5},
      {.rate = 44100, .hertz = 6500, .lowestDb = -7, .highestDb = -5},
      // Folded to 6.5 kHz and 4 kHz by a 16 kHz rate: below a 16-bit step.
      {.rate = 48000, .hertz = 9500, .lowestDb = -1000, .highestDb = -60},
      {.rate = 48000, .hertz = 12000, .lowestDb = -1000, .highestDb = -60},
      {.rate = 44100, .hertz = 9500, .lowestDb = -1000, .highestDb = -60},
  };
  for (const Row& row : rows) {
    PcmConverter converter(row.rate);
    const std::vector<std::int16_t> out = convertAll(
        converter, tone(row.rate, row.hertz, 1.0, 0.5f), static_cast<std::size_t>(row.rate / 50));
    const double level = levelDb(out);
    EXPECT_GE(level, row.lowestDb) << row.rate << " Hz, a tone of " << row.hertz << " Hz";
    EXPECT_LE(level, row.highestDb) << row.rate << " Hz, a tone of " << row.hertz << " Hz";
  }
}

// A second in is a second out, in step with the input: a click comes out
// where it went in, however the input is cut into pieces.
TEST(PcmConverterTest, ResampledAudioKeepsItsLengthAndTiming) {
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{441}, std::size_t{960}, std::size_t{48000}}) {
    PcmConverter converter(48000);
    std::vector<float> in(48000, 0.0f);
    in[24000] = 0.9f;  // half a second in
    const std::vector<std::int16_t> out = convertAll(converter, in, piece);
    EXPECT_NEAR(static_cast<double>(out.size()), 16000, 2) << "pieces of " << piece;
    std::size_t loudest = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (std::abs(out[i]) > std::abs(out[loudest])) loudest = i;
    }
    EXPECT_NEAR(static_cast<double>(loudest), 8000, 1) << "pieces of " << piece;
  }
}

}  // namespace
}  // namespace tellwyn
