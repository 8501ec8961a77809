#pragma once

#include <speex/speex_resampler.h>

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace tellwyn::testing {

// 16 kHz 16-bit samples (a test recording) as float samples in [-1, 1) at
// `rate`, as a microphone of that rate would deliver them: speexdsp's
// resampler at quality 5. Only the tests and benchmarks that feed the
// recognizer use it, and they link speexdsp through the recognizer already;
// so it lives in this header rather than in the support library that every
// test links. Any thread.
inline std::vector<float> resampledFloat(std::span<const std::int16_t> samples,
                                         std::uint32_t rate) {
  std::vector<float> source(samples.begin(), samples.end());
  for (float& sample : source) sample /= 32768.0f;
  int error = 0;
  const std::unique_ptr<SpeexResamplerState, decltype(&speex_resampler_destroy)> state(
      speex_resampler_init(1, 16000, rate, 5, &error), &speex_resampler_destroy);
  if (!state) throw std::runtime_error("speex_resampler_init failed");
  std::vector<float> out(source.size() * rate / 16000 + 64);
  auto inLength = static_cast<spx_uint32_t>(source.size());
  auto outLength = static_cast<spx_uint32_t>(out.size());
  speex_resampler_process_float(state.get(), 0, source.data(), &inLength, out.data(), &outLength);
  out.resize(outLength);
  return out;
}

}  // namespace tellwyn::testing
