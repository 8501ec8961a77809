// Long speech end to end: build/tellwyn on the private sound server, fed a
// passage of several sentences (flite's kal16 voice, made at test time) with
// pauses both shorter and longer than the silence delay. The finals of the
// run, joined, must carry each spoken word once and be close to what was said,
// and no partial may take back a word that an earlier one showed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/tellwyn_process.h"
#include "support/transcript_words.h"

namespace tellwyn {
namespace {

using namespace std::chrono_literals;
using namespace ::tellwyn::testing;

struct Sentence {
  std::string text;
  double pauseSeconds;  // silence after it
};

// About 25 s of speech and pauses.
const std::vector<Sentence> kPassage = {
    {"the train to the city leaves every hour from the north station", 0.25},
    {"you can buy a ticket at the counter or from the machine by the door", 2.0},
    {"the trip takes about forty minutes when there is no delay", 0.6},
    {"most people read a book or look out of the window on the way", 3.0},
    {"when the train arrives you can walk to the market in five minutes", 0.4},
};

// The passage's sentences as 16 kHz mono WAV files in a directory of their
// own, made once per process and removed when it exits.
struct PassageFiles {
  PassageFiles() {
    for (std::size_t i = 0; i < kPassage.size(); ++i) {
      const auto file = directory / ("sentence" + std::to_string(i) + ".wav");
      const auto result =
          runProcess({"flite", "-voice", "kal16", "-t", kPassage[i].text, "-o", file.string()});
      if (result.status.code != 0) throw std::runtime_error("flite failed (scripts/install-deps)");
      files.push_back(file);
    }
  }
  ~PassageFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  PassageFiles(const PassageFiles&) = delete;
  PassageFiles& operator=(const PassageFiles&) = delete;

  const std::filesystem::path directory = [] {
    auto made = std::filesystem::temp_directory_path() /
                ("tellwyn-long-speech-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made);
    return made;
  }();
  std::vector<std::filesystem::path> files;
};

const std::vector<std::filesystem::path>& sentenceFiles() {
  static const PassageFiles passage;
  return passage.files;
}

// On each server, at each silence delay (the arguments that set it).
class LongSpeechTest
    : public ::testing::TestWithParam<std::tuple<PulseServerKind, std::vector<std::string>>> {
 protected:
  PulseServer& server() { return sharedPulseServer(std::get<0>(GetParam())); }
  const std::vector<std::string>& delayArguments() { return std::get<1>(GetParam()); }
  void TearDown() override { server().clearFeed(kMono16Source); }
};

TEST_P(LongSpeechTest, FinalsCarryEachSpokenWordOnceAndPartialsTakeNothingBack) {
  const auto& files = sentenceFiles();
  std::string said;
  for (const auto& sentence : kPassage) said += (said.empty() ? "" : " ") + sentence.text;

  auto child = startTellwyn(server(), kMono16Source, delayArguments());
  ASSERT_TRUE(waitForCaptureSetUp(*child)) << describeOutput(*child);
  // The speech starts while the model loads.
  for (std::size_t i = 0; i < kPassage.size(); ++i) {
    server().feedFile(kMono16Source, files[i]);
    const std::vector<float> pause(static_cast<std::size_t>(kPassage[i].pauseSeconds * 16000));
    server().feedSamples(kMono16Source, pause);
  }
  ASSERT_TRUE(server().waitUntilFed(kMono16Source, 120s));
  // The source plays silence after the passage, so the last utterance ends
  // and its final comes, however far a loaded machine left the decoder
  // behind: wait until the finals end with the passage's last two words
  // (no other sentence ends so). Should they be misheard, the wait ends at
  // its deadline and SIGTERM writes whatever is still pending.
  const Words reference = splitWords(said);
  const Words lastWords(reference.end() - 2, reference.end());
  std::vector<std::string> finalsSoFar;
  child->waitForStdoutLine(
      [&](const std::string& line) {
        if (!isFinalLine(line)) return false;
        finalsSoFar.push_back(lineText(line));
        const Words heard = joinWords(finalsSoFar);
        return heard.size() >= 2 && Words(heard.end() - 2, heard.end()) == lastWords;
      },
      60s);
  child->sendSignal(SIGTERM);
  EXPECT_EQ(child->wait(30s).code, 0) << describeOutput(*child);

  const std::vector<std::string> finals = finalTexts(*child);
  ASSERT_FALSE(finals.empty()) << describeOutput(*child);

  for (const auto& run : repeatedRuns(finals, reference)) {
    std::string words;
    for (const auto& word : run.words) words += " " + word;
    ADD_FAILURE() << "final " << run.finalIndex + 1 << " repeats:" << words << "\n"
                  << describeOutput(*child);
  }
  // A partial carries the run's whole transcript: each one goes on from the
  // words of the one before, never changing or dropping one it showed.
  Words shown;
  for (const auto& line : child->stdoutLines()) {
    if (!isPartialLine(line)) continue;
    const Words words = splitWords(lineText(line));
    EXPECT_TRUE(words.size() >= shown.size() &&
                std::equal(shown.begin(), shown.end(), words.begin()))
        << "partial \"" << lineText(line) << "\" takes back words of an earlier one\n"
        << describeOutput(*child);
    shown = words;
  }
  // The recognizer gets about 5% of this voice's words wrong offline; the
  // bound leaves room for a loaded machine, where the decoder may fall behind.
  const WordErrors errors = wordErrors(reference, joinWords(finals));
  EXPECT_LT(errors.rate(), 0.4) << describeOutput(*child);
  EXPECT_TRUE(onlyJsonAndDebugLines(*child)) << describeOutput(*child);
}

INSTANTIATE_TEST_SUITE_P(
    SilenceDelays, LongSpeechTest,
    ::testing::Combine(::testing::ValuesIn(kBothServerKinds),
                       ::testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"--silence-ms=300"})),
    [](const auto& param) {
      return std::string(kindName(std::get<0>(param.param))) + "_" +
             (std::get<1>(param.param).empty() ? "DefaultDelay" : "Delay300ms");
    });

}  // namespace
}  // namespace tellwyn
