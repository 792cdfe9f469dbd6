// Saved states that the state fuzzer found harmful. Each block is held in storage of
// exactly its size, so a read past its end shows under AddressSanitizer.

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
std::vector<char> block (const std::string& text, int lengthField)
{
    std::vector<char> bytes { 'V', 'C', '2', '!' };
    for (int i = 0; i < 4; ++i)
        bytes.push_back ((char) (((uint32_t) lengthField >> (8 * i)) & 0xff));
    bytes.insert (bytes.end(), text.begin(), text.end());
    return bytes; // no 0 byte: the reader must stop at the data's end on its own
}

std::vector<char> block (const std::string& text) { return block (text, (int) text.size()); }

float raw (TalvoAudioProcessor& processor, const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

struct Case
{
    const char* name;
    std::vector<char> bytes;
};

TEST (StateRobustness, TextTheParserCannotTakeIsIgnored)
{
    // The broken sequences sit in the root's content, where the framework's parser
    // steps over them by their lead byte alone, past the end of the text; after an
    // instruction inside an element it loops for ever.
    const std::string open = "<PARAMETERS><PARAM id=\"level\" value=\"12\"/>";
    const Case cases[] = {
        { "instruction inside the root, then text", block (open + "<?x?>a</PARAMETERS>") },
        { "instruction after a child, then space and text", block (open + " <?pi data?> \n b</PARAMETERS>") },
        { "cut inside a sequence at the data's end", block (open + "\xe2\x82", 4000) },
        { "lead byte at the very end", block (open + "\xf0") },
        { "sequence broken by markup", block (open + "\xe2</PARAMETERS>") },
        { "stray continuation byte", block (open + "\x80</PARAMETERS>") },
        { "five-byte lead", block (open + "\xf8\x88\x80\x80\x80</PARAMETERS>") },
    };

    for (const auto& c : cases)
    {
        auto processor = std::make_unique<TalvoAudioProcessor>();
        processor->setStateInformation (c.bytes.data(), (int) c.bytes.size());
        EXPECT_EQ (raw (*processor, "level"), 65.0f) << c.name;
    }
}

TEST (StateRobustness, OrdinaryTextStillLoads)
{
    const Case cases[] = {
        { "non-ASCII attribute", block ("<PARAMETERS note=\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9\">"
                                        "<PARAM id=\"level\" value=\"12\"/></PARAMETERS>") },
        { "declaration and comment", block ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <!-- saved --><PARAMETERS>"
                                            "<!-- fine --><PARAM id=\"level\" value=\"12\"/></PARAMETERS>") },
        { "text after the 0 byte", [] {
              auto bytes = block ("<PARAMETERS><PARAM id=\"level\" value=\"12\"/></PARAMETERS>", 200);
              bytes.push_back ('\0');
              for (const char c : std::string ("<?x?>a\xff"))
                  bytes.push_back (c);
              return bytes;
          }() },
    };

    for (const auto& c : cases)
    {
        auto processor = std::make_unique<TalvoAudioProcessor>();
        processor->setStateInformation (c.bytes.data(), (int) c.bytes.size());
        EXPECT_EQ (raw (*processor, "level"), 12.0f) << c.name;
    }
}

TEST (StateRobustness, ValueThatIsNotANumberGivesTheDefault)
{
    auto processor = std::make_unique<TalvoAudioProcessor>();
    // The parser keeps duplicate attributes; the first one counts.
    const auto bytes = block ("<PARAMETERS><PARAM id=\"color\" value=\"nan\"/><PARAM id=\"attack\" value=\"-nan\" value=\"nan\"/>"
                              "<PARAM id=\"level\" value=\"12\"/><PARAM id=\"arptempo\" value=\"inf\"/></PARAMETERS>");
    processor->setStateInformation (bytes.data(), (int) bytes.size());
    EXPECT_EQ (raw (*processor, "color"), 38.0f);
    EXPECT_NEAR (raw (*processor, "attack"), 0.008f, 1.0e-6f);
    EXPECT_EQ (raw (*processor, "level"), 12.0f);
    EXPECT_EQ (raw (*processor, "arptempo"), 500.0f); // infinity is clamped like any large value
}
} // namespace
