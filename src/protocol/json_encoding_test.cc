/*
 * Pins down the exact JSON text that encodeJson produces for bridge messages, device lists and
 * permission reports, and what isValidUtf8 accepts. The expected strings fix the field order, the
 * escapes, the fields that are left out when absent, and the rule that one field with invalid
 * UTF-8 makes the whole encoding fail.
 */
#include "protocol/json_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/bridge_message.h"

namespace tellwyn {
namespace {

TEST(JsonEncodingTest, MessageEncodings) {
  struct Case {
    const char* name;
    BridgeMessage message;
    const char* json;
  };
  const Case cases[] = {
      {"partial", BridgeMessage::partial("hello world"),
       R"({"type":"partial","text":"hello world"})"},
      {"final", BridgeMessage::final("done"), R"({"type":"final","text":"done"})"},
      {"empty text is kept", BridgeMessage::final(""), R"({"type":"final","text":""})"},
      {"only type and code", BridgeMessage::error("retryable", std::nullopt, std::nullopt),
       R"({"type":"error","code":"retryable"})"},
      {"full error", BridgeMessage::error("permission_denied", "microphone", "Denied"),
       R"({"type":"error","code":"permission_denied","reason":"microphone","message":"Denied"})"},
      {"slash", BridgeMessage::partial("a/b"), R"({"type":"partial","text":"a\/b"})"},
      {"quote and backslash", BridgeMessage::partial("say \"hi\" \\"),
       R"({"type":"partial","text":"say \"hi\" \\"})"},
      {"named controls", BridgeMessage::partial("a\nb\rc\td\be\ff"),
       R"({"type":"partial","text":"a\nb\rc\td\be\ff"})"},
      {"other controls", BridgeMessage::partial(std::string("\x01\x1f\x7f", 3)),
       "{\"type\":\"partial\",\"text\":\"\\u0001\\u001f\x7f\"}"},
      {"nul byte", BridgeMessage::partial(std::string("a\0b", 3)),
       R"({"type":"partial","text":"a\u0000b"})"},
      {"non-ASCII stays raw", BridgeMessage::partial("café 東京 👋🏽"),
       R"({"type":"partial","text":"café 東京 👋🏽"})"},
      {"line separators stay raw", BridgeMessage::partial("a\u2028b"),
       "{\"type\":\"partial\",\"text\":\"a\u2028b\"}"},
  };
  // The message name is printed with a failure, so it shows which case broke.
  for (const auto& c : cases) {
    EXPECT_EQ(encodeJson(c.message), std::optional<std::string>(c.json)) << c.name;
  }
}

// One field that is not UTF-8 is enough: the result is empty, not an encoding with that field
// dropped or escaped.
TEST(JsonEncodingTest, InvalidUtf8InAnyFieldEncodesNothing) {
  const std::string bad = "ok\xff";
  EXPECT_EQ(encodeJson(BridgeMessage::partial(bad)), std::nullopt);
  EXPECT_EQ(encodeJson(BridgeMessage::error("retryable", std::nullopt, bad)), std::nullopt);
  EXPECT_EQ(encodeJson(std::vector<DeviceInfo>{{"id", bad}}), std::nullopt);
  EXPECT_EQ(encodeJson(AuthStatusInfo{.microphone = "authorized",
                                      .speech = bad,
                                      .micGranted = true,
                                      .speechGranted = true,
                                      .bundleIdentifier = std::nullopt,
                                      .executablePath = std::nullopt}),
            std::nullopt);
}

TEST(JsonEncodingTest, Utf8Validation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // Only well-formed UTF-8 up to U+10FFFF passes. Overlong forms, surrogates, truncated sequences,
  // stray continuation bytes and the byte 0xFE are rejected.
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9", true},           // é
      {"\xf0\x9f\x91\x8b", true},   // U+1F44B
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xc0\xaf", false},          // overlong "/"
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xc3", false},              // truncated
      {"\x80", false},              // stray continuation
      {"\xfe", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
}

TEST(JsonEncodingTest, DeviceListsAndReports) {
  // An empty list still encodes, as "[]".
  EXPECT_EQ(encodeJson(std::vector<DeviceInfo>{}), std::optional<std::string>("[]"));
  // Empty identifiers and labels are kept as "" and not skipped.
  EXPECT_EQ(encodeJson(std::vector<DeviceInfo>{{"alsa_input.usb", "USB Mic"}, {"", ""}}),
            std::optional<std::string>(
                R"([{"deviceId":"alsa_input.usb","label":"USB Mic"},{"deviceId":"","label":""}])"));
  // The slashes in the path are escaped, just as in message text.
  EXPECT_EQ(encodeJson(AuthStatusInfo{.microphone = "authorized",
                                      .speech = "denied",
                                      .micGranted = true,
                                      .speechGranted = false,
                                      .bundleIdentifier = "org.tellwyn.Tellwyn",
                                      .executablePath = "/usr/bin/tellwyn"}),
            std::optional<std::string>(
                R"({"microphone":"authorized","speech":"denied","micGranted":true,)"
                R"("speechGranted":false,"bundleIdentifier":"org.tellwyn.Tellwyn",)"
                R"("executablePath":"\/usr\/bin\/tellwyn"})"));
  // When both optional fields are absent they are omitted, so the object ends after speechGranted.
  EXPECT_EQ(encodeJson(AuthStatusInfo{.microphone = "a",
                                      .speech = "b",
                                      .micGranted = false,
                                      .speechGranted = false,
                                      .bundleIdentifier = std::nullopt,
                                      .executablePath = std::nullopt}),
            std::optional<std::string>(
                R"({"microphone":"a","speech":"b","micGranted":false,"speechGranted":false})"));
}

}  // namespace
}  // namespace tellwyn
