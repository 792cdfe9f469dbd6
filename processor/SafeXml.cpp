#include "SafeXml.h"

#include <algorithm>
#include <cstdint>

namespace safexml
{
namespace
{
bool startsWith (std::string_view text, std::size_t at, std::string_view prefix)
{
    return text.size() - at >= prefix.size() && text.compare (at, prefix.size(), prefix) == 0;
}

bool containsIgnoringCase (std::string_view text, std::string_view lowerNeedle)
{
    const auto it = std::search (text.begin(), text.end(), lowerNeedle.begin(), lowerNeedle.end(),
                                 [] (char a, char b) { return (a >= 'A' && a <= 'Z' ? char (a + 32) : a) == b; });
    return it != text.end();
}

// The parser loops for ever on a processing instruction inside an element when
// text follows it, as in <A><?x?>b</A>. Only the declaration before the root may be one.
bool hasInstructionInsideElements (std::string_view text)
{
    std::size_t root = 0;
    while ((root = text.find ('<', root)) != std::string_view::npos && root + 1 < text.size()
           && (text[root + 1] == '?' || text[root + 1] == '!'))
        ++root;
    return root != std::string_view::npos && text.find ("<?", root) != std::string_view::npos;
}

// Entities are expanded recursively, and a declared one may name a local file.
bool declaresDocumentType (std::string_view text)
{
    return containsIgnoringCase (text, "<!doctype") || containsIgnoringCase (text, "<!entity");
}

// Deepest element nesting, or a value above maxDepth for text that cannot be read
// as markup (an unterminated tag, comment or section).
int nestingDepth (std::string_view text)
{
    constexpr int unreadable = maxDepth + 1;
    int depth = 0, deepest = 0;
    std::size_t i = 0;
    const auto skipPast = [&] (std::string_view terminator, std::size_t from) {
        const auto end = text.find (terminator, from);
        if (end == std::string_view::npos)
            return false;
        i = end + terminator.size();
        return true;
    };

    while ((i = text.find ('<', i)) != std::string_view::npos)
    {
        if (startsWith (text, i, "<!--"))
        {
            if (! skipPast ("-->", i + 4))
                return unreadable;
        }
        else if (startsWith (text, i, "<![CDATA["))
        {
            if (! skipPast ("]]>", i + 9))
                return unreadable;
        }
        else if (startsWith (text, i, "<?"))
        {
            if (! skipPast ("?>", i + 2))
                return unreadable;
        }
        else if (startsWith (text, i, "</") || startsWith (text, i, "<!"))
        {
            if (startsWith (text, i, "</"))
                --depth;
            if (! skipPast (">", i + 2))
                return unreadable;
        }
        else
        {
            // A start tag: its end is the first '>' outside quotes.
            std::size_t j = i + 1;
            char quote = 0;
            for (; j < text.size(); ++j)
            {
                const char c = text[j];
                if (quote != 0)
                    quote = c == quote ? 0 : quote;
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
            }
            if (j >= text.size())
                return unreadable;
            if (text[j - 1] != '/')
                deepest = std::max (deepest, ++depth);
            i = j + 1;
        }
    }
    return deepest;
}
} // namespace

bool isWellFormedUtf8 (std::string_view text)
{
    const auto* p = reinterpret_cast<const uint8_t*> (text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size)
    {
        const uint8_t lead = p[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        std::size_t extra = 0;
        uint8_t low = 0x80, high = 0xbf; // range of the first continuation byte
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        if (size - i <= extra || p[i + 1] < low || p[i + 1] > high)
            return false;
        for (std::size_t k = 2; k <= extra; ++k)
            if ((p[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

bool isSafeToParse (std::string_view text)
{
    return text.size() <= maxTextBytes
        && (std::size_t) std::count (text.begin(), text.end(), '<') <= maxTags
        && text.find ('\0') == std::string_view::npos
        && isWellFormedUtf8 (text)
        && ! hasInstructionInsideElements (text)
        && ! declaresDocumentType (text)
        && nestingDepth (text) <= maxDepth;
}

std::unique_ptr<juce::XmlElement> parse (std::string_view text)
{
    if (! isSafeToParse (text))
        return nullptr;
    // From text, never from a file: a document read from a file may pull in others.
    return juce::XmlDocument::parse (juce::String::fromUTF8 (text.data(), (int) text.size()));
}
} // namespace safexml
