/*
 * Tests ClosedOutputWatch against real pipes and socket pairs: closing or shutting down the
 * reading end makes the callback run, only writable pipes and sockets get a watching thread, and
 * destroying a watch while the reader remains never calls back. Each case builds fresh descriptors
 * through Ends and makeEnds, so no state crosses cases.
 */
#include "platform/linux/closed_output_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>

namespace tellwyn {
namespace {

using namespace std::chrono_literals;

// Both ends of a pipe or a socket pair; the test closes the reading one.
struct Ends {
  int reader = -1;
  int writer = -1;
  // The reader is -1 once a case has closed it itself, so it is not closed a second time here.
  ~Ends() {
    if (reader >= 0) ::close(reader);
    ::close(writer);
  }
};

// fds[0] is the read end of a pipe; a socket pair's two ends are alike, and the first is taken as
// the reader to match.
void makeEnds(bool socket, Ends& ends) {
  int fds[2];
  if (socket) {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  } else {
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  }
  ends.reader = fds[0];
  ends.writer = fds[1];
}

TEST(ClosedOutputWatchTest, CallsBackOnceTheReaderHasGone) {
  struct Case {
    const char* name;
    bool socket;
    bool closeReader;  // else shut both directions of it down
  };
  const Case cases[] = {
      {"pipe, read end closed", false, true},
      {"socket, peer closed", true, true},
      {"socket, peer shut down both ways", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ends ends;
    makeEnds(c.socket, ends);
    std::promise<void> called;
    ClosedOutputWatch watch(ends.writer, [&called] { called.set_value(); });
    // Without a watching thread the wait below could only time out, so a missing thread fails here
    // at once.
    ASSERT_TRUE(watch.watching());
    // Still read: what is written gets through, whatever the watch does.
    ASSERT_EQ(::write(ends.writer, "x", 1), 1);
    char byte = 0;
    ASSERT_EQ(::read(ends.reader, &byte, 1), 1);
    // shutdown(SHUT_RDWR) leaves the reader open but ends both directions, which the writer's end
    // reports as POLLHUP.
    if (c.closeReader) {
      ::close(ends.reader);
      ends.reader = -1;
    } else {
      ::shutdown(ends.reader, SHUT_RDWR);
    }
    // The 30-second bound only keeps a stuck watch from hanging the test; set_value on the promise
    // also makes a second callback throw, so onClosed must run once.
    EXPECT_EQ(called.get_future().wait_for(30s), std::future_status::ready);
  }
}

TEST(ClosedOutputWatchTest, WatchesOnlyPipesAndSocketsThatItWritesTo) {
  Ends pipe, socket;
  makeEnds(false, pipe);
  makeEnds(true, socket);
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  // dup then close yields a descriptor number that is free at this moment, so fstat fails on it
  // and isWatchable returns false.
  const int closed = ::dup(devNull);
  ::close(closed);
  struct Case {
    const char* name;
    int fd;
    bool watched;
  };
  const Case cases[] = {
      {"pipe, write end", pipe.writer, true}, {"pipe, read end", pipe.reader, false},
      {"socket", socket.writer, true},        {"file", ::fileno(file), false},
      {"/dev/null", devNull, false},          {"closed descriptor", closed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary watch is destroyed at the end of this statement, so any thread it started is
    // stopped and joined before the next case.
    EXPECT_EQ(ClosedOutputWatch(c.fd, [] {}).watching(), c.watched);
  }
  ::close(devNull);
  std::fclose(file);
}

TEST(ClosedOutputWatchTest, StopsWithoutCallingBackWhileTheReaderIsThere) {
  Ends ends;
  makeEnds(false, ends);
  std::atomic<bool> called{false};
  {
    ClosedOutputWatch watch(ends.writer, [&called] { called = true; });
    ASSERT_TRUE(watch.watching());
  }
  // The destructor's eventfd write wakes poll through the stop descriptor, and watch() returns on
  // it before looking at the pipe, so the callback does not run.
  EXPECT_FALSE(called.load());
}

}  // namespace
}  // namespace tellwyn
