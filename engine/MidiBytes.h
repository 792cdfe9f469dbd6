#pragma once

#include <cstdint>

// Tests on raw MIDI bytes, shared by the pre-pass and the note routing. The channel
// is never looked at: every channel plays alike.
namespace midibytes
{
inline bool isNoteOn (const uint8_t* d, int size) { return size >= 3 && (d[0] & 0xf0) == 0x90 && d[2] > 0; }

// A note-off proper (any release velocity) or a note-on with velocity 0.
inline bool isNoteOff (const uint8_t* d, int size)
{
    return size >= 3 && ((d[0] & 0xf0) == 0x80 || ((d[0] & 0xf0) == 0x90 && d[2] == 0));
}

inline bool isAllNotesOrSoundOff (const uint8_t* d, int size)
{
    return size >= 3 && (d[0] & 0xf0) == 0xb0 && (d[1] == 123 || d[1] == 120);
}
} // namespace midibytes
