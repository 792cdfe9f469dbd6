/*
 * Tests safexml::parse and safexml::appendAttributeValue. Well-formed documents in several
 * encodings and shapes must parse to a root whose note attribute holds the same letters. Escapes
 * and character references must come through exactly, and anything malformed, carrying a document
 * type or past the bounds in safexml must give nullptr. Values written by appendAttributeValue
 * must read back unchanged. The helpers build inputs: repeated concatenates pieces, utf16
 * re-encodes UTF-8 text behind a byte-order mark, and manyAttributes grows the number of distinct
 * names on the root.
 */
#include "outside/SafeXml.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Gives an empty string when times is zero or less; repeated ("<A>", 3) gives "<A><A><A>".
std::string repeated (const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// The text as UTF-16 with its byte-order mark.
std::string utf16 (const std::string& utf8, bool bigEndian)
{
    // The mark is FE FF for big-endian and FF FE for little-endian, matching the byte order each
    // code unit is written in below.
    std::string out = bigEndian ? "\xfe\xff" : "\xff\xfe";
    const auto text = juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
    // Walks UTF-16 code units up to the terminating zero; the four-byte letter in letters becomes
    // two units, a surrogate pair, each written as two bytes.
    for (auto* unit = text.toUTF16().getAddress(); *unit != 0; ++unit)
    {
        // Splits one unit into its bytes: the euro sign 0x20AC gives high 0x20 and low 0xAC, and
        // little-endian writes the low byte first.
        const auto high = (char) ((uint16_t) *unit >> 8), low = (char) ((uint16_t) *unit & 0xff);
        out += bigEndian ? std::string { high, low } : std::string { low, high };
    }
    return out;
}

// A label printed with each failed expectation, and the exact input bytes.
struct TextCase
{
    const char* what;
    std::string text;
};

// Two, three and four bytes in UTF-8; a surrogate pair in UTF-16.
const std::string letters = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9";
// Every well-formed root below carries this attribute, so a document decoded in the wrong encoding
// shows up as a different value.
const std::string note = " note=\"" + letters + "\"";

const std::string state = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS editorW=\"1100\"" + note
                          + "><PARAM id=\"color\" value=\"38.0\"/><PARAM id=\"tone\" value=\"52.0\"/></PARAMETERS>";

// The root with count more attributes, each of a name of its own.
std::string manyAttributes (int count)
{
    // manyAttributes (2) gives a root with note, extra0="0" and extra1="1" and one PARAM child.
    // The names are PARAMETERS, note, PARAM, id and value plus count extras, that is count + 5. So
    // maxDistinctNames - 5 reaches the bound exactly and maxDistinctNames - 4 passes it by one.
    std::string text = "<PARAMETERS" + note;
    for (int i = 0; i < count; ++i)
        text += " extra" + std::to_string (i) + "=\"" + std::to_string (i) + "\"";
    return text + "><PARAM id=\"color\" value=\"38.0\"/></PARAMETERS>";
}

// What the framework's writer makes of a state or preset, and whatever else a
// well-formed document may hold that the framework's own reader takes. Each root
// carries the same letters, so a misread encoding shows in its value.
TEST (SafeXml, WellFormedDocumentsAreRead)
{
    // Names told apart: PARAMETERS, note, PARAM, id, value and these.
    const int attributesAtTheBound = (int) safexml::maxDistinctNames - 5;
    // Each case must parse; the loop checks only the root's tag and its note attribute.
    const TextCase cases[] = {
        { "a saved state", state },
        { "a preset file, indented", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PARAMETERS" + note
                                         + ">\r\n  <PARAM id=\"color\" value=\"38.0\"/>\r\n</PARAMETERS>\r\n" },
        { "UTF-8 byte-order mark", "\xef\xbb\xbf" + state },
        { "UTF-16, little-endian", utf16 (state, false) },
        { "UTF-16, big-endian", utf16 (state, true) },
        { "40 attributes on the root", manyAttributes (40) },
        { "as many names as the bound", manyAttributes (attributesAtTheBound) },
        { "thousands of elements", "<PARAMETERS" + note + ">" + repeated ("<P/>", 5000) + "</PARAMETERS>" },
        { "declaration variants", "<?xml version='1.0' encoding='utf-8' standalone='yes' ?><PARAMETERS" + note + "/>" },
        // The framework reads UTF-8 whatever the declaration says.
        { "another encoding declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><PARAMETERS" + note + "/>" },
        { "instructions anywhere", "<?xml version=\"1.0\"?><?editor note?><PARAMETERS" + note + "><?x?></PARAMETERS><?y?>" },
        { "text, comments and sections inside", "<PARAMETERS" + note + ">text &amp; more<!-- a note --><![CDATA[ <raw> & ]]>"
                                                "<PARAM id=\"a\" value=\"1\"></PARAM ></PARAMETERS>" },
        { "comments around the root", "<!-- before --><PARAMETERS" + note + "/><!-- after -->\n" },
        { "eight levels", "<A" + note + ">" + repeated ("<A>", 7) + repeated ("</A>", 8) },
    };
    for (const auto& c : cases)
    {
        const auto xml = safexml::parse (c.text);
        ASSERT_NE (xml, nullptr) << c.what;
        // Only the "eight levels" case has a root named A.
        EXPECT_TRUE (xml->hasTagName ("PARAMETERS") || xml->hasTagName ("A")) << c.what;
        EXPECT_EQ (xml->getStringAttribute ("note"), juce::String::fromUTF8 (letters.c_str())) << c.what;
    }

    // The root holds note plus attributesAtTheBound extras, hence the count plus one. The last
    // extra still carries its own number, so nothing was dropped at the bound.
    const auto big = safexml::parse (manyAttributes (attributesAtTheBound));
    ASSERT_NE (big, nullptr);
    EXPECT_EQ (big->getNumAttributes(), attributesAtTheBound + 1);
    EXPECT_EQ (big->getStringAttribute ("extra" + juce::String (attributesAtTheBound - 1)),
               juce::String (attributesAtTheBound - 1));
    // The first child is the PARAM with value 38.0, read after all the root's attributes.
    ASSERT_NE (big->getChildElement (0), nullptr);
    EXPECT_EQ (big->getChildElement (0)->getStringAttribute ("value"), "38.0");

    // In the big-endian state the second child is the tone PARAM, so the document is decoded past
    // the root's attributes too.
    const auto wide = safexml::parse (utf16 (state, true));
    ASSERT_NE (wide, nullptr);
    ASSERT_NE (wide->getChildElement (1), nullptr);
    EXPECT_EQ (wide->getChildElement (1)->getStringAttribute ("id"), "tone");
}

// The element comes out as the document says, whatever its values hold: escapes,
// character references, markup in values, white space in values and text.
TEST (SafeXml, ValuesAndTextComeThroughExactly)
{
    // Attribute b is single-quoted, so its double quotes are literal, and &amp;#x decodes to the
    // text &#x, not to a reference. Attribute c carries newline, carriage return and tab as
    // references, which survive where the literal ones in e are read as spaces. The text mixes an
    // escape, a CDATA section and a carriage-return reference.
    const auto xml = safexml::parse ("<R a=\"x &amp; &lt;b&gt; &quot;q&quot; &apos;s&apos; &#x1F3B9;\" b='say \"hi\" &lt;a&gt;&amp;#x'"
                                     " c=\"1&#10;2&#13;3&#9;4\" d=\"caf\xc3\xa9\" e=\"spaced\tout\nhere\">"
                                     "one &amp; <![CDATA[<two>]]>&#13;<C/>  </R>");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("a"), juce::String::fromUTF8 ("x & <b> \"q\" 's' \xf0\x9f\x8e\xb9"));
    EXPECT_EQ (xml->getStringAttribute ("b"), "say \"hi\" <a>&#x");
    EXPECT_EQ (xml->getStringAttribute ("c"), "1\n2\r3\t4");
    EXPECT_EQ (xml->getStringAttribute ("d"), juce::String::fromUTF8 ("caf\xc3\xa9"));
    // Literal white space in a value reads as spaces, as XML has it.
    EXPECT_EQ (xml->getStringAttribute ("e"), "spaced out here");
    // White space alone between elements is no text, as the framework reads it.
    EXPECT_EQ (xml->getAllSubText(), "one & <two>\r");
    // The empty C element is still a child, although the spaces after it are dropped as text.
    EXPECT_NE (xml->getChildByName ("C"), nullptr);
}

TEST (SafeXml, RefusesWhatIsNotWellFormedDeclaresATypeOrNestsDeep)
{
    // Each case must give nullptr. The "a 0 byte" input is built with an explicit length of 26 so
    // that the zero byte stays in the string. The megabyte case's filler alone is maxTextBytes
    // long, so the whole text exceeds that bound.
    const TextCase cases[] = {
        { "document type", "<!DOCTYPE PARAMETERS><PARAMETERS/>" },
        { "entity declaration", "<!DOCTYPE PARAMETERS [<!ENTITY a \"&ba;\">]><PARAMETERS v=\"&a;\"/>" },
        { "external entity", "<!DOCTYPE P [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><P>&x;</P>" },
        { "document type after a byte-order mark", "\xef\xbb\xbf<!DOCTYPE P><P/>" },
        { "document type in UTF-16", utf16 ("<!DOCTYPE P><P/>", false) },
        { "nine levels", repeated ("<A>", 9) + repeated ("</A>", 9) },
        { "200,000 levels", repeated ("<A>", 200000) + repeated ("</A>", 200000) },
        // The framework's element and name pool would take minutes over these.
        { "one attribute name more than the bound", manyAttributes ((int) safexml::maxDistinctNames - 4) },
        { "more element names than the bound", [] {
              // PARAMETERS plus maxDistinctNames differently named children makes one distinct
              // name more than the bound.
              std::string text = "<PARAMETERS>";
              for (std::size_t i = 0; i < safexml::maxDistinctNames; ++i)
                  text += "<E" + std::to_string (i) + "/>";
              return text + "</PARAMETERS>";
          }() },
        { "more names than the bound", "<PARAMETERS>" + repeated ("<P a=\"1\"/>", 40000) + "</PARAMETERS>" },
        { "beyond a megabyte", "<PARAMETERS note=\"" + std::string (safexml::maxTextBytes, 'x') + "\"/>" },
        { "a 0 byte", std::string ("<PARAMETERS>\0</PARAMETERS>", 26) },
        { "broken UTF-8", "<PARAMETERS>\xe2\x82</PARAMETERS>" },
        { "broken UTF-8 in a value", "<PARAMETERS a=\"\xc3\x28\"/>" },
        { "a name beyond ASCII", "<PARAMETERS caf\xc3\xa9=\"1\"/>" },
        { "other declaration inside", "<PARAMETERS><!ELEMENT x ANY></PARAMETERS>" },
        { "stray quote in a tag", "<PARAMETERS><A \" ><B><B>\"/></PARAMETERS>" },
        { "attribute without a value", "<PARAMETERS><A b></A></PARAMETERS>" },
        { "unquoted value", "<PARAMETERS><A b=1/></PARAMETERS>" },
        { "'<' in a value", "<PARAMETERS><A b=\"<B>\"/></PARAMETERS>" },
        { "unknown entity", "<PARAMETERS>&nbsp;</PARAMETERS>" },
        { "'&' on its own", "<PARAMETERS>a & b</PARAMETERS>" },
        { "character reference cut off at the end", "<PARAMETERS>&#x41" },
        { "character reference cut off in a value", "<PARAMETERS a=\"&#65" },
        { "character reference to no character", "<PARAMETERS>&#0;</PARAMETERS>" },
        { "character reference to a surrogate", "<PARAMETERS>&#xD800;</PARAMETERS>" },
        { "character reference beyond Unicode", "<PARAMETERS>&#x110000;</PARAMETERS>" },
        { "control character", "<PARAMETERS>\x01</PARAMETERS>" },
        { "U+FFFF", "<PARAMETERS>\xef\xbf\xbf</PARAMETERS>" },
        { "double hyphen in a comment", "<PARAMETERS><!-- a -- b --></PARAMETERS>" },
        { "unterminated comment", "<PARAMETERS><!-- </PARAMETERS>" },
        { "text after the root", "<PARAMETERS/>x" },
        { "second root", "<PARAMETERS/><PARAMETERS/>" },
        { "end tag of another element", "<PARAMETERS><A></B></PARAMETERS>" },
        { "duplicate attribute", "<PARAMETERS><PARAM id=\"a\" id=\"b\"/></PARAMETERS>" },
        { "root left open", "<PARAMETERS><PARAM id=\"a\" value=\"1\"/>" },
        { "declaration after space", " <?xml version=\"1.0\"?><PARAMETERS/>" },
        { "instruction named xml later", "<!-- a --><?xml version=\"1.0\"?><PARAMETERS/>" },
        { "no markup", "PARAMETERS" },
        { "nothing", "" },
    };
    // A case that parses fails only its own expectation, named by its label, and the loop goes on.
    for (const auto& c : cases)
        EXPECT_EQ (safexml::parse (c.text), nullptr) << c.what;
}

TEST (SafeXml, AttributeValuesAreWrittenSoTheyReadBackTheSame)
{
    // The empty value, the outer spaces and the tab, newline and CRLF can read back equal only if
    // they are written as character references. Literal white space in a value reads as spaces, as
    // the test above shows.
    const juce::String values[] = { "plain", "<a>&amp;#x", "say \"hi\"", "tab\there\nand\r\nthere", "  spaced  ",
                                    juce::String::fromUTF8 ("caf\xc3\xa9 \xf0\x9f\x8e\xb9"), "" };
    for (const auto& value : values)
    {
        // appendAttributeValue appends inside the opening quote, and the closing quote and tag end
        // are added after it.
        std::string text = "<R v=\"";
        ASSERT_TRUE (safexml::appendAttributeValue (text, value));
        text += "\"/>";
        const auto xml = safexml::parse (text);
        ASSERT_NE (xml, nullptr) << text;
        EXPECT_EQ (xml->getStringAttribute ("v"), value);
    }

    // A bell character and U+FFFE have no form in XML; appendAttributeValue refuses them and
    // leaves the text it was given as it was, here "x".
    std::string untouched = "x";
    EXPECT_FALSE (safexml::appendAttributeValue (untouched, "bell\x07"));
    EXPECT_FALSE (safexml::appendAttributeValue (untouched, juce::String::charToString (0xfffe)));
    EXPECT_EQ (untouched, "x");
}
} // namespace
