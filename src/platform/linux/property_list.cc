/*
 * Parses a small XML property list into an InfoDictionary: a plist element holding one dict that
 * maps keys to boolean, string, integer or real values. PlistReader is a cursor over a
 * string_view: it skips declarations, comments and DOCTYPE, hands out the text of each tag, and
 * decodes element text through decodeText. readValue and parseInfoPlist take tags from one shared
 * reader in document order. Any unexpected tag, unterminated construct, bad entity or bad number
 * makes the whole parse return no value.
 */
#include "platform/linux/property_list.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace tellwyn {
namespace {

// Only the four XML white space characters count.
bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Encodes one code point as UTF-8. For example 0xE9 gives C3 A9 and 0x20AC gives E2 82 AC. The
// caller has already limited code to 0x10FFFF without surrogates.
void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Decodes character data: entities and character references.
std::optional<std::string> decodeText(std::string_view raw) {
  std::string out;
  // Decoding never lengthens text, since every reference is at least as long as what it yields
  // ("&#65536;" is 8 bytes for 4), so this reserve is enough.
  out.reserve(raw.size());
  while (!raw.empty()) {
    const auto amp = raw.find('&');
    // With no '&', substr with npos copies the whole remainder.
    out += raw.substr(0, amp);
    if (amp == std::string_view::npos) break;
    raw.remove_prefix(amp + 1);
    const auto semi = raw.find(';');
    // An '&' with no later ';' fails the whole decode.
    if (semi == std::string_view::npos) return std::nullopt;
    // The name is everything up to the next ';', for example "amp" in "&amp;".
    const std::string_view name = raw.substr(0, semi);
    raw.remove_prefix(semi + 1);
    if (name == "amp") {
      out += '&';
    } else if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else if (name.size() > 1 && name[0] == '#') {
      std::string_view digits = name.substr(1);
      int base = 10;
      // Only a lowercase x marks hexadecimal, so "&#X41;" leaves the 'X' unparsed and fails.
      if (digits.starts_with('x')) {
        base = 16;
        digits.remove_prefix(1);
      }
      std::uint32_t code = 0;
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
      // This rejects "&#x;", overflow of 32 bits, trailing characters, NUL, code points past
      // 0x10FFFF, and surrogates. For example "&#x41;" gives 65 and appends "A".
      if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
          code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
      }
      appendUtf8(out, code);
    } else {
      // Any other named entity, such as "&nbsp;", fails.
      return std::nullopt;
    }
  }
  return out;
}

// A cursor over the document that hands out tags and the text between them.
class PlistReader {
 public:
  // The reader only views `xml`, and the tags it returns point into it, so the text must outlive
  // both.
  explicit PlistReader(std::string_view xml) : rest_(xml) {}

  // Skips white space, the XML declaration, processing instructions,
  // comments and the DOCTYPE. False on an unterminated one.
  bool skipMisc() {
    for (;;) {
      while (!rest_.empty() && isXmlSpace(rest_.front())) rest_.remove_prefix(1);
      std::string_view close;
      if (rest_.starts_with("<?")) {
        close = "?>";
      } else if (rest_.starts_with("<!--")) {
        close = "-->";
      } else if (rest_.starts_with("<!")) {
        close = ">";
      } else {
        return true;
      }
      const auto end = rest_.find(close);
      if (end == std::string_view::npos) return false;
      rest_.remove_prefix(end + close.size());
    }
  }

  // The next tag's text between '<' and '>' (for example "key", "/key",
  // "true/", "plist version=\"1.0\""), or none.
  std::optional<std::string_view> nextTag() {
    // Text that is not white space before the next tag gives no tag.
    if (!skipMisc() || !rest_.starts_with('<')) return std::nullopt;
    const auto end = rest_.find('>');
    if (end == std::string_view::npos) return std::nullopt;
    // The text excludes the angle brackets: "<key>" yields "key".
    const std::string_view tag = rest_.substr(1, end - 1);
    rest_.remove_prefix(end + 1);
    return tag;
  }

  // The decoded text up to the closing tag `</name>`, which is consumed.
  std::optional<std::string> textUntilClose(std::string_view name) {
    // Element text runs only to the first '<', so a nested tag must be the matching close or the
    // read fails.
    const auto end = rest_.find('<');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view raw = rest_.substr(0, end);
    rest_.remove_prefix(end);
    // The text is decoded only after its closing tag is confirmed.
    if (!closeTagFollows(name)) return std::nullopt;
    return decodeText(raw);
  }

  // Whether the next tag closes `name` (`</name>`); it is consumed either way.
  bool closeTagFollows(std::string_view name) {
    const auto close = nextTag();
    // Comparing through tagName lets "/key " with trailing white space match. On a mismatch the
    // tag is already consumed, and every caller then gives up.
    return close && close->starts_with('/') && tagName(close->substr(1)) == name;
  }

  // True once nothing but white space, comments or processing instructions remains.
  bool atEnd() { return skipMisc() && rest_.empty(); }

  // The element name of a tag's text: up to white space or '/'.
  static std::string_view tagName(std::string_view tag) {
    // For example "plist version=\"1.0\"" gives "plist", and "true/" gives "true".
    std::size_t n = 0;
    while (n < tag.size() && !isXmlSpace(tag[n]) && tag[n] != '/') ++n;
    return tag.substr(0, n);
  }

 private:
  std::string_view rest_;
};

std::optional<std::int64_t> parseInteger(const std::string& text) {
  std::string_view digits = text;
  while (!digits.empty() && isXmlSpace(digits.front())) digits.remove_prefix(1);
  while (!digits.empty() && isXmlSpace(digits.back())) digits.remove_suffix(1);
  // from_chars accepts a leading '-' but not '+', so one '+' is dropped here. " +42 " gives 42;
  // "0x10" and "9223372036854775808" fail.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> parseReal(const std::string& text) {
  std::string_view digits = text;
  while (!digits.empty() && isXmlSpace(digits.front())) digits.remove_prefix(1);
  while (!digits.empty() && isXmlSpace(digits.back())) digits.remove_suffix(1);
  // As with integers, one '+' is dropped first. from_chars in its default format also takes
  // exponents and "inf"/"nan", so "1e3" gives 1000.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// Reads one value whose opening tag has been read.
std::optional<InfoValue> readValue(PlistReader& reader, std::string_view tag) {
  const std::string_view name = PlistReader::tagName(tag);
  // Self-closing forms such as "true/" or "string/" carry no content and no close tag.
  const bool selfClosing = tag.ends_with('/');
  // Both "<true/>" and "<true></true>" are accepted.
  if (name == "true" || name == "false") {
    if (!selfClosing && !reader.closeTagFollows(name)) return std::nullopt;
    return InfoValue{name == "true"};
  }
  if (name == "string") {
    if (selfClosing) return InfoValue{std::string()};
    auto text = reader.textUntilClose(name);
    if (!text) return std::nullopt;
    return InfoValue{std::move(*text)};
  }
  // A self-closing integer or real has no text to parse, so it falls through to failure.
  if ((name == "integer" || name == "real") && !selfClosing) {
    const auto text = reader.textUntilClose(name);
    if (!text) return std::nullopt;
    if (name == "integer") {
      const auto value = parseInteger(*text);
      if (!value) return std::nullopt;
      return InfoValue{*value};
    }
    const auto value = parseReal(*text);
    if (!value) return std::nullopt;
    return InfoValue{*value};
  }
  // Any other element, such as array, dict, data or date, fails the parse.
  return std::nullopt;
}

}  // namespace

std::optional<InfoDictionary> parseInfoPlist(std::string_view xml) {
  PlistReader reader(xml);
  auto tag = reader.nextTag();
  // The first tag, after any declaration or comments, must open plist and must not be "plist/".
  if (!tag || PlistReader::tagName(*tag) != "plist" || tag->ends_with('/')) return std::nullopt;
  tag = reader.nextTag();
  if (!tag) return std::nullopt;
  InfoDictionary dictionary;
  // An exact "dict/" gives an empty dictionary and skips the key loop.
  if (*tag != "dict/") {
    if (PlistReader::tagName(*tag) != "dict") return std::nullopt;
    for (;;) {
      tag = reader.nextTag();
      if (!tag) return std::nullopt;
      if (*tag == "/dict") break;
      // Keys must be exactly "<key>", with no attributes.
      if (*tag != "key") return std::nullopt;
      auto key = reader.textUntilClose("key");
      if (!key) return std::nullopt;
      const auto valueTag = reader.nextTag();
      if (!valueTag) return std::nullopt;
      auto value = readValue(reader, *valueTag);
      if (!value) return std::nullopt;
      // A repeated key keeps the value read last.
      dictionary.insert_or_assign(std::move(*key), std::move(*value));
    }
  }
  tag = reader.nextTag();
  // After the dict, only "</plist>" may follow, and then nothing but white space, comments or
  // processing instructions.
  if (!tag || *tag != "/plist" || !reader.atEnd()) return std::nullopt;
  return dictionary;
}

}  // namespace tellwyn
