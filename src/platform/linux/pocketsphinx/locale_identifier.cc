/*
 * Checks and splits locale identifiers using ASCII rules alone. parseLocaleIdentifier cuts off a
 * trailing "@" modifier and then a "." codeset, maps exactly "C" and "POSIX" to en-US, and hands
 * the rest to parseLanguageTag. That function walks the subtags between "-" and "_" in a fixed
 * order and keeps only the language and region. userLocaleIdentifier picks the environment
 * variable whose value is the identifier.
 */
#include "platform/linux/pocketsphinx/locale_identifier.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tellwyn {
namespace {

// No real locale identifier comes near this; a longer text is not one.
constexpr std::size_t kMaxIdentifierBytes = 255;

// ASCII only, whatever the C library's locale: "ＥＮ" is no language.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetterOrDigit(char c) { return isLetter(c) || isDigit(c); }

template <typename Test>
bool nonEmptyAllOf(std::string_view text, Test test) {
  // Empty text fails here although std::all_of alone would accept it, so an empty part such as the
  // one after "en-" or "en@" passes none of the checks built on this.
  return !text.empty() && std::all_of(text.begin(), text.end(), test);
}

bool sized(std::string_view text, std::size_t least, std::size_t most) {
  return text.size() >= least && text.size() <= most;
}
bool letters(std::string_view text, std::size_t least, std::size_t most) {
  return sized(text, least, most) && nonEmptyAllOf(text, isLetter);
}
bool digits(std::string_view text, std::size_t least, std::size_t most) {
  return sized(text, least, most) && nonEmptyAllOf(text, isDigit);
}
bool lettersOrDigits(std::string_view text, std::size_t least, std::size_t most) {
  return sized(text, least, most) && nonEmptyAllOf(text, isLetterOrDigit);
}

std::string mapped(std::string_view text, char (*map)(char)) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), map);
  return out;
}
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// ".UTF-8", ".utf8", ".ISO-8859-15", ".ANSI_X3.4-1968" (without the dot).
bool isCodeset(std::string_view text) {
  return nonEmptyAllOf(
      text, [](char c) { return isLetterOrDigit(c) || c == '-' || c == '_' || c == '.'; });
}

// A C library modifier ("euro", "latin") or keywords
// ("calendar=buddhist;currency=EUR"), without the "@".
bool isModifier(std::string_view text) {
  // A plain run of letters and digits such as "euro" is a modifier; otherwise every ";"-separated
  // piece must be name=value, so "calendar=buddhist;currency=EUR" is checked as two keywords, and
  // a trailing ";" leaves an empty keyword that fails for want of "=".
  if (nonEmptyAllOf(text, isLetterOrDigit)) return true;
  for (;;) {
    const auto cut = text.find(';');
    const std::string_view keyword = text.substr(0, cut);
    const auto equals = keyword.find('=');
    if (equals == std::string_view::npos) return false;
    if (!nonEmptyAllOf(keyword.substr(0, equals), isLetterOrDigit) ||
        !nonEmptyAllOf(keyword.substr(equals + 1),
                       [](char c) { return isLetterOrDigit(c) || c == '-' || c == '_'; })) {
      return false;
    }
    if (cut == std::string_view::npos) return true;
    text = text.substr(cut + 1);
  }
}

bool isVariant(std::string_view part) {
  // A variant is 5 to 8 letters or digits ("rozaj", "POSIX"), or exactly 4 with a leading digit
  // ("1996"); four letters without a digit are taken as a script before this is reached.
  return lettersOrDigits(part, 5, 8) ||
         (part.size() == 4 && isDigit(part[0]) && lettersOrDigits(part, 4, 4));
}

// The parts between "-" and "_", empty ones included.
std::vector<std::string_view> subtags(std::string_view tag) {
  std::vector<std::string_view> parts;
  for (;;) {
    // Example: "en--US" gives "en", "", "US"; the empty middle part then matches no rule and is
    // left over, so the tag is rejected.
    const auto cut = tag.find_first_of("-_");
    parts.push_back(tag.substr(0, cut));
    if (cut == std::string_view::npos) return parts;
    tag = tag.substr(cut + 1);
  }
}

std::optional<LocaleParts> parseLanguageTag(std::string_view tag) {
  const std::vector<std::string_view> parts = subtags(tag);
  // parts always holds at least one element, since subtags pushes before it can return.
  if (!letters(parts[0], 2, 3)) return std::nullopt;
  LocaleParts locale{mapped(parts[0], lower), ""};
  std::size_t i = 1;
  const auto more = [&] { return i < parts.size(); };
  // Up to three 3-letter extended languages are skipped, so "zh-yue-HK" keeps "zh" and still
  // reaches "HK" as the region.
  for (int extended = 0; extended < 3 && more() && letters(parts[i], 3, 3); ++extended) ++i;
  if (more() && letters(parts[i], 4, 4)) ++i;  // script
  // A region is 2 letters or 3 digits and is upper-cased: "es-419" gives region "419", "EN_us"
  // gives "US".
  if (more() && (letters(parts[i], 2, 2) || digits(parts[i], 3, 3))) {
    locale.region = mapped(parts[i], upper);
    ++i;
  }
  while (more() && isVariant(parts[i])) ++i;
  // Extensions, then the private part: a one-character part, then at least
  // one part of its own.
  while (more() && parts[i].size() == 1 && isLetterOrDigit(parts[i][0])) {
    // After "x" every remaining part belongs to the private part and may be a single character, so
    // the loop stops there; other singletons need parts of 2 to 8 characters, as in
    // "u-ca-gregory".
    const bool privateUse = lower(parts[i][0]) == 'x';
    const std::size_t first = ++i;
    while (more() && lettersOrDigits(parts[i], privateUse ? 1 : 2, 8)) ++i;
    // A singleton with nothing of its own after it, as in "en-US-a" or "en-US-x", makes the tag
    // invalid.
    if (i == first) return std::nullopt;
    if (privateUse) break;
  }
  // Any part left unmatched, such as a second region in "en-US-GB" or a second script in
  // "en-Latn-Latn", rejects the whole tag.
  if (more()) return std::nullopt;
  return locale;
}

}  // namespace

std::optional<LocaleParts> parseLocaleIdentifier(std::string_view identifier) {
  // The length is checked before any scanning, so a very long text is refused at once.
  if (identifier.size() > kMaxIdentifierBytes) return std::nullopt;
  // The C library's tail, in its order: "en_US.UTF-8@euro".
  if (const auto at = identifier.find('@'); at != std::string_view::npos) {
    if (!isModifier(identifier.substr(at + 1))) return std::nullopt;
    identifier = identifier.substr(0, at);
  }
  if (const auto dot = identifier.find('.'); dot != std::string_view::npos) {
    if (!isCodeset(identifier.substr(dot + 1))) return std::nullopt;
    identifier = identifier.substr(0, dot);
  }
  // Only these exact spellings match; "c" or "posix" go on to parseLanguageTag and fail there,
  // needing 2 or 3 letters and a different shape.
  if (identifier == "C" || identifier == "POSIX") return LocaleParts{"en", "US"};
  return parseLanguageTag(identifier);
}

std::string userLocaleIdentifier(const std::function<const char*(const char* name)>& lookup) {
  // Checked in priority order, and an empty value counts as unset, so an empty LC_ALL falls
  // through to LC_MESSAGES.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = lookup(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

}  // namespace tellwyn
