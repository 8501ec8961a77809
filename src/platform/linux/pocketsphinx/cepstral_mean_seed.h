#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct cmd_ln_s;
struct fe_s;

namespace tellwyn {

struct PocketsphinxFunctions;

// The cepstral mean of the first speech of a run, measured by a front end of
// its own made with the decoder's configuration (the same features and the
// same voice activity detection), so the decoder can normalise that speech
// with its own mean instead of the model's initial one.
//
// Why: the decoder subtracts a running mean from the cepstra, starting from
// the model's (c0 41.0, where the librivox recordings average about 53) and
// updated with a weight of 5 s of earlier speech, so the first seconds of a
// run are decoded against a mean far from the speaker's. Decoding the 13
// recordings of bench/accuracy with the mean of their first 2 s of speech
// made 33 word errors on the real recordings instead of 44 (142 words), and
// 218 instead of 217 on the synthetic ones (585 words).
//
// How much speech: a second. Replayed offline through the recognition
// worker (bench/offline_worker_bench) over the 15 recordings of
// bench/make_passages (771 words), each word shown a fixed second past its
// end, the mean of the first 2 s of speech and that of the first 1 s both
// made 268 word errors (49 and 51 on the real recordings), that of 0.8 s
// 270 (52); 0.5 s and 0.3 s made 277 and 299 in an earlier measurement. A
// second instead of two shows the first word of a run about half a second
// sooner: in the decoder's frames, a median 1.03 s past its end instead of
// 1.56 s.
//
// One thread at a time.
class CepstralMeanSeed {
 public:
  // Frames of speech (10 ms each) the mean is taken over.
  static constexpr int kSpeechFrames = 100;
  // Frames of speech after which speaking() can tell it from a noise floor.
  static constexpr int kLivelyFrames = 30;

  // A front end made from `config` with the library's functions `ps` (which
  // must outlive it); none when the library cannot make one.
  // `startsInSilence`: the audio is known to begin with silence, so speech
  // counts only once the detector has once heard silence, or after its
  // first second (speech that began in the start-up is not lost).
  CepstralMeanSeed(const PocketsphinxFunctions& ps, cmd_ln_s* config, bool startsInSilence);
  ~CepstralMeanSeed();
  CepstralMeanSeed(const CepstralMeanSeed&) = delete;
  CepstralMeanSeed& operator=(const CepstralMeanSeed&) = delete;

  // Measures the next samples of the audio. True once the mean is known:
  // kSpeechFrames of speech were heard, or that speech ended sooner. A
  // stretch the detector took for speech whose level held steady is a noise
  // floor, not speech: it is forgotten when it ends or reaches
  // kSpeechFrames, and the measurement goes on. (A detector that has heard
  // only digital zero takes a noise floor that starts for speech, too: 1 s
  // and more of it, after 3 s of zero.)
  bool add(std::span<const std::int16_t> samples);
  // Whether any speech was heard so far, and how many frames of it. Once
  // the mean is known, add() goes on measuring the speech that follows.
  bool heardSpeech() const { return frames_ > 0; }
  int speechFrames() const { return frames_; }
  // Whether the detector has heard kLivelyFrames of speech whose level does
  // not hold steady: speech, not the start of a noise floor.
  bool speaking() const { return frames_ >= kLivelyFrames && !steady(); }
  // Whether a steady stretch was forgotten: the detector has learned the
  // noise floor, and goes on telling speech from it.
  bool learnedFloor() const { return learnedFloor_; }
  // Whether the voice activity detector takes the latest audio for speech.
  bool inSpeech() const;
  // The mean of the speech frames heard; empty when none were.
  std::vector<float> mean() const;
  // The mean of `prior` counted as `weight` frames and the speech frames heard.
  std::vector<float> meanAfter(const std::vector<float>& prior, int weight) const;

 private:
  static constexpr std::size_t kRows = 32;  // frames taken from the front end at a time
  // The detector's start-up: it takes the first 0.9 s or so of silence for
  // speech.
  static constexpr std::size_t kWarmUpSamples = 16000;
  // The standard deviation of c0 under which a stretch is steady. On white
  // noise 47, 59 and 71 dB below full scale, the detector's start-up gave
  // 0.9 to 1.2 (its whole first second); on speech, alone or over those
  // floors, 6.7 to 16, and 4.2 at 6 dB SNR (bench/make_conditions'
  // mic_noise6). Taking that start-up for the first speech normalised
  // the speech after a noise floor with the noise's mean: replayed over
  // bench/make_passages, late_noise lost "had then leisure to consider how
  // much" to "and an ugly sure to consider our much"; forgetting it made 47
  // word errors on the real recordings instead of 50 (44 instead of 47 from
  // a 48 kHz stereo source), and the same on the synthetic and the
  // real-microphone sets.
  static constexpr double kSteadyDeviation = 2.5;

  // Whether the level of the speech frames heard held steady.
  bool steady() const;
  // Drops the speech frames heard.
  void forget();

  const PocketsphinxFunctions& ps_;
  fe_s* frontEnd_;
  std::vector<double> sum_;
  std::vector<float> cepstra_;  // kRows frames
  float quietest_ = 0;          // frames with a lower c0 are not speech
  bool warmedUp_ = false;
  const bool startsInSilence_;
  std::size_t seen_ = 0;      // samples measured
  double energySquares_ = 0;  // the sum of the squares of the frames' c0
  int frames_ = 0;
  bool known_ = false;
  bool learnedFloor_ = false;
};

}  // namespace tellwyn
