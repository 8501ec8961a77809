#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tellwyn {

// The language and region named by a locale identifier such as "en",
// "en-US", "en_US.UTF-8" or "sr_RS@latin": language lower-cased, region
// upper-cased (empty when the identifier names none).
struct LocaleParts {
  std::string language;
  std::string region;

  bool operator==(const LocaleParts&) const = default;
};

// Splits a locale identifier into language and region, or none when the
// text is not a well-formed one. Well-formed, letters in any case and "-" or
// "_" between the parts:
//   - a language tag: a language of 2 or 3 letters, then optionally up to
//     three 3-letter extended languages, a 4-letter script, a region (2
//     letters or 3 digits), variants (5 to 8 letters or digits, or a digit
//     and 3 more), extensions ("u-ca-gregory") and a private part ("x-...");
//   - or "C" or "POSIX" (American English);
//   - either one followed by a C library codeset (".UTF-8") and then a
//     modifier ("@euro") or keywords ("@calendar=buddhist;currency=EUR");
//   - and at most 255 bytes in all.
// Anything else (empty, "e", "aaaa", a path, non-ASCII letters) is not a
// locale. Pure; any thread.
std::optional<LocaleParts> parseLocaleIdentifier(std::string_view identifier);

// The user's locale identifier from the C library environment: the first
// non-empty of LC_ALL, LC_MESSAGES and LANG, or "C" when none is set, as the
// C library itself would have it. `lookup` reads one variable (std::getenv
// in the product).
std::string userLocaleIdentifier(const std::function<const char*(const char* name)>& lookup);

}  // namespace tellwyn
