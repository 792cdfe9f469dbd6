#include "SafeXml.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>

namespace safexml
{
namespace
{
bool startsWith (std::string_view text, std::size_t at, std::string_view prefix)
{
    return at <= text.size() && text.size() - at >= prefix.size() && text.compare (at, prefix.size(), prefix) == 0;
}

char lowerAscii (char c) { return c >= 'A' && c <= 'Z' ? char (c + 32) : c; }

bool startsWithIgnoringCase (std::string_view text, std::size_t at, std::string_view lowerPrefix)
{
    if (at > text.size() || text.size() - at < lowerPrefix.size())
        return false;
    for (std::size_t k = 0; k < lowerPrefix.size(); ++k)
        if (lowerAscii (text[at + k]) != lowerPrefix[k])
            return false;
    return true;
}

bool containsIgnoringCase (std::string_view text, std::string_view lowerNeedle)
{
    const auto it = std::search (text.begin(), text.end(), lowerNeedle.begin(), lowerNeedle.end(),
                                 [] (char a, char b) { return lowerAscii (a) == b; });
    return it != text.end();
}

// Entities are expanded recursively, and a declared one may name a local file.
bool declaresDocumentType (std::string_view text)
{
    return containsIgnoringCase (text, "<!doctype") || containsIgnoringCase (text, "<!entity");
}

bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isNameChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == ':' || c == '.';
}

// The characters an XML document may hold at all.
bool isXmlCharacter (uint64_t c)
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
           || (c >= 0x10000 && c <= 0x10ffff);
}

// True when the (well-formed UTF-8) text holds only XML characters: no control
// characters but tab and line ends, and neither U+FFFE nor U+FFFF.
bool holdsOnlyXmlCharacters (std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const auto c = (uint8_t) text[i];
        if (c < 0x20 && c != 0x9 && c != 0xa && c != 0xd)
            return false;
        if (c == 0xef && i + 2 < text.size() && (uint8_t) text[i + 1] == 0xbf
            && ((uint8_t) text[i + 2] == 0xbe || (uint8_t) text[i + 2] == 0xbf))
            return false;
    }
    return true;
}

bool isNameStartChar (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }

int hexDigit (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lowerAscii (c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Length of the reference starting at the '&' at text[at], or 0 when it is not one we
// write: the five predefined entities and character references to real characters.
// The parser steps past the end of the text on a character reference that the text
// cuts off, and reads an unknown name up to the next ';', wherever that is.
std::size_t referenceLength (std::string_view text, std::size_t at)
{
    for (const std::string_view name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        if (startsWith (text, at + 1, name))
            return 1 + name.size();

    if (! startsWith (text, at + 1, "#"))
        return 0;

    const bool hex = at + 2 < text.size() && text[at + 2] == 'x';
    const std::size_t digitsFrom = at + (hex ? 3 : 2);
    const std::size_t maxDigits = hex ? 8 : 12; // the parser's own limits
    uint64_t value = 0;
    std::size_t k = digitsFrom;
    for (; k < text.size() && k - digitsFrom < maxDigits; ++k)
    {
        const int digit = hex ? hexDigit (text[k]) : (text[k] >= '0' && text[k] <= '9' ? text[k] - '0' : -1);
        if (digit < 0)
            break;
        value = value * (hex ? 16u : 10u) + (uint64_t) digit;
    }
    if (k == digitsFrom || k >= text.size() || text[k] != ';' || ! isXmlCharacter (value))
        return 0;
    return k + 1 - at;
}

// Reads the markup the way the framework's parser will and answers whether it is the
// plain kind we write: a prolog of space, comments and instructions, one root element,
// then space and comments. Tags are names with quoted attributes and nothing else;
// every '&' starts a reference; no '<' hides in a value. The parser then descends
// exactly where this reading does, so the depth found here is the depth it recurses to.
class MarkupReader
{
public:
    explicit MarkupReader (std::string_view textToRead) : text (textToRead) {}

    // The deepest element nesting, or -1 when the text is not plain markup.
    int deepestNesting()
    {
        while (i < text.size())
        {
            if (! step())
                return -1;
            if (deepest > maxDepth)
                return deepest; // no need to read on
        }
        return rootSeen && depth == 0 ? deepest : -1;
    }

private:
    bool step()
    {
        if (text[i] != '<')
            return readText();

        if (startsWith (text, i, "<!--"))
            return readComment();
        if (startsWith (text, i, "<![CDATA["))
            return depth > 0 && skipPast ("]]>", i + 9);
        if (startsWith (text, i, "<?"))
            return ! rootSeen && readInstruction();
        if (startsWith (text, i, "</"))
            return readEndTag();
        if (startsWith (text, i, "<!"))
            return false;
        return readStartTag();
    }

    // <!-- ... -->, holding no "--" and not ending in '-'.
    bool readComment()
    {
        const auto end = text.find ("-->", i + 4);
        if (end == std::string_view::npos)
            return false;
        const auto body = text.substr (i + 4, end - (i + 4));
        if (body.find ("--") != std::string_view::npos || (! body.empty() && body.back() == '-'))
            return false;
        i = end + 3;
        return true;
    }

    // The declaration as the framework writes it, only at the very start; else an
    // instruction with a name other than "xml" in any letter case.
    bool readInstruction()
    {
        const auto end = text.find ("?>", i + 2);
        if (end == std::string_view::npos)
            return false;
        const std::size_t nameEnd = skipName (i + 2);
        if (nameEnd == i + 2 || ! isNameStartChar (text[i + 2]))
            return false;
        const auto name = text.substr (i + 2, nameEnd - (i + 2));
        const bool reserved = name.size() == 3 && lowerAscii (name[0]) == 'x' && lowerAscii (name[1]) == 'm'
                              && lowerAscii (name[2]) == 'l';
        if (reserved && ! (i == 0 && name == "xml" && isDeclaration (text.substr (nameEnd, end - nameEnd))))
            return false;
        if (! reserved && nameEnd < end && ! isSpace (text[nameEnd]))
            return false;
        i = end + 2;
        return true;
    }

    // version="1.0", then optionally encoding="UTF-8" and standalone="yes" or "no".
    static bool isDeclaration (std::string_view body)
    {
        std::size_t k = 0;
        // Encoding names compare without regard to letter case, the other values exactly.
        const auto pseudoAttribute = [&] (std::string_view name, std::initializer_list<std::string_view> values)
        {
            const bool anyCase = name == "encoding";
            std::size_t j = k;
            if (j >= body.size() || ! isSpace (body[j]))
                return false;
            while (j < body.size() && isSpace (body[j]))
                ++j;
            if (body.compare (j, name.size(), name) != 0)
                return false;
            j += name.size();
            while (j < body.size() && isSpace (body[j]))
                ++j;
            if (j >= body.size() || body[j] != '=')
                return false;
            ++j;
            while (j < body.size() && isSpace (body[j]))
                ++j;
            if (j >= body.size() || (body[j] != '"' && body[j] != '\''))
                return false;
            const char quote = body[j++];
            const auto close = body.find (quote, j);
            if (close == std::string_view::npos)
                return false;
            const auto value = body.substr (j, close - j);
            bool known = false;
            for (const auto v : values)
                known = known || (anyCase ? value.size() == v.size() && startsWithIgnoringCase (value, 0, v) : value == v);
            if (! known)
                return false;
            k = close + 1;
            return true;
        };
        if (! pseudoAttribute ("version", { "1.0" }))
            return false;
        const auto rest = [&] { std::size_t j = k; while (j < body.size() && isSpace (body[j])) ++j; return j == body.size(); };
        if (rest())
            return true;
        pseudoAttribute ("encoding", { "utf-8" });
        if (rest())
            return true;
        pseudoAttribute ("standalone", { "yes", "no" });
        return rest();
    }

    bool skipPast (std::string_view terminator, std::size_t from)
    {
        const auto end = text.find (terminator, from);
        if (end == std::string_view::npos)
            return false;
        i = end + terminator.size();
        return true;
    }

    char at (std::size_t k) const { return k < text.size() ? text[k] : '\0'; }

    std::size_t skipSpace (std::size_t k) const
    {
        while (isSpace (at (k)))
            ++k;
        return k;
    }

    std::size_t skipName (std::size_t k) const
    {
        while (isNameChar (at (k)))
            ++k;
        return k;
    }

    // <name (attribute="value")* > or ... />, with space between the parts.
    bool readStartTag()
    {
        if ((rootSeen && depth == 0) || ! isNameStartChar (at (i + 1)))
            return false;
        const std::size_t nameEnd = skipName (i + 1);
        const auto name = text.substr (i + 1, nameEnd - (i + 1));
        std::array<std::string_view, maxAttributes> attributes {};
        std::size_t numAttributes = 0;
        std::size_t k = nameEnd;
        for (;;)
        {
            const std::size_t afterSpace = skipSpace (k);
            if (at (afterSpace) == '/' && at (afterSpace + 1) == '>')
            {
                i = afterSpace + 2;
                rootSeen = true;
                return true;
            }
            if (at (afterSpace) == '>')
            {
                i = afterSpace + 1;
                rootSeen = true;
                if (depth < maxDepth)
                    openNames[(std::size_t) depth] = name;
                deepest = std::max (deepest, ++depth);
                return true;
            }
            // An attribute follows the name or a value only after space, and only once.
            if (afterSpace == k || ! isNameStartChar (at (afterSpace)) || numAttributes == maxAttributes)
                return false;
            const auto attribute = text.substr (afterSpace, skipName (afterSpace) - afterSpace);
            if (std::find (attributes.begin(), attributes.begin() + (long) numAttributes, attribute)
                != attributes.begin() + (long) numAttributes)
                return false;
            attributes[numAttributes++] = attribute;
            k = skipSpace (skipName (afterSpace));
            if (at (k) != '=')
                return false;
            k = skipSpace (k + 1);
            const char quote = at (k);
            if (quote != '"' && quote != '\'')
                return false;
            for (++k; at (k) != quote; )
            {
                if (k >= text.size() || text[k] == '<')
                    return false;
                if (text[k] == '&')
                {
                    const auto length = referenceLength (text, k);
                    if (length == 0)
                        return false;
                    k += length;
                }
                else
                    ++k;
            }
            ++k;
        }
    }

    // </name>, closing the element that is open, by its name.
    bool readEndTag()
    {
        if (depth == 0 || depth > maxDepth)
            return false;
        const std::size_t nameEnd = skipName (i + 2);
        const std::size_t k = skipSpace (nameEnd);
        if (at (k) != '>' || text.substr (i + 2, nameEnd - (i + 2)) != openNames[(std::size_t) depth - 1])
            return false;
        i = k + 1;
        --depth;
        return true;
    }

    // Text between tags: characters and references, never "]]>".
    bool readText()
    {
        const char c = text[i];
        if (c == '&')
        {
            const auto length = depth > 0 ? referenceLength (text, i) : 0;
            i += length;
            return length > 0;
        }
        if (c == ']' && startsWith (text, i, "]]>"))
            return false;
        // Between the elements of the prolog and after the root only space may stand.
        ++i;
        return depth > 0 || isSpace (c);
    }

    // More than any tag of ours carries; a tag with more is not ours.
    static constexpr std::size_t maxAttributes = 16;

    std::string_view text;
    std::size_t i = 0;
    int depth = 0, deepest = 0;
    bool rootSeen = false;
    std::array<std::string_view, (std::size_t) maxDepth> openNames {};
};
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
    if (text.size() > maxTextBytes || (std::size_t) std::count (text.begin(), text.end(), '<') > maxTags
        || ! isWellFormedUtf8 (text) || ! holdsOnlyXmlCharacters (text) || declaresDocumentType (text))
        return false;

    const int depth = MarkupReader (text).deepestNesting();
    return depth >= 0 && depth <= maxDepth;
}

std::unique_ptr<juce::XmlElement> parse (std::string_view text)
{
    if (! isSafeToParse (text))
        return nullptr;
    // From text, never from a file: a document read from a file may pull in others.
    return juce::XmlDocument::parse (juce::String::fromUTF8 (text.data(), (int) text.size()));
}
} // namespace safexml
