#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace tellwyn {

// The name of the sound server's source that capture records, carried from
// the audio engine to the recognizer, which keeps what it learns about a
// source's speech under that name: the engine and the recognizer are
// separate services that share one of these. A stream that follows the
// default source and is moved to another one no longer has a known source.
//
// Threads: recording() on the thread that starts capture, before any audio
// of it flows; moved() on the capture thread (it only stores a flag);
// current() on any thread.
class CapturedSource {
 public:
  // Capture is about to record `name`.
  void recording(std::string name);
  // The server moved the stream to another source.
  void moved() { moved_.store(true); }
  // The source being recorded; none before capture starts or after a move.
  std::optional<std::string> current() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> name_;  // guarded by mutex_
  std::atomic<bool> moved_{false};
};

}  // namespace tellwyn
