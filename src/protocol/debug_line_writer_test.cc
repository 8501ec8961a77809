#include "protocol/debug_line_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/output_capture.h"

namespace tellwyn {
namespace {

using ::tellwyn::testing::splitLines;

// Both ends of a stream that the test reads itself: a pipe or a socket pair.
struct Stream {
  int reader = -1;
  int writer = -1;
  ~Stream() {
    ::close(reader);
    ::close(writer);
  }
};

void makeStream(std::string_view kind, Stream& stream) {
  int ends[2];
  if (kind == "pipe") {
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  } else {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  }
  stream.reader = ends[0];
  stream.writer = ends[1];
}

// Everything the stream holds now, without waiting for more. The reader's
// own flags are the test's to change.
std::string drain(int reader) {
  const int flags = ::fcntl(reader, F_GETFL);
  ::fcntl(reader, F_SETFL, flags | O_NONBLOCK);
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::fcntl(reader, F_SETFL, flags);
  return text;
}

const std::string kDroppedLinePrefix = "debug: " + std::string(DebugLineWriter::kDroppedPrefix);

// The number in a "dropped" line, or nothing when `line` is not one.
std::optional<std::uint64_t> droppedCount(const std::string& line) {
  if (line.rfind(kDroppedLinePrefix, 0) != 0) return std::nullopt;
  return std::stoull(line.substr(kDroppedLinePrefix.size()));
}

TEST(DebugLineWriterTest, AStreamNobodyReadsNeverHoldsAWriterAndWhatIsDroppedIsCounted) {
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 5000;
  // Far more than a pipe (64 KiB) or a socket's buffer holds.
  const std::string padding(80, '.');
  for (const char* kind : {"pipe", "socket"}) {
    SCOPED_TRACE(kind);
    Stream stream;
    makeStream(kind, stream);
    const int flagsBefore = ::fcntl(stream.writer, F_GETFL);
    DebugLineWriter writer(stream.writer);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLinesPerThread; ++i) {
          writer.writeLine("debug: " + std::to_string(t) + " " + std::to_string(i) + padding +
                           "\n");
        }
      });
    }
    for (auto& thread : threads) thread.join();
    // The shared description stays as the parent made it.
    EXPECT_EQ(::fcntl(stream.writer, F_GETFL), flagsBefore);

    std::string text = drain(stream.reader);
    writer.writeLine("debug: after\n");
    text += drain(stream.reader);

    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    const auto lines = splitLines(text);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back(), "debug: after");
    const auto dropped = droppedCount(lines[lines.size() - 2]);
    ASSERT_TRUE(dropped.has_value()) << lines[lines.size() - 2];
    EXPECT_GT(*dropped, 0u);
    // Every other line is one of the lines written, whole, and each once.
    std::set<std::string> seen;
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
      const std::string& line = lines[i];
      ASSERT_TRUE(line.size() > padding.size() && line.rfind("debug: ", 0) == 0 &&
                  line.compare(line.size() - padding.size(), padding.size(), padding) == 0)
          << line;
      EXPECT_TRUE(seen.insert(line).second) << line;
    }
    EXPECT_EQ(seen.size() + *dropped, std::size_t{kThreads * kLinesPerThread});
  }
}

TEST(DebugLineWriterTest, AStoppedTerminalNeverHoldsAWriter) {
  // A pseudo-terminal whose master side nobody reads fills up as a stopped
  // terminal does.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    GTEST_SKIP() << "no pseudo-terminals here";
  }
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  termios raw;
  ASSERT_EQ(::tcgetattr(terminal, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &raw), 0);
  const int flagsBefore = ::fcntl(terminal, F_GETFL);
  constexpr int kLines = 20000;  // far more than a terminal's buffers hold
  {
    DebugLineWriter writer(terminal);
    for (int i = 0; i < kLines; ++i) writer.writeLine("debug: " + std::to_string(i) + "\n");
  }
  EXPECT_EQ(::fcntl(terminal, F_GETFL), flagsBefore);
  // What reached the terminal so far (the terminal passes it on in the
  // background, so the end may still be on its way): the lines in order,
  // and where some were dropped, the count of them, which accounts for each.
  std::string text = drain(master);
  text.erase(text.rfind('\n') + 1);
  const auto lines = splitLines(text);
  ASSERT_FALSE(lines.empty());
  std::uint64_t next = 0;
  std::uint64_t written = 0;
  for (const auto& line : lines) {
    if (const auto dropped = droppedCount(line)) {
      next += *dropped;
    } else {
      ASSERT_EQ(line, "debug: " + std::to_string(next));
      ++next;
      ++written;
    }
  }
  EXPECT_LT(written, std::uint64_t{kLines});
  ::close(terminal);
  ::close(master);
}

TEST(DebugLineWriterTest, ALineTakenInPartIsFinishedBeforeAnythingElse) {
  Stream stream;
  makeStream("pipe", stream);
  DebugLineWriter writer(stream.writer);
  // Longer than the pipe holds: only its start goes in.
  const std::string longLine = "debug: " + std::string(100000, 'x') + "\n";
  writer.writeLine(longLine);
  writer.writeLine("debug: dropped while the rest waits\n");
  std::string text = drain(stream.reader);
  EXPECT_LT(text.size(), longLine.size());
  writer.writeLine("debug: next\n");
  text += drain(stream.reader);
  EXPECT_EQ(text, longLine + kDroppedLinePrefix + "1\ndebug: next\n");
}

TEST(DebugLineWriterTest, FollowsTheDescriptorToWhereverItNowPoints) {
  Stream first, second;
  makeStream("pipe", first);
  makeStream("pipe", second);
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = ::fcntl(first.writer, F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  DebugLineWriter writer(fd);
  writer.writeLine("debug: one\n");
  ASSERT_EQ(::dup2(second.writer, fd), fd);
  writer.writeLine("debug: two\n");
  ASSERT_EQ(::dup2(::fileno(file), fd), fd);
  writer.writeLine("debug: three\n");
  EXPECT_EQ(drain(first.reader), "debug: one\n");
  EXPECT_EQ(drain(second.reader), "debug: two\n");
  char buffer[64] = {};
  EXPECT_EQ(::pread(::fileno(file), buffer, sizeof buffer - 1, 0), 13);
  EXPECT_STREQ(buffer, "debug: three\n");
  ::close(fd);
  std::fclose(file);
}

}  // namespace
}  // namespace tellwyn
