/*
 * Checks that quotedForDebug escapes each kind of character and cuts long text with a size suffix.
 */
#include "protocol/debug_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tellwyn {
namespace {

TEST(DebugTextTest, OutsideTextIsQuotedAndCannotBreakTheLine) {
  // A carriage return has no short escape, so it becomes \x0D, while ü and the fullwidth letters
  // pass through raw.
  const std::pair<std::string, std::string> cases[] = {
      {"tellwyn_mono16", R"("tellwyn_mono16")"},
      {"", R"("")"},
      {R"(q"uote)", R"("q\"uote")"},
      {R"(back\slash)", R"("back\\slash")"},
      {"a\nb\r\tc", R"("a\nb\x0D\tc")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"del\x7f", R"("del\x7F")"},
      {"Mikrofon \xC3\xBC", "\"Mikrofon \xC3\xBC\""},                // ü stays
      {"next\xC2\x85line", R"("next\u0085line")"},                   // U+0085
      {"sep\xE2\x80\xA8x\xE2\x80\xA9", R"("sep\u2028x\u2029")"},     // U+2028, U+2029
      {"bad\xFF\xC3", R"("bad\xFF\xC3")"},                           // not UTF-8
      {"\xEF\xBC\xA5\xEF\xBC\xAE", "\"\xEF\xBC\xA5\xEF\xBC\xAE\""},  // fullwidth EN
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(quotedForDebug(text), expected) << expected;
  }
}

TEST(DebugTextTest, LongTextIsCutAtACharacterAndSaysHowLongItWas) {
  EXPECT_EQ(quotedForDebug(std::string(102400, 'a'), 4), R"("aaaa"... (102400 bytes))");
  // Text of exactly maxBytes bytes fits, so no suffix follows.
  EXPECT_EQ(quotedForDebug("abcd", 4), R"("abcd")");
  // "é" is two bytes: it does not fit after "abc" in 4 bytes.
  EXPECT_EQ(quotedForDebug("abc\xC3\xA9", 4), R"("abc"... (5 bytes))");
  // With the default cap of 120 bytes, 120 ASCII letters plus the two quotes make 122 characters
  // before the suffix.
  EXPECT_EQ(quotedForDebug(std::string(500, 'a')).size(),
            122 + std::string("... (500 bytes)").size());
}

}  // namespace
}  // namespace tellwyn
