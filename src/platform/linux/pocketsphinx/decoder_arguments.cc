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
  return {{"-fwdflat", "no"}, {"-bestpath", "yes"}};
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
