#pragma once

#include <functional>
#include <thread>

#include "platform/owned_fd.h"

namespace tellwyn {

// Watches a descriptor that this process writes to (standard output) for the
// error or hang-up that the kernel reports once nobody can read what is
// written any more: the read end of a pipe closed, the peer of a socket
// gone (both its directions shut down). Then calls `onClosed`, once, on a
// thread of its own. The descriptor is only polled, never read or written,
// and its flags are left alone.
//
// Only pipes and sockets open for writing are watched: a file or a
// terminal has no reader that could go away unnoticed (watching() tells).
//
// Made and destroyed on one thread; the destructor stops the watching thread
// and waits for it (and for onClosed, when it runs and returns).
class ClosedOutputWatch {
 public:
  ClosedOutputWatch(int fd, std::function<void()> onClosed);
  ~ClosedOutputWatch();
  ClosedOutputWatch(const ClosedOutputWatch&) = delete;
  ClosedOutputWatch& operator=(const ClosedOutputWatch&) = delete;

  bool watching() const { return thread_.joinable(); }

 private:
  static bool isWatchable(int fd);
  void watch();

  const int fd_;
  std::function<void()> onClosed_;
  OwnedFd stop_;  // an eventfd; readable once the destructor runs
  std::thread thread_;
};

}  // namespace tellwyn
