/*
 * Drives PocketsphinxRecognition end to end against the installed library and English model, on a
 * fake main queue that only the test thread pumps. Each test builds a service through the fixture
 * from an environment table, makes a recognizer and feeds recorded speech into a request. Every
 * handler call is collected as a Report, until a final result arrives. The tests cover input
 * formats, partial versus final reporting, cancellation, capture failures, and which locales get a
 * recognizer. They also cover the debug line that explains a refusal, a library that will not
 * open, and authorization answered on another thread.
 */
#include "platform/linux/pocketsphinx/pocketsphinx_recognition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fake/fake_main_queue.h"
#include "platform/linux/common/capture_failure_notice.h"
#include "platform/linux/pocketsphinx/pocketsphinx_library.h"
#include "support/output_capture.h"
#include "support/recordings.h"
#include "support/resample.h"
#include "support/temp_files.h"

namespace tellwyn {
namespace {

using namespace std::chrono_literals;

// Appends `samples` to the request in 1024-frame buffers of `channels`
// channels; channel 0 carries the audio, the others a loud square wave.
template <typename Sample>
void appendAll(RecognitionRequest& request, const std::vector<Sample>& samples, double rate,
               std::uint32_t channels) {
  // The buffer format is chosen at compile time from Sample, so the copy into channel 0 needs no
  // conversion.
  constexpr CommonFormat kType =
      std::is_same_v<Sample, float> ? CommonFormat::kFloat32 : CommonFormat::kInt16;
  const auto format = *AudioFormat::make(kType, rate, channels, false);
  // This is about half of full scale for either type (0.5 of 1.0, 16000 of 32767), so the extra
  // channels are far from silent.
  const Sample loud = std::is_same_v<Sample, float> ? Sample(0.5) : Sample(16000);
  for (std::size_t at = 0; at < samples.size(); at += 1024) {
    auto buffer = *PcmBuffer::make(format, 1024);
    // The last buffer may be short: 2500 samples go out as 1024, 1024 and 452 frames.
    const auto frames =
        static_cast<std::uint32_t>(std::min<std::size_t>(1024, samples.size() - at));
    buffer.setFrameLength(frames);
    Sample* const* data = nullptr;
    if constexpr (std::is_same_v<Sample, float>) {
      data = buffer.floatChannelData().data();
    } else {
      data = buffer.int16ChannelData().data();
    }
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), frames, data[0]);
    for (std::uint32_t c = 1; c < channels; ++c) {
      // The wave flips every 8 frames (frames 0 to 7 get -loud, 8 to 15 get +loud). The stereo
      // case gives the right transcript only if this wave is kept out of what is decoded.
      for (std::uint32_t i = 0; i < frames; ++i) data[c][i] = (i / 8) % 2 ? loud : Sample(-loud);
    }
    request.append(buffer);
  }
}

// One handler call. Either field may be empty; a capture failure arrives with an error and no
// result.
struct Report {
  std::optional<RecognitionResult> result;
  std::optional<Error> error;
};

// A recognition service on a fake main queue that the test thread drives,
// with the environment given as a table.
class RecognitionFixture : public ::testing::Test {
 protected:
  // Passes nullptr for the captured source, so no cepstral means are kept between runs. The lookup
  // reads env_ through `this` when it is called, so every service sees the table stored by the
  // latest makeService. Its returned pointers point into env_ strings and last only until env_ is
  // replaced.
  std::unique_ptr<SpeechRecognition> makeService(
      std::map<std::string, std::string> env,
      const std::string& library = PocketsphinxLibrary::kDefaultName) {
    env_ = std::move(env);
    return std::make_unique<PocketsphinxRecognition>(
        queue_, notice_, nullptr,
        [this](const char* name) -> const char* {
          const auto found = env_.find(name);
          return found == env_.end() ? nullptr : found->second.c_str();
        },
        std::make_shared<PocketsphinxLibrary>(library));
  }

  // Reports are appended in the order the fake queue delivers them, which is the order the tests
  // index them in.
  RecognitionHandler collect() {
    return [this](std::optional<RecognitionResult> result, std::optional<Error> error) {
      reports_.push_back({std::move(result), std::move(error)});
    };
  }

  // Runs the queue until a final result arrives (generous for sanitizer builds).
  bool runUntilFinal(std::chrono::seconds limit = 120s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      // Posted reports are delivered only here, on the test thread. The loop polls every 5 ms and
      // stops at the first report that carries a final result.
      queue_.runPending();
      for (const auto& report : reports_) {
        if (report.result && report.result->isFinal) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  int count(bool final) const {
    int n = 0;
    // The bool adds as 0 or 1. Error-only reports have no result, so they count as neither final
    // nor partial.
    for (const auto& report : reports_) n += report.result && report.result->isFinal == final;
    return n;
  }

  FakeMainQueue queue_;
  // Shared with every request the recognizers make, so a test can end capture by calling
  // captureEnded on it.
  std::shared_ptr<CaptureFailureNotice> notice_ = std::make_shared<CaptureFailureNotice>();
  std::map<std::string, std::string> env_;
  std::vector<Report> reports_;
};

TEST_F(RecognitionFixture, RecognizesSpeechInEveryInputShape) {
  const auto speech = testing::readS16Samples(testing::kGoForward);
  ASSERT_FALSE(speech.empty());
  // The same speech at 48 kHz float, so the second case exercises rate and sample-type conversion
  // as well as channel selection.
  const auto at48k = testing::resampledFloat(speech, 48000);
  struct Case {
    const char* name;
    std::function<void(RecognitionRequest&)> feed;
  };
  const Case cases[] = {
      {"16 kHz int16 mono", [&](RecognitionRequest& r) { appendAll(r, speech, 16000, 1); }},
      {"48 kHz float stereo", [&](RecognitionRequest& r) { appendAll(r, at48k, 48000, 2); }},
  };
  // No locale is given to makeRecognizer, so English comes from LANG in the environment table.
  auto service = makeService({{"LANG", "en_US.UTF-8"}});
  auto recognizer = service->makeRecognizer(std::nullopt);
  ASSERT_NE(recognizer, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reports_.clear();
    // The capture covers one whole recognition, and the checks at the end require that nothing was
    // written to stdout or stderr.
    testing::OutputCapture output;
    auto request = recognizer->makeRequest();
    request->setShouldReportPartialResults(true);
    // Audio that arrives before the task starts (and before the model has
    // loaded) waits for it.
    c.feed(*request);
    auto task = recognizer->startTask(request, collect());
    // endAudio comes after startTask, so the decoder sees the end only after the buffered audio.
    request->endAudio();
    ASSERT_TRUE(runUntilFinal());
    EXPECT_EQ(reports_.back().result->bestTranscription, "go forward ten meters");
    EXPECT_EQ(count(true), 1);
    // Partials were asked for at the top of the loop, so at least one non-final report must come
    // before the single final.
    EXPECT_GT(count(false), 0);
    for (const auto& report : reports_) EXPECT_FALSE(report.error) << report.error->description;
    task->cancel();
    EXPECT_EQ(output.stdoutText(), "");
    EXPECT_EQ(output.stderrText(), "");
  }
}

TEST_F(RecognitionFixture, JoinsUtterancesAndReportsOnlyFinalsWhenAskedTo) {
  auto service = makeService({});
  // The locale is given explicitly, so the empty environment does not matter.
  auto recognizer = service->makeRecognizer("en-US");
  ASSERT_NE(recognizer, nullptr);
  auto request = recognizer->makeRequest();
  // With partials off, the single report checked below is the final.
  request->setShouldReportPartialResults(false);
  auto task = recognizer->startTask(request, collect());
  // Two recordings back to back, fed from a capture thread: two utterances
  // in one cumulative transcript.
  std::thread capture([&] {
    appendAll(*request, testing::readS16Samples(testing::kGoForward), 16000, 1);
    appendAll(*request, testing::readS16Samples(testing::kSomething), 16000, 1);
  });
  // The join makes all audio precede endAudio, so both recordings land in the one transcript.
  capture.join();
  request->endAudio();
  ASSERT_TRUE(runUntilFinal());
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].result->bestTranscription,
            "go forward ten meters go somewhere and do something");
}

TEST_F(RecognitionFixture, NothingIsReportedAfterCancel) {
  auto service = makeService({});
  auto recognizer = service->makeRecognizer("en");
  ASSERT_NE(recognizer, nullptr);
  const auto speech = testing::readS16Samples(testing::kGoForward);
  // Cancelled while the model loads, and right after endAudio as the
  // session's stop does.
  for (const bool waitForLoad : {false, true}) {
    reports_.clear();
    auto request = recognizer->makeRequest();
    auto task = recognizer->startTask(request, collect());
    // The sleep gives the model time to load, so this pass cancels with the decoder running rather
    // than loading.
    if (waitForLoad) std::this_thread::sleep_for(1500ms);
    appendAll(*request, speech, 16000, 1);
    request->endAudio();
    task->cancel();
    // The pause leaves time for a thread still running to post something; runPending would then
    // deliver it, so an empty reports_ shows nothing was posted.
    std::this_thread::sleep_for(200ms);
    queue_.runPending();
    EXPECT_TRUE(reports_.empty()) << "waitForLoad=" << waitForLoad;
  }
}

TEST_F(RecognitionFixture, CaptureFailureIsReportedOnceWhileAudioFlows) {
  auto service = makeService({});
  auto recognizer = service->makeRecognizer(std::nullopt);
  ASSERT_NE(recognizer, nullptr);
  auto request = recognizer->makeRequest();
  auto task = recognizer->startTask(request, collect());
  // Two failures arrive while the request is still subscribed; only the first may become a report.
  notice_->captureEnded("Audio capture ended: Connection terminated");
  notice_->captureEnded("Audio capture ended: again");
  request->endAudio();
  // This comes after endAudio has unsubscribed the request, so it must not be reported.
  notice_->captureEnded("Audio capture ended: after the end");
  ASSERT_TRUE(runUntilFinal());
  // The two reports are the first failure's error, then an empty final, because no audio was ever
  // appended.
  ASSERT_EQ(reports_.size(), 2u);
  ASSERT_TRUE(reports_[0].error);
  EXPECT_EQ(reports_[0].error->description, "Audio capture ended: Connection terminated");
  EXPECT_FALSE(reports_[0].result);
  EXPECT_EQ(reports_[1].result->bestTranscription, "");
}

TEST_F(RecognitionFixture, RecognizerExistsOnlyForInstalledModels) {
  // A model directory with nothing in it, for the case that points TELLWYN_MODEL_DIR there and so
  // must find no model.
  const auto empty = std::filesystem::temp_directory_path() / "tellwyn-no-models";
  std::filesystem::create_directories(empty);
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> locale;
    bool expected;
  };
  // C and POSIX, set or left unset, count as English. LC_ALL wins over LANG, and an empty LC_ALL
  // is passed over in favour of LC_MESSAGES. German is expected to have no model where the test
  // runs.
  const Case cases[] = {
      {{}, std::nullopt, true},
      {{{"LANG", "C"}}, std::nullopt, true},
      {{{"LC_ALL", "POSIX"}, {"LANG", "de_DE.UTF-8"}}, std::nullopt, true},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "en_US"}}, std::nullopt, false},
      {{}, "de_DE", false},
      {{}, "en_US.UTF-8", true},
      {{{"TELLWYN_MODEL_DIR", empty.string()}}, "en-US", false},
      // What is not a locale identifier is no locale, English or other.
      {{}, "", false},
      {{}, "e", false},
      {{{"LC_ALL", "de_DE.UTF-8"}}, "aaaa", false},
      {{}, "../../../../tmp/x", false},
      {{}, std::string(102400, 'a'), false},
      {{}, "\xEF\xBC\xA5\xEF\xBC\xAE", false},  // fullwidth "ＥＮ"
      {{{"LC_ALL", "de_DE.UTF-8"}}, "EN_us", true},
      {{}, "en-US@euro", true},
      {{}, "C", true},
      {{}, "POSIX", true},
      // The same rule for the environment's locale.
      {{{"LANG", "C.UTF-8"}}, std::nullopt, true},
      {{{"LANG", "en_US.UTF-8@euro"}}, std::nullopt, true},
      {{{"LANG", "../../tmp/x"}}, std::nullopt, false},
      {{{"LC_MESSAGES", "e"}, {"LANG", "en_US.UTF-8"}}, std::nullopt, false},
      {{{"LC_ALL", "aaaa"}}, "en", true},  // a language given wins
  };
  for (const auto& c : cases) {
    auto service = makeService(c.env);
    // The message cuts the locale to 40 bytes, because one case is 102400 bytes long.
    EXPECT_EQ(service->makeRecognizer(c.locale) != nullptr, c.expected)
        << c.locale.value_or("(user locale)").substr(0, 40);
  }
}

TEST_F(RecognitionFixture, NoRecognizerSaysWhyOnADebugLine) {
  const std::map<std::string, std::string> german = {{"LANG", "de_DE.UTF-8"}};
  // The newline in this identifier is shown escaped as \n inside the quotes of the debug line.
  const std::map<std::string, std::string> path = {{"LANG", "../x\ny"}};
  const struct {
    const std::map<std::string, std::string>& env;
    std::optional<std::string> locale;
    std::string debugLine;
  } cases[] = {
      {german, "e", R"(debug: no recognizer: not a locale identifier locale="e")"},
      {german, std::string(100, 'a'),
       R"(debug: no recognizer: not a locale identifier locale=")" + std::string(64, 'a') +
           R"("... (100 bytes))"},
      {path, std::nullopt,
       R"(debug: no recognizer: not a locale identifier locale="../x\ny" (from the environment))"},
      {german, "xx-XX", "debug: no recognizer: no model for language=xx region=XX"},
      {german, std::nullopt, "debug: no recognizer: no model for language=de region=DE"},
  };
  for (const auto& c : cases) {
    auto service = makeService(c.env);
    bool made = false;
    std::vector<std::string> stderrLines;
    std::string stdoutText;
    {
      testing::OutputCapture output;
      made = service->makeRecognizer(c.locale) != nullptr;
      stderrLines = output.stderrLines();
      stdoutText = output.stdoutText();
    }
    EXPECT_FALSE(made);
    // Exactly one stderr line is allowed: the debug line, with nothing else written.
    EXPECT_EQ(stderrLines, std::vector<std::string>{c.debugLine});
    EXPECT_EQ(stdoutText, "");
  }
}

TEST_F(RecognitionFixture, RecognizerIsUnavailableWhenTheLibraryDoesNotOpen) {
  const std::pair<std::string, std::string> cases[] = {
      {"libtellwyn-no-such-recognizer.so.0",
       "debug: Speech recognizer library could not be loaded: libtellwyn-no-such-recognizer.so.0"},
      {"libm.so.6", "debug: Speech recognizer library libm.so.6 has no err_set_logfp"},
  };
  for (const auto& [library, debugLine] : cases) {
    auto service = makeService({}, library);
    testing::OutputCapture output;
    EXPECT_EQ(service->makeRecognizer("en-US"), nullptr) << library;
    // Asked again, the answer stands.
    EXPECT_EQ(service->makeRecognizer("en-US"), nullptr) << library;
    const auto lines = output.stderrLines();
    ASSERT_EQ(lines.size(), 2u) << output.stderrText();
    // rfind with position 0 is a prefix test, so the description may carry more text after the
    // expected start.
    for (const auto& line : lines) EXPECT_EQ(line.rfind(debugLine, 0), 0u) << line;
    EXPECT_TRUE(output.stdoutText().empty());
  }
}

TEST_F(RecognitionFixture, AuthorizationIsGrantedOnAnotherThread) {
  auto service = makeService({});
  EXPECT_EQ(service->authorizationStatus(), SpeechAuthorizationStatus::kAuthorized);
  // The promise carries both the status and the completion's thread id back to the test thread.
  std::promise<std::pair<SpeechAuthorizationStatus, std::thread::id>> answer;
  service->requestAuthorization([&](SpeechAuthorizationStatus status) {
    answer.set_value({status, std::this_thread::get_id()});
  });
  // get blocks until the completion has run.
  const auto [status, thread] = answer.get_future().get();
  EXPECT_EQ(status, SpeechAuthorizationStatus::kAuthorized);
  EXPECT_NE(thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace tellwyn
