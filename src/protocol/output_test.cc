/*
 * Checks the output functions from outside. Records and debug lines come out as whole lines, input
 * that does not encode writes nothing, and lines from many threads never mix. The death tests run
 * a child that writes to /dev/full or to a file at its size limit, and expect status 1 with
 * exactly one debug line. They also check that endForClosedStdout kills by SIGPIPE whether the
 * parent left that signal default, ignored or blocked.
 */
#include "protocol/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "protocol/bridge_message.h"
#include "support/output_capture.h"

namespace tellwyn {
namespace {

using ::tellwyn::testing::OutputCapture;

TEST(OutputTest, EachRecordIsOneLine) {
  OutputCapture capture;
  emitBridgeJson(BridgeMessage::partial("one\ntwo"));
  emitBridgeJson(BridgeMessage::final("bad \xff"));  // not valid UTF-8: nothing
  emitBridgeJson(std::vector<DeviceInfo>{});
  // The partial's line feed is escaped inside the JSON string, so the record stays one line; an
  // empty device list encodes as "[]".
  EXPECT_EQ(capture.stdoutLines(),
            (std::vector<std::string>{R"({"type":"partial","text":"one\ntwo"})", "[]"}));
  EXPECT_EQ(capture.stderrText(), "");
}

TEST(OutputTest, DebugLines) {
  OutputCapture capture;
  // An empty message still writes "debug: " and a line feed, while the raw line feed in the next
  // message passes through unescaped.
  emitDebug("");
  emitDebug("two\nlines");
  // "\xc3" opens a two-byte UTF-8 sequence that never ends, so nothing is written.
  emitDebug("bad \xc3");
  emitDebug("input format sampleRate=48000.0 channels=2");
  EXPECT_EQ(capture.stderrText(),
            "debug: \ndebug: two\nlines\ndebug: input format sampleRate=48000.0 channels=2\n");
  EXPECT_EQ(capture.stdoutText(), "");
}

TEST(OutputTest, LinesFromManyThreadsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 300;
  OutputCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Long enough that a torn write would show.
      const std::string text(2000, static_cast<char>('a' + t));
      for (int i = 0; i < kLinesPerThread; ++i) {
        emitBridgeJson(BridgeMessage::partial(text));
        emitDebug(text);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const auto outLines = capture.stdoutLines();
  ASSERT_EQ(outLines.size(), size_t{kThreads * kLinesPerThread});
  for (const auto& line : outLines) {
    // The character right after the prefix names the writing thread; matching the whole line
    // against 2000 of that letter catches any mixed-in bytes.
    const char letter = line[std::string(R"({"type":"partial","text":")").size()];
    EXPECT_EQ(line, R"({"type":"partial","text":")" + std::string(2000, letter) + "\"}");
  }
  const auto errLines = capture.stderrLines();
  // An equal count also means no debug line was dropped, so the capture must drain standard error
  // quickly enough.
  ASSERT_EQ(errLines.size(), size_t{kThreads * kLinesPerThread});
  for (const auto& line : errLines) {
    // 7 is the length of "debug: ".
    const char letter = line[7];
    EXPECT_EQ(line, "debug: " + std::string(2000, letter));
  }
}

// Death-test body: points standard output at `path`, and from `threads`
// threads writes `length`-character lines, far more than the target takes.
// With a `sizeLimit`, files grow no larger than that and writes past it
// fail. Exits with status 0 if every write seemed to succeed.
void writeUntilTheProcessEnds(const char* path, long sizeLimit, int threads, std::size_t length) {
  // Flushing before dup2 keeps earlier buffered output from landing in the new target.
  std::fflush(stdout);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Statuses 98 and 97 mark setup failures, so they cannot pass for the expected status 1.
  if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) std::_Exit(98);
  ::close(fd);
  if (sizeLimit > 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
    const rlimit limit{static_cast<rlim_t>(sizeLimit), static_cast<rlim_t>(sizeLimit)};
    // Soft and hard limits are both sizeLimit, so with 4096 the file stops at 4096 bytes and later
    // writes fail with EFBIG.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(97);
  }
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([length] {
      const std::string text(length, 'x');
      for (int i = 0; i < 1000; ++i) writeStdoutLine(text);
    });
  }
  for (auto& writer : writers) writer.join();
  // Reaching this means no write failed; ExitedWithCode(1) then fails the case.
  std::_Exit(0);
}

TEST(OutputTest, AFailedWriteIsReportedOnceAndEndsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::string path;
    long sizeLimit;
    int threads;
    std::size_t length;
    const char* error;
  };
  const std::string limitedFile = ::testing::TempDir() + "tellwyn_output_test_limited";
  const Case cases[] = {
      {"full device, short line", "/dev/full", 0, 1, 10, "No space left on device"},
      // Longer than the stream's buffer: the write itself fails, not the flush.
      {"full device, long line", "/dev/full", 0, 1, 100000, "No space left on device"},
      // Writers that lose the race to fail must not write or report.
      {"full device, many threads", "/dev/full", 0, 8, 300, "No space left on device"},
      {"file at its size limit", limitedFile, 4096, 4, 1000, "File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(writeUntilTheProcessEnds(c.path.c_str(), c.sizeLimit, c.threads, c.length),
                ::testing::ExitedWithCode(1),
                std::string("^debug: stdout write failed: ") + c.error + "\n$");
  }
  std::remove(limitedFile.c_str());
}

TEST(OutputTest, AClosedStdoutEndsTheProcessBySigpipeHoweverTheParentLeftTheSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  enum class Left { kDefault, kIgnored, kBlocked };
  for (const Left left : {Left::kDefault, Left::kIgnored, Left::kBlocked}) {
    SCOPED_TRACE(static_cast<int>(left));
    EXPECT_EXIT(
        {
          if (left == Left::kIgnored) std::signal(SIGPIPE, SIG_IGN);
          if (left == Left::kBlocked) {
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            // Blocking is per thread; endAfterFailedWrite unblocks SIGPIPE in its own thread
            // before raising it.
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
          }
          endForClosedStdout();
        },
        ::testing::KilledBySignal(SIGPIPE), "^$");
  }
}

}  // namespace
}  // namespace tellwyn
