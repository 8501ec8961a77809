/*
 * Runs a program as a child process with its standard input, output and error on pipes, and
 * collects the output as lines for tests. The constructor spawns the child with a merged
 * environment and default signal handling, then starts one reader thread for each output stream.
 * Each reader splits bytes into lines under the shared mutex and notifies the condition variable
 * that the waitFor methods block on. Each reader also polls its own stop pipe, so closeStream and
 * pauseReadingStderr can end it without the child's help. wait reaps the child, killing it at the
 * deadline, then restarts a paused stderr reader and joins both readers; the destructor does the
 * same with a zero timeout.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tellwyn::testing {
namespace {

// Starts from the current environment and applies the changes: a value sets or replaces the
// variable, nullopt removes it. Entries without '=' are dropped, and the std::map returns the
// result sorted by name. For example, {XDG_STATE_HOME: "/tmp/s"} adds or replaces just that one
// entry.
std::vector<std::string> mergedEnvironment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      merged[name] = *value;
    } else {
      merged.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
  return result;
}

// The pointers point into the strings' own buffers and end with the null that argv and envp need.
// They stay valid only while `texts` lives unchanged.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// A normal exit fills code and a death by signal fills signal; the other field keeps ExitStatus's
// default.
ExitStatus decode(int status) {
  ExitStatus result;
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::optional<std::string>>& environment) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 file actions give the child
  // plain copies on 0, 1 and 2, which survive the exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The child starts with default signal handling and nothing blocked, even
  // if the test runner changed them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv = arguments;
  std::vector<std::string> envp = mergedEnvironment(environment);
  auto argvPointers = pointers(argv);
  auto envPointers = pointers(envp);
  // posix_spawnp searches PATH for argv[0] and returns an error number instead of setting errno.
  const int failed = ::posix_spawnp(&pid_, argv[0].c_str(), &actions, &attributes,
                                    argvPointers.data(), envPointers.data());
  // The parent then closes the child's pipe ends. A reader then sees end of file once the child
  // exits, and the child sees end of input when closeStdin runs.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (failed != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("posix_spawn " + arguments[0] + ": " + std::strerror(failed));
  }
  stdinFd_ = in[1];
  out_.fd = out[0];
  err_.fd = err[0];
  // Each stream gets a stop pipe; writing one byte to it ends that stream's reader.
  for (Stream* stream : {&out_, &err_}) {
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    stream->stopRead = stop[0];
    stream->stopWrite = stop[1];
  }
  startReader(out_);
  startReader(err_);
}

void ChildProcess::startReader(Stream& stream) {
  stream.reader = std::thread([this, &stream] { readLoop(stream); });
}

ChildProcess::~ChildProcess() {
  if (!status_) wait(std::chrono::milliseconds(0));
  closeStdin();
  joinReaders();
}

void ChildProcess::readLoop(Stream& stream) {
  char buffer[65536];
  for (;;) {
    pollfd fds[2] = {{stream.fd, POLLIN, 0}, {stream.stopRead, POLLIN, 0}};
    // A poll failure other than EINTR falls through to the read, which reports the failure or
    // reads data.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
    }
    // The stop pipe wins even if output is waiting, and its byte stays in the pipe until
    // pauseReadingStderr reads it back.
    if (fds[1].revents != 0) return;
    const ssize_t n = ::read(stream.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    // End of file, or a read error other than EINTR, ends the stream. Text after the last newline
    // is kept as a final line.
    if (n <= 0) {
      if (!stream.partial.empty()) stream.lines.push_back(std::move(stream.partial));
      stream.ended = true;
      changed_.notify_all();
      return;
    }
    stream.partial.append(buffer, static_cast<size_t>(n));
    std::size_t start = 0;
    // With partial "a\nb\nc", the loop adds lines "a" and "b", and erase leaves "c" to wait for
    // its newline.
    for (std::size_t lf; (lf = stream.partial.find('\n', start)) != std::string::npos;
         start = lf + 1) {
      stream.lines.push_back(stream.partial.substr(start, lf - start));
    }
    stream.partial.erase(0, start);
    changed_.notify_all();
  }
}

bool ChildProcess::writeStdin(const std::string& bytes) {
  std::size_t done = 0;
  // Returns false once closeStdin has run or a write fails, for example when the child has closed
  // its input.
  while (stdinFd_ >= 0 && done < bytes.size()) {
    const ssize_t n = ::write(stdinFd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return stdinFd_ >= 0;
}

void ChildProcess::closeStdin() {
  if (stdinFd_ >= 0) ::close(stdinFd_);
  stdinFd_ = -1;
}

void ChildProcess::closeStdout() { closeStream(out_); }

void ChildProcess::closeStderr() { closeStream(err_); }

void ChildProcess::closeStream(Stream& stream) {
  // Stop the reader, then close the only read end: the child's next write to
  // the stream fails with a broken pipe.
  if (stream.stopWrite >= 0 && stream.reader.joinable()) {
    [[maybe_unused]] const ssize_t n = ::write(stream.stopWrite, "x", 1);
  }
  // The reader is joined before the fd is closed, so its poll never sees a closed or reused
  // descriptor.
  if (stream.reader.joinable()) stream.reader.join();
  if (stream.fd >= 0) ::close(stream.fd);
  stream.fd = -1;
  std::lock_guard lock(mutex_);
  stream.ended = true;
  changed_.notify_all();
}

void ChildProcess::pauseReadingStderr() {
  // Stops the stderr reader but keeps the fd open: the child's output waits in the pipe until
  // resumeReadingStderr.
  if (!err_.reader.joinable()) return;
  [[maybe_unused]] ssize_t n = ::write(err_.stopWrite, "x", 1);
  err_.reader.join();
  char byte;
  n = ::read(err_.stopRead, &byte, 1);  // ready for the next reader
}

void ChildProcess::resumeReadingStderr() {
  if (err_.reader.joinable() || err_.fd < 0) return;
  startReader(err_);
}

void ChildProcess::sendSignal(int signal) {
  // Once the child is reaped its pid may belong to another process, so no signal is sent.
  if (!status_) ::kill(pid_, signal);
}

std::optional<std::string> ChildProcess::waitForLine(
    Stream& stream, const std::function<bool(const std::string&)>& match,
    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // `checked` persists across wakeups, so each line is matched once. A line already collected
  // before the call can match too. The result is nullopt on timeout or when the stream ends
  // without a match.
  std::size_t checked = 0;
  std::optional<std::string> found;
  changed_.wait_for(lock, timeout, [&] {
    for (; checked < stream.lines.size(); ++checked) {
      if (match(stream.lines[checked])) {
        found = stream.lines[checked];
        return true;
      }
    }
    return stream.ended;
  });
  return found;
}

std::optional<std::string> ChildProcess::waitForStdoutLine(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
  return waitForLine(out_, match, timeout);
}

std::optional<std::string> ChildProcess::waitForStderrLine(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
  return waitForLine(err_, match, timeout);
}

std::optional<std::string> ChildProcess::waitForStderrPrefix(const std::string& prefix,
                                                             std::chrono::milliseconds timeout) {
  return waitForStderrLine([&](const std::string& line) { return line.starts_with(prefix); },
                           timeout);
}

ExitStatus ChildProcess::wait(std::chrono::milliseconds timeout) {
  // The cached status makes later calls return at once with the same result.
  if (status_) return *status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  bool timedOut = false;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) break;
    // At the deadline the child is killed and reaped with a blocking waitpid, and timedOut records
    // it.
    if (std::chrono::steady_clock::now() >= deadline) {
      timedOut = true;
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  status_ = decode(status);
  status_->timedOut = timedOut;
  // A paused stderr reader is started again, so that the child's remaining stderr is collected
  // before joinReaders waits for end of file.
  resumeReadingStderr();
  joinReaders();
  return *status_;
}

void ChildProcess::joinReaders() {
  for (Stream* stream : {&out_, &err_}) {
    if (stream->reader.joinable()) stream->reader.join();
    for (int* fd : {&stream->fd, &stream->stopRead, &stream->stopWrite}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }
}

std::vector<std::string> ChildProcess::stdoutLines() {
  std::lock_guard lock(mutex_);
  return out_.lines;
}

std::vector<std::string> ChildProcess::stderrLines() {
  std::lock_guard lock(mutex_);
  return err_.lines;
}

RunResult runProcess(const std::vector<std::string>& arguments,
                     const std::map<std::string, std::optional<std::string>>& environment,
                     const std::string& input, std::chrono::milliseconds timeout) {
  ChildProcess child(arguments, environment);
  // Closing stdin lets a child that reads to end of input finish. The timeout covers only the
  // wait, and the child is killed when it passes.
  if (!input.empty()) child.writeStdin(input);
  child.closeStdin();
  RunResult result;
  result.status = child.wait(timeout);
  result.stdoutLines = child.stdoutLines();
  result.stderrLines = child.stderrLines();
  return result;
}

}  // namespace tellwyn::testing
