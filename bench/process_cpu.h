#pragma once

// The CPU time this process has used so far, user and system, all threads,
// in seconds. Any thread.

#include <sys/resource.h>

namespace tellwyn::bench {

inline double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace tellwyn::bench
