#pragma once

// The directory of Debian's pocketsphinx-testdata recordings: the one place
// C++ code spells it. A literal, so that the paths below join it at compile
// time; the shell scripts that play recordings (scripts/demo and some in
// bench/) name it once each.
#define TELLWYN_RECORDINGS_DIR "/usr/share/pocketsphinx/test/data"

namespace tellwyn::testing {

inline constexpr char kRecordingsDir[] = TELLWYN_RECORDINGS_DIR;

// Recorded speech from Debian's pocketsphinx-testdata: 16 kHz 16-bit mono
// little-endian samples without a header.
inline constexpr char kGoForward[] = TELLWYN_RECORDINGS_DIR "/goforward.raw";
inline constexpr char kNumbers[] = TELLWYN_RECORDINGS_DIR "/numbers.raw";
inline constexpr char kSomething[] = TELLWYN_RECORDINGS_DIR "/something.raw";
// A WAV file (a 44-byte header, then the same kind of samples), 7.1 s of a
// librivox reading: "and mister john dashwood had then leisure to consider
// how much there might be prudently in his power to do for them".
inline constexpr char kDashwood[] =
    TELLWYN_RECORDINGS_DIR "/librivox/sense_and_sensibility_01_austen_64kb-0870.wav";
inline constexpr char kDashwoodWords[] =
    "and mister john dashwood had then leisure to consider how much there might be prudently in "
    "his power to do for them";

}  // namespace tellwyn::testing
