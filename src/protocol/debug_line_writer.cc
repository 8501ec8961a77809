#include "protocol/debug_line_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace tellwyn {
namespace {

// Holds SIGPIPE back from the calling thread for one write, and takes back
// the one that write raised when its reader had gone: diagnostics that nobody
// reads any more must not end the process.
class BrokenPipeHeld {
 public:
  BrokenPipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~BrokenPipeHeld() {
    if (raised_) {
      const timespec now{};
      ::sigtimedwait(&pipe_, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  BrokenPipeHeld(const BrokenPipeHeld&) = delete;
  BrokenPipeHeld& operator=(const BrokenPipeHeld&) = delete;

  // Call with the write's result, before errno changes.
  ssize_t checked(ssize_t result) {
    if (result < 0 && errno == EPIPE) raised_ = true;
    return result;
  }

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool raised_ = false;
};

}  // namespace

DebugLineWriter::DebugLineWriter(int fd) : fd_(fd) {}

DebugLineWriter::~DebugLineWriter() { closeOwnDescription(); }

void DebugLineWriter::writeLine(std::string_view line) {
  std::lock_guard lock(mutex_);
  followDescriptor();
  if (!unfinished_.empty()) {
    std::string rest = std::move(unfinished_);
    unfinished_.clear();
    switch (put(rest)) {
      case Outcome::kFull:
        unfinished_ = std::move(rest);
        ++dropped_;
        return;
      case Outcome::kWritten:
        if (!unfinished_.empty()) {
          ++dropped_;
          return;
        }
        break;
      case Outcome::kFailed:
        break;
    }
  }
  Outcome outcome;
  if (dropped_ > 0) {
    std::string text = "debug: ";
    text += kDroppedPrefix;
    text += std::to_string(dropped_);
    text += '\n';
    text += line;
    outcome = put(text);
  } else {
    outcome = put(line);
  }
  if (outcome == Outcome::kFull) {
    ++dropped_;
  } else if (outcome == Outcome::kWritten) {
    dropped_ = 0;
  }
}

void DebugLineWriter::followDescriptor() {
  struct stat status;
  std::optional<Identity> now;
  if (::fstat(fd_, &status) == 0) {
    now = Identity{status.st_dev, status.st_ino, status.st_rdev, status.st_mode & S_IFMT};
  }
  if (now == identity_) return;
  identity_ = now;
  closeOwnDescription();
  unfinished_.clear();
  dropped_ = 0;
  method_ = Method::kPlain;
  if (!now) return;
  if (S_ISSOCK(now->type)) {
    method_ = Method::kSend;
  } else if ((S_ISFIFO(now->type) || (S_ISCHR(now->type) && ::isatty(fd_) == 1)) &&
             (::fcntl(fd_, F_GETFL) & O_ACCMODE) != O_RDONLY) {
    // A new open file description of the same pipe or terminal, so that
    // O_NONBLOCK is ours alone. Where it cannot be opened (a FIFO without a
    // reader fails with ENXIO, /proc may be missing), a poll before each
    // write stands in.
    const std::string path = "/proc/self/fd/" + std::to_string(fd_);
    own_ = OwnedFd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    method_ = own_.valid() ? Method::kOwnDescription : Method::kPollFirst;
  }
}

void DebugLineWriter::closeOwnDescription() { own_.reset(); }

DebugLineWriter::Outcome DebugLineWriter::put(std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = writeSome(text.substr(done));
    if (written < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Outcome::kFull : Outcome::kFailed;
    }
    if (written == 0) break;
    done += static_cast<std::size_t>(written);
  }
  if (done < text.size()) unfinished_.assign(text.substr(done));
  return Outcome::kWritten;
}

ssize_t DebugLineWriter::writeSome(std::string_view text) {
  BrokenPipeHeld held;
  switch (method_) {
    case Method::kOwnDescription:
      return held.checked(::write(own_.get(), text.data(), text.size()));
    case Method::kSend:
      return ::send(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    case Method::kPollFirst: {
      // Room for one more write is room for PIPE_BUF bytes: a pipe that polls
      // writable has a free page, and a write of at most PIPE_BUF bytes is
      // then taken whole without waiting. An error or hang-up is left to the
      // write to report.
      pollfd watched{fd_, POLLOUT, 0};
      if (::poll(&watched, 1, 0) <= 0 || watched.revents == 0) {
        errno = EAGAIN;
        return -1;
      }
      return held.checked(::write(fd_, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF)));
    }
    case Method::kPlain:
      break;
  }
  return held.checked(::write(fd_, text.data(), text.size()));
}

}  // namespace tellwyn
