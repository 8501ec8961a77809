#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/linux/pocketsphinx/locale_identifier.h"

namespace tellwyn {

// The three files pocketsphinx needs for one language.
struct ModelFiles {
  std::string acousticModelDir;  // the -hmm directory
  std::string languageModel;     // the -lm file
  std::string dictionary;        // the -dict file

  bool operator==(const ModelFiles&) const = default;
};

// The directory holding pocketsphinx's language models: $TELLWYN_MODEL_DIR
// when set and non-empty, else the one the library was installed with.
std::string modelDirectory(const std::function<const char*(const char* name)>& lookup);

// Finds the model for `locale` under `modelDir`: first "<language>-<region>",
// then "<language>", then the first "<language>-*" in name order (another
// region of the same language). A model
// named N is the directory <modelDir>/N holding the acoustic model directory
// N/ (with its mdef file), the language model N.lm.bin and the dictionary
// cmudict-N.dict (or else the first *.dict there). None when nothing fits.
// Touches only the file system; any thread.
std::optional<ModelFiles> locateModel(const std::string& modelDir, const LocaleParts& locale);

}  // namespace tellwyn
