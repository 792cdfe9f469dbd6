/*
 * Checks that text is exactly a decimal size of at most maxBytes, a dot, and the character count
 * that size needs.
 */
#include "BlockText.h"

bool isBlockText (const juce::String& text, std::size_t maxBytes)
{
    auto p = text.getCharPointer();
    std::size_t size = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        // Twenty digits could overflow the size; no bound here needs more than that.
        if (++digits > 19)
            return false;
        size = size * 10 + (std::size_t) (*p - '0');
    }
    if (digits == 0 || *p != '.' || size > maxBytes)
        return false;
    ++p;

    // Six bits per character, rounded up: 3 bytes need (24 + 5) / 6 = 4 characters, 1 byte needs
    // 2.
    const auto wanted = (size * 8 + 5) / 6;
    std::size_t characters = 0;
    for (; ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (! ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.')
            || ++characters > wanted)
            return false;
    }
    return characters == wanted;
}
