/*
 * File helpers for tests: whole-file and raw-sample reads, sorted directory listings, and TempDir,
 * which creates a unique directory with mkdtemp on construction and deletes it recursively on
 * destruction.
 */
#include "support/temp_files.h"

#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tellwyn::testing {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::int16_t> readS16Samples(const fs::path& path) {
  // memcpy copies the bytes as they are, so the samples come out right only on a little-endian
  // host; an odd trailing byte is dropped (7 bytes give 3 samples).
  static_assert(std::endian::native == std::endian::little);
  const std::string bytes = readFile(path);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tellwyn-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, ignored);
}

std::vector<std::string> directoryEntries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> TempDir::entries() const { return directoryEntries(path_); }

}  // namespace tellwyn::testing
