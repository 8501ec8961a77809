#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/recognizer/utterance_decoder.h"

namespace tellwyn {

// The text of one utterance as the partial results show it: the words of the
// decoder's running hypothesis that have settled, in order. A word settles
// once the search is 0.3 s past its end and the hypothesis has held it (the
// same words up to it, the same end) for the last 0.5 s searched (less for a
// word whose sounds matched the acoustic model well, and the last word before
// a pause sooner), and at the latest 1.5 s past its end; from then on it is
// shown and never revised.
// When the utterance ends, the words of the last hypothesis that come after
// the shown ones are added. So everything a partial result ever showed is
// the beginning of every later transcript of the task: a final forced by the
// silence timer at any moment, also in the middle of an utterance, is never
// sent again in another form.
//
// Why settling and not the newest hypothesis: the first-pass search revises
// the newest word of its hypothesis at about every other step (a word still
// being spoken is first heard as a shorter one), and now and then a word that
// ended up to a second earlier ("dashwood and then at leisure" was "guess and
// then at unleash your" for 0.9 s). And a word shown is a word the best path
// at the end of the utterance can no longer correct. Applying rules to the
// hypotheses of every worker step over the 15 recordings of
// bench/make_passages (771 words, real and synthetic speech): showing each
// word a fixed time after its end made 260 word errors at 1 s, 265 at 0.8 s,
// 270 at 0.5 s and 284 at 0.3 s. What tells the words that will still
// change: the search keeps moving their end, or the words before them. A
// word held unchanged for 0.6 s (and 0.3 s past its end) is shown at a
// median 0.84 s past its end instead of 1.05 s, with the same 260 errors;
// held for 0.4 s, 0.72 s and 263 errors; for 0.3 s, 0.59 s and 266. (The
// worker itself, replayed, made 258 errors with the fixed second and 260
// with this rule: 45 and 44 on the real recordings. Live, through the sound
// server, one run each, it made 284 and 268 against 274 and 269 on the mono
// and the stereo source, 56 and 57 against 50 and 48 on the real ones; runs
// of one build differ by up to 7 errors on lib_joined alone.) A word the
// search has not held that long waits for the second, as all words did
// before.
//
// How well the word's sounds matched also tells: of the words the search
// later revised, most had scored poorly with the acoustic model. A word
// scored at least -30 per frame (about a quarter of the words the search
// proposes) settles once the search is 0.2 s past its end and has held it
// for 0.2 s. Replayed over the same recordings (with the first speech's mean
// taken over its first second), that showed words a median 0.75 s past
// their end instead of 0.81 s, with the same errors (267, against 268 for a
// fixed second); a threshold of -35 reached 0.65 s but made 268, and -40
// 0.55 s with 270.
//
// The second past its end at which every word was shown at the latest cost
// words: the ones the search is unsure of were frozen while it still changed
// them. Waiting up to 1.5 s for those pays for shorter holds of the others:
// a word now settles once held for 0.5 s, or 0.35 s when it scored at least
// -33 per frame, and at the latest 1.5 s past its end. Chosen by replaying
// the decoder's steps of both sets (bench/make_passages and the microphone
// conditions of bench/make_conditions, 1197 words) from both source shapes
// through variants of the rule. The word errors stayed at 894: make_passages
// 261 and 265 from 16 and 48 kHz (against 261 and 264), the microphone
// conditions 185 and 183 (against 186 and 183). The same holds with the cap
// at 1 s made 897, a 0.4 s hold 898, the middle hold from -35 per frame 896;
// a cap of 2 s made 893 with the same lags. bench/word_lag -x, all of
// bench/make_passages: all words a median 0.73 s past their end instead of
// 0.83 s from a 16 kHz source, 0.64 s instead of 0.76 s from a 48 kHz one;
// the 90th percentile 1.08 s instead of 1.18 s and 1.00 s instead of 1.09 s;
// the same errors as above. Of about 1190 words, 10 from 16 kHz and 6 from
// 48 kHz now come more than 1.5 s past their end (as decoded), none before;
// more than 1 s past it, 113 instead of 149 and 95 instead of 81.
//
// The last word before a pause need not wait for the utterance to end (the
// detector ends it half a second after the speech): once the search has
// placed nothing but silence after the hypothesis' last word for 0.2 s and
// has held that word for 0.1 s, it is shown. Replayed (bench/word_lag -x,
// all of bench/make_passages), the words before a pause came a median 0.43 s
// past their end instead of 0.54 s from a 16 kHz source, and 0.35 s instead
// of 0.46 s from a 48 kHz one; the replay's word errors (decoder_cost_bench,
// deterministic) stayed level over both sets and both sources, 894 against
// 894: on make_passages 263 against 263 from 16 kHz and 261 against 260 from
// 48 kHz ("water" frozen as "walter"), on the real-microphone conditions of
// bench/make_conditions 186 against 187 and 184 against 184. A pause of
// 0.3 s, or a hold of 0.2 s, gave the same errors on make_passages; a pause
// of 0.1 to 0.3 s with a hold of 0.05 to 0.2 s the same replayed lags.
//
// What held the last word back, then, was mostly the word before it: "north
// station" and a pause, and "station" waited for "north" to be held its full
// 0.6 s. So once the speaker has paused, the unshown words before the last
// one that the search has held for 0.3 s are shown with it. Replayed the same
// way, the words before a pause came a median 0.41 s past their end instead
// of 0.45 s from a 16 kHz source, and 0.34 s instead of 0.37 s from a 48 kHz
// one; all words 0.83 s instead of 0.88 s, and 0.76 s instead of 0.80 s.
// The replay's word errors stayed level over both sets and both sources, 894
// against 894: make_passages 261 against 263 from 16 kHz and 264 against 261
// from 48 kHz (the three in espeak's female voice, which is four fifths
// wrong either way), the microphone conditions 186 against 186 and 183
// against 184. A hold of 0.45 s gave 0.42 s and 0.34 s before a pause, with
// the same 894.
//
// A hypothesis that no longer begins with the shown words continues after
// them with its words whose middle lies past the end of the last shown word.
//
// One thread (the decoder thread).
class SettledHypothesis {
 public:
  static constexpr int kSettleFrames = 150;

  // When a word of the running hypothesis settles, in frames (10 ms).
  struct Rule {
    // A word settles once the search is `shortestLag` frames past its end
    // and the hypothesis has held it (the same words up to it, the same end)
    // for the last `steady` frames searched,
    int shortestLag = 30;
    int steady = 50;
    // and at the latest once the search is `longestLag` frames past its end.
    int longestLag = kSettleFrames;
    // A word whose sounds the acoustic model scored at least
    // `confidentScore` per frame settles sooner: once the search is
    // `confidentLag` frames past its end and has held it for
    // `confidentSteady` frames.
    std::optional<int> confidentScore = -30;
    int confidentLag = 20;
    int confidentSteady = 20;
    // A word scored at least `fairScore` per frame settles once the search
    // is `shortestLag` frames past its end and has held it for `fairSteady`.
    std::optional<int> fairScore = -33;
    int fairSteady = 35;
    // The hypothesis' last word settles once the search has placed nothing
    // but silence or noise after it for `pauseLag` frames and has held it
    // for `pauseSteady` frames: the speaker has paused.
    std::optional<int> pauseLag = 20;
    int pauseSteady = 10;
    // Once it does, the unshown words before it that the hypothesis has held
    // for `pausedSteady` frames are shown with it.
    std::optional<int> pausedSteady = 30;
  };

  SettledHypothesis() : SettledHypothesis(Rule{}) {}
  explicit SettledHypothesis(Rule rule) : rule_(rule) {}

  // Takes the running hypothesis, searched through frame `frames`.
  void update(const std::vector<DecodedWord>& hypothesis, int frames);
  // The utterance ended with `hypothesis`: returns the shown words with the
  // hypothesis' words after them, and starts over for the next utterance.
  std::string finish(const std::vector<DecodedWord>& hypothesis);
  // The shown words joined by single spaces.
  std::string text() const;
  const std::vector<DecodedWord>& shownWords() const { return shown_; }

 private:
  // Whether `word`, `past` frames behind the search and held for `steady`
  // frames, is shown.
  bool settled(const DecodedWord& word, int past, int steady) const;
  // Whether the speaker has paused after `hypothesis[index]`: it is the
  // hypothesis' last word and the pause has lasted.
  bool pausedAfter(const std::vector<DecodedWord>& hypothesis, std::size_t index, int frames) const;
  // Notes which words of `hypothesis` the previous one held alike.
  void track(const std::vector<DecodedWord>& hypothesis, int frames);
  // The indices of the hypothesis' words that come after the shown ones.
  std::vector<std::size_t> after(const std::vector<DecodedWord>& hypothesis) const;

  const Rule rule_;
  std::vector<DecodedWord> shown_;
  // The latest hypothesis, and for each of its words the frame searched
  // when the hypothesis began to hold it as it is.
  std::vector<DecodedWord> latest_;
  std::vector<int> steadySince_;
};

}  // namespace tellwyn
