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
  // The voice activity detector ends an utterance after 0.5 s without speech
  // (its default), a median 0.36 s past the end of the utterance's last word
  // in the search. Ending it after 0.3 s or 0.25 s would show the last words
  // of an utterance sooner, but replayed over the same recordings it made 262
  // and 267 word errors instead of 260 (on the real ones 46 and 57 instead
  // of 44): a pause within a sentence then ends the utterance.
  //
  // At most 5000 active HMMs per frame (the library's default allows 30000):
  // in noise and on unclear speech the tree search keeps tens of thousands of
  // barely possible paths alive, and the cap drops the least likely of them.
  // Replayed with bench/decoder_cost (the 15 recordings of
  // bench/make_passages and the six real-microphone conditions of
  // bench/make_conditions, 1197 words), the cap took 0.85 of the uncapped
  // search's instructions on the joined librivox recordings (model load
  // included), and made no more word errors on any set from either source
  // shape (16 kHz mono: real speech 46 to 46, synthetic voices 221 to 218,
  // microphone conditions 187 to 186; 48 kHz stereo: 52 to 50, 233 to 232,
  // 192 to 192). A cap of 4000 made two more errors on the real speech of
  // both shapes. When the cap was first tried, before shown words settled as
  // they do now, it was one error worse on the stereo microphone set. A
  // tighter cap did not hold the mono sets level (3500 and 3000: synthetic
  // 224 and 225; 2000: real 49), nor did a looser one (10000: microphone
  // 196), nor did the other limits tried: narrower beams (1e-40 or 1e-44 for
  // -beam and -pbeam: real 65), three Gaussians per mixture instead of four
  // (real 50), at most 20 word exits per frame (microphone 199); a longer or
  // narrower phone-loop look-ahead saved nothing. bench/decoder_search_sweep.md
  // has the tables.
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
