/*
 * Keeps the recorded source's name under a mutex, alongside a move flag that current() checks
 * before handing the name out.
 */
#include "platform/linux/common/captured_source.h"

#include <utility>

namespace tellwyn {

void CapturedSource::recording(std::string name) {
  const std::lock_guard lock(mutex_);
  name_ = std::move(name);
  moved_.store(false);
}

std::optional<std::string> CapturedSource::current() const {
  const std::lock_guard lock(mutex_);
  if (moved_.load()) return std::nullopt;
  return name_;
}

}  // namespace tellwyn
