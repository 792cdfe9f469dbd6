/*
 * Checks the factory sound catalogue's static tables in two passes: first the structural rules and
 * a few pinned values, then every field against a JSON reference file. The first tests walk
 * factorySounds, soundCategories, chordIntervals and the soundParamSpecs dictionary directly. They
 * call each dictionary row's getter and setter on a Sound to show that each row reads and writes
 * its own field. The later tests map JSON key names to pointers-to-member, so one loop can compare
 * every float field of a sound or oscillator. The reference file is parsed once and found through
 * the TALVO_TEST_DATA_DIR macro, which the build must define as a string literal.
 */
#include "engine/Sound.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

namespace
{
// Counts the entries of a chord's row that are not noInterval, so padding slots are ignored; for
// example, a row of root, third and fifth followed by noInterval padding gives 3.
int chordSize (int chord)
{
    int n = 0;
    for (auto interval : vw::chordIntervals[(size_t) chord])
        n += interval != vw::noInterval ? 1 : 0;
    return n;
}

// Every float field is compared exactly with a default-constructed Oscillator, so an unused slot
// must hold untouched defaults and not merely close values. Wave is checked against OFF rather
// than against d.wave.
bool isDefaultOscillator (const vw::Oscillator& o)
{
    const vw::Oscillator d;
    return o.wave == vw::OFF && o.ratio == d.ratio && o.detune == d.detune && o.level == d.level && o.fmRatio == d.fmRatio
           && o.fmIndex == d.fmIndex && o.fmDecay == d.fmDecay && o.pulseWidth == d.pulseWidth;
}
} // namespace

// Categories must tile the sound array with no gaps: each one starts where the previous one ended,
// every sound in its range names that category, and the counts sum to numFactorySounds. For
// example, if category 0 holds 7 sounds, category 1 must start at 7.
TEST (Catalogue, CategoriesCoverAllSoundsInOrder)
{
    int next = 0;
    for (int c = 0; c < vw::numCategories; ++c)
    {
        const auto& cat = vw::soundCategories[(size_t) c];
        EXPECT_EQ (cat.first, next);
        for (int i = cat.first; i < cat.first + cat.count; ++i)
            EXPECT_EQ (vw::factorySounds[(size_t) i].category, c) << "sound " << i;
        next += cat.count;
    }
    EXPECT_EQ (next, vw::numFactorySounds);
    EXPECT_STREQ (vw::soundCategories[1].name, "GLASS & BELLS");
    EXPECT_STREQ (vw::soundCategories[7].name, "MALLETS");
}

TEST (Catalogue, ChordsStartOnThePlayedNote)
{
    // Expected note counts indexed by chord; index 0, with one note, is the played note alone.
    const int expectedSizes[] = { 1, 2, 3, 4, 4, 5, 5, 5 };
    for (int c = 0; c < vw::numChords; ++c)
    {
        EXPECT_EQ (vw::chordIntervals[(size_t) c][0], 0) << vw::chordNames[(size_t) c];
        EXPECT_EQ (chordSize (c), expectedSizes[c]) << vw::chordNames[(size_t) c];
    }
    EXPECT_STREQ (vw::chordNames[7], "DREAM");
}

TEST (Catalogue, RecordInvariants)
{
    // Indexed by the number of active oscillators; only indices 2 to 4 are checked after the loop.
    int byCount[5] = {};
    std::set<std::string> names;
    for (int i = 0; i < vw::numFactorySounds; ++i)
    {
        const auto& s = vw::factorySounds[(size_t) i];
        SCOPED_TRACE (s.name);
        ASSERT_NE (s.name, nullptr);
        for (const char* p = s.name; *p != 0; ++p)
            EXPECT_TRUE (std::isprint ((unsigned char) *p));
        // The set collapses duplicates, so the size check after the loop catches any repeated
        // name.
        names.insert (s.name);

        EXPECT_EQ (s.trim, 1.0f);
        EXPECT_EQ (s.knobDefaults[15], 65.0f);
        EXPECT_GE (s.chord, 0);
        EXPECT_LT (s.chord, vw::numChords);

        // Oscillators are filled from the first; unused ones keep the defaults.
        int used = 0;
        for (int k = 0; k < vw::numOscillators; ++k)
        {
            const auto& o = s.osc[(size_t) k];
            if (o.wave == vw::OFF)
            {
                EXPECT_TRUE (isDefaultOscillator (o)) << "osc " << k;
            }
            else
            {
                // used equals k only while every earlier slot is active, so an active oscillator
                // after an OFF one fails here.
                EXPECT_EQ (used, k) << "gap before osc " << k;
                ++used;
            }
        }
        // ASSERT ends this test before a sound with fewer than two oscillators can be counted in
        // byCount.
        ASSERT_GE (used, 2);
        ++byCount[used];
    }
    EXPECT_EQ (names.size(), (size_t) vw::numFactorySounds);
    // These counts add up to 57, so every sound must use between two and four oscillators and the
    // catalogue must hold 57 of them.
    EXPECT_EQ (byCount[2], 30);
    EXPECT_EQ (byCount[3], 17);
    EXPECT_EQ (byCount[4], 10);
}

TEST (Catalogue, SpotValues)
{
    // Sound 4 is pinned across all sixteen knob defaults and two FM fields, so a shifted or
    // reordered row fails here.
    const auto& ep = vw::factorySounds[4];
    EXPECT_STREQ (ep.name, "Hotel Lobby EP");
    EXPECT_STREQ (vw::chordNames[(size_t) ep.chord], "MAJ7");
    const float knobs[] = { 38, 52, 8, 0.008f, 2.2f, 0, 5, 40, 6, 36, 40, 26, 30, 52, 82, 65 };
    for (int k = 0; k < vw::numKnobs; ++k)
        EXPECT_EQ (ep.knobDefaults[(size_t) k], knobs[k]) << k;
    EXPECT_EQ (ep.osc[0].fmRatio, 14.02f);
    EXPECT_EQ (ep.osc[1].fmDecay, 1.4f);

    EXPECT_STREQ (vw::factorySounds[45].name, "Aerobics '84");
    EXPECT_STREQ (vw::factorySounds[27].name, "Weather Ch. Strings");
    EXPECT_EQ (vw::factorySounds[19].osc[3].detune, 6.0f);
    EXPECT_EQ (vw::factorySounds[31].knobDefaults[5], 12.0f);
    EXPECT_EQ (vw::factorySounds[17].osc[1].pulseWidth, 0.62f);
    EXPECT_EQ (vw::factorySounds[56].knobDefaults[8], 50.0f);

    // soundTrimTable is a separate table from each Sound's trim field, which RecordInvariants
    // requires to be 1.0.
    EXPECT_EQ (vw::soundTrimTable[37], 0.3994f);
    for (int i : { 19, 34, 47, 52, 55 })
        EXPECT_EQ (vw::soundTrimTable[(size_t) i], 3.5f) << i;
    // Compared exactly, so the table must hold the double quotient 1.0 / 3.0 itself.
    EXPECT_EQ (vw::arpRateBeats[2], 1.0 / 3.0);
    EXPECT_EQ (vw::arpRateBeats[5], 0.125);
}

// The first 32 rows are four oscillators of eight fields each, at row k*8+f, and the voice rows
// follow from 32. Ids count oscillators from 1 and names from 0: for k=3, f=7 the id is "o4fmd",
// the name starts "Osc 3", and the row is 31.
TEST (SoundDictionary, RowsAndNames)
{
    const char* oscFields[] = { "wave", "ratio", "det", "lvl", "pw", "fmr", "fmi", "fmd" };
    for (int k = 0; k < 4; ++k)
        for (int f = 0; f < 8; ++f)
        {
            const auto& row = vw::soundParamSpecs[(size_t) (k * 8 + f)];
            EXPECT_EQ (std::string (row.id), "o" + std::to_string (k + 1) + oscFields[f]);
            // rfind from position 0 returns 0 only when the name starts with the prefix.
            EXPECT_EQ (std::string (row.name).rfind ("Osc " + std::to_string (k), 0), 0u) << row.name;
            EXPECT_EQ (row.oscIndex, k);
            // Only each oscillator's wave row, f == 0, is a choice.
            EXPECT_EQ (row.isChoice, f == 0);
        }
    EXPECT_STREQ (vw::soundParamSpecs[7 + 24].name, "Osc 3 FM Decay");
    const char* voiceIds[] = { "vdecay", "vsus", "vblip", "vblipd", "vcolfm", "vcoldet", "vtrim" };
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_STREQ (vw::soundParamSpecs[(size_t) (32 + i)].id, voiceIds[i]);
        EXPECT_EQ (vw::soundParamSpecs[(size_t) (32 + i)].oscIndex, -1);
    }
}

TEST (SoundDictionary, AccessorsReadAndWriteTheirOwnField)
{
    // Each setter must change exactly the field its getter reads.
    for (const auto& row : vw::soundParamSpecs)
    {
        SCOPED_TRACE (row.id);
        // A fresh copy for each row keeps earlier rows' writes out of the comparison.
        vw::Sound s = vw::factorySounds[19];
        const vw::Sound before = s;
        // Choice rows get a whole number so the wave setter's rounding leaves it unchanged; float
        // rows get 0.37.
        const float value = row.isChoice ? 3.0f : 0.37f;
        row.setter (s, value);
        EXPECT_EQ (row.getter (s), value);
        for (const auto& other : vw::soundParamSpecs)
        {
            if (&other != &row)
            {
                // The comparison goes through getters, so it covers only the fields that some row
                // reaches.
                EXPECT_EQ (other.getter (s), other.getter (before)) << other.id;
            }
        }
    }
}

TEST (SoundDictionary, DefaultRecordHoldsDictionaryDefaults)
{
    const vw::Sound s;
    for (const auto& row : vw::soundParamSpecs)
        EXPECT_EQ (row.getter (s), row.defaultValue) << row.id;
}

TEST (SoundDictionary, WaveSetterRoundsAndLimits)
{
    // Half-way values round up (2.5 gives 3), and inputs are clamped to 0..6 (-0.7 gives 0, 9
    // gives 6). Row k*8 is oscillator k's wave row.
    const struct { float in; int wave; } cases[] = { { 2.4f, 2 }, { 2.5f, 3 }, { -0.7f, 0 }, { 9.0f, 6 }, { 6.0f, 6 }, { 0.0f, 0 } };
    for (const auto& c : cases)
        for (int k = 0; k < 4; ++k)
        {
            vw::Sound s;
            vw::soundParamSpecs[(size_t) (k * 8)].setter (s, c.in);
            EXPECT_EQ (s.osc[(size_t) k].wave, c.wave) << c.in;
        }
}

// ---------------------------------------------------------------------------------
// Every field of every table against tests/engine/data/catalogue.json, which was
// written once from the catalogue's tables as designed (not from this code).

#include <juce_core/juce_core.h>

#include <map>

namespace
{
// The function-local static parses the file on first use only. If the file is missing or not valid
// JSON, parse returns a void var, which ReferenceFileIsThere reports.
const juce::var& reference()
{
    static const juce::var data = juce::JSON::parse (juce::File (TALVO_TEST_DATA_DIR).getChildFile ("catalogue.json"));
    return data;
}

// juce::var holds JSON numbers as double; they are narrowed to float here so they can be compared
// for exact equality with the float tables.
float f (const juce::var& v) { return (float) (double) v; }

using OscField = float vw::Oscillator::*;
using SoundField = float vw::Sound::*;

// Maps JSON keys to the float members of Oscillator. wave is left out because it is an int and is
// compared on its own.
const std::map<juce::String, OscField> oscFields { { "ratio", &vw::Oscillator::ratio },
                                                   { "detune", &vw::Oscillator::detune },
                                                   { "level", &vw::Oscillator::level },
                                                   { "fmRatio", &vw::Oscillator::fmRatio },
                                                   { "fmIndex", &vw::Oscillator::fmIndex },
                                                   { "fmDecay", &vw::Oscillator::fmDecay },
                                                   { "pulseWidth", &vw::Oscillator::pulseWidth } };

// The keys must match both the per-sound JSON names and the dictionary's "field" entries, since
// FieldDictionaryRowsReadTheirOwnFields looks them up with at().
const std::map<juce::String, SoundField> voiceFields { { "decay", &vw::Sound::decay },
                                                       { "sustain", &vw::Sound::sustain },
                                                       { "blip", &vw::Sound::blip },
                                                       { "blipDecay", &vw::Sound::blipDecay },
                                                       { "colorToFm", &vw::Sound::colorToFm },
                                                       { "colorToDetune", &vw::Sound::colorToDetune },
                                                       { "trim", &vw::Sound::trim } };
} // namespace

TEST (CatalogueData, ReferenceFileIsThere)
{
    // The macro and the suffix are joined as adjacent string literals into one path for the
    // failure message.
    ASSERT_TRUE (reference().isObject()) << TALVO_TEST_DATA_DIR "/catalogue.json";
}

TEST (CatalogueData, EveryFieldOfEverySound)
{
    const auto* sounds = reference()["sounds"].getArray();
    ASSERT_NE (sounds, nullptr);
    // The sizes must match before the loop indexes both arrays by the same i.
    ASSERT_EQ (sounds->size(), vw::numFactorySounds);
    for (int i = 0; i < vw::numFactorySounds; ++i)
    {
        const auto& expected = sounds->getReference (i);
        const auto& s = vw::factorySounds[(size_t) i];
        SCOPED_TRACE (testing::Message() << "sound " << i);

        EXPECT_EQ (juce::String (s.name), expected["name"].toString());
        EXPECT_EQ (s.category, (int) expected["category"]);
        EXPECT_EQ (s.chord, (int) expected["chord"]);
        for (const auto& [name, field] : voiceFields)
            EXPECT_EQ (s.*field, f (expected[juce::Identifier (name)])) << name;

        const auto* knobs = expected["knobDefaults"].getArray();
        // The knob count is asserted before the knob loop indexes knobs.
        ASSERT_EQ (knobs->size(), vw::numKnobs);
        for (int k = 0; k < vw::numKnobs; ++k)
            EXPECT_EQ (s.knobDefaults[(size_t) k], f (knobs->getReference (k))) << "knob " << k;

        const auto* oscs = expected["osc"].getArray();
        ASSERT_EQ (oscs->size(), vw::numOscillators);
        for (int k = 0; k < vw::numOscillators; ++k)
        {
            const auto& o = oscs->getReference (k);
            EXPECT_EQ (s.osc[(size_t) k].wave, (int) o["wave"]) << "osc " << k;
            for (const auto& [name, field] : oscFields)
                EXPECT_EQ (s.osc[(size_t) k].*field, f (o[juce::Identifier (name)])) << "osc " << k << " " << name;
        }
    }
}

TEST (CatalogueData, CategoryChordGainAndRateTables)
{
    const auto& data = reference();

    const auto* categories = data["categories"].getArray();
    ASSERT_EQ (categories->size(), vw::numCategories);
    for (int c = 0; c < vw::numCategories; ++c)
    {
        const auto& expected = categories->getReference (c);
        EXPECT_EQ (juce::String (vw::soundCategories[(size_t) c].name), expected["name"].toString()) << c;
        EXPECT_EQ (vw::soundCategories[(size_t) c].first, (int) expected["first"]) << c;
        EXPECT_EQ (vw::soundCategories[(size_t) c].count, (int) expected["count"]) << c;
    }

    const auto* chords = data["chords"].getArray();
    ASSERT_EQ (chords->size(), vw::numChords);
    for (int c = 0; c < vw::numChords; ++c)
    {
        const auto& expected = chords->getReference (c);
        EXPECT_EQ (juce::String (vw::chordNames[(size_t) c]), expected["name"].toString()) << c;
        const auto* intervals = expected["intervals"].getArray();
        ASSERT_EQ (intervals->size(), vw::maxChordNotes);
        for (int n = 0; n < vw::maxChordNotes; ++n)
            EXPECT_EQ (vw::chordIntervals[(size_t) c][(size_t) n], (int) intervals->getReference (n)) << c << " " << n;
    }

    const auto* gains = data["soundTrimTable"].getArray();
    ASSERT_EQ (gains->size(), vw::numFactorySounds);
    for (int i = 0; i < vw::numFactorySounds; ++i)
        EXPECT_EQ (vw::soundTrimTable[(size_t) i], f (gains->getReference (i))) << i;

    const auto* rates = data["arpRateBeats"].getArray();
    ASSERT_EQ (rates->size(), vw::numArpRates);
    for (int r = 0; r < vw::numArpRates; ++r)
    {
        const auto& expected = rates->getReference (r);
        // The expected rate is numerator over denominator in double; for example, 1 and 3 give 1.0
        // / 3.0, as SpotValues checks for rate 2.
        EXPECT_EQ (vw::arpRateBeats[(size_t) r], (double) (int) expected["numerator"] / (double) (int) expected["denominator"])
            << expected["choice"].toString();
    }

    const auto* waves = data["waveNames"].getArray();
    // The JSON count drives the loop, so the table sizes must agree first.
    ASSERT_EQ (waves->size(), (int) vw::waveNames.size());
    for (int w = 0; w < waves->size(); ++w)
        EXPECT_EQ (juce::String (vw::waveNames[(size_t) w]), waves->getReference (w).toString()) << w;
}

TEST (CatalogueData, FieldDictionaryRowsReadTheirOwnFields)
{
    const auto* rows = reference()["dictionary"].getArray();
    ASSERT_EQ (rows->size(), vw::numSoundParams);
    for (int r = 0; r < vw::numSoundParams; ++r)
    {
        const auto& expected = rows->getReference (r);
        const auto& row = vw::soundParamSpecs[(size_t) r];
        SCOPED_TRACE (expected["id"].toString());
        EXPECT_EQ (juce::String (row.id), expected["id"].toString());
        EXPECT_EQ (juce::String (row.name), expected["name"].toString());
        EXPECT_EQ (juce::String (row.label), expected["label"].toString());
        EXPECT_EQ (row.minValue, f (expected["min"]));
        EXPECT_EQ (row.maxValue, f (expected["max"]));
        EXPECT_EQ (row.defaultValue, f (expected["default"]));
        EXPECT_EQ (row.skew, f (expected["skew"]));
        EXPECT_EQ (row.oscIndex, (int) expected["oscIndex"]);
        EXPECT_EQ (row.isChoice, (bool) expected["isChoice"]);

        // The getter reads, and the setter writes, the field the row names.
        const auto field = expected["field"].toString();
        vw::Sound s;
        const int k = row.oscIndex;
        // The wave row stores an int: 5 must read back as 5.0f, and a setter value of 2.0 must
        // store 2. Other rows use k to choose between an oscillator field and a voice field.
        if (field == "wave")
        {
            s.osc[(size_t) k].wave = 5;
            EXPECT_EQ (row.getter (s), 5.0f);
            row.setter (s, 2.0f);
            EXPECT_EQ (s.osc[(size_t) k].wave, 2);
        }
        else if (k >= 0)
        {
            // at() throws if the JSON names a field missing from the map, and gtest reports the
            // exception as a failure of this test.
            const auto member = oscFields.at (field);
            s.osc[(size_t) k].*member = 0.123f;
            EXPECT_EQ (row.getter (s), 0.123f);
            row.setter (s, 0.456f);
            EXPECT_EQ (s.osc[(size_t) k].*member, 0.456f);
        }
        else
        {
            const auto member = voiceFields.at (field);
            s.*member = 0.123f;
            EXPECT_EQ (row.getter (s), 0.123f);
            row.setter (s, 0.456f);
            EXPECT_EQ (s.*member, 0.456f);
        }
    }
}
