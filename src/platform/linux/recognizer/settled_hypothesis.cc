/*
 * Builds an utterance's shown text from the decoder's running hypotheses. On each update, track
 * first records how long each word has been held unchanged; after then picks the words that follow
 * the shown ones, and update appends them in order while they settle. Shown words are only
 * appended, never replaced, until finish adds the last hypothesis' remaining words and clears all
 * three vectors for the next utterance.
 */
#include "platform/linux/recognizer/settled_hypothesis.h"

#include <algorithm>

namespace tellwyn {

void SettledHypothesis::update(const std::vector<DecodedWord>& hypothesis, int frames) {
  track(hypothesis, frames);
  const std::vector<std::size_t> rest = after(hypothesis);
  // Only the last word of the hypothesis can open a pause, so only rest.back() is tested.
  const bool paused = !rest.empty() && pausedAfter(hypothesis, rest.back(), frames);
  for (const std::size_t index : rest) {
    const DecodedWord& word = hypothesis[index];
    const int steady = frames - steadySince_[index];
    const bool last = index + 1 == hypothesis.size();
    // In a pause, the last word goes through, and earlier words that were held at least
    // pausedSteady frames also go through.
    const bool beforePause =
        paused && (last || (rule_.pausedSteady && steady >= *rule_.pausedSteady));
    // The first word that stays unshown stops the loop, so no later word is shown ahead of it.
    if (!beforePause && !settled(word, frames - word.endFrame, steady)) break;
    shown_.push_back(word);
  }
}

// Checked from least to most demanding. With the default rule, a word spanning frames 0 to 30 (31
// frames) that scored -930 = -30 × 31 settles at past 20 and steady 20.
bool SettledHypothesis::settled(const DecodedWord& word, int past, int steady) const {
  if (past >= rule_.longestLag) return true;
  if (past >= rule_.shortestLag && steady >= rule_.steady) return true;
  const auto scoredAtLeast = [&](const std::optional<int>& perFrame) {
    return perFrame && word.acousticScore &&
           *word.acousticScore >= *perFrame * (word.endFrame - word.startFrame + 1);
  };
  if (past >= rule_.shortestLag && steady >= rule_.fairSteady && scoredAtLeast(rule_.fairScore)) {
    return true;
  }
  return past >= rule_.confidentLag && steady >= rule_.confidentSteady &&
         scoredAtLeast(rule_.confidentScore);
}

bool SettledHypothesis::pausedAfter(const std::vector<DecodedWord>& hypothesis, std::size_t index,
                                    int frames) const {
  // Without a pause lag, or for any word but the last, there is no pause.
  if (!rule_.pauseLag || index + 1 != hypothesis.size()) return false;
  return frames - hypothesis[index].endFrame >= *rule_.pauseLag &&
         frames - steadySince_[index] >= rule_.pauseSteady;
}

std::string SettledHypothesis::finish(const std::vector<DecodedWord>& hypothesis) {
  // Without this, the words after the shown ones would be missing from the final text.
  for (const std::size_t index : after(hypothesis)) shown_.push_back(hypothesis[index]);
  std::string result = text();
  shown_.clear();
  latest_.clear();
  steadySince_.clear();
  return result;
}

std::string SettledHypothesis::text() const {
  std::string result;
  for (const DecodedWord& word : shown_) {
    if (!result.empty()) result += ' ';
    result += word.text;
  }
  return result;
}

void SettledHypothesis::track(const std::vector<DecodedWord>& hypothesis, int frames) {
  // A word keeps its steadiness while the words up to it read the same and
  // it ends where it ended.
  std::size_t same = 0;
  // Counts the leading words that read the same as the previous hypothesis, comparing text only.
  while (same < latest_.size() && same < hypothesis.size() &&
         latest_[same].text == hypothesis[same].text) {
    ++same;
  }
  steadySince_.resize(hypothesis.size());
  for (std::size_t i = 0; i < hypothesis.size(); ++i) {
    // For example, "go forward" followed by "go for ward": same is 1, so "for" and "ward" restart
    // their hold at this frame.
    if (i >= same || latest_[i].endFrame != hypothesis[i].endFrame) steadySince_[i] = frames;
  }
  latest_ = hypothesis;
}

std::vector<std::size_t> SettledHypothesis::after(
    const std::vector<DecodedWord>& hypothesis) const {
  std::vector<std::size_t> rest;
  const bool extendsShown =
      hypothesis.size() >= shown_.size() &&
      std::equal(shown_.begin(), shown_.end(), hypothesis.begin(),
                 [](const DecodedWord& a, const DecodedWord& b) { return a.text == b.text; });
  if (extendsShown) {
    for (std::size_t index = shown_.size(); index < hypothesis.size(); ++index) {
      rest.push_back(index);
    }
    return rest;
  }
  // extendsShown is only false when shown_ has words, so back() has one.
  const int shownEnd = shown_.back().endFrame;
  for (std::size_t index = 0; index < hypothesis.size(); ++index) {
    const DecodedWord& word = hypothesis[index];
    // Keeps the words whose midpoint lies past the last shown word's end. With "new" ending at 40,
    // "gnu" (11 to 44, sum 55 < 80) is dropped and "topic" (45 to 70, sum 115) is kept.
    if (word.startFrame + word.endFrame > 2 * shownEnd) rest.push_back(index);
  }
  return rest;
}

}  // namespace tellwyn
