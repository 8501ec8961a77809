#include "platform/linux/pocketsphinx/pocketsphinx_decoder.h"

#include <sphinxbase/feat.h>

#include "protocol/debug_text.h"
#include "protocol/output.h"

namespace tellwyn {
namespace {

// Audio kept before any speech is heard: enough for the voice activity
// detector's look-back and its noise estimate.
constexpr std::size_t kHeldBeforeSpeech = 8000;
// Audio held at most while the first speech's mean is measured. The seed
// holds more than its second of speech only while its detector takes a
// steady noise for speech; past this, the audio is decoded with the mean
// the seed has, if any.
constexpr std::size_t kHeldAtMost = 3 * 16000;
// How many frames of speech a kept mean counts for when decoding starts from
// it, with the 0.3 s or more of the speech heard so far. Each recording of
// bench/make_passages and bench/make_conditions (21 recordings, 1197 words,
// both source shapes) starting from the mean the recording before it left,
// and the speech's own mean taking over after its first second: word errors
// (first-word errors) 900 (52) with a weight of 50 frames, 908 (58) with 200,
// 904 (62) with the kept mean alone; 894 (58) on first runs. The kept mean
// alone, without the takeover, made 208 errors on make_conditions instead of
// 186.
constexpr int kKeptMeanFrames = 50;

// Whether `name` is one of the arguments the library defines.
bool knownArgument(const arg_t* definitions, const std::string& name) {
  for (const arg_t* definition = definitions; definition->name != nullptr; ++definition) {
    if (name == definition->name) return true;
  }
  return false;
}

}  // namespace

Result<std::unique_ptr<PocketsphinxDecoder>> PocketsphinxDecoder::load(
    std::shared_ptr<PocketsphinxLibrary> library, const ModelFiles& model,
    const DecoderArguments& overrides, std::optional<KeptMeans> kept) {
  auto opened = library->open();
  if (!opened) return opened.error();
  const PocketsphinxFunctions& ps = *opened.value();
  // No "-logfn": it would reopen the process-wide log from this thread.
  cmd_ln_t* config =
      ps.cmd_ln_init(nullptr, ps.ps_args(), TRUE, "-hmm", model.acousticModelDir.c_str(), "-lm",
                     model.languageModel.c_str(), "-dict", model.dictionary.c_str(), "-samprate",
                     "16000", nullptr);
  if (config == nullptr) {
    return Error{"tellwyn.recognizer", 1, "Speech recognizer could not be configured"};
  }
  for (const DecoderArgument& argument : withOverrides(searchArguments(), overrides)) {
    // An update of a configuration accepts any name, so the name is checked
    // against the library's own list first.
    if (!knownArgument(ps.ps_args(), argument.name)) {
      ps.cmd_ln_free_r(config);
      return Error{"tellwyn.recognizer", 1, "Speech recognizer could not be configured"};
    }
    // Updates `config` in place (a strict update would reject every name as
    // given twice).
    config = ps.cmd_ln_init(config, ps.ps_args(), FALSE, argument.name.c_str(),
                            argument.value.c_str(), nullptr);
    if (config == nullptr) {
      return Error{"tellwyn.recognizer", 1, "Speech recognizer could not be configured"};
    }
  }
  ps.ps_default_search_args(config);
  ps_decoder_t* decoder = ps.ps_init(config);
  ps.cmd_ln_free_r(config);  // the decoder keeps its own reference
  if (decoder == nullptr) {
    // The path stays out of the message: the error line is classified by the
    // message's words, and a directory's name must not pick its reason.
    emitDebug("model load failed hmm=" + quotedForDebug(model.acousticModelDir));
    return Error{"tellwyn.recognizer", 2, "Speech recognizer could not load its model"};
  }
  return std::make_unique<PocketsphinxDecoder>(Key{}, std::move(library), ps, decoder,
                                               model.acousticModelDir, std::move(kept));
}

UtteranceDecoderLoader PocketsphinxDecoder::loader(std::shared_ptr<PocketsphinxLibrary> library,
                                                   ModelFiles model,
                                                   std::optional<KeptMeans> kept) {
  return [library = std::move(library), model = std::move(model),
          kept = std::move(kept)]() -> Result<std::unique_ptr<UtteranceDecoder>> {
    auto decoder = load(library, model, {}, kept);
    if (!decoder) return decoder.error();
    return std::unique_ptr<UtteranceDecoder>(std::move(decoder).value());
  };
}

PocketsphinxDecoder::PocketsphinxDecoder(Key, std::shared_ptr<PocketsphinxLibrary> library,
                                         const PocketsphinxFunctions& functions,
                                         ps_decoder_t* decoder, std::string model,
                                         std::optional<KeptMeans> kept)
    : library_(std::move(library)),
      ps_(functions),
      decoder_(decoder),
      seed_(std::make_unique<CepstralMeanSeed>(ps_, ps_.ps_get_config(decoder), false)),
      model_(std::move(model)),
      kept_(std::move(kept)) {}

PocketsphinxDecoder::~PocketsphinxDecoder() {
  if (inUtterance_) ps_.ps_end_utt(decoder_);
  ps_.ps_free(decoder_);
}

void PocketsphinxDecoder::startUtterance() {
  if (ps_.ps_start_utt(decoder_) >= 0) inUtterance_ = true;
}

void PocketsphinxDecoder::process(std::span<const std::int16_t> samples) {
  if (!inUtterance_ || samples.empty()) return;
  if (kept_ && !recallAsked_) recallKeptMean();
  if (!seed_) {
    ps_.ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, FALSE);
    if (ownMean_ && ownMean_->add(samples)) {
      if (const std::vector<float> mean = ownMean_->mean(); !mean.empty()) setCepstralMean(mean);
      ownMean_.reset();
    }
    return;
  }
  held_.insert(held_.end(), samples.begin(), samples.end());
  bool known = seed_->add(samples);
  if (!known && !seed_->heardSpeech() && !seed_->inSpeech() &&
      held_.size() >= 2 * kHeldBeforeSpeech) {
    // No speech yet: drop the older silence, so the decoder never sees more
    // than a second of it before the first speech. After 3 s or more of
    // digital zero (or a noise floor of a bit or two), the library's noise
    // removal garbles the first words ("and mister john dashwood" came out
    // as "church up then unleash you"), so the seed, too, measures afresh
    // from what is left, unless its detector has learned a noise floor above
    // that: then it goes on, and the floor costs one front end instead of
    // the decoder's, or two while the seed starts over.
    held_.erase(held_.begin(), held_.end() - static_cast<std::ptrdiff_t>(kHeldBeforeSpeech));
    if (!seed_->learnedFloor()) {
      seed_ = std::make_unique<CepstralMeanSeed>(ps_, ps_.ps_get_config(decoder_), true);
      known = seed_->add(held_);
    }
  }
  if (known || held_.size() >= kHeldAtMost || (recalled_ && seed_->speaking())) releaseHeld(known);
}

void PocketsphinxDecoder::recallKeptMean() {
  recallAsked_ = true;
  if (const std::optional<std::string> source = capturedSource()) {
    memory_.emplace(kept_->stateHome, model_, *source);
    // Without the seed, decoding has begun (an utterance ended before any
    // audio came): the mean is only kept.
    if (seed_) {
      recalled_ = memory_->recall(cepstralMean().size());
      if (recalled_) emitDebug("cepstral mean from the last run source=" + quotedForDebug(*source));
    }
  } else {
    emitDebug("cepstral mean not kept: the captured source is not known");
  }
}

std::optional<std::string> PocketsphinxDecoder::capturedSource() const {
  return kept_->source ? kept_->source->current() : std::nullopt;
}

void PocketsphinxDecoder::releaseHeld(bool measured) {
  const std::vector<float> mean =
      measured || !recalled_ ? seed_->mean() : seed_->meanAfter(*recalled_, kKeptMeanFrames);
  if (!mean.empty()) {
    setCepstralMean(mean);
    meanFromSpeech_ = true;
  }
  // The kept mean is an earlier run's, and that may have been another
  // speaker or another room: the seed goes on measuring this speech, and its
  // mean takes over once known.
  if (recalled_ && !measured) ownMean_ = std::move(seed_);
  seed_.reset();
  if (!held_.empty()) ps_.ps_process_raw(decoder_, held_.data(), held_.size(), FALSE, FALSE);
  held_ = {};
}

bool PocketsphinxDecoder::inSpeech() { return inUtterance_ && ps_.ps_get_in_speech(decoder_) != 0; }

void PocketsphinxDecoder::endUtterance() {
  if (!inUtterance_) return;
  if (seed_) {
    // When all that was held is a noise floor, the decoder does not hear it:
    // its own detector, hearing it afresh, would take it for speech, and its
    // search would find words in it.
    if (seed_->learnedFloor() && !seed_->heardSpeech() && !seed_->inSpeech()) held_.clear();
    releaseHeld(false);
  }
  ownMean_.reset();  // the utterance's own frames update the mean as it ends
  ps_.ps_end_utt(decoder_);
  inUtterance_ = false;
  keepMean();
}

void PocketsphinxDecoder::keepMean() {
  if (!memory_ || !meanFromSpeech_ || ps_.ps_get_n_frames(decoder_) <= 0) return;
  // A stream that followed the default to another source hears another
  // microphone now.
  if (capturedSource() != memory_->source()) return;
  // One debug line, not one an utterance, when the state directory is not
  // writable.
  if (!memory_->remember(cepstralMean())) memory_.reset();
}

std::vector<float> PocketsphinxDecoder::cepstralMean() const {
  cmn_t* cmn = ps_.ps_get_feat(decoder_)->cmn_struct;
  std::vector<float> mean(static_cast<std::size_t>(cmn->veclen));
  ps_.cmn_live_get(cmn, mean.data());
  return mean;
}

void PocketsphinxDecoder::setCepstralMean(const std::vector<float>& mean) {
  ps_.cmn_live_set(ps_.ps_get_feat(decoder_)->cmn_struct, mean.data());
}

Hypothesis PocketsphinxDecoder::hypothesis() {
  // The library counts the words' frames from the start of its stream,
  // silence included (ps_get_n_frames counts only the frames of this
  // utterance its voice activity detector let through, and after a pause the
  // two drift apart by the pause's length). So the newest frame searched is
  // read from the segments themselves: the last one (a word, a silence or the
  // end of the sentence) ends there.
  Hypothesis result;
  for (ps_seg_t* segment = ps_.ps_seg_iter(decoder_); segment != nullptr;
       segment = ps_.ps_seg_next(segment)) {
    int start = 0;
    ps_.ps_seg_frames(segment, &start, &result.searchedThrough);
    std::string text = ps_.ps_seg_word(segment);
    // Silences and noises: "<s>", "</s>", "<sil>", "[NOISE]" and the like.
    if (text.empty() || text.front() == '<' || text.front() == '[' || text.front() == '+') continue;
    // Alternative pronunciations are "word(2)"; the word is the same.
    if (const auto open = text.find('('); open != std::string::npos && open > 0) text.resize(open);
    int acoustic = 0;
    int language = 0;
    int backoff = 0;
    ps_.ps_seg_prob(segment, &acoustic, &language, &backoff);
    result.words.push_back({std::move(text), start, result.searchedThrough, acoustic});
  }
  return result;
}

}  // namespace tellwyn
