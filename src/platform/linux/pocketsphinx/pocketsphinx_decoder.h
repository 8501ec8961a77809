#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/linux/common/captured_source.h"
#include "platform/linux/pocketsphinx/cepstral_mean_memory.h"
#include "platform/linux/pocketsphinx/cepstral_mean_seed.h"
#include "platform/linux/pocketsphinx/decoder_arguments.h"
#include "platform/linux/pocketsphinx/model_locator.h"
#include "platform/linux/pocketsphinx/pocketsphinx_library.h"
#include "platform/linux/recognizer/utterance_decoder.h"

namespace tellwyn {

// Where a decoder keeps the cepstral mean of each source's speech from one
// run to the next (CepstralMeanMemory), and which source it hears.
struct KeptMeans {
  std::filesystem::path stateHome;
  std::shared_ptr<const CapturedSource> source;
};

// One pocketsphinx decoder with its model loaded: 16 kHz 16-bit mono audio in,
// hypotheses out, with the library's voice activity detection. The library
// writes no log and stays loaded while the decoder lives. Loading takes a few
// tenths of a second.
//
// The first speech of the decoder's life is held back until its cepstral
// mean is known, then decoded with that mean; until then the decoder hears
// no speech. The seed (CepstralMeanSeed) measures it: a second of speech, or
// less when the speech ends sooner. With `kept` means, and one kept for the
// source the first audio comes from, the speech is held only until the seed
// tells it from a noise floor (0.3 s), decoded from the kept mean weighed
// with that speech's, and the seed's own takes over once measured. At the end of each utterance
// with speech, the decoder keeps its running mean for the source's next run.
//
// Owned and used by one thread at a time.
class PocketsphinxDecoder : public UtteranceDecoder {
 public:
  // Loads the model, with the search settings of searchArguments() changed
  // by `overrides`; fails when the library cannot be opened, an argument is
  // not one of the library's, or the model does not load.
  static Result<std::unique_ptr<PocketsphinxDecoder>> load(
      std::shared_ptr<PocketsphinxLibrary> library, const ModelFiles& model,
      const DecoderArguments& overrides = {}, std::optional<KeptMeans> kept = std::nullopt);
  // What load() does, for the thread that will use the decoder.
  static UtteranceDecoderLoader loader(std::shared_ptr<PocketsphinxLibrary> library,
                                       ModelFiles model,
                                       std::optional<KeptMeans> kept = std::nullopt);

  struct Key {
   private:
    Key() = default;
    friend class PocketsphinxDecoder;
  };
  PocketsphinxDecoder(Key, std::shared_ptr<PocketsphinxLibrary> library,
                      const PocketsphinxFunctions& functions, ps_decoder_t* decoder,
                      std::string model, std::optional<KeptMeans> kept);
  ~PocketsphinxDecoder() override;
  PocketsphinxDecoder(const PocketsphinxDecoder&) = delete;
  PocketsphinxDecoder& operator=(const PocketsphinxDecoder&) = delete;

  void startUtterance() override;
  void process(std::span<const std::int16_t> samples) override;
  bool inSpeech() override;
  void endUtterance() override;
  Hypothesis hypothesis() override;

 private:
  // Sets the kept or, once `measured`, the seed's mean, and decodes the held
  // audio.
  void releaseHeld(bool measured);
  // With the first audio: the memory of the source it comes from, and the
  // mean kept there.
  void recallKeptMean();
  std::optional<std::string> capturedSource() const;
  // After an utterance with speech: keeps the running mean for the next run.
  void keepMean();
  // The cepstral mean the decoder normalises with, and setting it.
  std::vector<float> cepstralMean() const;
  void setCepstralMean(const std::vector<float>& mean);

  const std::shared_ptr<PocketsphinxLibrary> library_;
  const PocketsphinxFunctions& ps_;
  ps_decoder_t* decoder_;
  bool inUtterance_ = false;
  // Until the mean is known: its measurement, and the audio held back.
  std::unique_ptr<CepstralMeanSeed> seed_;
  std::vector<std::int16_t> held_;
  // The means kept between runs: where, the source's memory once the first
  // audio came, and the mean it held.
  const std::string model_;
  std::optional<KeptMeans> kept_;
  std::optional<CepstralMeanMemory> memory_;
  std::optional<std::vector<float>> recalled_;
  // After decoding began from the kept mean: the measurement of the speech's
  // own, which replaces it once known.
  std::unique_ptr<CepstralMeanSeed> ownMean_;
  bool recallAsked_ = false;
  // The decoder's mean was set from speech (kept or measured), so it is
  // worth keeping.
  bool meanFromSpeech_ = false;
};

}  // namespace tellwyn
