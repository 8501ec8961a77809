#include "platform/linux/recognizer/settled_hypothesis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace tellwyn {
namespace {

TEST(SettledHypothesisTest, AWordIsShownOnceTheDecoderIsPastItsEnd) {
  SettledHypothesis utterance({20, 0, 20});
  const std::vector<DecodedWord> hypothesis = {{"go", 0, 30}, {"forward", 31, 70}};
  utterance.update(hypothesis, 49);
  EXPECT_EQ(utterance.text(), "");
  utterance.update(hypothesis, 50);
  EXPECT_EQ(utterance.text(), "go");
  // A later word settles only after the earlier ones.
  utterance.update({{"go", 0, 30}, {"for", 31, 45}, {"ward", 46, 70}}, 90);
  EXPECT_EQ(utterance.text(), "go for ward");
}

TEST(SettledHypothesisTest, ShownWordsAreNeverRevised) {
  SettledHypothesis utterance({20, 0, 20});
  utterance.update({{"the", 0, 20}, {"new", 21, 40}}, 60);
  ASSERT_EQ(utterance.text(), "the new");
  // The words placed past the end of "new" continue it.
  utterance.update({{"a", 0, 10}, {"gnu", 11, 44}, {"topic", 45, 70}}, 90);
  EXPECT_EQ(utterance.text(), "the new topic");
  EXPECT_EQ(utterance.finish({{"a", 0, 10}, {"new", 11, 40}, {"top", 41, 60}, {"pick", 61, 80}}),
            "the new topic pick");
}

TEST(SettledHypothesisTest, FinishAddsTheUnsettledWordsAndStartsOver) {
  SettledHypothesis utterance({20, 0, 20});
  utterance.update({{"ten", 0, 30}, {"me", 31, 50}}, 55);
  EXPECT_EQ(utterance.text(), "ten");
  EXPECT_EQ(utterance.finish({{"ten", 0, 30}, {"meters", 31, 60}}), "ten meters");
  EXPECT_EQ(utterance.text(), "");
  EXPECT_EQ(utterance.finish({}), "");
}

TEST(SettledHypothesisTest, AWordTheDecoderRevisesWithinASecondOfItsEndIsNotShown) {
  // The first-pass search heard "dashwood" as "guess" until 0.9 s past its
  // end, and its end-of-utterance text had it right.
  SettledHypothesis utterance;
  utterance.update({{"john", 0, 10}, {"guess", 11, 70}, {"and", 71, 90}}, 70 + 90);
  EXPECT_EQ(utterance.text(), "john");
  EXPECT_EQ(utterance.finish({{"john", 0, 10}, {"dashwood", 11, 70}, {"and", 71, 90}}),
            "john dashwood and");
}

// Decoder steps 128 ms (13 frames) apart, as the recognition worker takes
// them, replayed into the default rule.
struct Step {
  int frames;
  std::vector<DecodedWord> words;
};

// The frame searched at the step that first showed `word` (with the words
// before it), or none.
std::optional<int> shownAt(const std::vector<Step>& steps, const std::string& text) {
  SettledHypothesis utterance;
  for (const Step& step : steps) {
    utterance.update(step.words, step.frames);
    if (utterance.text() == text) return step.frames;
  }
  return std::nullopt;
}

TEST(SettledHypothesisTest, AWordTheSearchHoldsIsShownBeforeTheLongestLag) {
  // "go" ends at frame 30 and the search holds it from frame 39 on, while
  // "forward" is still being spoken, up to frame 120.
  std::vector<Step> steps;
  for (int frames = 39; frames <= 250; frames += 13) {
    steps.push_back({frames, {{"go", 0, 30}, {"forward", 31, std::min(frames, 120)}}});
  }
  const std::optional<int> go = shownAt(steps, "go");
  ASSERT_TRUE(go);
  EXPECT_LT(*go - 30, SettledHypothesis::kSettleFrames);
  // And "forward" once it has ended and held as long.
  const std::optional<int> forward = shownAt(steps, "go forward");
  ASSERT_TRUE(forward);
  EXPECT_LT(*forward - 120, SettledHypothesis::kSettleFrames);
}

TEST(SettledHypothesisTest, AWordTheSearchKeepsMovingIsNotShownBeforeItsRevision) {
  // Taken from the first pass on a librivox recording: "guess" (ending at
  // frame 70) was revised into "dashwood" 0.9 s after its end; until then
  // the search kept moving its end, or the words up to it. However well the
  // acoustic model scores it, such a word waits.
  struct Case {
    std::string name;
    std::vector<DecodedWord> (*words)(int frames);
  };
  const std::vector<Case> cases = {
      {"its end moves",
       [](int frames) -> std::vector<DecodedWord> {
         return {{"john", 0, 30}, {"guess", 31, 68 + frames / 13 % 3, 0}, {"and", 72, 90}};
       }},
      {"a word before it changes",
       [](int frames) -> std::vector<DecodedWord> {
         return {
             {frames / 13 % 2 == 0 ? "john" : "jon", 0, 30}, {"guess", 31, 70, 0}, {"and", 71, 90}};
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<Step> steps;
    for (int frames = 80; frames < 160; frames += 13) steps.push_back({frames, test.words(frames)});
    steps.push_back({160, {{"john", 0, 30}, {"dashwood", 31, 70}, {"and", 71, 90}}});
    SettledHypothesis utterance;
    for (const Step& step : steps) {
      utterance.update(step.words, step.frames);
      EXPECT_EQ(utterance.text().find("guess"), std::string::npos) << "at frame " << step.frames;
    }
  }
}

TEST(SettledHypothesisTest, TheLastWordIsShownOnceTheSpeakerPauses) {
  // "forward" ends at frame 80, and from then on the search places only
  // silence after it. Unless the search keeps moving its end, it is shown
  // once the pause has lasted, long before the steadiness rule would.
  const SettledHypothesis::Rule rule;
  ASSERT_TRUE(rule.pauseLag);
  struct Case {
    std::string name;
    int (*end)(int frames);  // where "forward" ends at each step
    bool sooner;
  };
  const std::vector<Case> cases = {
      {"held", [](int frames) { return std::min(frames, 80); }, true},
      {"its end moves", [](int frames) { return std::min(frames, 78 + frames / 13 % 3); }, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<Step> steps;
    for (int frames = 39; frames <= 200; frames += 13) {
      steps.push_back({frames, {{"go", 0, 30}, {"forward", 31, test.end(frames)}}});
    }
    const std::optional<int> shown = shownAt(steps, "go forward");
    if (test.sooner) {
      ASSERT_TRUE(shown);
      EXPECT_GE(*shown - 80, *rule.pauseLag);
      EXPECT_LT(*shown - 80, rule.shortestLag);
    } else {
      EXPECT_FALSE(shown.has_value() && *shown - 80 < rule.shortestLag) << *shown;
    }
  }
}

TEST(SettledHypothesisTest, TheWordsBeforeAPauseThatTheSearchHoldsAreShownWithItsLastWord) {
  // "go forward now" and then silence: "now" ends at frame 110, "forward" at
  // 80. When the pause has lasted, "forward" has been held for less than the
  // steadiness rule asks, and would hold "now" back with it.
  const SettledHypothesis::Rule rule;
  ASSERT_TRUE(rule.pauseLag);
  ASSERT_TRUE(rule.pausedSteady);
  struct Case {
    std::string name;
    int (*forwardEnd)(int frames);
    bool withThePause;
  };
  const std::vector<Case> cases = {
      {"held", [](int frames) { return std::min(frames, 80); }, true},
      // The search still moves it: it waits as long as it would without the
      // pause.
      {"its end moves", [](int frames) { return frames < 85 ? frames : 79 + frames / 13 % 2; },
       false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<Step> steps;
    for (int frames = 39; frames <= 250; frames += 13) {
      std::vector<DecodedWord> words = {{"go", 0, 30}, {"forward", 31, test.forwardEnd(frames)}};
      if (frames > 85) words.push_back({"now", 81, std::min(frames, 110)});
      steps.push_back({frames, words});
    }
    const std::optional<int> shown = shownAt(steps, "go forward now");
    const std::optional<int> forward = shownAt(steps, "go forward");
    if (test.withThePause) {
      ASSERT_TRUE(shown);
      EXPECT_GE(*shown - 110, *rule.pauseLag);
      EXPECT_LT(*shown - 110, *rule.pauseLag + 13);
      EXPECT_FALSE(forward) << "shown alone at frame " << *forward;
    } else {
      ASSERT_TRUE(shown);
      EXPECT_GE(*shown - 80, rule.longestLag);
    }
  }
}

TEST(SettledHypothesisTest, AWellScoredWordTheSearchHoldsIsShownSooner) {
  // "go" ends at frame 30 and the search holds it from frame 39 on, while
  // "forward" is still being spoken. The better its sounds matched (per
  // frame, in the decoder's scale), the shorter the hold before it is shown;
  // a word that matched poorly, or has no score, waits as every word did
  // before.
  const SettledHypothesis::Rule rule;
  ASSERT_TRUE(rule.confidentScore);
  ASSERT_TRUE(rule.fairScore);
  ASSERT_LT(*rule.fairScore, *rule.confidentScore);
  const auto shownAfter = [&](std::optional<int> score) {
    SettledHypothesis utterance(rule);
    for (int frames = 39; frames <= 200; frames += 13) {
      utterance.update({{"go", 0, 30, score}, {"forward", 31, frames}}, frames);
      if (utterance.text() == "go") return std::optional<int>(frames - 30);
    }
    return std::optional<int>();
  };
  const std::optional<int> unscored = shownAfter(std::nullopt);
  ASSERT_TRUE(unscored);
  EXPECT_GE(*unscored, rule.shortestLag);
  EXPECT_GE(*unscored - 9, rule.steady);

  const int length = 31;  // frames 0 to 30
  const int confident = *rule.confidentScore * length;
  const int fair = *rule.fairScore * length;
  enum class Hold { kShort, kMiddle, kFull };
  struct Case {
    std::string name;
    int score;
    Hold hold;
  };
  const std::vector<Case> cases = {
      {"well scored", confident / 2, Hold::kShort},
      {"just well enough", confident, Hold::kShort},
      {"just too poorly for the short hold", confident - 1, Hold::kMiddle},
      {"just fair", fair, Hold::kMiddle},
      {"just too poorly for the middle hold", fair - 1, Hold::kFull},
      {"poorly scored", confident * 2, Hold::kFull},
  };
  const std::optional<int> shortHold = shownAfter(confident);
  ASSERT_TRUE(shortHold);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::optional<int> shown = shownAfter(test.score);
    ASSERT_TRUE(shown);
    switch (test.hold) {
      case Hold::kShort:
        EXPECT_LT(*shown, *unscored);
        EXPECT_GE(*shown, rule.confidentLag);
        EXPECT_GE(*shown - 9, rule.confidentSteady);
        break;
      case Hold::kMiddle:
        EXPECT_GT(*shown, *shortHold);
        EXPECT_LT(*shown, *unscored);
        EXPECT_GE(*shown, rule.shortestLag);
        EXPECT_GE(*shown - 9, rule.fairSteady);
        break;
      case Hold::kFull:
        EXPECT_EQ(*shown, *unscored);
        break;
    }
  }
}

}  // namespace
}  // namespace tellwyn
