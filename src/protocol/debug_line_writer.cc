#include "protocol/debug_line_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace tellwyn {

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
    own_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    method_ = own_ >= 0 ? Method::kOwnDescription : Method::kPollFirst;
  }
}

void DebugLineWriter::closeOwnDescription() {
  if (own_ >= 0) ::close(own_);
  own_ = -1;
}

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
  switch (method_) {
    case Method::kOwnDescription:
      return ::write(own_, text.data(), text.size());
    case Method::kSend:
      return ::send(fd_, text.data(), text.size(), MSG_DONTWAIT);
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
      return ::write(fd_, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
    }
    case Method::kPlain:
      break;
  }
  return ::write(fd_, text.data(), text.size());
}

}  // namespace tellwyn
