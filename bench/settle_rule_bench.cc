// Replays the decoder steps of one recording (decoder_cost_bench --steps)
// through the partial results' settling, with its rule changed as the options
// say, and prints what the worker would have: the recording's transcript on
// stdout (one line), and on stderr one line "lags: N N ...", for every word
// of it, how many frames past its end the search was when the word was
// first shown (words that the utterance's end brought count from the
// searched frame then). Nothing is decoded, so a sweep of rules over a set
// of recordings takes seconds (bench/settle_sweep).
//
//   settle_rule_bench STEPS_FILE [--NAME=FRAMES]...
// NAME is a field of SettledHypothesis::Rule written with dashes
// (shortest-lag, steady, longest-lag, confident-score, confident-lag,
// confident-steady, fair-score, fair-steady, pause-lag, pause-steady,
// paused-steady); the optional ones take "none" to switch them off.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/recognizer/settled_hypothesis.h"

namespace {

using Rule = tellwyn::SettledHypothesis::Rule;

// Sets the rule's field named by `option` ("--steady=50"); false when there
// is none such or the value is not a number.
bool setRuleField(Rule& rule, const std::string& option) {
  const std::map<std::string, int Rule::*> required = {
      {"shortest-lag", &Rule::shortestLag},         {"steady", &Rule::steady},
      {"longest-lag", &Rule::longestLag},           {"confident-lag", &Rule::confidentLag},
      {"confident-steady", &Rule::confidentSteady}, {"fair-steady", &Rule::fairSteady},
      {"pause-steady", &Rule::pauseSteady},
  };
  const std::map<std::string, std::optional<int> Rule::*> optional = {
      {"confident-score", &Rule::confidentScore},
      {"fair-score", &Rule::fairScore},
      {"pause-lag", &Rule::pauseLag},
      {"paused-steady", &Rule::pausedSteady},
  };
  const auto equals = option.find('=');
  if (!option.starts_with("--") || equals == std::string::npos) return false;
  const std::string name = option.substr(2, equals - 2);
  const std::string value = option.substr(equals + 1);
  std::optional<int> number;
  if (value != "none") {
    try {
      std::size_t used = 0;
      number = std::stoi(value, &used);
      if (used != value.size()) return false;
    } catch (const std::exception&) {
      return false;
    }
  }
  if (const auto field = required.find(name); field != required.end() && number) {
    rule.*(field->second) = *number;
    return true;
  }
  if (const auto field = optional.find(name); field != optional.end()) {
    rule.*(field->second) = number;
    return true;
  }
  return false;
}

tellwyn::Hypothesis readHypothesis(const nlohmann::json& line) {
  tellwyn::Hypothesis hypothesis;
  hypothesis.searchedThrough = line.at("searched").get<int>();
  for (const nlohmann::json& word : line.at("words")) {
    std::optional<int> score;
    if (!word.at(3).is_null()) score = word.at(3).get<int>();
    hypothesis.words.emplace_back(word.at(0).get<std::string>(), word.at(1).get<int>(),
                                  word.at(2).get<int>(), score);
  }
  return hypothesis;
}

}  // namespace

int main(int argc, char** argv) {
  Rule rule;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--")) {
      if (!setRuleField(rule, arg)) {
        std::fprintf(stderr, "settle_rule_bench: no such rule setting: %s\n", arg.c_str());
        return 2;
      }
    } else {
      path = arg;
    }
  }
  std::ifstream steps(path);
  if (!steps) {
    std::fprintf(stderr, "usage: settle_rule_bench STEPS_FILE [--NAME=FRAMES]...\n");
    return 2;
  }
  tellwyn::SettledHypothesis utterance(rule);
  std::string transcript;
  std::vector<int> lags;
  bool ended = false;
  try {
    for (std::string row; std::getline(steps, row);) {
      const nlohmann::json line = nlohmann::json::parse(row);
      if (line.contains("end")) {
        ended = true;
        continue;
      }
      const tellwyn::Hypothesis hypothesis = readHypothesis(line);
      const std::size_t shownBefore = utterance.shownWords().size();
      if (ended) {
        const std::string text = utterance.finish(hypothesis.words);
        if (!text.empty()) transcript += (transcript.empty() ? "" : " ") + text;
        // finish() adds the hypothesis' last words, after the shown ones.
        const std::size_t words =
            static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) +
            (text.empty() ? 0 : 1);
        const std::size_t added =
            std::min(words - std::min(words, shownBefore), hypothesis.words.size());
        for (std::size_t i = hypothesis.words.size() - added; i < hypothesis.words.size(); ++i) {
          lags.push_back(hypothesis.searchedThrough - hypothesis.words[i].endFrame);
        }
        ended = false;
        continue;
      }
      utterance.update(hypothesis.words, hypothesis.searchedThrough);
      const std::vector<tellwyn::DecodedWord>& shown = utterance.shownWords();
      for (std::size_t i = shownBefore; i < shown.size(); ++i) {
        lags.push_back(hypothesis.searchedThrough - shown[i].endFrame);
      }
    }
  } catch (const nlohmann::json::exception& error) {
    std::fprintf(stderr, "settle_rule_bench: %s: %s\n", path.c_str(), error.what());
    return 1;
  }
  std::printf("%s\n", transcript.c_str());
  std::fprintf(stderr, "lags:");
  for (const int lag : lags) std::fprintf(stderr, " %d", lag);
  std::fprintf(stderr, "\n");
  return 0;
}
