#include "platform/linux/pocketsphinx/pocketsphinx_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/recognizer/settled_hypothesis.h"
#include "support/installed_model.h"
#include "support/output_capture.h"
#include "support/recordings.h"
#include "support/temp_files.h"

namespace tellwyn {
namespace {

// What the recognition worker shows for `samples`, fed in steps of `step`
// samples (128 ms, as from a backlog, or 20 ms, as live capture comes): the
// settled words of the running hypothesis, then the rest of the end-of-
// utterance one when an utterance ends, which is whenever the decoder stops
// hearing speech.
struct Shown {
  std::string text;
  // For each utterance, the words its partial results showed before it ended.
  std::vector<std::string> beforeEnds;
};

Shown decode(const std::vector<std::int16_t>& samples, std::size_t step = 2048,
             const DecoderArguments& overrides = {},
             const std::optional<KeptMeans>& kept = std::nullopt) {
  auto model = testing::installedEnglishModel();
  if (!model) return {"(no model)", {}};
  auto loaded =
      PocketsphinxDecoder::load(std::make_shared<PocketsphinxLibrary>(), *model, overrides, kept);
  if (!loaded) return {"(no decoder)", {}};
  PocketsphinxDecoder& decoder = *loaded.value();
  SettledHypothesis utterance;
  Shown shown;
  auto finish = [&] {
    shown.beforeEnds.push_back(utterance.text());
    decoder.endUtterance();
    const std::string words = utterance.finish(decoder.hypothesis().words);
    if (!words.empty()) shown.text += (shown.text.empty() ? "" : " ") + words;
  };
  bool started = false;
  decoder.startUtterance();
  for (std::size_t at = 0; at < samples.size(); at += step) {
    const std::size_t count = std::min(step, samples.size() - at);
    decoder.process({samples.data() + at, count});
    const Hypothesis hypothesis = decoder.hypothesis();
    utterance.update(hypothesis.words, hypothesis.searchedThrough);
    if (decoder.inSpeech()) {
      started = true;
    } else if (started) {
      finish();
      decoder.startUtterance();
      started = false;
    }
  }
  finish();
  return shown;
}

// White noise spread evenly over [-amplitude, amplitude), from one fixed
// seed: `seconds` of it alone, or added `over` samples, continuing the same
// sequence from call to call.
class NoiseFloor {
 public:
  explicit NoiseFloor(int amplitude) : amplitude_(amplitude) {}

  std::vector<std::int16_t> operator()(double seconds) {
    return over(std::vector<std::int16_t>(static_cast<std::size_t>(16000 * seconds), 0));
  }
  std::vector<std::int16_t> over(std::vector<std::int16_t> samples) {
    for (std::int16_t& sample : samples) {
      seed_ = seed_ * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed_ >> 25) * amplitude_ / 64 - amplitude_;
      sample = static_cast<std::int16_t>(std::clamp(sample + noise, -32768, 32767));
    }
    return samples;
  }

 private:
  const int amplitude_;
  std::uint32_t seed_ = 1;
};

std::vector<std::int16_t> dashwood() {
  std::vector<std::int16_t> samples = testing::readS16Samples(testing::kDashwood);
  samples.erase(samples.begin(), samples.begin() + std::min<std::size_t>(22, samples.size()));
  return samples;
}

// The first seconds of speech are normalised with the speaker's own cepstral
// mean: with the model's initial mean the decoder heard "dashwood and then
// at leisure to consider our much". (With the mean of the first second of
// speech it may hear "dashwood had then and leisure to consider how much",
// with that of the first 2 s the same without "and".)
TEST(PocketsphinxDecoderTest, FirstSpeechIsDecodedWithItsOwnCepstralMean) {
  const std::string text = decode(dashwood()).text;
  EXPECT_NE(text.find("dashwood had then"), std::string::npos) << text;
  EXPECT_NE(text.find("leisure to consider how much"), std::string::npos) << text;
}

// How many samples of `samples` a decoder is fed, 20 ms at a time, before its
// hypothesis has a word; none if it never has one.
std::optional<std::size_t> samplesBeforeTheFirstWord(const std::vector<std::int16_t>& samples,
                                                     const std::optional<KeptMeans>& kept) {
  auto model = testing::installedEnglishModel();
  if (!model) return std::nullopt;
  auto loaded =
      PocketsphinxDecoder::load(std::make_shared<PocketsphinxLibrary>(), *model, {}, kept);
  if (!loaded) return std::nullopt;
  PocketsphinxDecoder& decoder = *loaded.value();
  constexpr std::size_t kStep = 320;
  decoder.startUtterance();
  for (std::size_t fed = 0; fed < samples.size();) {
    const std::size_t count = std::min(kStep, samples.size() - fed);
    decoder.process({samples.data() + fed, count});
    fed += count;
    if (!decoder.hypothesis().words.empty()) return fed;
  }
  return std::nullopt;
}

// The first speech is held back for no more than a second: the decoder's first
// word comes once CepstralMeanSeed::kSpeechFrames of speech have been heard
// (the detector takes the recording for speech from its start), not later.
TEST(PocketsphinxDecoderTest, FirstSpeechIsHeldOnlyUntilItsMeanIsKnown) {
  const std::optional<std::size_t> fed = samplesBeforeTheFirstWord(dashwood(), std::nullopt);
  ASSERT_TRUE(fed.has_value());
  const std::size_t held = 160u * CepstralMeanSeed::kSpeechFrames;
  EXPECT_GE(*fed, held);
  EXPECT_LE(*fed, held + 16000u * 3 / 10);
}

// Means kept between runs, for the source `name` in a fresh state directory.
struct KeptMeansFixture {
  explicit KeptMeansFixture(const std::string& name) { source->recording(name); }
  KeptMeans kept() const { return {state.path(), source}; }
  KeptMeans keptFor(const std::string& name) const {
    auto other = std::make_shared<CapturedSource>();
    other->recording(name);
    return {state.path(), other};
  }

  testing::TempDir state;
  std::shared_ptr<CapturedSource> source = std::make_shared<CapturedSource>();
};

// A run keeps its source's mean, and the next run on that source decodes its
// first speech with it at once, instead of holding a second of it to measure
// its own: its first word comes half a second sooner or more, and as right.
// A run on another source, or on a source that moved, has no kept mean: it
// holds the speech as a first run does.
TEST(PocketsphinxDecoderTest, TheNextRunOnASourceStartsFromItsKeptMean) {
  auto model = testing::installedEnglishModel();
  ASSERT_TRUE(model.has_value());
  KeptMeansFixture means("mic_a");
  const std::string first = decode(dashwood(), 2048, {}, means.kept()).text;
  EXPECT_NE(first.find("leisure to consider how much"), std::string::npos) << first;
  const CepstralMeanMemory memory(means.state.path(), model->acousticModelDir, "mic_a");
  const std::optional<std::vector<float>> kept = memory.recall(13);
  ASSERT_TRUE(kept.has_value()) << "no mean kept in " << memory.file();
  EXPECT_GT((*kept)[0], 40.0F);  // the c0 of speech, not of silence or the model's 41
  EXPECT_LT((*kept)[0], 70.0F);

  const std::size_t held = 160u * CepstralMeanSeed::kSpeechFrames;
  const std::optional<std::size_t> fed = samplesBeforeTheFirstWord(dashwood(), means.kept());
  ASSERT_TRUE(fed.has_value());
  EXPECT_LE(*fed, held - 16000u / 2);
  const std::string again = decode(dashwood(), 2048, {}, means.kept()).text;
  EXPECT_NE(again.find("dashwood had then"), std::string::npos) << again;
  EXPECT_NE(again.find("leisure to consider how much"), std::string::npos) << again;

  const std::optional<std::size_t> otherSource =
      samplesBeforeTheFirstWord(dashwood(), means.keptFor("mic_b"));
  ASSERT_TRUE(otherSource.has_value());
  EXPECT_GE(*otherSource, held);
  auto moved = means.kept();
  means.source->moved();
  const std::optional<std::size_t> afterAMove = samplesBeforeTheFirstWord(dashwood(), moved);
  ASSERT_TRUE(afterAMove.has_value());
  EXPECT_GE(*afterAMove, held);
}

// A kept mean from another room is where decoding starts, not what it
// keeps: once the seed has measured the speech's own mean, that takes over.
// Kept alone, a mean from speech in noise made the clean speech after it
// "mr joggers would adnan leisure", and one from clean speech made the
// speech in noise after it "sit sit her how much they're five feet".
TEST(PocketsphinxDecoderTest, TheSpeechsOwnMeanTakesOverFromAKeptOne) {
  struct Case {
    int keptFromNoise;  // amplitude of the noise under the speech before (0: none)
    int noise;          // and under the speech decoded now
    const char* heard;
  };
  for (const Case c : {Case{1024, 0, "john dashwood had then leisure to consider how much"},
                       Case{0, 512, "leisure to consider how much there might be"}}) {
    KeptMeansFixture means("mic_a");
    decode(NoiseFloor(c.keptFromNoise).over(dashwood()), 2048, {}, means.kept());
    const std::string text =
        decode(NoiseFloor(c.noise).over(dashwood()), 2048, {}, means.kept()).text;
    EXPECT_NE(text.find(c.heard), std::string::npos)
        << "noise " << c.noise << " after noise " << c.keptFromNoise << ": " << text;
  }
}

// With a kept mean, speech is still told from a noise floor before the
// decoder hears it: a floor's start, which the detector takes for speech,
// gives no words, and the speech after a floor or after seconds of digital
// zero is decoded as well as on a first run.
TEST(PocketsphinxDecoderTest, AKeptMeanStillWaitsForSpeech) {
  KeptMeansFixture means("mic_a");
  decode(dashwood(), 2048, {}, means.kept());  // keeps the mean
  struct Lead {
    double zero;   // seconds of digital zero first,
    double floor;  // then seconds of a noise floor about 59 dB below full scale
  };
  for (const Lead lead : {Lead{0, 0}, Lead{0, 1.3}, Lead{0, 5.0}, Lead{3.0, 2.4}, Lead{4.0, 0}}) {
    NoiseFloor floor(lead.floor > 0 ? 64 : 0);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(16000 * lead.zero), 0);
    const std::vector<std::int16_t> before = floor(lead.floor);
    samples.insert(samples.end(), before.begin(), before.end());
    EXPECT_EQ(decode(samples, 2048, {}, means.kept()).text, "")
        << lead.zero << " s of zero, " << lead.floor << " s of the floor, alone";
    const std::vector<std::int16_t> speech = floor.over(dashwood());
    samples.insert(samples.end(), speech.begin(), speech.end());
    const std::string text = decode(samples, 2048, {}, means.kept()).text;
    EXPECT_NE(text.find("leisure to consider how much"), std::string::npos)
        << lead.zero << " s of zero, " << lead.floor << " s of the floor: " << text;
  }
}

// Changed search settings reach the decoder: a search allowed only a few
// dozen active HMMs per frame loses the words that the full one finds.
TEST(PocketsphinxDecoderTest, OverriddenSearchSettingsReachTheDecoder) {
  const std::string text = decode(dashwood(), 2048, {{"-maxhmmpf", "30"}}).text;
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find("dashwood had then leisure to consider how much"), std::string::npos) << text;
}

// A setting the library does not define fails the load, and the library
// writes nothing about it.
TEST(PocketsphinxDecoderTest, AnUnknownSearchSettingFailsTheLoadQuietly) {
  auto model = testing::installedEnglishModel();
  ASSERT_TRUE(model);
  testing::OutputCapture output;
  const auto loaded = PocketsphinxDecoder::load(std::make_shared<PocketsphinxLibrary>(), *model,
                                                {{"-no_such_setting", "1"}});
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().description, "Speech recognizer could not be configured");
  EXPECT_TRUE(output.stderrLines().empty());
  EXPECT_TRUE(output.stdoutLines().empty());
}

// Seconds of digital zero before the first speech reach neither the
// decoder nor the mean, and the speech itself is never held back for good,
// whenever it starts against the silence measurement's restarts.
TEST(PocketsphinxDecoderTest, FirstSpeechAfterDigitalSilence) {
  for (const double seconds : {1.3, 2.4, 20.0}) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(16000 * seconds), 0);
    const std::vector<std::int16_t> speech = dashwood();
    samples.insert(samples.end(), speech.begin(), speech.end());
    for (const std::size_t step : {2048, 320}) {
      const std::string text = decode(samples, step).text;
      EXPECT_NE(text.find("mr john dashwood"), std::string::npos)
          << seconds << " s, steps of " << step << ": " << text;
    }
  }
}

// The first speech after a noise floor is decoded with its own mean, not the
// noise's: the voice activity detector takes the first second of any audio
// for speech while it learns the floor (and more than a second of a floor
// that follows digital zero), and that "speech" was measured as the first
// speech, so the words that followed the floor were normalised with the
// noise's mean ("leisure to consider our watch").
TEST(PocketsphinxDecoderTest, FirstSpeechAfterANoiseFloorIsDecodedWithItsOwnMean) {
  struct Lead {
    double zero;   // seconds of digital zero first,
    double floor;  // then seconds of the noise floor
  };
  // Floors about 71, 59 and 47 dB below full scale (RMS), also under the speech.
  for (const int amplitude : {16, 64, 256}) {
    for (const Lead lead : {Lead{0, 1.3}, Lead{0, 5.0}, Lead{3.0, 2.4}}) {
      NoiseFloor floor(amplitude);
      std::vector<std::int16_t> samples(static_cast<std::size_t>(16000 * lead.zero), 0);
      const std::vector<std::int16_t> before = floor(lead.floor);
      const std::vector<std::int16_t> speech = floor.over(dashwood());
      samples.insert(samples.end(), before.begin(), before.end());
      samples.insert(samples.end(), speech.begin(), speech.end());
      const std::string text = decode(samples).text;
      EXPECT_NE(text.find("leisure to consider how much"), std::string::npos)
          << "noise of amplitude " << amplitude << ", " << lead.zero << " s of zero, " << lead.floor
          << " s of the floor: " << text;
    }
  }
}

// A short utterance after a long silence is decoded, whatever the silence
// (digital zero, or a faint noise floor that the detector's start-up takes
// for speech) and wherever it falls against the silence measurement's
// restarts: the audio held before the first speech is dropped only when it
// is silence.
TEST(PocketsphinxDecoderTest, AShortUtteranceAfterSilenceIsNeverDropped) {
  // "go forward", from 0.40 s to 1.25 s of goforward.raw.
  const std::vector<std::int16_t> recording = testing::readS16Samples(testing::kGoForward);
  ASSERT_GE(recording.size(), 20000u);
  const std::vector<std::int16_t> goForward(recording.begin() + 6400, recording.begin() + 20000);
  for (const bool noise : {false, true}) {
    for (const double seconds : {1.3, 1.9, 2.4, 3.1, 12.0}) {
      // Digital zero, or white noise about 59 dB below full scale.
      NoiseFloor silence(noise ? 64 : 0);
      std::vector<std::int16_t> samples = silence(seconds);
      const std::vector<std::int16_t> spoken = silence.over(goForward);
      samples.insert(samples.end(), spoken.begin(), spoken.end());
      const std::vector<std::int16_t> after = silence(1.5);
      samples.insert(samples.end(), after.begin(), after.end());
      const std::string text = decode(samples, 320).text;
      EXPECT_NE(text.find("forward"), std::string::npos)
          << (noise ? "noise floor, " : "digital zero, ") << seconds << " s: " << text;
    }
  }
}

// Words are shown while they are being spoken in every utterance, also after
// a pause: the decoder counts the words' frames from the start of its stream,
// silence included, and a word once counted a second past its end on the
// utterance's own count of speech frames was shown only when its utterance
// ended, if the pause before it was long.
TEST(PocketsphinxDecoderTest, WordsAreShownBeforeTheUtteranceEndsAlsoAfterAPause) {
  const std::vector<std::int16_t> speech = dashwood();
  std::vector<std::int16_t> samples = speech;
  samples.resize(samples.size() + 5 * 16000, 0);
  samples.insert(samples.end(), speech.begin(), speech.end());
  const Shown shown = decode(samples, 320);
  // Both utterances showed their middle before they ended.
  EXPECT_EQ(std::count_if(shown.beforeEnds.begin(), shown.beforeEnds.end(),
                          [](const std::string& text) {
                            return text.find("leisure to consider how much") != std::string::npos;
                          }),
            2)
      << shown.text;
}

// A model that does not load: the message is the same whatever the model's
// directory is called (the error line is classified by its words); the
// path goes to a debug line.
TEST(PocketsphinxDecoderTest, AModelThatDoesNotLoadIsReportedWithoutItsPath) {
  testing::TempDir dir;
  const auto model = dir.path() / "network_permission_models";
  std::filesystem::create_directories(model / "hmm");  // with no model in it
  std::ofstream(model / "lm.bin") << "not a language model\n";
  std::ofstream(model / "words.dict") << "hello HH AH L OW\n";
  testing::OutputCapture output;
  const auto loaded = PocketsphinxDecoder::load(
      std::make_shared<PocketsphinxLibrary>(),
      {(model / "hmm").string(), (model / "lm.bin").string(), (model / "words.dict").string()});
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().description, "Speech recognizer could not load its model");
  EXPECT_EQ(output.stderrLines(), std::vector<std::string>{"debug: model load failed hmm=\"" +
                                                           (model / "hmm").string() + "\""});
}

}  // namespace
}  // namespace tellwyn
