#pragma once

// The en-US model a benchmark decodes with, found as the product finds it:
// under $TELLWYN_MODEL_DIR when that is set and not empty, else in the
// directory the library was installed with; and the decoder loaded from it,
// with search settings changed by "--decoder=-NAME=VALUE" options, and with
// "--kept-means=DIR" keeping the cepstral mean of its speech in the state
// directory DIR (as the source "bench_source") and starting from the one kept
// there, as a later run on one source does. A tree without
// decoder_arguments.h or captured_source.h (an older one, built for
// comparison) decodes as it does: it takes no search settings, and ignores
// --kept-means with a line on stderr. Any thread.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/pocketsphinx/locale_identifier.h"
#include "platform/linux/pocketsphinx/model_locator.h"
#include "platform/linux/pocketsphinx/pocketsphinx_decoder.h"
#include "platform/linux/pocketsphinx/pocketsphinx_library.h"
#if __has_include("platform/linux/pocketsphinx/decoder_arguments.h")
#include "platform/linux/pocketsphinx/decoder_arguments.h"
#define TELLWYN_BENCH_DECODER_OVERRIDES 1
#endif
#if __has_include("platform/linux/common/captured_source.h")
#define TELLWYN_BENCH_KEPT_MEANS 1
#endif

namespace tellwyn::bench {

inline std::optional<ModelFiles> benchModel() {
  auto model = locateModel(modelDirectory([](const char* name) { return std::getenv(name); }),
                           *parseLocaleIdentifier("en-US"));
  if (!model) std::fprintf(stderr, "no en-US model (TELLWYN_MODEL_DIR?)\n");
  return model;
}

// The "--decoder=-NAME=VALUE" options of a command line, as text.
class DecoderOptions {
 public:
  // Takes `arg` when it is such an option; false when it is not one. Exits
  // with a message when this tree takes no such options or it is malformed.
  bool take(const std::string& arg) {
    if (arg.rfind("--kept-means=", 0) == 0) {
#ifdef TELLWYN_BENCH_KEPT_MEANS
      auto source = std::make_shared<CapturedSource>();
      source->recording("bench_source");
      kept_ = KeptMeans{arg.substr(13), std::move(source)};
      return true;
#else
      std::fprintf(stderr, "this tree keeps no means, ignored: %s\n", arg.c_str());
      return true;
#endif
    }
    if (arg.rfind("--decoder=", 0) != 0) return false;
    const std::string setting = arg.substr(10);
    const auto equals = setting.find('=');
#ifdef TELLWYN_BENCH_DECODER_OVERRIDES
    if (equals != std::string::npos && equals > 0) {
      settings_.push_back({setting.substr(0, equals), setting.substr(equals + 1)});
      return true;
    }
#endif
    std::fprintf(stderr, "decoder setting not taken: %s (at %zu)\n", setting.c_str(), equals);
    std::exit(2);
  }

  Result<std::unique_ptr<PocketsphinxDecoder>> load(std::shared_ptr<PocketsphinxLibrary> library,
                                                    const ModelFiles& model) const {
#if defined(TELLWYN_BENCH_KEPT_MEANS)
    return PocketsphinxDecoder::load(std::move(library), model, settings_, kept_);
#elif defined(TELLWYN_BENCH_DECODER_OVERRIDES)
    return PocketsphinxDecoder::load(std::move(library), model, settings_);
#else
    return PocketsphinxDecoder::load(std::move(library), model);
#endif
  }

 private:
#ifdef TELLWYN_BENCH_DECODER_OVERRIDES
  DecoderArguments settings_;
#endif
#ifdef TELLWYN_BENCH_KEPT_MEANS
  std::optional<KeptMeans> kept_;
#endif
};

}  // namespace tellwyn::bench
