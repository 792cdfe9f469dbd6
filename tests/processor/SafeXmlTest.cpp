/*
 * Checks that safexml::isSafeToParse and safexml::parse agree on two tables of texts. Every text
 * in the first table must pass the check and parse to a non-null result. Every text in the second
 * must fail the check and parse to null. Each row is a TextCase, and its label is streamed into
 * the failure message so a failing expectation names its row. Deep nesting and long tag runs are
 * built with repeated instead of being written out.
 */
#include "processor/SafeXml.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Concatenates piece the given number of times; zero or a negative count skips the loop and
// returns an empty string. For example, repeated("<A>", 8) + repeated("</A>", 8) gives eight
// opening tags followed by eight closing ones.
std::string repeated (const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// One table row: what is only a label for failure output. text is a std::string so a row can hold
// an embedded 0 byte or a string built at run time.
struct TextCase
{
    const char* what;
    std::string text;
};

// What the framework's writer makes of a state, and the other plain markup it reads.
TEST (SafeXml, PlainMarkupPasses)
{
    // "eight levels" here and "nine levels" in the refusal table together pin the nesting limit
    // between eight and nine.
    const TextCase cases[] = {
        { "a saved state", "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS editorW=\"1100\"><PARAM id=\"color\" "
                           "value=\"38.0\"/><PARAM id=\"tone\" value=\"52.0\"/></PARAMETERS>" },
        { "a preset file, indented", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PARAMETERS>\n  <PARAM id=\"color\" "
                                     "value=\"38.0\"/>\n</PARAMETERS>\n" },
        { "escapes and character references",
          "<PARAMETERS note=\"a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos; &#10;&#13;&#x1F3B9; > ]]>\"/>" },
        { "declaration variants", "<?xml version='1.0' encoding='utf-8' standalone='yes' ?><PARAMETERS/>" },
        { "instruction before the root", "<?xml version=\"1.0\"?><?editor note?><PARAMETERS/>" },
        { "single quotes", "<PARAMETERS note='say \"hi\"'/>" },
        { "text, comments and sections inside", "<PARAMETERS>text &amp; more<!-- a note --><![CDATA[ <raw> & ]]>"
                                                "<PARAM id=\"a\" value=\"1\"></PARAM ></PARAMETERS>" },
        { "comments around the root", "<!-- before --><PARAMETERS/><!-- after -->\n" },
        { "eight levels", repeated ("<A>", 8) + repeated ("</A>", 8) },
        { "non-ASCII in values and text", "<PARAMETERS note=\"caf\xc3\xa9\">\xe2\x82\xac</PARAMETERS>" },
    };
    // Both calls are checked for every row, so a text the check lets through must also come back
    // from the parser as a document.
    for (const auto& c : cases)
    {
        EXPECT_TRUE (safexml::isSafeToParse (c.text)) << c.what;
        EXPECT_NE (safexml::parse (c.text), nullptr) << c.what;
    }
}

// Each refused text is one the framework's parser mishandles, or one we never write.
TEST (SafeXml, RefusesWhatTheParserCannotTakeOrWeNeverWrite)
{
    // The 0-byte row uses the length-taking string constructor with 26 characters, so the embedded
    // 0 and the closing tag are kept; building it from the literal alone would stop at the 0. The
    // megabyte row puts maxTextBytes characters in one attribute, so the markup around them pushes
    // the whole text past that size.
    const TextCase cases[] = {
        { "document type", "<!DOCTYPE PARAMETERS><PARAMETERS/>" },
        { "entity declaration", "<!DOCTYPE PARAMETERS [<!ENTITY a \"&ba;\">]><PARAMETERS v=\"&a;\"/>" },
        { "lower-case document type", "<!doctype PARAMETERS><PARAMETERS/>" },
        { "other declaration inside", "<PARAMETERS><!ELEMENT x ANY></PARAMETERS>" },
        { "nine levels", repeated ("<A>", 9) + repeated ("</A>", 9) },
        { "5,000 levels", repeated ("<A>", 5000) + repeated ("</A>", 5000) },
        { "more tags than the limit", "<PARAMETERS>" + repeated ("<P/>", 1100) + "</PARAMETERS>" },
        { "beyond a megabyte", "<PARAMETERS note=\"" + std::string (safexml::maxTextBytes, 'x') + "\"/>" },
        { "a 0 byte", std::string ("<PARAMETERS>\0</PARAMETERS>", 26) },
        { "broken UTF-8", "<PARAMETERS>\xe2\x82</PARAMETERS>" },
        { "instruction inside the root", "<PARAMETERS><?x?>a</PARAMETERS>" },
        { "instruction after the root", "<PARAMETERS/><?x?>" },
        { "stray quote in a tag", "<PARAMETERS><A \" ><B><B>\"/></PARAMETERS>" },
        { "comment inside a tag", "<PARAMETERS><A <!-- \" --> ></A></PARAMETERS>" },
        { "attribute without a value", "<PARAMETERS><A b></A></PARAMETERS>" },
        { "unquoted value", "<PARAMETERS><A b=1/></PARAMETERS>" },
        { "attributes run together", "<PARAMETERS><A b=\"1\"c=\"2\"/></PARAMETERS>" },
        { "'<' in a value", "<PARAMETERS><A b=\"<B>\"/></PARAMETERS>" },
        { "space after '<'", "<PARAMETERS>< A/></PARAMETERS>" },
        { "unknown entity", "<PARAMETERS>&nbsp;</PARAMETERS>" },
        { "entity name holding markup", "<PARAMETERS>&<!--;<B><B>--></PARAMETERS>" },
        { "'&' on its own", "<PARAMETERS>a & b</PARAMETERS>" },
        { "character reference cut off at the end", "<PARAMETERS>&#x41" },
        { "character reference cut off in a value", "<PARAMETERS a=\"&#65" },
        { "character reference to no character", "<PARAMETERS>&#0;</PARAMETERS>" },
        { "character reference to a surrogate", "<PARAMETERS>&#xD800;</PARAMETERS>" },
        { "character reference beyond Unicode", "<PARAMETERS>&#x110000;</PARAMETERS>" },
        { "hex reference with nine digits", "<PARAMETERS>&#x000000041;</PARAMETERS>" },
        { "unterminated comment", "<PARAMETERS><!-- </PARAMETERS>" },
        { "unterminated section", "<PARAMETERS><![CDATA[ </PARAMETERS>" },
        { "section outside the root", "<![CDATA[x]]><PARAMETERS/>" },
        { "text before the root", "x<PARAMETERS/>" },
        { "text after the root", "<PARAMETERS/>x" },
        { "second root", "<PARAMETERS/><PARAMETERS/>" },
        { "end tag before the root", "</A><PARAMETERS/>" },
        { "root left open", "<PARAMETERS><PARAM id=\"a\" value=\"1\"/>" },
        { "tag left open", "<PARAMETERS><PARAM id=\"a\"" },
        { "no markup", "PARAMETERS" },
        // Not well-formed XML: an XML reader would refuse these, so we do too.
        { "upper-case entity name", "<PARAMETERS>&AMP;</PARAMETERS>" },
        { "upper-case hex mark", "<PARAMETERS>&#X41;</PARAMETERS>" },
        { "control character", "<PARAMETERS>\x01</PARAMETERS>" },
        { "reference to a control character", "<PARAMETERS>&#1;</PARAMETERS>" },
        { "U+FFFF", "<PARAMETERS>\xef\xbf\xbf</PARAMETERS>" },
        { "section end in text", "<PARAMETERS>a ]]> b</PARAMETERS>" },
        { "double hyphen in a comment", "<PARAMETERS><!-- a -- b --></PARAMETERS>" },
        { "comment ending in a hyphen", "<PARAMETERS><!-- a ---></PARAMETERS>" },
        { "end tag of another element", "<PARAMETERS><A></B></PARAMETERS>" },
        { "duplicate attribute", "<PARAMETERS><PARAM id=\"a\" id=\"b\"/></PARAMETERS>" },
        { "name starting with a digit", "<PARAMETERS><1A/></PARAMETERS>" },
        { "declaration after space", " <?xml version=\"1.0\"?><PARAMETERS/>" },
        { "declaration without a version", "<?xml encoding=\"UTF-8\"?><PARAMETERS/>" },
        { "declaration of another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><PARAMETERS/>" },
        { "upper-case declaration", "<?XML version=\"1.0\"?><PARAMETERS/>" },
        { "instruction named xml later", "<!-- a --><?xml version=\"1.0\"?><PARAMETERS/>" },
        { "instruction without a name", "<? x?><PARAMETERS/>" },
        { "nothing", "" },
    };
    // parse must return null for every refused row, so a caller that skips isSafeToParse still
    // gets no document back.
    for (const auto& c : cases)
    {
        EXPECT_FALSE (safexml::isSafeToParse (c.text)) << c.what;
        EXPECT_EQ (safexml::parse (c.text), nullptr) << c.what;
    }
}
} // namespace
