#include "SafeXml.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace safexml
{
namespace
{
bool isAsciiNameStart (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }

// Names as the framework's writer and parser take them: beyond ASCII their idea of a
// letter is not XML's, so names stay within ASCII.
bool isAsciiName (const char* name)
{
    if (! isAsciiNameStart (*name))
        return false;
    for (auto* p = name + 1; *p != 0; ++p)
        if (! (isAsciiNameStart (*p) || (*p >= '0' && *p <= '9') || *p == '-' || *p == '.'))
            return false;
    return true;
}

// Escapes what would end a value, and the white space that attribute value
// normalisation would otherwise turn into spaces.
void appendEscaped (std::string& out, const char* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
    {
        switch (const char c = text[i])
        {
            case '&':  out += "&amp;"; break;
            case '<':  out += "&lt;"; break;
            case '>':  out += "&gt;"; break;
            case '"':  out += "&quot;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default:   out += c; break;
        }
    }
}

bool isXmlCharacter (juce::juce_wchar c)
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
           || (c >= 0x10000 && c <= 0x10ffff);
}

bool isXmlSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Builds the element tree from what expat reports: elements with their attributes in
// document order, and the text between them (sections included, already decoded).
// Comments and processing instructions are dropped. Children are put in place once
// their parent ends, each at the front, so no list is walked to its end.
class Builder
{
public:
    explicit Builder (const char* encoding) : parser (XML_ParserCreate (encoding))
    {
        if (parser == nullptr)
            return;
        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, onStart, onEnd);
        XML_SetCharacterDataHandler (parser, onText);
        XML_SetStartDoctypeDeclHandler (parser, onDocumentType);
        // Entities can only be declared in a document type, which is refused as soon
        // as it starts; these make sure nothing of one is ever used.
        XML_SetEntityDeclHandler (parser, onEntity);
        XML_SetParamEntityParsing (parser, XML_PARAM_ENTITY_PARSING_NEVER);
    }

    ~Builder()
    {
        if (parser != nullptr)
            XML_ParserFree (parser);
    }

    std::unique_ptr<juce::XmlElement> build (std::string_view bytes)
    {
        if (parser == nullptr || XML_Parse (parser, bytes.data(), (int) bytes.size(), XML_TRUE) != XML_STATUS_OK
            || refused)
            return nullptr;
        return std::move (root);
    }

private:
    struct Open
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
        std::string text;
    };

    static Builder& of (void* data) { return *static_cast<Builder*> (data); }

    // False when the name is not one the framework can hold, or is one too many.
    bool countName (const char* name)
    {
        if (! isAsciiName (name) || ++names > maxNames)
            return false;
        distinctNames.insert (name);
        return distinctNames.size() <= maxDistinctNames;
    }

    void refuse()
    {
        refused = true;
        XML_StopParser (parser, XML_FALSE);
    }

    // Text that is white space alone is no element, as the framework reads it.
    static void endText (Open& open)
    {
        if (std::any_of (open.text.begin(), open.text.end(), [] (char c) { return ! isXmlSpace (c); }))
            open.children.push_back (std::unique_ptr<juce::XmlElement> (
                juce::XmlElement::createTextElement (juce::String::fromUTF8 (open.text.data(), (int) open.text.size()))));
        open.text.clear();
    }

    static void XMLCALL onStart (void* data, const XML_Char* name, const XML_Char** attributes)
    {
        auto& b = of (data);
        if ((int) b.open.size() >= maxDepth || ! b.countName (name))
            return b.refuse();
        if (! b.open.empty())
            endText (b.open.back());

        auto element = std::make_unique<juce::XmlElement> (juce::String (name));
        for (auto* a = attributes; *a != nullptr; a += 2)
        {
            if (! b.countName (a[0]))
                return b.refuse();
            element->setAttribute (juce::Identifier (a[0]), juce::String::fromUTF8 (a[1]));
        }
        b.open.push_back ({ std::move (element), {}, {} });
    }

    static void XMLCALL onEnd (void* data, const XML_Char*)
    {
        auto& b = of (data);
        // Expat may still end the element whose start was refused.
        if (b.refused || b.open.empty())
            return;
        auto done = std::move (b.open.back());
        b.open.pop_back();
        endText (done);
        for (auto child = done.children.rbegin(); child != done.children.rend(); ++child)
            done.element->prependChildElement (child->release());

        if (b.open.empty())
            b.root = std::move (done.element);
        else
            b.open.back().children.push_back (std::move (done.element));
    }

    static void XMLCALL onText (void* data, const XML_Char* text, int length)
    {
        auto& b = of (data);
        if (! b.refused && ! b.open.empty())
            b.open.back().text.append (text, (std::size_t) length);
    }

    static void XMLCALL onDocumentType (void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        of (data).refuse();
    }

    static void XMLCALL onEntity (void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                  const XML_Char*, const XML_Char*, const XML_Char*)
    {
        of (data).refuse();
    }

    XML_Parser parser;
    std::vector<Open> open;
    std::unique_ptr<juce::XmlElement> root;
    std::size_t names = 0;
    std::unordered_set<std::string> distinctNames;
    bool refused = false;
};

} // namespace

std::unique_ptr<juce::XmlElement> parse (std::string_view bytes, std::size_t maxBytes)
{
    if (bytes.empty() || bytes.size() > maxBytes)
        return nullptr;

    // The framework reads a file as UTF-16 when it starts with that byte-order mark and
    // as UTF-8 otherwise, whatever its declaration says. So does expat told UTF-8: a
    // byte-order mark still decides.
    return Builder ("UTF-8").build (bytes);
}

bool appendAttributeValue (std::string& out, const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (! isXmlCharacter (p.getAndAdvance()))
            return false;
    const auto utf8 = text.toUTF8();
    appendEscaped (out, utf8.getAddress(), utf8.sizeInBytes() - 1);
    return true;
}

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
} // namespace safexml
