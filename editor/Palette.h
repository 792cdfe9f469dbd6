/*
 * Names the editor's fixed colours as inline constants, so every file that includes the header
 * shares one definition of each.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's named colours (all opaque, ARGB).
namespace Palette
{
inline const juce::Colour windowBackground { 0xFF17191B };
inline const juce::Colour darkBody { 0xFF2B2F33 };
inline const juce::Colour greyOutline { 0xFF4A4F54 };
inline const juce::Colour beigeText { 0xFFE8DCC0 };
inline const juce::Colour cream { 0xFFF4F1E8 };
inline const juce::Colour brown { 0xFF8F4A15 };
inline const juce::Colour orange { 0xFFD9782A };
inline const juce::Colour displayGreen { 0xFF86FFA4 };
inline const juce::Colour dimText { 0xFF9A9382 };
inline const juce::Colour keyIvory { 0xFFF2EBDA };
inline const juce::Colour cheekBrown { 0xFF30211A };
} // namespace Palette
