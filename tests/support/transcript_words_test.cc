/*
 * Checks insertedWords and repeatedRuns on a made-up timetable sentence, including one mishearing
 * that must not count as a repeat.
 */
#include "support/transcript_words.h"

#include <gtest/gtest.h>

namespace tellwyn::testing {
namespace {

TEST(TranscriptWordsTest, InsertedWordsAreTheOnesNoWordSaidStandsFor) {
  const Words said = splitWords("the train leaves every hour");
  EXPECT_EQ(insertedWords(said, splitWords("the train leaves every hour")),
            std::vector<bool>(5, false));
  // Seven words against five said: a cheapest alignment needs exactly two insertions and no other
  // edits, so only "big" (index 1) and "now" (index 6) are marked.
  EXPECT_EQ(insertedWords(said, splitWords("the big train leaves every hour now")),
            (std::vector<bool>{false, true, false, false, false, false, true}));
}

TEST(TranscriptWordsTest, RepeatedRunsAreTextAFinalSentAgain) {
  const Words said = splitWords(
      "the train leaves every hour from the north station at the counter or from the "
      "machine by the door");
  struct Case {
    std::string name;
    std::vector<std::string> finals;
    std::vector<std::string> repeated;  // each run, joined, in order
  };
  // In the second case, the 23 words against the 19 said need exactly four insertions, one copy of
  // "every hour from the", so that run counts. In the misheard case, the 20 words need one
  // insertion and one substitution, which leaves the copies of "or from the" one inserted word
  // short of the two they need.
  const std::vector<Case> cases = {
      {"each word once",
       {"the train leaves every hour", "from the north station at the counter",
        "or from the machine by the door"},
       {}},
      {"the end of a final sent again",
       {"the train leaves every hour from the",
        "every hour from the north station at the counter or from the machine by the door"},
       {"every hour from the"}},
      {"a whole final sent again",
       {"the train leaves", "every hour", "the train leaves",
        "from the north station at the counter or from the machine by the door"},
       {"the train leaves"}},
      // "hour" heard as "yeah or": the later "or from the" was said, and of
      // the earlier copy only "or" (or "yeah") was not.
      {"a misheard phrase that reads like a later one",
       {"the train leaves every yeah or from the north station", "at the counter or from the",
        "machine by the door"},
       {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<std::string> repeated;
    for (const RepeatedRun& run : repeatedRuns(test.finals, said)) {
      std::string joined;
      // Runs are joined with single spaces so they compare with the expected strings.
      for (const std::string& word : run.words) joined += (joined.empty() ? "" : " ") + word;
      repeated.push_back(joined);
    }
    EXPECT_EQ(repeated, test.repeated);
  }
  // Without what was said, every run carried again counts.
  EXPECT_EQ(repeatedWordCount(repeatedRuns({"a b c d", "b c d e"})), 3u);
}

}  // namespace
}  // namespace tellwyn::testing
