/*
 * Selects the system default audio input by device UID, and waits briefly for the route to report
 * that device. UIDs match under canonical Unicode equivalence: a fast path handles identical and
 * ASCII-only text, and ICU NFD normalization handles the rest. setDefaultInputDevice walks the
 * device list and writes the first match. stabilizeInputRoute then polls
 * currentDefaultInputDeviceUID until it matches or the check limit is reached. Failures come back
 * as Error values in one status domain, using either the system's status code or -1 for no match.
 */
#include "devices/default_input.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "devices/device_list.h"
#include "protocol/json_encoding.h"
#include "protocol/output.h"

namespace tellwyn {

namespace {

constexpr char kStatusDomain[] = "AudioDeviceStatus";
constexpr std::int64_t kNotFoundCode = -1;
constexpr char kNotFoundDescription[] = "Input device not found";

// At most 12 checks, 0.05 s apart, then a 0.15 s pause in either outcome. A timeout therefore
// waits 12 × 0.05 + 0.15 = 0.75 s.
constexpr int kMaxSettleChecks = 12;
constexpr double kSettlePollSeconds = 0.05;
constexpr double kSettleFinalPauseSeconds = 0.15;

Error statusError(AudioDeviceSystem& system, AudioStatus status) {
  return Error{kStatusDomain, status, system.describeStatus(status)};
}

Error notFoundError() { return Error{kStatusDomain, kNotFoundCode, kNotFoundDescription}; }

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Text equality under canonical equivalence: precomposed and decomposed
// spellings of the same characters are equal; letter case still counts.
// Bytes that are not UTF-8 compare only byte for byte, so two different
// malformed texts never meet in a shared replacement character.
bool uidsEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Decomposition leaves ASCII unchanged, so two different ASCII strings can never be canonically
  // equal.
  if (isAscii(a) && isAscii(b)) return false;
  // ICU takes int32_t lengths, hence the size limit. Invalid UTF-8 is refused here instead of
  // being converted with replacement characters.
  if (a.size() > static_cast<std::size_t>(INT32_MAX) ||
      b.size() > static_cast<std::size_t>(INT32_MAX) || !isValidUtf8(a) || !isValidUtf8(b)) {
    return false;
  }
  // One status is threaded through both normalize calls, so a failure in either makes the result
  // false.
  UErrorCode status = U_ZERO_ERROR;
  // The NFD instance belongs to ICU and is not deleted here.
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return false;
  const icu::UnicodeString left = nfd->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size()))),
      status);
  const icu::UnicodeString right = nfd->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size()))),
      status);
  return U_SUCCESS(status) && left == right;
}

}  // namespace

Status setDefaultInputDevice(AudioDeviceSystem& system, const std::string& deviceUID) {
  const DeviceListRead list = readDeviceList(system);
  if (list.status != kAudioNoError) return statusError(system, list.status);
  // An empty list gets the same not-found error as a list with no matching UID.
  if (list.devices.empty()) return notFoundError();

  std::optional<AudioObjectId> match;
  for (const AudioObjectId device : list.devices) {
    const auto uid = readTextProperty(system, device, DeviceTextProperty::kUid);
    // Devices whose UID cannot be read are skipped. The first canonically equal UID wins, even if
    // later devices also match.
    if (uid && uidsEqual(*uid, deviceUID)) {
      match = device;
      break;
    }
  }
  if (!match) return notFoundError();

  const AudioStatus status = system.writeDefaultInputDevice(sizeof(AudioObjectId), *match);
  if (status != kAudioNoError) return statusError(system, status);
  return {};
}

std::optional<std::string> currentDefaultInputDeviceUID(AudioDeviceSystem& system) {
  AudioObjectId device = kAudioObjectUnknown;
  std::uint32_t size = sizeof device;
  // A failed read returns nothing, so device is used only after a successful read.
  if (system.readDefaultInputDevice(size, device) != kAudioNoError) return std::nullopt;
  return readTextProperty(system, device, DeviceTextProperty::kUid);
}

void stabilizeInputRoute(AudioDeviceSystem& system, Sleeper& sleeper,
                         const std::string& deviceUID) {
  // For example, a match on attempt 3 follows two 0.05 s polls, logs attempts=3, then pauses 0.15
  // s. A match on the first check logs nothing.
  for (int attempt = 1;; ++attempt) {
    const auto uid = currentDefaultInputDeviceUID(system);
    if (uid && uidsEqual(*uid, deviceUID)) {
      if (attempt >= 2) emitDebug("input route settled attempts=" + std::to_string(attempt));
      sleeper.sleepFor(kSettleFinalPauseSeconds);
      return;
    }
    sleeper.sleepFor(kSettlePollSeconds);
    // The limit is tested after the poll sleep, so the twelfth check is also followed by a 0.05 s
    // sleep before the final pause.
    if (attempt == kMaxSettleChecks) {
      emitDebug("input route settle timeout target=" + deviceUID);
      sleeper.sleepFor(kSettleFinalPauseSeconds);
      return;
    }
  }
}

}  // namespace tellwyn
