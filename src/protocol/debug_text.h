#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tellwyn {

// Text that Tellwyn does not control (a device name, a locale value, a path,
// a sound-server message) made safe for one debug line: in double quotes,
// with `"` and `\` escaped, control characters and line or paragraph
// separators written as \n, \t, \xNN or \uNNNN, bytes that are not UTF-8 as
// \xNN, and at most `maxBytes` bytes of `text` shown; a longer text is cut at
// a character boundary and followed by "... (N bytes)". Pure; any thread.
std::string quotedForDebug(std::string_view text, std::size_t maxBytes = 120);

}  // namespace tellwyn
