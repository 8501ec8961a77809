#pragma once

#include <string>
#include <vector>

namespace tellwyn {

// One decoder argument as on pocketsphinx's command line, name and value both
// as text: {"-maxhmmpf", "3000"}.
struct DecoderArgument {
  std::string name;
  std::string value;

  bool operator==(const DecoderArgument&) const = default;
};
using DecoderArguments = std::vector<DecoderArgument>;

// The search settings every decoder is made with, beyond the model's files
// and the sample rate. Any thread.
DecoderArguments searchArguments();

// `arguments` with each of `overrides` put in place of the argument of the
// same name, or after them when there is none; a later override of a name
// wins. Benchmarks try other settings with it. Any thread.
DecoderArguments withOverrides(DecoderArguments arguments, const DecoderArguments& overrides);

}  // namespace tellwyn
