// libFuzzer target: arbitrary bytes as a host's saved state.
//
// Each input goes to setStateInformation of a processor in its fresh state, then one
// block is rendered. Besides crashes and hangs (the sanitizers and libFuzzer catch
// those), it aborts when
//  - an input that is not a valid state block (judged by an independent XML reader)
//    changes the state at all,
//  - a state the processor saved itself does not reload unchanged,
//  - an accepted state leaves a parameter outside its range,
//  - the block that follows (a chord) is not finite or exceeds full scale.

#include "processor/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <expat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "state fuzzer: %s\n", what);
    std::abort();
}

uint32_t readLittleEndian32 (const uint8_t* p)
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

// What an independent XML reader (expat) finds in the text.
struct XmlFindings
{
    bool wellFormed = false;
    bool documentType = false;
    int deepest = 0;
    std::string root;
};

struct ExpatReader
{
    XmlFindings found;
    int depth = 0;
    bool rootSeen = false;

    static void start (void* self, const XML_Char* name, const XML_Char**)
    {
        auto& r = *static_cast<ExpatReader*> (self);
        if (! r.rootSeen)
            r.found.root = name;
        r.rootSeen = true;
        r.found.deepest = std::max (r.found.deepest, ++r.depth);
    }
    static void end (void* self, const XML_Char*) { --static_cast<ExpatReader*> (self)->depth; }
    static void doctype (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<ExpatReader*> (self)->found.documentType = true;
    }
};

XmlFindings readWithExpat (const std::string& text)
{
    ExpatReader reader;
    const auto parser = XML_ParserCreate ("UTF-8"); // whatever the declaration says
    XML_SetUserData (parser, &reader);
    XML_SetElementHandler (parser, ExpatReader::start, ExpatReader::end);
    XML_SetStartDoctypeDeclHandler (parser, ExpatReader::doctype);
    reader.found.wellFormed = XML_Parse (parser, text.data(), (int) text.size(), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree (parser);
    return reader.found;
}

// The acceptance rule of a state block, judged without the processor's own reading:
// more than 8 bytes, the magic "VC2!", a positive length, and text (cut to the data
// and at the first 0 byte) of at most 1 MB that an XML reader finds well-formed, with
// a root tag PARAMETERS in any letter case, no document type and nesting no deeper
// than 8. The processor may refuse more (names beyond ASCII, thousands of attributes);
// it may never accept less. (A UTF-16 text always holds a 0 byte, so reading the text
// as UTF-8 here judges every block as the processor's reader does.)
bool isValidStateBlock (const uint8_t* data, size_t size)
{
    if (size <= 8 || readLittleEndian32 (data) != 0x21324356u)
        return false;
    const auto length = (int32_t) readLittleEndian32 (data + 4);
    if (length <= 0)
        return false;

    std::string text (reinterpret_cast<const char*> (data + 8), std::min (size - 8, (size_t) length));
    text = text.substr (0, text.find ('\0'));
    if (text.size() > (1u << 20))
        return false;
    const auto found = readWithExpat (text);
    return found.wellFormed && ! found.documentType && found.deepest <= 8
           && juce::String (found.root).equalsIgnoreCase ("PARAMETERS");
}

struct RawValues
{
    std::vector<float> values;

    bool sameAs (const RawValues& other) const
    {
        return values.size() == other.values.size()
               && std::memcmp (values.data(), other.values.data(), values.size() * sizeof (float)) == 0;
    }
};

class Harness
{
public:
    Harness()
    {
        processor.prepareToPlay (sampleRate, blockSize);
        defaults = processor.parameters.copyState();
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            {
                rawValues.push_back (processor.parameters.getRawParameterValue (ranged->paramID));
                ranges.push_back (ranged->getNormalisableRange());
            }
        if (rawValues.size() != 26)
            fail ("unexpected parameter set");
        freshValues = snapshot();
    }

    void run (const uint8_t* data, size_t size)
    {
        restoreFreshState();

        const auto before = snapshot();
        const auto treeBefore = processor.parameters.state.createCopy();
        processor.setStateInformation (data, (int) std::min (size, (size_t) std::numeric_limits<int>::max()));

        if (! isValidStateBlock (data, size))
        {
            if (! snapshot().sameAs (before))
                fail ("an invalid state block changed a parameter value");
            if (! processor.parameters.state.isEquivalentTo (treeBefore))
                fail ("an invalid state block changed the state tree");
        }
        else
        {
            checkValuesInRange();
            checkRoundTrip();
        }

        renderOneBlock();
    }

private:
    RawValues snapshot() const
    {
        RawValues r;
        for (auto* value : rawValues)
            r.values.push_back (value->load());
        return r;
    }

    // Back to what a newly made processor holds: default parameters and tree, an
    // idle engine, no block seen yet.
    void restoreFreshState()
    {
        processor.parameters.replaceState (defaults.createCopy());
        processor.releaseResources();
        processor.lastBlockMs = processor.lastBlockLengthMs = 0.0;

        // What the engine's reset keeps on purpose, as a new engine has it.
        auto& engine = processor.synthEngine;
        engine.lastNoteHz = 220.0;
        engine.midiPitchWheel = engine.midiModWheel = engine.midiPressure = engine.modAmount = 0.0f;
        engine.arpWasOn = engine.latchWasOn = false;
        if (! snapshot().sameAs (freshValues))
            fail ("could not restore the default parameters");
    }

    // Whatever the text held, a restored parameter lies inside its range.
    void checkValuesInRange()
    {
        for (size_t i = 0; i < rawValues.size(); ++i)
        {
            const float value = rawValues[i]->load();
            const auto& range = ranges[i];
            if (! (value >= range.start && value <= range.end))
            {
                std::fprintf (stderr, "parameter %d holds %g\n", (int) i, (double) value);
                fail ("a restored parameter lies outside its range");
            }
        }
    }

    // What the processor saved itself must reload to the same values. (Blocks are not
    // compared byte for byte: a save spells the accepted text its own way, and inert
    // duplicate children may change their text.)
    void checkRoundTrip()
    {
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        processor.setStateInformation (saved.getData(), (int) saved.getSize());
        const auto reloaded = snapshot();

        processor.getStateInformation (saved);
        processor.setStateInformation (saved.getData(), (int) saved.getSize());
        if (! snapshot().sameAs (reloaded))
            fail ("a saved state did not reload to the same parameter values");
    }

    void renderOneBlock()
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), std::numeric_limits<float>::quiet_NaN(),
                                               blockSize);
        // A chord, so the restored sound and knobs are really played.
        midi.clear();
        for (const int note : { 48, 55, 64 })
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        processor.processBlock (buffer, midi);

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < blockSize; ++i)
                if (const float x = buffer.getSample (ch, i); ! std::isfinite (x) || std::abs (x) > 1.0f)
                    fail ("the block after a restore is not finite or exceeds full scale");
    }

    TalvoAudioProcessor processor;
    juce::ValueTree defaults;
    std::vector<std::atomic<float>*> rawValues;
    std::vector<juce::NormalisableRange<float>> ranges;
    RawValues freshValues;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;
};

juce::ScopedJuceInitialiser_GUI* juceInit = nullptr;
Harness* harness = nullptr;

// Runs at exit before the framework's own statics go (it is registered after they
// were made), so the processor and the message manager shut down in order.
void shutDown()
{
    delete harness;
    delete juceInit;
}
} // namespace

// libFuzzer's entry points.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The parameter state needs the framework's message manager on this thread.
    juceInit = new juce::ScopedJuceInitialiser_GUI();
    harness = new Harness();
    harness->run (nullptr, 0); // brings up every lazily made framework object
    std::atexit (shutDown);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    harness->run (data, size);
    return 0;
}
