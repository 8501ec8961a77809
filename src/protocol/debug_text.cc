/*
 * Builds the quoted debug form one UTF-8 character at a time, escaping or copying each one, and
 * stops before the first character that would pass maxBytes.
 */
#include "protocol/debug_text.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace tellwyn {
namespace {

// Both formats give at most six characters, so the eight-byte buffer always has room for the
// terminator.
void appendHex(std::string& out, const char* format, unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

}  // namespace

std::string quotedForDebug(std::string_view text, std::size_t maxBytes) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // U8_NEXT works on 32-bit indices, so the length is clamped; the suffix still reports
  // text.size().
  const auto length = static_cast<std::int32_t>(std::min(text.size(), std::size_t{INT32_MAX}));
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // maxBytes counts input bytes, not output. With "abc" then a two-byte "é" and a limit of 4, i
    // reaches 5, so it backs up to 3 and the suffix says 5 bytes.
    if (static_cast<std::size_t>(i) > maxBytes) {
      i = start;
      break;
    }
    if (c < 0) {
      for (std::int32_t k = start; k < i; ++k) appendHex(out, "\\x%02X", bytes[k]);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      appendHex(out, "\\x%02X", static_cast<unsigned>(c));
    } else if ((c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029) {
      appendHex(out, "\\u%04X", static_cast<unsigned>(c));
    } else {
      out.append(text.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  out += '"';
  if (static_cast<std::size_t>(i) < text.size()) {
    out += "... (" + std::to_string(text.size()) + " bytes)";
  }
  return out;
}

}  // namespace tellwyn
