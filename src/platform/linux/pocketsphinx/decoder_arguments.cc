#include "platform/linux/pocketsphinx/decoder_arguments.h"

#include <algorithm>

namespace tellwyn {

DecoderArguments searchArguments() {
  // While an utterance runs, its hypothesis comes from the first-pass (tree)
  // search. When it ends, the library also finds the best path through the
  // utterance's word lattice; shown words stay as they were shown, and that
  // path gives the words after them, about the last second of the utterance.
  // Over the 15 recordings of bench/accuracy (771 words, decoded offline) the
  // best path cut the errors from 273 to 265 (real speech 50 to 48, synthetic
  // voices 223 to 217) at no measurable cost. The flat search before it
  // (-fwdflat) did no better (267) and costs a burst of CPU that grows with
  // the utterance: 0.25 s for 5 s of speech, 3.9 s for 90 s without a pause,
  // during which the decoder falls that far behind the audio.
  //
  // At most 5000 active HMMs per frame (the library's default allows 30000):
  // in noise and on unclear speech the tree search keeps tens of thousands of
  // barely possible paths alive, and the cap drops the least likely of them.
  // Decoded offline with bench/decoder_cost (the 15 recordings of
  // bench/make_passages and the six real-microphone conditions of
  // bench/make_conditions, 1197 words), it cost about 0.8 of the uncapped
  // search's CPU, for the same or fewer word errors on every set: real speech
  // 46 to 45, synthetic voices 223 to 220, the microphone conditions 195 to
  // 194. A tighter cap did not hold every set level (3000: synthetic 225;
  // 2000: real 49), nor did a looser one (10000: microphone 196), nor did the
  // other limits tried: narrower beams (1e-40 or 1e-44 for -beam and -pbeam:
  // real 65), three Gaussians per mixture instead of four (real 50), at most
  // 20 word exits per frame (microphone 199), and a longer or narrower phone
  // loop look-ahead saved nothing.
  return {{"-fwdflat", "no"}, {"-bestpath", "yes"}, {"-maxhmmpf", "5000"}};
}

DecoderArguments withOverrides(DecoderArguments arguments, const DecoderArguments& overrides) {
  for (const DecoderArgument& override : overrides) {
    const auto same =
        std::find_if(arguments.begin(), arguments.end(),
                     [&](const DecoderArgument& a) { return a.name == override.name; });
    if (same != arguments.end()) {
      same->value = override.value;
    } else {
      arguments.push_back(override);
    }
  }
  return arguments;
}

}  // namespace tellwyn
