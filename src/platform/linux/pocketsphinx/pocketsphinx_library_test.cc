/*
 * Checks that PocketsphinxLibrary opens the installed recognizer library and resolves functions
 * that can build a decoder configuration. It also checks that a second open hands back the same
 * function table. A missing file, a file that is not a library, and a library without the
 * recognizer's functions must each fail with a "tellwyn.recognizer" error, on every attempt.
 */
#include "platform/linux/pocketsphinx/pocketsphinx_library.h"

#include <gtest/gtest.h>

#include <string>

namespace tellwyn {
namespace {

TEST(PocketsphinxLibraryTest, OpensTheInstalledLibraryOnceWithEveryFunction) {
  PocketsphinxLibrary library;
  const auto first = library.open();
  ASSERT_TRUE(first) << first.error().description;
  const PocketsphinxFunctions& ps = *first.value();
  // Every function was found; a decoder can be configured with them.
  EXPECT_NE(ps.ps_seg_frames, nullptr);
  EXPECT_NE(ps.ps_seg_prob, nullptr);
  // The variadic argument list ends with a null pointer. A non-null config shows that the resolved
  // cmd_ln_init and ps_args work together.
  cmd_ln_t* config = ps.cmd_ln_init(nullptr, ps.ps_args(), TRUE, "-samprate", "16000", nullptr);
  ASSERT_NE(config, nullptr);
  ps.cmd_ln_free_r(config);

  const auto again = library.open();
  ASSERT_TRUE(again);
  // This compares pointers: the second open hands back the very table the first one resolved, not
  // a fresh copy.
  EXPECT_EQ(again.value(), first.value());
}

TEST(PocketsphinxLibraryTest, ALibraryThatCannotBeUsedIsAnError) {
  struct Case {
    std::string name;
    std::int64_t code;
    std::string inDescription;
  };
  const Case cases[] = {
      // Not installed.
      {"libtellwyn-no-such-recognizer.so.0", 5, "libtellwyn-no-such-recognizer.so.0"},
      // Not a library at all.
      {"/dev/null", 5, "/dev/null"},
      // A library, but not the recognizer: the first function is missing.
      {"libm.so.6", 6, "libm.so.6 has no err_set_logfp"},
  };
  for (const auto& c : cases) {
    PocketsphinxLibrary library(c.name);
    // The second attempt must fail the same way, so a failed open never turns into success or into
    // a different error.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto opened = library.open();
      ASSERT_FALSE(opened) << c.name;
      EXPECT_EQ(opened.error().domain, "tellwyn.recognizer") << c.name;
      // Code 5 is expected when the file cannot be loaded as a library, and 6 when it loads but
      // lacks the first function looked up.
      EXPECT_EQ(opened.error().code, c.code) << c.name;
      EXPECT_NE(opened.error().description.find(c.inDescription), std::string::npos)
          << opened.error().description;
      EXPECT_EQ(opened.error().description.rfind("Speech recognizer library ", 0), 0u)
          << opened.error().description;
    }
  }
}

}  // namespace
}  // namespace tellwyn
