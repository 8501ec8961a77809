#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/owned_fd.h"

namespace tellwyn {

// Writes debug lines to one descriptor (standard error, in the process)
// without ever waiting for whoever reads it. A line that the stream cannot
// take at once (a pipe or socket that is full because nobody reads it, a
// terminal that is stopped) is dropped and counted; the first line that gets
// through afterwards is preceded by the line "debug: stderr full, debug
// lines dropped=" and the count. Lines are never cut: a line is written
// whole or dropped. Should a stream take only the start of a line (a line
// longer than a pipe writes in one piece, a terminal or socket with little
// room left), the rest is kept and written before anything else, and lines
// are dropped until it is.
//
// The descriptor's open file description is shared with the parent, and with
// standard output when the parent passed one stream for both, so its flags
// are left alone; whether a write would wait is found out another way,
// chosen by what the descriptor is:
// - a pipe, a FIFO or a terminal: a description of our own for the same
//   stream, opened non-blocking through /proc/self/fd (or, where that cannot
//   be opened, a zero-timeout poll before each write of at most PIPE_BUF
//   bytes, which on a pipe only a writer outside this process can race);
// - a socket: send with MSG_DONTWAIT;
// - anything else (a file, /dev/null): a plain write, which does not wait on
//   a reader.
// The descriptor is looked at again before each line, so a descriptor that
// now points somewhere else (a test redirecting standard error) is followed.
// Failed writes other than a full stream are ignored, as they always were,
// and a stream whose reader has gone (a closed pipe or socket) raises no
// SIGPIPE: the lines are lost and the process goes on.
//
// Any thread. Calls take turns on a mutex that is held only across system
// calls that do not block.
class DebugLineWriter {
 public:
  // Text of the line that reports dropped lines, before the count.
  static constexpr std::string_view kDroppedPrefix = "stderr full, debug lines dropped=";

  explicit DebugLineWriter(int fd);
  ~DebugLineWriter();
  DebugLineWriter(const DebugLineWriter&) = delete;
  DebugLineWriter& operator=(const DebugLineWriter&) = delete;

  // Writes `line`, which ends in its line feed, or drops it.
  void writeLine(std::string_view line);

 private:
  enum class Method { kPlain, kOwnDescription, kSend, kPollFirst };
  enum class Outcome { kWritten, kFull, kFailed };
  struct Identity {
    dev_t device;
    ino_t inode;
    dev_t special;
    mode_t type;
    bool operator==(const Identity&) const = default;
  };

  void followDescriptor();
  void closeOwnDescription();
  // Writes what it can of `text` without waiting; a start that got out
  // leaves the rest in unfinished_ and counts as written.
  Outcome put(std::string_view text);
  ssize_t writeSome(std::string_view text);

  const int fd_;
  std::mutex mutex_;
  // All guarded by mutex_.
  std::optional<Identity> identity_;
  Method method_ = Method::kPlain;
  OwnedFd own_;
  std::string unfinished_;
  std::uint64_t dropped_ = 0;
};

}  // namespace tellwyn
