/*
 * Checks the processor's parameter list against a hand-kept table whose row order must match the
 * index order the processor reports. Each row gives one parameter's id, name, kind, normalisable
 * range and default, plus a second value and the text it must show. A fixture builds a fresh
 * processor for every test. One test walks every row through the framework's ranged-parameter
 * interface. Others compare the sound choice list and the knob defaults with factorySounds, and a
 * plain test calls the tempo text function directly, including a not-a-number input.
 */
#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace
{
// Which framework parameter class a row must be, checked by dynamic_cast in the first test.
enum class Kind
{
    choice,
    floating,
    boolean
};

// One expected parameter. start, end, interval and skew are compared field by field with the
// normalisable range, and defaultValue and probeValue are raw units, not 0..1 fractions.
struct ParamRow
{
    const char* id;
    const char* name;
    Kind kind;
    float start, end, interval, skew;
    float defaultValue;
    const char* defaultText;
    float probeValue; // a raw value other than the default, and the text it must show
    const char* probeText;
};

// Index order is the order hosts see.
const std::vector<ParamRow> parameterTable {
    { "engine", "Sound", Kind::choice, 0, 56, 1, 1, 4, "Hotel Lobby EP", 56, "Voicemail Kalimba" },
    { "color", "Color", Kind::floating, 0, 100, 0.1f, 1, 38, "38.0", 12.34f, "12.3" },
    { "tone", "Tone", Kind::floating, 0, 100, 0.1f, 1, 52, "52.0", 100, "100.0" },
    { "reso", "Reso", Kind::floating, 0, 100, 0.1f, 1, 8, "8.0", 0, "0.0" },
    { "attack", "Attack", Kind::floating, 0.001f, 6, 0.001f, 0.3f, 0.008f, "0.008", 6, "6.000" },
    { "release", "Release", Kind::floating, 0.03f, 12, 0.001f, 0.35f, 2.2f, "2.200", 0.03f, "0.030" },
    { "glide", "Glide", Kind::floating, 0, 100, 0.1f, 1, 0, "0.0", 50, "50.0" },
    { "vibrato", "Vibrato", Kind::floating, 0, 100, 0.1f, 1, 5, "5.0", 77.7f, "77.7" },
    { "strum", "Strum", Kind::floating, 0, 100, 0.1f, 1, 40, "40.0", 100, "100.0" },
    { "crush", "Crush", Kind::floating, 0, 100, 0.1f, 1, 6, "6.0", 0.1f, "0.1" },
    { "tape", "Tape", Kind::floating, 0, 100, 0.1f, 1, 36, "36.0", 99.9f, "99.9" },
    { "chorus", "Chorus", Kind::floating, 0, 100, 0.1f, 1, 40, "40.0", 12.5f, "12.5" },
    { "dust", "Dust", Kind::floating, 0, 100, 0.1f, 1, 26, "26.0", 73.4f, "73.4" },
    { "echo", "Echo", Kind::floating, 0, 100, 0.1f, 1, 30, "30.0", 0, "0.0" },
    { "haze", "Haze", Kind::floating, 0, 100, 0.1f, 1, 52, "52.0", 0.5f, "0.5" },
    { "width", "Width", Kind::floating, 0, 100, 0.1f, 1, 82, "82.0", 50, "50.0" },
    { "level", "Level", Kind::floating, 0, 100, 0.1f, 1, 65, "65.0", 100, "100.0" },
    { "mode", "Voice Mode", Kind::choice, 0, 2, 1, 1, 0, "POLY", 2, "LEGATO" },
    { "arpon", "Arp On", Kind::boolean, 0, 1, 1, 1, 0, "Off", 1, "On" },
    { "arpmode", "Arp Mode", Kind::choice, 0, 5, 1, 1, 0, "UP", 4, "RANDOM" },
    { "arprate", "Arp Rate", Kind::choice, 0, 5, 1, 1, 1, "1/8", 2, "1/8T" },
    { "arpoct", "Arp Octaves", Kind::choice, 0, 3, 1, 1, 0, "1 OCT", 3, "4 OCT" },
    { "arpgate", "Arp Gate", Kind::floating, 0, 100, 0.1f, 1, 60, "60.0", 5.5f, "5.5" },
    { "arplatch", "Arp Latch", Kind::boolean, 0, 1, 1, 1, 0, "Off", 1, "On" },
    { "arptempo", "Tempo", Kind::floating, 39, 500, 1, 1, 39, "SYNC", 120, "120 BPM" },
    { "echotempo", "Echo Tempo", Kind::floating, 39, 500, 1, 1, 39, "SYNC", 40, "40 BPM" },
};

class ParameterSet : public testing::Test
{
protected:
    // Built anew for each test, so no value set in one test carries into another.
    std::unique_ptr<TalvoAudioProcessor> processor = std::make_unique<TalvoAudioProcessor>();
};

TEST_F (ParameterSet, TwentySixParametersWithIdsNamesRangesDefaultsAndTexts)
{
    const auto& all = processor->getParameters();
    // The count must match before the loop indexes all[i] by row, or the loop could read past the
    // parameter list.
    ASSERT_EQ (all.size(), (int) parameterTable.size());

    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        const auto& row = parameterTable[i];
        // Tags every failure in this iteration with the row's id, so a mismatch names its
        // parameter.
        SCOPED_TRACE (row.id);

        // getParameters hands back base-class pointers, and the ranged interface is needed for the
        // ids, ranges and text conversions below.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (all[(int) i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), row.id);
        // A limit of 100 characters is long enough that the full name is compared rather than a
        // shortened one.
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getLabel(), "");
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_FALSE (p->isOrientationInverted());

        switch (row.kind)
        {
            case Kind::choice:   EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (p), nullptr); break;
            case Kind::floating: EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr); break;
            case Kind::boolean:  EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr); break;
        }

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.start);
        EXPECT_FLOAT_EQ (range.end, row.end);
        EXPECT_FLOAT_EQ (range.interval, row.interval);
        EXPECT_FLOAT_EQ (range.skew, row.skew);
        EXPECT_FALSE (range.symmetricSkew);

        // The default is held normalised, and converting it back gives raw units: for engine, 4 on
        // the range 0..56.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue);
        // The value tree's atomic holds raw units, and at construction it must already agree with
        // the parameter's own default.
        EXPECT_FLOAT_EQ (processor->parameters.getRawParameterValue (row.id)->load(), row.defaultValue);
        EXPECT_EQ (p->getCurrentValueAsText(), row.defaultText);
        // Guards the table itself: a probe equal to the default would pass even if getText ignored
        // its argument.
        ASSERT_NE (row.probeValue, row.defaultValue) << "a probe at the default shows nothing new";
        // getText takes a 0..1 value, so the raw probe is normalised first. For color, 12.34 must
        // come back as the one-decimal text 12.3.
        EXPECT_EQ (p->getText (p->convertTo0to1 (row.probeValue), 0), row.probeText);
    }
}

TEST_F (ParameterSet, SoundChoicesAreTheCatalogueNamesInOrder)
{
    // Looked up by id rather than by index, so this check does not depend on the table's order.
    auto* engine = dynamic_cast<juce::AudioParameterChoice*> (processor->parameters.getParameter ("engine"));
    ASSERT_NE (engine, nullptr);
    // One choice for each factory sound, in the same order as factorySounds.
    ASSERT_EQ (engine->choices.size(), vw::numFactorySounds);
    for (int i = 0; i < vw::numFactorySounds; ++i)
        EXPECT_EQ (engine->choices[i], vw::factorySounds[(size_t) i].name) << i;

    // Pins the first entry by its literal text, so a renamed or reordered first sound fails even
    // though the loop above would still pass.
    EXPECT_EQ (engine->choices[0], "Food Court Rhodes");
}

// A fresh instance must play the default sound as stored, so each knob's default is
// that sound's stored knob value.
TEST_F (ParameterSet, KnobDefaultsAreTheDefaultSoundsKnobValues)
{
    // engine is index 0, so knob k sits at index 1 + k. This relies on the numKnobs knobs
    // following engine directly in index order.
    const auto& stored = vw::factorySounds[(size_t) vw::defaultSoundIndex].knobDefaults;
    const auto& all = processor->getParameters();
    for (int k = 0; k < vw::numKnobs; ++k)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (all[1 + k]);
        ASSERT_NE (p, nullptr);
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), stored[(size_t) k]) << p->getParameterID();
    }
}

TEST (TempoText, SyncBelowFortyThenWholeBpmWithHalvesToEven)
{
    const struct
    {
        float value;
        const char* text;
    } cases[] = {
        { 39.0f, "SYNC" },     { 39.9f, "SYNC" },     { 39.999f, "SYNC" },   { 40.0f, "40 BPM" },
        { 40.4f, "40 BPM" },   { 40.5f, "40 BPM" },   { 40.6f, "41 BPM" },   { 120.5f, "120 BPM" },
        { 121.5f, "122 BPM" }, { 121.49f, "121 BPM" }, { 499.5f, "500 BPM" }, { 500.0f, "500 BPM" },
        { std::numeric_limits<float>::quiet_NaN(), "SYNC" }, // not a number: SYNC rather than garbage
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (params::tempoValueToText (c.value, 0), c.text) << c.value;
        // A limit of 2 would cut "40 BPM" short if it were honoured, so equal text at 0 and at 2
        // shows the limit is ignored.
        EXPECT_EQ (params::tempoValueToText (c.value, 2), c.text) << "the length limit is ignored, " << c.value;
    }
}
} // namespace
