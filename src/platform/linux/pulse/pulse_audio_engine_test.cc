/*
 * Runs PulseAudioEngine against real sound server daemons that PulseServer starts for each test.
 * The tests cover capture of the default source in its own format, failures to open, named and
 * default sources as the default changes, sources removed or replaced, a stopped or killed daemon,
 * and the wording used when capture ends. The tap writes into a TapLog under its mutex on the loop
 * thread, and the main thread polls it with eventually(). Several tests capture stdout and stderr
 * to check that nothing is written beyond the expected debug lines.
 */
#include "platform/linux/pulse/pulse_audio_engine.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fake/fake_main_queue.h"
#include "platform/linux/linux_speech_services.h"
#include "support/output_capture.h"
#include "support/pulse_server.h"
#include "support/scoped_environment.h"
#include "support/temp_files.h"

namespace tellwyn {
namespace {

using namespace std::chrono_literals;
using testing::PulseServer;

// Waits (generously: sanitizer builds on a busy machine) until `done` holds.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 20s) {
  // Checks done every 10 ms and returns false once the limit has passed. Callers wrap it in
  // ASSERT_TRUE, so a server that never responds shows up as a test failure, not a hang.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// What the tap saw, written on the capture thread and read by the test.
struct TapLog {
  // Guards every field below: the tap block writes them on the loop thread, and the test reads
  // them only while holding this lock.
  std::mutex mutex;
  int buffers = 0;
  // Stays set: one buffer with a frame length other than 1024, a different channel count or an
  // interleaved layout marks the whole run as wrong.
  bool wrongShape = false;
  // Holds the sampleTime the next buffer must carry. For example, after buffers at 0 and 1024 the
  // next must be at 2048, or timeGap is set.
  std::uint64_t nextSampleTime = 0;
  bool timeGap = false;
  // Channel means of the latest buffer.
  std::vector<double> means;

  TapBlock block(std::uint32_t channels) {
    // The block captures this, so the TapLog must outlive any capture that runs the block.
    return [this, channels](const PcmBuffer& buffer, AudioTime time) {
      std::lock_guard lock(mutex);
      ++buffers;
      if (buffer.frameLength() != 1024 || buffer.format().channelCount != channels ||
          buffer.format().interleaved) {
        wrongShape = true;
      }
      if (time.sampleTime != nextSampleTime) timeGap = true;
      nextSampleTime = time.sampleTime + buffer.frameLength();
      means.assign(channels, 0);
      for (std::uint32_t c = 0; c < channels; ++c) {
        for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) {
          // 16-bit samples are divided by 32768 so their means compare directly with float levels.
          // For example, a steady 0.25 comes back near 8192/32768.
          means[c] += buffer.format().commonFormat == CommonFormat::kInt16
                          ? buffer.int16ChannelData()[c][i] / 32768.0
                          : buffer.floatChannelData()[c][i];
        }
        means[c] /= buffer.frameLength();
      }
    };
  }
  int count() {
    std::lock_guard lock(mutex);
    return buffers;
  }
};

// Each test has a daemon of its own (one is killed), exported to libpulse.
class PulseAudioEngineTest : public ::testing::Test {
 protected:
  // Exports the daemon's address to libpulse, so a factory whose options name no server still
  // reaches this test's daemon.
  void SetUp() override { server_.exportToThisProcess(); }

  void useDefault(const std::string& source) {
    ASSERT_EQ(server_.pactl({"set-default-source", source}).status.code, 0);
  }

  // Uses EXPECT, not ASSERT, so the helper can return nullptr on failure; callers check the result
  // themselves.
  std::unique_ptr<AudioEngine> make(const std::optional<std::string>& deviceUID) {
    auto made = factory_->makeEngine(deviceUID);
    EXPECT_TRUE(made.ok()) << made.error().description;
    return made.ok() ? std::move(made).value() : nullptr;
  }

  // A module-null-sink whose monitor is a source to record from and unload.
  std::string loadNullSink(const std::string& name) {
    // pactl prints the new module's index on its first line. That index is what unload-module
    // takes later, and an empty string means loading failed.
    const auto lines = server_.pactlLines({"load-module", "module-null-sink", "sink_name=" + name});
    return lines.empty() ? std::string() : lines.front();
  }

  PulseServer server_;
  std::unique_ptr<AudioEngineFactory> factory_ = makePulseAudioEngineFactory();
};

// Two sources with different formats: a 16-bit mono source at 16 kHz must come back as int16, and
// a 48 kHz stereo source as float.
TEST_F(PulseAudioEngineTest, CapturesTheDefaultSourceInItsOwnFormat) {
  struct Case {
    const char* source;
    CommonFormat type;
    double rate;
    std::uint32_t channels;
    std::vector<float> frame;  // fed over and over
  };
  const Case cases[] = {
      {testing::kMono16Source, CommonFormat::kInt16, 16000, 1, {0.25f}},
      {testing::kStereo48Source, CommonFormat::kFloat32, 48000, 2, {0.25f, -0.5f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    useDefault(c.source);
    auto engine = make(std::nullopt);
    const AudioFormat format = engine->inputFormat();
    EXPECT_EQ(format.commonFormat, c.type);
    EXPECT_EQ(format.sampleRate, c.rate);
    EXPECT_EQ(format.channelCount, c.channels);
    EXPECT_FALSE(format.interleaved);

    // A steady level per channel shows each channel lands in its own array.
    std::vector<float> feed;
    // Feeds four seconds of frames at the source's rate, e.g. 64000 mono values or 192000 stereo
    // frames.
    for (int i = 0; i < static_cast<int>(c.rate) * 4; ++i) {
      feed.insert(feed.end(), c.frame.begin(), c.frame.end());
    }
    server_.feedSamples(c.source, feed);

    TapLog log;
    engine->installTap(1024, format, log.block(c.channels));
    engine->prepare();
    ASSERT_TRUE(engine->start().ok());
    // Waits until the first channel's mean is within 0.01 of the level fed in, which shows that
    // real audio, not silence, has reached the tap.
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(log.mutex);
      return log.means.size() == c.channels && std::abs(log.means[0] - c.frame[0]) < 0.01;
    }));
    {
      std::lock_guard lock(log.mutex);
      for (std::uint32_t ch = 0; ch < c.channels; ++ch)
        EXPECT_NEAR(log.means[ch], c.frame[ch], 0.01);
      EXPECT_FALSE(log.wrongShape);
      EXPECT_FALSE(log.timeGap);
    }

    // Once stop() returns the tap runs no more; a second start captures again.
    engine->stop();
    // Takes the count right after stop() and expects it unchanged 300 ms later, because no tap
    // call may run once stop() has returned.
    const int stopped = log.count();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(log.count(), stopped);
    {
      std::lock_guard lock(log.mutex);
      // start() sets the capture's sample time back to zero, so the expected next time must go
      // back to zero as well.
      log.nextSampleTime = 0;  // capture time starts over
    }
    ASSERT_TRUE(engine->start().ok());
    ASSERT_TRUE(eventually([&] { return log.count() > stopped + 3; }));
    engine->stop();
    engine->removeTap();
    server_.clearFeed(c.source);
  }
}

TEST_F(PulseAudioEngineTest, WithoutServerOrSourceNoEngineIsMade) {
  struct Case {
    const char* name;
    std::optional<std::string> server;
    std::optional<std::string> deviceUID;
    std::string description;
  };
  // A dead server gives the library's own text for the failure. An unknown device name gives the
  // engine's plainer wording instead.
  const Case cases[] = {
      {"no server", testing::kDeadPulseServer, std::nullopt,
       "Audio capture could not start: Connection refused"},
      {"unknown device", std::nullopt, "tellwyn_nowhere",
       "Audio capture could not start: Input device not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::OutputCapture output;
    PulseAudioEngine::Options options;
    // The dead server's address, or this test's daemon when a case names none.
    options.server = c.server.value_or(server_.serverAddress());
    auto factory = makePulseAudioEngineFactory(options);
    const auto made = factory->makeEngine(c.deviceUID);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().description, c.description);
    // libpulse wrote nothing of its own.
    EXPECT_EQ(output.stdoutText(), "");
    EXPECT_EQ(output.stderrText(), "");
  }
}

// Uses its own daemon with no configured sources. Every null-sink module is then unloaded, because
// each one brings a monitor source and the default must be left with nothing to point at.
TEST(PulseAudioEngineNoSourceTest, WithoutAnyDefaultSourceTheReasonSaysSoPlainly) {
  // A server with no capture source at all, so no default one either.
  testing::PulseServerOptions options;
  options.sources = {};
  PulseServer server(options);
  for (const auto& line : server.pactlLines({"list", "short", "modules"})) {
    if (line.find("module-null-sink") != std::string::npos) {
      // In the short module listing, the text before the first tab is the module index.
      ASSERT_EQ(server.pactl({"unload-module", line.substr(0, line.find('\t'))}).status.code, 0);
    }
  }
  ASSERT_TRUE(server.pactlLines({"list", "short", "sources"}).empty());
  PulseAudioEngine::Options engines;
  engines.server = server.serverAddress();
  const auto made = makePulseAudioEngineFactory(engines)->makeEngine(std::nullopt);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().description,
            "Audio capture could not start: The sound server has no default input");
}

// Both cases start on the mono default; only how the engine was opened differs.
TEST_F(PulseAudioEngineTest, ANamedSourceIsKeptWhateverTheDefaultDoes) {
  // Each source carries its own steady level; the tap's mean tells which one
  // is being recorded. A named source stays; without a name the stream is
  // the server's to move, and it follows the new default. The recognizer is
  // told which source is recorded, and that it is no longer known after a
  // move (what it learned of one source must not be kept for another).
  struct Case {
    const char* name;
    std::optional<std::string> deviceUID;
    float levelAfterSwitch;
    std::optional<std::string> sourceAfterSwitch;
  };
  const Case cases[] = {
      {"named", testing::kMono16Source, 0.25f, testing::kMono16Source},
      {"default", std::nullopt, -0.5f, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useDefault(testing::kMono16Source);
    // Thirty seconds for each source: 16000 mono values, and 48000 stereo frames of two values
    // each.
    server_.feedSamples(testing::kMono16Source, std::vector<float>(16000 * 30, 0.25f));
    server_.feedSamples(testing::kStereo48Source, std::vector<float>(48000 * 2 * 30, -0.5f));
    auto captured = std::make_shared<CapturedSource>();
    PulseAudioEngine::Options options;
    options.capturedSource = captured;
    auto made = makePulseAudioEngineFactory(options)->makeEngine(c.deviceUID);
    ASSERT_TRUE(made.ok()) << made.error().description;
    auto engine = std::move(made).value();
    const AudioFormat format = engine->inputFormat();
    // The stream keeps this one-channel format even if the server later moves it to the stereo
    // source.
    ASSERT_EQ(format.channelCount, 1u);
    TapLog log;
    engine->installTap(1024, format, log.block(1));
    ASSERT_TRUE(engine->start().ok());
    const auto level = [&] {
      std::lock_guard lock(log.mutex);
      return log.means.empty() ? 0.0 : log.means[0];
    };
    // First confirms that the mono source's 0.25 is what is being recorded.
    ASSERT_TRUE(eventually([&] { return std::abs(level() - 0.25) < 0.01; }));
    EXPECT_EQ(captured->current(), testing::kMono16Source);

    useDefault(testing::kStereo48Source);
    // Long enough for the server to move a stream that may be moved.
    std::this_thread::sleep_for(1s);
    const int seen = log.count();
    ASSERT_TRUE(eventually([&] { return log.count() > seen + 5; }));
    // A named source still gives 0.25. A default-following stream now gives -0.5, the stereo level
    // remapped to the stream's single channel.
    EXPECT_NEAR(level(), c.levelAfterSwitch, 0.01);
    // After a move, the recognizer must be told that the source is unknown (nullopt), so nothing
    // it learned of one source is applied to another.
    EXPECT_EQ(captured->current(), c.sourceAfterSwitch);
    engine->stop();
    engine->removeTap();
    server_.clearFeed(testing::kMono16Source);
    server_.clearFeed(testing::kStereo48Source);
  }
}

TEST_F(PulseAudioEngineTest, ANamedSourceThatGoesAwayEndsCaptureOnce) {
  // The null sink's monitor is the named source; unloading the module removes that source while it
  // is being recorded.
  const std::string module = loadNullSink("tellwyn_gone");
  ASSERT_FALSE(module.empty());
  auto notice = std::make_shared<CaptureFailureNotice>();
  struct Listener : CaptureFailureNotice::Listener {
    std::mutex mutex;
    std::vector<std::string> ended;
    void captureEnded(const std::string& description) override {
      std::lock_guard lock(mutex);
      ended.push_back(description);
    }
    std::size_t count() {
      std::lock_guard lock(mutex);
      return ended.size();
    }
  };
  auto listener = std::make_shared<Listener>();
  notice->subscribe(listener);
  PulseAudioEngine::Options options;
  options.captureFailures = notice;
  factory_ = makePulseAudioEngineFactory(options);
  auto engine = make("tellwyn_gone.monitor");
  ASSERT_NE(engine, nullptr);
  // Output is captured only from here, so the one debug line expected later is the only stderr
  // text.
  testing::OutputCapture output;
  TapLog log;
  // The monitor source is expected to have two channels.
  engine->installTap(1024, engine->inputFormat(), log.block(2));
  ASSERT_TRUE(engine->start().ok());
  ASSERT_TRUE(eventually([&] { return log.count() > 3; }));

  // Unloading the module must end capture: one notice arrives, no buffer follows for 500 ms, and
  // no second notice is sent.
  ASSERT_EQ(server_.pactl({"unload-module", module}).status.code, 0);
  ASSERT_TRUE(eventually([&] { return listener->count() > 0; }));
  // No other source takes its place.
  const int buffers = log.count();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(log.count(), buffers);
  EXPECT_EQ(listener->count(), 1u);
  // The message says what happened in words of its own; the name is for the
  // debug line.
  EXPECT_EQ(listener->ended.front(), "Audio capture ended: The input is gone");
  // The debug line, not the notice, carries the quoted source name, the error number and the
  // library's text for it.
  EXPECT_EQ(output.stderrLines(),
            std::vector<std::string>{R"(debug: capture ended source="tellwyn_gone.monitor" )"
                                     R"(error=12 "Entity killed")"});
  engine->stop();
  engine->removeTap();
}

TEST(CaptureEndedDescriptionTest, NamesTheCauseInOwnWordsOnly) {
  EXPECT_EQ(captureEndedDescription(PA_ERR_KILLED), "Audio capture ended: The input is gone");
  EXPECT_EQ(captureEndedDescription(PA_ERR_CONNECTIONTERMINATED),
            "Audio capture ended: The connection to the sound server was lost");
  // Every other cause, the library's text for it never in the message.
  for (PulseError error = kPulseTerminated; error < PA_ERR_MAX; ++error) {
    if (error == PA_ERR_KILLED || error == PA_ERR_CONNECTIONTERMINATED) continue;
    EXPECT_EQ(captureEndedDescription(error),
              "Audio capture ended: The sound server ended the capture")
        << error;
  }
}

// Repeats the same tests on each kind of server in kBothServerKinds; the daemon is made with the
// mono pipe source and a source named kGone.
class PulseAudioEngineOnBothServersTest
    : public ::testing::TestWithParam<testing::PulseServerKind> {
 protected:
  PulseAudioEngineOnBothServersTest() {
    options_.server = server_.serverAddress();
    // Remembers how many recording streams the server had before the test, so expectStartFails can
    // check that a failed start leaves none behind.
    fixtureRecorders_ = recorders().size();
  }

  std::unique_ptr<AudioEngine> make(const std::string& deviceUID) {
    auto made = makePulseAudioEngineFactory(options_)->makeEngine(deviceUID);
    EXPECT_TRUE(made.ok()) << made.error().description;
    return made.ok() ? std::move(made).value() : nullptr;
  }

  bool listed(const std::string& source) {
    for (const auto& line : server_.pactlLines({"list", "short", "sources"})) {
      // Matches the name between tabs, so "x" does not match "x.monitor" in the short listing.
      if (line.find("\t" + source + "\t") != std::string::npos) return true;
    }
    return false;
  }

  std::vector<std::string> recorders() {
    return server_.pactlLines({"list", "short", "source-outputs"});
  }

  // Starts `engine`, which must fail with `reason`, write `debug` (and
  // nothing on stdout), and leave nothing recording.
  void expectStartFails(AudioEngine& engine, const std::string& reason, const std::string& debug) {
    // A failed start must send no buffer to the tap, must leave the source-output count as it was,
    // and must write only the given debug text.
    TapLog log;
    engine.installTap(1024, engine.inputFormat(), log.block(engine.inputFormat().channelCount));
    Status started;
    std::string written;
    {
      testing::OutputCapture output;
      started = engine.start();
      EXPECT_EQ(output.stdoutText(), "");
      written = output.stderrText();
    }
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().description, "Audio capture could not start: " + reason);
    EXPECT_EQ(written, debug);
    EXPECT_EQ(log.count(), 0);
    EXPECT_TRUE(eventually([&] { return recorders().size() == fixtureRecorders_; }));
  }

  static constexpr char kGone[] = "tellwyn_gone";
  static constexpr char kMismatch[] =
      "The sound server did not connect the capture to the input asked for";
  PulseServer server_{
      {.sources = {testing::defaultPipeSource(testing::kMono16Source), {kGone, "Tellwyn Gone Mic"}},
       .kind = GetParam()}};
  PulseAudioEngine::Options options_;
  std::size_t fixtureRecorders_ = 0;
};

// The engine found the old source's index. A new source created under the same name has a
// different index, so start() reports a mismatch even though the debug line shows the same name as
// both wanted and recorded.
TEST_P(PulseAudioEngineOnBothServersTest, ASourceReplacedBeforeStartIsNotRecorded) {
  // Another source takes the name of the one the engine found: it is not
  // that source, nor of the format the engine told.
  const std::vector<std::string> load = {"load-module", "module-null-sink",
                                         "sink_name=tellwyn_swapped"};
  const std::string monitor = "tellwyn_swapped.monitor";
  const auto modules = server_.pactlLines(load);
  ASSERT_EQ(modules.size(), 1u);
  ASSERT_TRUE(eventually([&] { return listed(monitor); }));
  auto engine = make(monitor);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(server_.pactl({"unload-module", modules.front()}).status.code, 0);
  ASSERT_TRUE(eventually([&] { return !listed(monitor); }));
  ASSERT_EQ(server_.pactlLines(load).size(), 1u);
  ASSERT_TRUE(eventually([&] { return listed(monitor); }));

  expectStartFails(
      *engine, kMismatch,
      "debug: capture source mismatch wanted=" + monitor + " recorded=" + monitor + "\n");
}

TEST_P(PulseAudioEngineOnBothServersTest, ASourceGoneBeforeStartIsNotMadeUpFor) {
  // No other source stands in for it, not even the default one.
  ASSERT_TRUE(eventually([&] { return listed(kGone); }));
  auto engine = make(kGone);
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(server_.unloadSource(kGone));
  ASSERT_TRUE(eventually([&] { return !listed(kGone); }));
  // Counted again after the source is gone, so the check compares against what was recording just
  // before start().
  fixtureRecorders_ = recorders().size();
  // With the source gone, the failure is the library's own text, and no mismatch debug line is
  // written.
  expectStartFails(*engine, "No such entity", "");
}

INSTANTIATE_TEST_SUITE_P(BothServers, PulseAudioEngineOnBothServersTest,
                         ::testing::ValuesIn(testing::kBothServerKinds),
                         testing::serverKindTestName);

// SIGSTOP leaves the socket accepting connections but unanswered. The Resume destructor sends
// SIGCONT even when an ASSERT returns early, so the daemon is never left stopped.
TEST_F(PulseAudioEngineTest, AStuckServerCostsOneStepDeadlineOrATerminationRequest) {
  useDefault(testing::kMono16Source);
  // The daemon stops answering; the kernel still accepts connections.
  ASSERT_EQ(::kill(server_.pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{server_.pid()};

  {
    SCOPED_TRACE("deadline");
    PulseAudioEngine::Options options;
    options.stepTimeout = 500ms;
    auto factory = makePulseAudioEngineFactory(options);
    const auto began = std::chrono::steady_clock::now();
    const auto made = factory->makeEngine(std::nullopt);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(made.ok());
    // One 500 ms step deadline ends the attempt: at least 500 ms pass, but far less than several
    // stacked waits would take.
    EXPECT_EQ(made.error().description, "Audio capture could not start: Timeout");
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 5s);
  }
  {
    SCOPED_TRACE("termination");
    // With a 60 s step deadline, only the request made after 300 ms can end the wait early. The
    // handler must run exactly once, from open()'s hand-over.
    TerminationWatch termination;
    int handedOver = 0;
    termination.setHandler([&] { ++handedOver; });
    PulseAudioEngine::Options options;
    options.stepTimeout = 60s;
    options.termination = &termination;
    auto factory = makePulseAudioEngineFactory(options);
    std::thread requester([&] {
      std::this_thread::sleep_for(300ms);
      termination.request();
    });
    const auto began = std::chrono::steady_clock::now();
    const auto made = factory->makeEngine(std::nullopt);
    const auto took = std::chrono::steady_clock::now() - began;
    requester.join();
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(handedOver, 1);
    EXPECT_LT(took, 10s);
  }
}

TEST_F(PulseAudioEngineTest, KilledServerBecomesTheRecognitionTasksError) {
  useDefault(testing::kMono16Source);
  testing::TempDir state;  // the recognizer keeps what it learns of the source here
  // Points the state directory to an empty temp dir, so the recognizer finds no saved state for
  // the source and logs exactly that.
  testing::ScopedEnvironmentVariable stateHome("XDG_STATE_HOME", state.path().string());
  testing::OutputCapture output;
  FakeMainQueue queue;
  auto services = makeLinuxSpeechServices(queue);
  auto recognizer = services.speech->makeRecognizer("en-US");
  ASSERT_NE(recognizer, nullptr);
  auto request = recognizer->makeRequest();
  auto made = services.audio->makeEngine(std::nullopt);
  ASSERT_TRUE(made.ok()) << made.error().description;
  auto engine = std::move(made).value();
  const AudioFormat format = engine->inputFormat();
  std::atomic<int> buffers{0};
  engine->installTap(1024, format, [&](const PcmBuffer& buffer, AudioTime) {
    ++buffers;
    request->append(buffer);
  });
  ASSERT_TRUE(engine->start().ok());
  std::vector<Error> errors;
  auto task = recognizer->startTask(
      request, [&](std::optional<RecognitionResult>, std::optional<Error> error) {
        if (error) errors.push_back(*error);
      });
  ASSERT_TRUE(eventually([&] { return buffers.load() > 3; }));

  // Killing the daemon must travel the whole path: lost connection, captureEnded, and then the
  // recognition task's error, delivered through the fake main queue.
  ASSERT_EQ(::kill(server_.pid(), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] {
    // The error reaches the task's handler only when the queued main-thread work is run.
    queue.runPending();
    return !errors.empty();
  }));
  EXPECT_EQ(errors[0].description,
            "Audio capture ended: The connection to the sound server was lost");

  // The session's stop sequence afterwards: nothing more arrives.
  engine->stop();
  engine->removeTap();
  request->endAudio();
  task->cancel();
  // After the stop sequence, the queue runs once more; the error count must stay at one.
  std::this_thread::sleep_for(100ms);
  queue.runPending();
  EXPECT_EQ(errors.size(), 1u);
  // Neither libpulse nor pocketsphinx wrote anything of their own.
  EXPECT_EQ(output.stdoutText(), "");
  // The recognizer heard the capture's source from the engine, and found
  // nothing kept for it (its decoder may ask before or after the kill).
  std::vector<std::string> lines = output.stderrLines();
  ASSERT_EQ(lines.size(), 2u) << output.stderrText();
  // Sorted because the decoder may ask for its saved state either before or after the kill, so the
  // two lines can arrive in either order.
  std::sort(lines.begin(), lines.end());
  EXPECT_TRUE(lines[0].starts_with("debug: capture ended source=")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with(std::string("debug: no saved cepstral mean: no file source=\"") +
                                   testing::kMono16Source + "\""))
      << lines[1];
}

}  // namespace
}  // namespace tellwyn
