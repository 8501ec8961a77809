#pragma once

// The en-US model found as the product finds it: under $TELLWYN_MODEL_DIR
// when that is set and not empty, else in the directory the library was
// installed with. For tests that load the decoder themselves. Any thread.

#include <cstdlib>
#include <optional>

#include "platform/linux/pocketsphinx/locale_identifier.h"
#include "platform/linux/pocketsphinx/model_locator.h"

namespace tellwyn::testing {

inline std::optional<ModelFiles> installedEnglishModel() {
  return locateModel(modelDirectory([](const char* name) { return std::getenv(name); }),
                     *parseLocaleIdentifier("en-US"));
}

}  // namespace tellwyn::testing
