/*
 * Checks withOverrides against a table of cases over a two-argument base, from no overrides to one
 * name overridden twice. Also checks that searchArguments names each argument once, each name
 * starting with "-".
 */
#include "platform/linux/pocketsphinx/decoder_arguments.h"

#include <gtest/gtest.h>

namespace tellwyn {
namespace {

TEST(DecoderArgumentsTest, OverridesReplaceByNameAndAppendTheRestInOrder) {
  const DecoderArguments base{{"-fwdflat", "no"}, {"-bestpath", "yes"}};
  struct Case {
    const char* what;
    DecoderArguments overrides;
    DecoderArguments expected;
  };
  // The last case traces the rule that a later override wins: "-beam" is appended with 1e-40 after
  // "-bestpath", then its second override replaces that value in place, so "-beam" keeps its
  // appended position with 1e-60.
  const Case cases[] = {
      {"none", {}, base},
      {"replaces in place", {{"-fwdflat", "yes"}}, {{"-fwdflat", "yes"}, {"-bestpath", "yes"}}},
      {"appends a new name",
       {{"-maxhmmpf", "3000"}},
       {{"-fwdflat", "no"}, {"-bestpath", "yes"}, {"-maxhmmpf", "3000"}}},
      {"the later of two overrides wins",
       {{"-beam", "1e-40"}, {"-bestpath", "no"}, {"-beam", "1e-60"}},
       {{"-fwdflat", "no"}, {"-bestpath", "no"}, {"-beam", "1e-60"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withOverrides(base, c.overrides), c.expected) << c.what;
  }
}

TEST(DecoderArgumentsTest, SearchArgumentsNameEachArgumentOnce) {
  const DecoderArguments arguments = searchArguments();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    EXPECT_EQ(arguments[i].name.front(), '-') << arguments[i].name;
    for (std::size_t j = i + 1; j < arguments.size(); ++j) {
      EXPECT_NE(arguments[i].name, arguments[j].name);
    }
  }
}

}  // namespace
}  // namespace tellwyn
