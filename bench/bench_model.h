#pragma once

// The en-US model a benchmark decodes with, found as the product finds it:
// under $TELLWYN_MODEL_DIR when that is set and not empty, else in the
// directory the library was installed with. Any thread.

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/linux/pocketsphinx/locale_identifier.h"
#include "platform/linux/pocketsphinx/model_locator.h"

namespace tellwyn::bench {

inline std::optional<ModelFiles> benchModel() {
  auto model = locateModel(modelDirectory([](const char* name) { return std::getenv(name); }),
                           *parseLocaleIdentifier("en-US"));
  if (!model) std::fprintf(stderr, "no en-US model (TELLWYN_MODEL_DIR?)\n");
  return model;
}

}  // namespace tellwyn::bench
