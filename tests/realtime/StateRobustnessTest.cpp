// Saved states that the state fuzzer found harmful. Each block is held in storage of
// exactly its size, so a read past its end shows under AddressSanitizer.

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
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

std::string repeated (const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

const std::string levelTwelve = "<PARAMETERS><PARAM id=\"level\" value=\"12\"/>";

// Blocks that sent the framework's parser into unbounded recursion, deep recursion
// or past the end of its text. Each sets "level" to 12 if it is wrongly accepted.
std::vector<Case> hostileBlocks()
{
    const int deep = 1000; // a thousand levels behind markup that is not well-formed
    return {
        { "entity that refers to an undefined entity",
          block ("<!DOCTYPE PARAMETERS [<!ENTITY a \"&ba;\">]>" + levelTwelve + "<X v=\"&a;\"/></PARAMETERS>") },
        { "entity expanding to markup",
          block ("<!DOCTYPE PARAMETERS [<!ENTITY a \"<B><B></B></B>\">]>" + levelTwelve + "&a;</PARAMETERS>") },
        { "5,000 levels", block (levelTwelve + repeated ("<A>", 5000) + repeated ("</A>", 5000) + "</PARAMETERS>") },
        { "levels hidden behind a stray quote",
          block (levelTwelve + "<A \" >" + repeated ("<B>", deep) + "\"/></PARAMETERS>") },
        { "levels hidden behind a comment with a quote inside a tag",
          block (levelTwelve + "<A <!-- \" --> >" + repeated ("<B>", deep) + "\" --></A></PARAMETERS>") },
        { "levels hidden in an entity name",
          block (levelTwelve + "&<!--;" + repeated ("<B>", deep) + "--></PARAMETERS>") },
        { "nine levels", block (levelTwelve + repeated ("<A>", 8) + repeated ("</A>", 8) + "</PARAMETERS>") },
        { "character reference cut off by the end of the text", block (levelTwelve + "&#x41") },
        { "character reference cut off in a value", block (levelTwelve + "<A b=\"&#x41") },
    };
}

TEST (StateRobustness, TextTheParserCannotTakeIsIgnored)
{
    // The broken sequences sit in the root's content, where the framework's parser
    // steps over them by their lead byte alone, past the end of the text.
    const std::string open = "<PARAMETERS><PARAM id=\"level\" value=\"12\"/>";
    const Case cases[] = {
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
        // The framework's parser loops for ever on an instruction inside an element; the
        // safe reader takes it as the well-formed XML it is.
        { "instruction inside the root, then text", block ("<PARAMETERS><PARAM id=\"level\" value=\"12\"/><?x?>a</PARAMETERS>") },
        { "instruction after a child, then space and text",
          block ("<PARAMETERS><PARAM id=\"level\" value=\"12\"/> <?pi data?> \n b</PARAMETERS>") },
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
    const auto bytes = block ("<PARAMETERS><PARAM id=\"color\" value=\"nan\"/><PARAM id=\"attack\" value=\"-nan\"/>"
                              "<PARAM id=\"level\" value=\"12\"/><PARAM id=\"arptempo\" value=\"inf\"/>"
                              "<PARAM id=\"tone\" value=\"abc\"/><PARAM id=\"reso\" value=\"\"/>"
                              "<PARAM id=\"glide\" value=\"12abc\"/><PARAM id=\"strum\" value=\"0x20\"/>"
                              "<PARAM id=\"release\" value=\"1e999\"/><PARAM id=\"echo\" value=\" -1.5e1 \"/>"
                              "<PARAM id=\"haze\" value=\".5\"/><PARAM id=\"dust\" value=\"7.\"/></PARAMETERS>");
    processor->setStateInformation (bytes.data(), (int) bytes.size());
    EXPECT_EQ (raw (*processor, "color"), 38.0f);
    EXPECT_NEAR (raw (*processor, "attack"), 0.008f, 1.0e-6f);
    EXPECT_EQ (raw (*processor, "level"), 12.0f);
    // Infinities and words are not numbers either (the framework reads "abc" as 0).
    EXPECT_EQ (raw (*processor, "arptempo"), 39.0f);
    EXPECT_EQ (raw (*processor, "tone"), 52.0f);
    EXPECT_EQ (raw (*processor, "reso"), 8.0f);
    EXPECT_EQ (raw (*processor, "glide"), 0.0f);
    EXPECT_EQ (raw (*processor, "strum"), 40.0f);
    EXPECT_NEAR (raw (*processor, "release"), 2.2f, 1.0e-6f);
    // Numbers in any decimal spelling load, clamped to the range.
    EXPECT_EQ (raw (*processor, "echo"), 0.0f);
    EXPECT_EQ (raw (*processor, "haze"), 0.5f);
    EXPECT_EQ (raw (*processor, "dust"), 7.0f);

    // Duplicate attributes are never ours: the whole block is ignored.
    const auto twice = block ("<PARAMETERS><PARAM id=\"level\" value=\"nan\" value=\"30\"/></PARAMETERS>");
    processor->setStateInformation (twice.data(), (int) twice.size());
    EXPECT_EQ (raw (*processor, "level"), 12.0f);
}

TEST (StateRobustness, HostileMarkupIsIgnored)
{
    for (const auto& c : hostileBlocks())
    {
        auto processor = std::make_unique<TalvoAudioProcessor>();
        processor->setStateInformation (c.bytes.data(), (int) c.bytes.size());
        EXPECT_EQ (raw (*processor, "level"), 65.0f) << c.name;
    }
}

// A host's main thread may have 1 MB of stack or less; the restore must not need it.
TEST (StateRobustness, HostileMarkupOnASmallStack)
{
    const auto blocks = hostileBlocks();
    std::vector<std::unique_ptr<TalvoAudioProcessor>> processors;
    for (size_t i = 0; i < blocks.size(); ++i)
        processors.push_back (std::make_unique<TalvoAudioProcessor>());

    struct Restorer : juce::Thread
    {
        Restorer (const std::vector<Case>& b, std::vector<std::unique_ptr<TalvoAudioProcessor>>& p)
            : juce::Thread ("state restore", 256 * 1024), blocks (b), processors (p)
        {
        }

        void run() override
        {
            for (size_t i = 0; i < blocks.size(); ++i)
                processors[i]->setStateInformation (blocks[i].bytes.data(), (int) blocks[i].bytes.size());
            done = true;
        }

        const std::vector<Case>& blocks;
        std::vector<std::unique_ptr<TalvoAudioProcessor>>& processors;
        std::atomic<bool> done { false };
    } restorer (blocks, processors);

    ASSERT_TRUE (restorer.startThread());
    ASSERT_TRUE (restorer.waitForThreadToExit (60000));
    ASSERT_TRUE (restorer.done);
    for (size_t i = 0; i < blocks.size(); ++i)
        EXPECT_EQ (raw (*processors[i], "level"), 65.0f) << blocks[i].name;
}
} // namespace
