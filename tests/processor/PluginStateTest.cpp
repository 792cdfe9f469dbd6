/*
 * Tests the processor's saved state block: a four-byte magic, a 32-bit little-endian text length,
 * single-line XML of the parameter tree, and a closing zero. Helpers build such blocks by hand,
 * read the stated length back, and snapshot every parameter's raw value into a map keyed by id, so
 * whole states can be compared across getStateInformation and setStateInformation. The cases cover
 * the exact byte layout, round trips that include the editorW property, malformed or truncated
 * blocks that must change nothing, clamping and snapping of restored values, absent children, and
 * two threads restoring at once, where each restore must land whole.
 */
#include "editor/PresetFiles.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// Writes value into bytes[offset..offset+3], least significant byte first. The vector must already
// hold at least offset + 4 bytes.
void putLittleEndian (Bytes& bytes, size_t offset, juce::uint32 value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = (unsigned char) ((value >> (8 * i)) & 0xff);
}

// Reads back what putLittleEndian writes, from any raw pointer, such as a MemoryBlock's data.
juce::uint32 getLittleEndian (const void* data, size_t offset)
{
    const auto* b = static_cast<const unsigned char*> (data) + offset;
    return (juce::uint32) b[0] | ((juce::uint32) b[1] << 8) | ((juce::uint32) b[2] << 16) | ((juce::uint32) b[3] << 24);
}

// The host's block around an XML text: magic, length, text, terminating zero.
Bytes wrap (const std::string& xml)
{
    // Zero-filled, so the byte after the text is already the closing zero: a 10-character text
    // gives 8 + 10 + 1 = 19 bytes.
    Bytes bytes (8 + xml.size() + 1, 0);
    bytes[0] = 'V';
    bytes[1] = 'C';
    bytes[2] = '2';
    bytes[3] = '!';
    // The length counts the text only, not the magic, the length field or the zero.
    putLittleEndian (bytes, 4, (juce::uint32) xml.size());
    std::memcpy (bytes.data() + 8, xml.data(), xml.size());
    return bytes;
}

class PluginState : public testing::Test
{
protected:
    // Raw units as the tree's atomic holds them, for example 65 for level rather than 0.65.
    float raw (TalvoAudioProcessor& p, const juce::String& id) { return p.parameters.getRawParameterValue (id)->load(); }
    float raw (const juce::String& id) { return raw (*processor, id); }

    void setValue (TalvoAudioProcessor& p, const juce::String& id, float value)
    {
        auto* param = p.parameters.getParameter (id);
        // Goes through the normalised host setter, so listeners and the raw atomic both see the
        // change the way a host edit would produce it.
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    std::map<juce::String, float> allValues (TalvoAudioProcessor& p)
    {
        std::map<juce::String, float> values;
        // Parameters without an id are skipped, and the map is keyed by id, so two snapshots
        // compare regardless of index order.
        for (auto* param : p.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param))
                values[withId->getParameterID()] = raw (p, withId->getParameterID());
        return values;
    }

    juce::MemoryBlock save (TalvoAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    void load (const Bytes& bytes) { processor->setStateInformation (bytes.data(), (int) bytes.size()); }

    static std::string xmlOf (const juce::MemoryBlock& block)
    {
        // Skips the 8-byte header and takes exactly the stated length, so the closing zero is not
        // part of the returned string.
        return std::string (static_cast<const char*> (block.getData()) + 8, getLittleEndian (block.getData(), 4));
    }

    std::unique_ptr<TalvoAudioProcessor> processor = std::make_unique<TalvoAudioProcessor>();
};

TEST_F (PluginState, BlockIsMagicLengthSingleLineXmlAndAZero)
{
    // Prefilled with 0xff and far larger than any state, so a save that appended to the block or
    // left old bytes behind would show up in the checks below.
    juce::MemoryBlock block (100000, true);
    block.fillWith (0xff);
    processor->getStateInformation (block);

    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    EXPECT_EQ (std::string ((const char*) bytes, 4), "VC2!");
    // The same four magic bytes read as one little-endian word, which pins both the magic and the
    // byte order.
    EXPECT_EQ (getLittleEndian (bytes, 0), 0x21324356u);
    // The 9 is the 8-byte header plus the closing zero. A block that kept its old 100000 bytes
    // would fail here.
    EXPECT_EQ (getLittleEndian (bytes, 4), block.getSize() - 9) << "old contents must be cut off";
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto xml = xmlOf (block);
    // rfind at position 0 is a prefix test. The declaration and the root tag are joined by one
    // space, not a newline.
    EXPECT_EQ (xml.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>", 0), 0u) << xml;
    EXPECT_EQ (xml.find ('\n'), std::string::npos);
    EXPECT_EQ (xml.find ('\0'), std::string::npos);
    // 13 is the length of the closing root tag, so the text must end right after it with nothing
    // trailing.
    EXPECT_EQ (xml.substr (xml.size() - 13), "</PARAMETERS>");
}

TEST_F (PluginState, FreshInstanceSavesTheRootWithTwentySixDefaultChildren)
{
    const auto xml = juce::parseXML (juce::String (xmlOf (save (*processor))));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");
    // editorW is only added once a width is stored, so a fresh save has a root with no attributes.
    EXPECT_EQ (xml->getNumAttributes(), 0) << "no editorW before an editor was opened";
    ASSERT_EQ (xml->getNumChildElements(), 26);

    std::map<juce::String, double> saved;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        ASSERT_EQ (child->getNumAttributes(), 2);
        EXPECT_EQ (child->getAttributeName (0), "id");
        EXPECT_EQ (child->getAttributeName (1), "value");
        // Keyed by id so the comparison below does not depend on the order of the children.
        saved[child->getStringAttribute ("id")] = child->getDoubleAttribute ("value");
    }

    const auto defaults = allValues (*processor);
    ASSERT_EQ (saved.size(), defaults.size());
    for (const auto& [id, value] : defaults)
        EXPECT_NEAR (saved[id], value, 1.0e-6) << id;

    // Exact values pin the saved text to raw units: engine 4 and level 65, not fractions of their
    // ranges.
    EXPECT_EQ (saved["engine"], 4.0);
    EXPECT_EQ (saved["level"], 65.0);
    EXPECT_EQ (saved["arprate"], 1.0);
    EXPECT_EQ (saved["arptempo"], 39.0);
}

TEST_F (PluginState, RoundTripRestoresEveryValueAndTheEditorWidth)
{
    // Walk every parameter a good way from its default.
    for (auto* param : processor->getParameters())
    {
        // Defaults below one half move up to 0.83 and the rest down to 0.17, so each parameter
        // ends at least a third of its range away from its default.
        const float moved = param->getDefaultValue() < 0.5f ? 0.83f : 0.17f;
        param->setValueNotifyingHost (moved);
    }
    processor->parameters.state.setProperty ("editorW", 1536, nullptr);
    const auto before = allValues (*processor);
    const auto block = save (*processor);

    auto other = std::make_unique<TalvoAudioProcessor>();
    // A second instance, so only the block links the two states and nothing is carried over in
    // memory.
    other->setStateInformation (block.getData(), (int) block.getSize());

    const auto after = allValues (*other);
    for (const auto& [id, value] : before)
    {
        EXPECT_FLOAT_EQ (after.at (id), value) << id;
        // Guards the round trip: a parameter left at its default would pass it without proving
        // anything.
        EXPECT_NE (value, other->parameters.getParameter (id)->convertFrom0to1 (
                              other->parameters.getParameter (id)->getDefaultValue()))
            << id << " was not moved, so the round trip proves nothing for it";
    }
    EXPECT_EQ ((int) other->parameters.state.getProperty ("editorW"), 1536);
}

TEST_F (PluginState, LowerCaseRootIsAcceptedAndKept)
{
    // The root tag is in lower case, yet color still loads, so the loader matches the root tag
    // without regard to case.
    load (wrap ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <parameters><PARAM id=\"color\" value=\"77\"/></parameters>"));
    EXPECT_FLOAT_EQ (raw ("color"), 77.0f);
    EXPECT_EQ (processor->parameters.state.getType().toString(), "parameters");
    // 39 is the length of the XML declaration plus its following space, so the lower-case root is
    // written back straight after it.
    EXPECT_EQ (xmlOf (save (*processor)).find ("<parameters>"), 39u);
}

TEST_F (PluginState, BadBlocksChangeNothing)
{
    const std::string goodXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS><PARAM id=\"color\" value=\"77\"/>"
                                "<PARAM id=\"level\" value=\"12\"/></PARAMETERS>";
    const auto good = wrap (goodXml);

    // Copies the good block and overwrites only its length field.
    const auto withLength = [&good] (juce::uint32 length)
    {
        auto b = good;
        putLittleEndian (b, 4, length);
        return b;
    };
    // Replaces the fourth magic byte and leaves the length and the text intact.
    const auto withMagic = [&good] (char c)
    {
        auto b = good;
        b[3] = (unsigned char) c;
        return b;
    };

    // Each case breaks one thing: the block is too short for a header, the magic is wrong, the
    // length is zero or is -5 read as unsigned, the text is not XML, the root tag is wrong, or the
    // text is cut in half while the header still claims its full length.
    const struct
    {
        const char* what;
        Bytes bytes;
    } cases[] = {
        { "empty", {} },
        { "five bytes", Bytes (good.begin(), good.begin() + 5) },
        { "exactly eight bytes", Bytes (good.begin(), good.begin() + 8) },
        { "wrong magic", withMagic ('?') },
        { "length zero", withLength (0) },
        { "negative length", withLength ((juce::uint32) -5) },
        { "not XML", wrap ("this is not xml at all") },
        { "other root tag", wrap ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <STATE><PARAM id=\"color\" value=\"77\"/></STATE>") },
        { "truncated XML", Bytes (good.begin(), good.begin() + 8 + (long) goodXml.size() / 2) },
    };

    // Defaults snapshot. Each bad block is applied in turn on top of this same state.
    const auto before = allValues (*processor);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // An empty case is passed as a null pointer with size zero.
        processor->setStateInformation (c.bytes.empty() ? nullptr : c.bytes.data(), (int) c.bytes.size());
        EXPECT_EQ (allValues (*processor), before);
        EXPECT_EQ (processor->parameters.state.getType().toString(), "PARAMETERS");
        // Zero properties means a rejected block has not even added editorW or any other root
        // attribute.
        EXPECT_EQ (processor->parameters.state.getNumProperties(), 0);
    }

    // Shows that the cases above fail because of their own defects, not because the good text is
    // itself refused.
    load (good);
    EXPECT_FLOAT_EQ (raw ("color"), 77.0f) << "the good block itself loads";
}

TEST_F (PluginState, LengthBeyondTheDataStillLoadsCompleteXml)
{
    auto bytes = wrap ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS><PARAM id=\"color\" value=\"77\"/></PARAMETERS>");
    // The header claims 5000 bytes more than exist, yet color must still load, so reading is
    // bounded by the size passed in.
    putLittleEndian (bytes, 4, (juce::uint32) bytes.size() + 5000);
    // With the zero removed, nothing but that size marks the end of the text.
    bytes.pop_back(); // and no terminating zero
    load (bytes);
    EXPECT_FLOAT_EQ (raw ("color"), 77.0f);
}

TEST_F (PluginState, RestoredValuesAreClampedAndSnappedToTheirRanges)
{
    // Restored values pass through each range: clamped to start and end and snapped to the
    // interval. color 12.34 with a step of 0.1 gives 12.3, engine 3.4 with a step of 1 gives 3,
    // and arpon 0.9 gives 1.
    const struct
    {
        const char* id;
        const char* text;
        float expected;
    } cases[] = {
        { "color", "150", 100.0f },  { "color", "12.34", 12.3f },  { "tone", "-20", 0.0f },
        { "attack", "0.00001", 0.001f }, { "release", "99", 12.0f }, { "engine", "70", 56.0f },
        { "engine", "3.4", 3.0f },   { "arptempo", "1000", 500.0f }, { "echotempo", "120.4", 120.0f },
        { "arpon", "0.9", 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " = " + c.text);
        // No XML declaration here, so a bare root must load too.
        load (wrap (std::string ("<PARAMETERS><PARAM id=\"") + c.id + "\" value=\"" + c.text + "\"/></PARAMETERS>"));
        // The 1e-4 tolerance allows for snapped values such as 12.3, which single precision cannot
        // hold exactly.
        EXPECT_NEAR (raw (c.id), c.expected, 1.0e-4f);
    }
}

TEST_F (PluginState, MissingChildOrValueGivesTheDefault)
{
    // Moves three values off their defaults, so the load below visibly resets or sets each one.
    setValue (*processor, "level", 10.0f);
    setValue (*processor, "tone", 90.0f);
    setValue (*processor, "color", 20.0f);

    // level has no child, tone has a child without a value, color has one, and there is a child
    // for an unknown id. The root also carries editorW and an unrelated attribute.
    load (wrap ("<PARAMETERS editorW=\"990\" extra=\"kept\"><PARAM id=\"tone\"/><PARAM id=\"color\" value=\"21\"/>"
                "<PARAM id=\"nosuchparam\" value=\"5\"/></PARAMETERS>"));
    EXPECT_FLOAT_EQ (raw ("level"), 65.0f) << "no child";
    EXPECT_FLOAT_EQ (raw ("tone"), 52.0f) << "child without a value";
    EXPECT_FLOAT_EQ (raw ("color"), 21.0f);

    // The tree keeps what it came with and gains a child for every parameter.
    const auto& state = processor->parameters.state;
    EXPECT_EQ ((int) state.getProperty ("editorW"), 990);
    EXPECT_EQ (state.getProperty ("extra").toString(), "kept");
    // The unknown child stays in the tree even though no parameter reads it.
    EXPECT_TRUE (state.getChildWithProperty ("id", "nosuchparam").isValid());
    // level had no child in the block, yet the tree has one for it afterwards.
    EXPECT_TRUE (state.getChildWithProperty ("id", "level").isValid());
}

// A host may restore a state on a background thread while another restore, or a preset
// load on the message thread, replaces the tree: each restore is whole, and the last
// one stands, values and editor width together.
TEST_F (PluginState, RestoresOnTwoThreadsAtOnceEndOnOneWholeState)
{
    // Builds a source instance with its own engine, color, level and editor width, so states a and
    // b differ in every field checked below.
    const auto makeState = [this] (float engine, float color, float level, int width)
    {
        auto p = std::make_unique<TalvoAudioProcessor>();
        setValue (*p, "engine", engine);
        setValue (*p, "color", color);
        setValue (*p, "level", level);
        p->storeEditorWidth (width);
        return p;
    };
    const auto a = makeState (7.0f, 11.0f, 30.0f, 900);
    const auto b = makeState (20.0f, 77.0f, 90.0f, 1400);
    const auto blockA = save (*a), blockB = save (*b);

    // A preset file holding state a, so the preset loader can compete with a host restore.
    const juce::TemporaryFile presetA (".talvolite");
    // An empty returned string is treated as success, here and in presetLoadA.
    ASSERT_EQ (savePresetFile (presetA.getFile(), a->parameters), "");

    using Restore = std::function<void()>;
    const Restore hostA = [&] { processor->setStateInformation (blockA.getData(), (int) blockA.getSize()); };
    const Restore hostB = [&] { processor->setStateInformation (blockB.getData(), (int) blockB.getSize()); };
    const Restore presetLoadA = [&] { ASSERT_EQ (loadPresetFile (presetA.getFile(), processor->parameters), ""); };
    const struct
    {
        const char* what;
        Restore first, second;
    } cases[] = {
        { "two host restores", hostA, hostB },
        { "a preset load beside a host restore", presetLoadA, hostB },
    };

    const auto valuesA = allValues (*a), valuesB = allValues (*b);
    // Each side repeats its restore 300 times, which gives the two many chances to interleave.
    constexpr int rounds = 300;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The second restore loops on its own thread while the first loops on this one.
        std::thread other ([&c] {
            for (int i = 0; i < rounds; ++i)
                c.second();
        });
        for (int i = 0; i < rounds; ++i)
            c.first();
        other.join();

        const auto values = allValues (*processor);
        const auto width = (int) processor->storedEditorWidth();
        // A mix, such as a's values with b's width, or some of a's values with some of b's,
        // matches neither snapshot and fails.
        const bool wholeA = values == valuesA && width == 900, wholeB = values == valuesB && width == 1400;
        EXPECT_TRUE (wholeA || wholeB) << "engine " << values.at ("engine") << ", color " << values.at ("color")
                                       << ", level " << values.at ("level") << ", editor width " << width;
        EXPECT_EQ (processor->parameters.state.getType().toString(), "PARAMETERS");
    }
}
} // namespace
