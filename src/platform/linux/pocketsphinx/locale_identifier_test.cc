/*
 * Tests parseLocaleIdentifier on a table of accepted identifiers with their expected parts and on
 * a table of rejected texts. It also tests the 255-byte limit from both sides.
 * userLocaleIdentifier is tested through a lookup function that reads an in-memory map.
 */
#include "platform/linux/pocketsphinx/locale_identifier.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace tellwyn {
namespace {

TEST(LocaleIdentifierTest, WellFormedIdentifiersGiveLanguageAndRegion) {
  // "en_US_POSIX" and "sl-rozaj-biske" pass through the variant rule, and "zz" or "xx-XX" show
  // that any well-formed language and region are accepted whether or not they name a real one.
  const std::pair<std::string, LocaleParts> cases[] = {
      {"en", {"en", ""}},
      {"en-US", {"en", "US"}},
      {"en_US", {"en", "US"}},
      {"en_US.UTF-8", {"en", "US"}},
      {"en_US.utf8", {"en", "US"}},
      {"en_US@x", {"en", "US"}},
      {"en-US@euro", {"en", "US"}},
      {"en_US.ISO-8859-15@euro", {"en", "US"}},
      {"EN_us", {"en", "US"}},
      {"eng", {"eng", ""}},
      {"sr_RS@latin", {"sr", "RS"}},
      {"zh-Hans-CN", {"zh", "CN"}},
      {"zh_Hant", {"zh", ""}},
      {"zh-yue-HK", {"zh", "HK"}},
      {"es-419", {"es", "419"}},
      {"de_DE.ISO-8859-1", {"de", "DE"}},
      {"de-DE-1996", {"de", "DE"}},
      {"sl-rozaj-biske", {"sl", ""}},
      {"en_US_POSIX", {"en", "US"}},
      {"en-US-u-ca-gregory-nu-latn", {"en", "US"}},
      {"en-US-x-tellwyn", {"en", "US"}},
      {"en-a-bbb-x-a-ccc", {"en", ""}},
      {"de_DE@calendar=gregorian;currency=EUR", {"de", "DE"}},
      {"de", {"de", ""}},
      {"zz", {"zz", ""}},
      {"xx-XX", {"xx", "XX"}},
      {"C", {"en", "US"}},
      {"C.UTF-8", {"en", "US"}},
      {"C.utf8", {"en", "US"}},
      {"POSIX", {"en", "US"}},
      {"ca_ES.UTF-8@valencia", {"ca", "ES"}},
  };
  for (const auto& [identifier, expected] : cases) {
    EXPECT_EQ(parseLocaleIdentifier(identifier), std::optional(expected)) << identifier;
  }
}

TEST(LocaleIdentifierTest, AnythingElseIsNotALocale) {
  // Each rejected case breaks one rule: "aaaa" and "abcdefgh" are too long for a language, "en US"
  // and "en:de" hold characters outside the subtag rules, and the 102400-byte string fails the
  // length check before parsing.
  const std::string cases[] = {
      "",
      "e",
      "aaaa",      // four letters: reserved, no language
      "abcdefgh",  // nor are five to eight
      std::string(102400, 'a'),
      "../../../../tmp/x",
      "/usr/lib/locale/en_US",
      "\xEF\xBC\xA5\xEF\xBC\xAE",  // fullwidth "ＥＮ"
      "\xC3\xA9n",                 // "én"
      "1234",
      "en US",
      " en",
      "en\n",
      "en--US",
      "en-",
      "_US",
      "en-US-",
      "en.",
      "en@",
      "en_US.UTF 8",
      "en_US@euro.UTF-8",  // the modifier comes last
      "en_US@calendar=",
      "en_US@calendar=a/b",
      "en-US-a",    // an extension without its parts
      "en-US-x",    // nor a private part
      "en-US-u-c",  // an extension part has 2 to 8 characters
      "en-US-toolongvariant",
      "en-US-GB",      // two regions
      "en-Latn-Latn",  // two scripts
      "c",             // "C" and "POSIX" are what the C library calls them
      "posix",
      "C-US",
      "x-tellwyn",  // no language
      "i-klingon",
      "en:de",
      "en;rm -rf",
  };
  for (const auto& identifier : cases) {
    // Only the first 40 characters go into a failure message, keeping the 102400-byte case
    // readable.
    EXPECT_EQ(parseLocaleIdentifier(identifier), std::nullopt) << identifier.substr(0, 40);
  }
}

TEST(LocaleIdentifierTest, AtMost255Bytes) {
  // Appending "-a" private-use parts, each allowed to be one character, grows a valid tag two
  // bytes at a time: 7 + 124 × 2 = 255, so one more "a" gives 256 bytes and only the length rule
  // rejects it.
  std::string identifier = "en-US-x";
  while (identifier.size() < 255) identifier += "-a";
  ASSERT_EQ(identifier.size(), 255u);
  EXPECT_EQ(parseLocaleIdentifier(identifier), std::optional(LocaleParts{"en", "US"}));
  EXPECT_EQ(parseLocaleIdentifier(identifier + "a"), std::nullopt);
}

TEST(LocaleIdentifierTest, UserLocaleComesFromTheEnvironment) {
  std::map<std::string, std::string> env;
  const auto lookup = [&](const char* name) -> const char* {
    const auto found = env.find(name);
    return found == env.end() ? nullptr : found->second.c_str();
  };
  EXPECT_EQ(userLocaleIdentifier(lookup), "C");  // nothing set: the C library's own
  // Each step sets a higher-priority variable: LANG, then LC_MESSAGES, then an empty LC_ALL that
  // is skipped, so the result stays "de_DE" until LC_ALL is non-empty.
  env["LANG"] = "fr_FR.UTF-8";
  EXPECT_EQ(userLocaleIdentifier(lookup), "fr_FR.UTF-8");
  env["LC_MESSAGES"] = "de_DE";
  EXPECT_EQ(userLocaleIdentifier(lookup), "de_DE");
  env["LC_ALL"] = "";  // empty counts as unset
  EXPECT_EQ(userLocaleIdentifier(lookup), "de_DE");
  env["LC_ALL"] = "C";
  EXPECT_EQ(userLocaleIdentifier(lookup), "C");
}

}  // namespace
}  // namespace tellwyn
