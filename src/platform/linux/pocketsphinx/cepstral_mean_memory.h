#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tellwyn {

// The cepstral mean one source's speech had when the last run on it ended,
// kept in the user's state directory, so that the next run on that source
// can decode its first words with it at once instead of holding them until
// it has measured a second of speech.
//
// It is learned state, not configuration: it changes nothing the parent
// chose. A missing, unreadable, corrupt or foreign file (another format,
// another source's, another model's, a mean of another width or with values
// no speech has) is ignored with a debug line, and so is a file that cannot
// be written.
//
// One file per source: <stateHome>/tellwyn/cepstral-mean/<source>.json, the
// source's name with every byte outside [A-Za-z0-9_.-] (and a leading dot)
// written as %XX, so two processes on different sources never write the
// same file. An escaped name longer than 200 bytes is cut to 180 and given
// "-" and the 64-bit FNV-1a hash of the source's name, so that it fits in a
// file name; the file names its source, so a clash reads as foreign. A file
// is replaced whole (written beside it, then renamed over it), so a reader
// never sees half of one. The directories are made, mode 0700, on the first
// write.
//
// One thread at a time; instances for different sources (or processes) may
// work side by side.
class CepstralMeanMemory {
 public:
  // `model` names the acoustic model the mean was measured with (its
  // directory): a mean from another model is foreign.
  CepstralMeanMemory(std::filesystem::path stateHome, std::string model, std::string source);

  const std::string& source() const { return source_; }
  // The file this source's mean is kept in.
  const std::filesystem::path& file() const { return file_; }

  // The kept mean, `width` values; none (with a debug line saying why) when
  // there is no usable one.
  std::optional<std::vector<float>> recall(std::size_t width) const;
  // Keeps `mean` for the next run on this source; false, with a debug line,
  // when it cannot.
  bool remember(std::span<const float> mean) const;

 private:
  std::string model_;
  std::string source_;
  std::filesystem::path file_;
};

// The user's state directory: $XDG_STATE_HOME when it is an absolute path,
// else $HOME/.local/state when $HOME is one; none otherwise.
std::optional<std::filesystem::path> userStateHome(
    const std::function<const char*(const char* name)>& lookup);

}  // namespace tellwyn
