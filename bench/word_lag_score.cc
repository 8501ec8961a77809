// The scoring half of bench/word_lag, for one run of tellwyn on one
// recording: reads what was said (one line), the word times of
// `pocketsphinx_continuous -time yes` on the recording's 16 kHz file, the
// run's standard output with each line stamped by its arrival ("MICROS
// LINE", microseconds) and the moment the feed of the recording began (same
// clock). Each word of the run's last partial is matched to the offline
// decoder's words (a longest common subsequence); for the matched ones
//   lag = first appearance in a partial, for good, less the word's end in the audio.
// Prints, one per line:
//   lags L...          every matched word's lag, seconds, in order
//   ends L...          the lags of the words that end an offline utterance
//   first L            the first matched word's lag (absent when none matched)
//   partials P takebacks T
//   errors E words N repeated R
// A take-back is a partial whose words do not begin with all the words of
// the partial before it. Word errors and repeated words are those of the
// finals joined (tests/support/transcript_words.h), as bench/accuracy counts
// them.
//
//   word_lag_score REFERENCE_FILE OFFLINE_TIMES STAMPED_STDOUT FEED_START_US
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/transcript_words.h"

namespace {

using tellwyn::testing::splitWords;
using tellwyn::testing::Words;

struct TimedWord {
  std::string text;
  double end = 0;  // seconds into the recording
  bool endsUtterance = false;
};

std::optional<double> number(const std::string& text) {
  try {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    if (used == text.size()) return value;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// The words of `-time yes` output: "word start end probability" lines;
// silences, noises and the utterance marks are left out, "word(2)" is "word".
std::vector<TimedWord> offlineWords(std::istream& in) {
  std::vector<TimedWord> words;
  for (std::string line; std::getline(in, line);) {
    const Words fields = splitWords(line);
    if (fields.size() != 4 || !number(fields[1]) || !number(fields[2]) || !number(fields[3])) {
      continue;
    }
    std::string word = fields[0];
    if (word == "</s>") {
      if (!words.empty()) words.back().endsUtterance = true;
      continue;
    }
    if (word.empty() || word.front() == '<' || word.front() == '[') continue;
    if (const auto open = word.find('('); open != std::string::npos && open > 0) word.resize(open);
    words.push_back({word, *number(fields[2]), false});
  }
  return words;
}

struct Result {
  double at = 0;  // seconds since the feed began
  bool isFinal = false;
  Words words;
};

std::vector<Result> results(std::istream& in, std::int64_t feedStart) {
  std::vector<Result> found;
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const nlohmann::json json = nlohmann::json::parse(line.substr(space + 1), nullptr, false);
    if (!json.is_object() || !json.contains("type") || !json.contains("text")) continue;
    const std::string type = json["type"].get<std::string>();
    if (type != "partial" && type != "final") continue;
    const double at = static_cast<double>(std::stoll(line.substr(0, space)) - feedStart) / 1e6;
    found.push_back({at, type == "final", splitWords(json["text"].get<std::string>())});
  }
  return found;
}

// Pairs (index in a, index in b) of a longest common subsequence of words.
std::vector<std::pair<std::size_t, std::size_t>> matched(const Words& a,
                                                         const std::vector<TimedWord>& b) {
  const std::size_t columns = b.size() + 1;
  std::vector<std::size_t> length((a.size() + 1) * columns);
  auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return length[i * columns + j]; };
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      at(i, j) = a[i] == b[j].text ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] == b[j].text) {
      pairs.emplace_back(i++, j++);
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      ++i;
    } else {
      ++j;
    }
  }
  return pairs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: word_lag_score REFERENCE OFFLINE_TIMES STAMPED_STDOUT "
                 "FEED_START_US\n");
    return 2;
  }
  std::ifstream referenceFile(argv[1]);
  std::ifstream timesFile(argv[2]);
  std::ifstream outputFile(argv[3]);
  if (!referenceFile || !timesFile || !outputFile) {
    std::fprintf(stderr, "word_lag_score: cannot read the files\n");
    return 2;
  }
  std::string reference;
  std::getline(referenceFile, reference);
  const std::vector<TimedWord> offline = offlineWords(timesFile);
  const std::vector<Result> all = results(outputFile, std::stoll(argv[4]));

  std::vector<const Result*> partials;
  std::vector<std::string> finals;
  for (const Result& result : all) {
    if (result.isFinal) {
      std::string text;
      for (const auto& word : result.words) text += (text.empty() ? "" : " ") + word;
      finals.push_back(text);
    } else {
      partials.push_back(&result);
    }
  }
  std::size_t takebacks = 0;
  for (std::size_t i = 1; i < partials.size(); ++i) {
    const Words& before = partials[i - 1]->words;
    const Words& now = partials[i]->words;
    if (now.size() < before.size() || !std::equal(before.begin(), before.end(), now.begin())) {
      ++takebacks;
    }
  }

  const Words last = partials.empty() ? Words{} : partials.back()->words;
  // When word i of the last partial appeared for good: the first partial
  // after the last one that did not show it there.
  std::vector<double> appeared(last.size(), 0);
  for (std::size_t i = 0; i < last.size(); ++i) {
    for (std::size_t p = partials.size(); p-- > 0;) {
      const Words& words = partials[p]->words;
      if (words.size() <= i || words[i] != last[i]) break;
      appeared[i] = partials[p]->at;
    }
  }
  std::ostringstream lags;
  std::ostringstream ends;
  std::optional<double> first;
  for (const auto& [shown, heard] : matched(last, offline)) {
    const double lag = appeared[shown] - offline[heard].end;
    if (!first) first = lag;
    lags << ' ' << lag;
    if (offline[heard].endsUtterance) ends << ' ' << lag;
  }
  std::printf("lags%s\nends%s\n", lags.str().c_str(), ends.str().c_str());
  if (first) std::printf("first %g\n", *first);
  std::printf("partials %zu takebacks %zu\n", partials.size(), takebacks);
  const Words said = splitWords(reference);
  const auto errors = tellwyn::testing::wordErrors(said, tellwyn::testing::joinWords(finals));
  const auto repeated =
      tellwyn::testing::repeatedWordCount(tellwyn::testing::repeatedRuns(finals, said));
  std::printf("errors %zu words %zu repeated %zu\n", errors.errors, errors.referenceWords,
              repeated);
  return 0;
}
