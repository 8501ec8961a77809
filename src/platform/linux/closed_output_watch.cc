#include "platform/linux/closed_output_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tellwyn {

ClosedOutputWatch::ClosedOutputWatch(int fd, std::function<void()> onClosed)
    : fd_(fd), onClosed_(std::move(onClosed)) {
  if (!isWatchable(fd_)) return;
  stop_ = OwnedFd(::eventfd(0, EFD_CLOEXEC));
  // Without an eventfd (no descriptors left) nothing is watched, and a closed
  // reader is noticed at the next write as before.
  if (!stop_.valid()) return;
  thread_ = std::thread([this] { watch(); });
}

ClosedOutputWatch::~ClosedOutputWatch() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
  stop_.reset();
}

bool ClosedOutputWatch::isWatchable(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  if (!S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode)) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

void ClosedOutputWatch::watch() {
  for (;;) {
    // No events asked for: poll reports the error and hang-up conditions
    // anyway, and only those. A pipe's write end reports POLLERR once the
    // pipe has no reader; a socket reports POLLHUP once both directions are
    // shut down (the peer closed) and POLLERR on a pending error.
    pollfd watched[2] = {{fd_, 0, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((watched[1].revents & POLLIN) != 0) return;
    if ((watched[0].revents & POLLNVAL) != 0) return;  // closed under us
    if ((watched[0].revents & (POLLERR | POLLHUP)) != 0) {
      onClosed_();
      return;
    }
  }
}

}  // namespace tellwyn
