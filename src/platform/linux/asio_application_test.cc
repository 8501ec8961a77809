/*
 * Tests AsioApplication and ThreadSleeper. Every application test runs in a death-test child,
 * because the loop never returns. Each body runs as the launch callback and writes notes to
 * stderr, and the test matches them against an anchored pattern together with the exit code or the
 * killing signal. Notes from unexpected paths, such as "run returned", "cancelled fired" or "sleep
 * ended", break the match. The same happens if a note is missing, so a test also proves that a
 * path was never taken.
 */
#include "platform/linux/asio_application.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tellwyn {
namespace {

// Runs `body` as the delegate's launch callback of a fresh application and
// the loop after it. The loop never returns, so every test ends the process
// through exitProcess or a signal inside a death test, and reports what
// happened on stderr.
template <typename Body>
[[noreturn]] void runApplication(Body body) {
  // The launch count shows in the trace ("launch1;"), which proves the callback ran exactly once.
  struct Delegate : ApplicationDelegate {
    AsioApplication* app;
    Body* body;
    int launches = 0;
    void applicationDidFinishLaunching() override {
      ++launches;
      std::fprintf(stderr, "launch%d;", launches);
      (*body)(*app);
    }
  };
  // Body and application live in this frame; because run() never returns, references the body
  // captures stay valid until the process ends.
  AsioApplication app;
  Delegate delegate;
  delegate.app = &app;
  delegate.body = &body;
  app.setDelegate(&delegate);
  app.run();
  // Reached only if the loop returns; the code 99 differs from every code the tests expect.
  std::fprintf(stderr, "run returned");
  std::_Exit(99);
}

// The trailing ';' makes each note a separate token, so the anchored patterns can match the whole
// trace.
void note(const char* text) { std::fprintf(stderr, "%s;", text); }

class AsioApplicationTest : public ::testing::Test {
 protected:
  // The threadsafe style re-executes the test binary for each death test, so the child builds the
  // application before any other thread of its own exists, as SignalThread needs.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(AsioApplicationTest, RunsLaunchThenActionsAndTimersInOrder) {
  EXPECT_EXIT(runApplication([](AsioApplication& app) {
                MainQueue& queue = app.mainQueue();
                queue.scheduleTimer(0.05, [&app] {
                  note("late");
                  app.exitProcess(3);
                });
                // Scheduled after the 0.05 s timer yet fires first: order follows expiry, not
                // scheduling.
                queue.scheduleTimer(0.01, [] { note("early"); });
                // "c" is posted while "a" runs, so it queues behind "b"; all three queued actions
                // run before either timer expires.
                queue.post([&queue] {
                  note("a");
                  queue.post([] { note("c"); });
                });
                queue.post([] { note("b"); });
              }),
              ::testing::ExitedWithCode(3), "^launch1;a;b;c;early;late;$");
}

TEST_F(AsioApplicationTest, InvalidatedTimerNeverFiresAndDroppedTimerStillFires) {
  EXPECT_EXIT(runApplication([](AsioApplication& app) {
                MainQueue& queue = app.mainQueue();
                auto cancelled = queue.scheduleTimer(0.01, [] { note("cancelled fired"); });
                EXPECT_TRUE(cancelled->isValid());
                cancelled->invalidate();
                if (!cancelled->isValid()) note("invalid");
                // Nobody keeps this one; it fires anyway.
                queue.scheduleTimer(0.02, [] { note("dropped fired"); });
                // Infinity saturates to the clock's maximum, so this timer stays armed and reports
                // valid 0.1 s later.
                auto never = queue.scheduleTimer(INFINITY, [] { note("infinite fired"); });
                queue.scheduleTimer(0.1, [&app, never] {
                  if (never->isValid()) note("infinite armed");
                  app.exitProcess(0);
                });
              }),
              ::testing::ExitedWithCode(0), "^launch1;invalid;dropped fired;infinite armed;$");
}

TEST_F(AsioApplicationTest, IntervalsTooLongForTheClockNeverFire) {
  // Silence delays of 1e13 and 1e308 ms, and the same values as seconds: a
  // conversion that overflowed made such a timer fire at once.
  EXPECT_EXIT(runApplication([](AsioApplication& app) {
                MainQueue& queue = app.mainQueue();
                std::vector<std::shared_ptr<Timer>> timers;
                // 1e9 s fits the clock (about 31 years) and the rest saturate; none may fire
                // within the 0.2 s window.
                for (const double seconds : {1e9, 1e10, 1e13, 1e305, 1e308, double(INFINITY)}) {
                  timers.push_back(queue.scheduleTimer(
                      seconds, [seconds] { std::fprintf(stderr, "%g fired;", seconds); }));
                }
                queue.scheduleTimer(0.2, [&app, timers] {
                  for (const auto& timer : timers) {
                    // A timer that fired would print both its own note and "idle", and either
                    // would break the pattern.
                    if (!timer->isValid()) note("idle");
                  }
                  note("all armed");
                  app.exitProcess(0);
                });
              }),
              ::testing::ExitedWithCode(0), "^launch1;all armed;$");
}

TEST_F(AsioApplicationTest, FiredTimerIsNoLongerValid) {
  EXPECT_EXIT(runApplication([](AsioApplication& app) {
                // The handle is reached through a shared cell because the callback must see the
                // value assigned after scheduleTimer returns.
                auto timer = std::make_shared<std::shared_ptr<Timer>>();
                *timer = app.mainQueue().scheduleTimer(0.0, [&app, timer] {
                  // valid_ is cleared before fire() runs, so the callback already sees its timer
                  // as invalid.
                  if (!(*timer)->isValid()) note("idle in callback");
                  app.mainQueue().post([&app, timer] {
                    (*timer)->invalidate();
                    note("invalidate after fire is harmless");
                    app.exitProcess(0);
                  });
                });
              }),
              ::testing::ExitedWithCode(0),
              "^launch1;idle in callback;invalidate after fire is harmless;$");
}

TEST_F(AsioApplicationTest, PostsFromOtherThreadsRunOnTheLoop) {
  EXPECT_EXIT(runApplication([](AsioApplication& app) {
                const auto loopThread = std::this_thread::get_id();
                // The thread is detached; the post must still run its action on the loop thread.
                std::thread([&app, loopThread] {
                  app.mainQueue().post([&app, loopThread] {
                    if (std::this_thread::get_id() == loopThread) note("on main thread");
                    app.exitProcess(0);
                  });
                }).detach();
              }),
              ::testing::ExitedWithCode(0), "^launch1;on main thread;$");
}

TEST_F(AsioApplicationTest, SigtermKeepsItsDefaultEffectUntilAHandlerIsInstalled) {
  // With no handler installed, the signal thread unblocks SIGTERM for itself and raises it, so the
  // child dies by the signal.
  EXPECT_EXIT(runApplication([](AsioApplication&) { ::kill(::getpid(), SIGTERM); }),
              ::testing::KilledBySignal(SIGTERM), "");
}

TEST_F(AsioApplicationTest, SigtermRunsTheHandlerOnTheMainThread) {
  EXPECT_EXIT(runApplication([](AsioApplication& app) {
                const auto loopThread = std::this_thread::get_id();
                app.installTerminationHandler([&app, loopThread] {
                  if (std::this_thread::get_id() == loopThread) note("handler on main thread");
                  app.exitProcess(0);
                });
                // Raised from another thread, as a parent's kill may land on any.
                std::thread([] { ::kill(::getpid(), SIGTERM); }).detach();
              }),
              ::testing::ExitedWithCode(0), "^launch1;handler on main thread;$");
}

TEST_F(AsioApplicationTest, SigtermReachesTheHandlerOnlyAndNeverInterruptsAnotherThread) {
  // A parent may pass SIGTERM on ignored; the handler still gets it. Threads
  // started after the application inherit it blocked, so no signal handler
  // ever runs on them (or on the main thread).
  EXPECT_EXIT(
      {
        std::signal(SIGTERM, SIG_IGN);
        runApplication([](AsioApplication& app) {
          app.installTerminationHandler([&app] {
            note("handler");
            app.exitProcess(0);
          });
          std::thread([] {
            sigset_t mask;
            ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            if (sigismember(&mask, SIGTERM) == 1) note("blocked on a later thread");
            ::kill(::getpid(), SIGTERM);
          }).detach();
        });
      },
      ::testing::ExitedWithCode(0), "^launch1;blocked on a later thread;handler;$");
}

TEST_F(AsioApplicationTest, SecondSigtermWhileHandlingRunsTheHandlerAtMostOnceMore) {
  EXPECT_EXIT(runApplication([](AsioApplication& app) {
                app.installTerminationHandler([&app] {
                  note("handler");
                  app.exitProcess(0);
                });
                ::kill(::getpid(), SIGTERM);
                ::kill(::getpid(), SIGTERM);
              }),
              ::testing::ExitedWithCode(0), "^launch1;handler;$");
}

TEST_F(AsioApplicationTest, SigtermWhileAnActionBlocksTheMainThreadHandsOverFromTheWait) {
  EXPECT_EXIT(runApplication([](AsioApplication& app) {
                app.installTerminationHandler([&app] {
                  note("handler");
                  app.exitProcess(0);
                });
                std::thread([] {
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
                  ::kill(::getpid(), SIGTERM);
                }).detach();
                // The loop cannot run the handler before this action ends.
                ThreadSleeper(&app.terminationWatch()).sleepFor(60);
                note("sleep ended");
              }),
              ::testing::ExitedWithCode(0), "^launch1;handler;$");
}

TEST_F(AsioApplicationTest, AStandardOutputWithoutReaderEndsTheRunBySigpipeWithoutAWrite) {
  // Nothing is ever written to standard output; the watch alone ends the run,
  // also with SIGPIPE left ignored by the parent. Should it not, the run
  // fails after a minute instead of hanging.
  for (const auto disposition : {SIG_DFL, SIG_IGN}) {
    EXPECT_EXIT(
        {
          std::signal(SIGPIPE, disposition);
          int ends[2];
          if (::pipe(ends) != 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) std::_Exit(98);
          ::close(ends[0]);
          ::close(ends[1]);
          runApplication([](AsioApplication& app) {
            // A fallback that prints and exits 0 after a minute, which fails the expected SIGPIPE
            // instead of hanging.
            app.mainQueue().scheduleTimer(60, [&app] {
              note("still running");
              app.exitProcess(0);
            });
          });
        },
        ::testing::KilledBySignal(SIGPIPE), "");
  }
}

TEST(ThreadSleeperTest, SleepsOnlyForPositiveFiniteDurationsAndGivesWayToTermination) {
  using Clock = std::chrono::steady_clock;
  ThreadSleeper plain;
  auto began = Clock::now();
  // Negative, NaN and infinite durations return at once, so the three together take well under 500
  // ms.
  plain.sleepFor(-1);
  plain.sleepFor(NAN);
  plain.sleepFor(INFINITY);
  EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(500));
  plain.sleepFor(0.05);
  EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(50));

  TerminationWatch termination;
  int handedOver = 0;
  termination.setHandler([&] { ++handedOver; });
  ThreadSleeper watched(&termination);
  // No request is pending, so the sleep runs its full 20 ms and the handler is not called.
  watched.sleepFor(0.02);
  EXPECT_EQ(handedOver, 0);
  // The request makes the descriptor readable, so the 60 s sleep sees it on its first poll and
  // hands over exactly once.
  termination.request();
  began = Clock::now();
  watched.sleepFor(60);
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(10));
  EXPECT_EQ(handedOver, 1);
}

}  // namespace
}  // namespace tellwyn
