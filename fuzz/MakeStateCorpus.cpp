// Writes the seed corpus of the state fuzzer: real saved states and the near misses
// around the acceptance rule. Usage: talvo_state_corpus DIR

#include "processor/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
// A block exactly as the processor hands it to a host, so these seeds carry its real header and
// text.
juce::MemoryBlock save (TalvoAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// A block in the host format around any text: magic, length, text, 0 byte.
juce::MemoryBlock wrap (const juce::String& text, int lengthField)
{
    juce::MemoryBlock block;
    {
        // The stream trims the block to what it wrote when it goes.
        juce::MemoryOutputStream out (block, false);
        // The magic number that the fuzzer's acceptance rule reads first; the stream writes it
        // little-endian, as the rule reads it.
        out.writeInt (0x21324356);
        // Written as given, so a seed can make it disagree with the text that follows.
        out.writeInt (lengthField);
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        // The rule cuts the text at the first 0 byte, so this byte ends it whatever the length
        // field says.
        out.writeByte (0);
    }
    return block;
}

juce::MemoryBlock wrap (const juce::String& text) { return wrap (text, (int) text.getNumBytesAsUTF8()); }

// The parameter tree as one line of XML, the text that the hand-made variants below edit.
juce::String stateText (TalvoAudioProcessor& processor)
{
    return processor.parameters.copyState().toXmlString (juce::XmlElement::TextFormat().singleLine());
}

// The name becomes the file name, with ".state" appended.
struct Seed
{
    const char* name;
    juce::MemoryBlock data;
};
} // namespace

int main (int argc, char** argv)
{
    // Exit code 2 for wrong usage, 1 for a failed write.
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    // The processor's parameter state needs the framework's message manager on this thread, as in
    // the fuzzer.
    juce::ScopedJuceInitialiser_GUI juceInit;
    // A relative DIR is taken from the working directory.
    const juce::File dir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    // A failure here shows up as a failed write below.
    dir.createDirectory();

    TalvoAudioProcessor fresh;
    const auto freshText = stateText (fresh);
    const auto freshBlock = save (fresh);

    TalvoAudioProcessor edited;
    // A root property and every parameter at 0.37 of its range, so this saved block differs from
    // the fresh one throughout.
    edited.parameters.state.setProperty ("editorW", 1412, nullptr);
    for (auto* p : edited.getParameters())
        p->setValueNotifyingHost (0.37f);

    std::vector<Seed> seeds;
    seeds.push_back ({ "fresh", freshBlock });
    seeds.push_back ({ "edited", save (edited) });
    // The rule takes the root tag in any letter case, so this block must still be accepted.
    seeds.push_back ({ "lower-case-root", wrap (freshText.replace ("<PARAMETERS", "<parameters").replace ("</PARAMETERS", "</parameters")) });
    // Half the bytes under a length field that still counts the whole text, so the XML stops
    // partway.
    seeds.push_back ({ "truncated", juce::MemoryBlock (freshBlock.getData(), freshBlock.getSize() / 2) });
    // The rule cuts the length to the data, so this block is still valid.
    seeds.push_back ({ "length-beyond-data", wrap (freshText, (int) freshText.getNumBytesAsUTF8() + 1000) });
    // The rule needs a positive length, so this block and the next must change nothing.
    seeds.push_back ({ "length-zero", wrap (freshText, 0) });
    seeds.push_back ({ "length-negative", wrap (freshText, -5) });
    seeds.push_back ({ "other-root", wrap ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERZ/>") });
    seeds.push_back ({ "not-xml", wrap ("PARAMETERS value=\"4\"") });
    // Values out of range, non-numeric, infinite or missing, and an unknown id, for the range
    // check on accepted states.
    seeds.push_back ({ "odd-values",
                       wrap ("<PARAMETERS editorW=\"-3\"><PARAM id=\"color\" value=\"150\"/><PARAM id=\"tone\" value=\"12.34\"/>"
                             "<PARAM id=\"engine\" value=\"-1e9\"/><PARAM id=\"mode\"/><PARAM id=\"nope\" value=\"1\"/>"
                             "<PARAM id=\"arptempo\" value=\"inf\"/><PARAM id=\"release\" value=\"x\"/></PARAMETERS>") });

    seeds.push_back ({ "nan-value", wrap ("<PARAMETERS><PARAM id=\"color\" value=\"nan\"/><PARAM id=\"attack\" value=\"-nan\"/></PARAMETERS>") });
    // An attribute repeated in one element is not well-formed XML, so this block must change
    // nothing.
    seeds.push_back ({ "duplicate-values", wrap ("<PARAMETERS><PARAM id=\"attack\" value=\"nan\" value=\"nan\" value=\"2\"/></PARAMETERS>") });
    seeds.push_back ({ "non-ascii", wrap (juce::String::fromUTF8 ("<PARAMETERS note=\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9\"><PARAM id=\"level\" value=\"12\"/></PARAMETERS>")) });

    // Text that ends inside a UTF-8 sequence, with a length field beyond the data.
    auto cutInSequence = wrap ("<PARAMETERS><PARAM id=\"level\" value=\"12\"/></PARAMETERS>", 4000);
    // Drops the closing 0 byte that wrap wrote, so the text runs on into the incomplete sequence
    // and ends there.
    cutInSequence.setSize (cutInSequence.getSize() - 1);
    cutInSequence.append ("\xe2\x82", 2);
    seeds.push_back ({ "cut-in-utf8-sequence", cutInSequence });

    seeds.push_back ({ "instruction-inside-root", wrap ("<PARAMETERS><PARAM id=\"level\" value=\"12\"/><?x?>a</PARAMETERS>") });
    seeds.push_back ({ "comments", wrap ("<?xml version=\"1.0\"?><!-- a --><PARAMETERS><!-- b --><PARAM id=\"level\" value=\"12\"/></PARAMETERS>") });

    // Markup that sent the framework's parser into unbounded or deep recursion, or past
    // the end of its text.
    const juce::String levelTwelve = "<PARAMETERS><PARAM id=\"level\" value=\"12\"/>";
    // The rule refuses any document type, so this block and the next must leave the state
    // untouched.
    seeds.push_back ({ "doctype-undefined-entity",
                       wrap ("<!DOCTYPE PARAMETERS [<!ENTITY a \"&ba;\">]>" + levelTwelve + "<X v=\"&a;\"/></PARAMETERS>") });
    seeds.push_back ({ "entity-expanding-to-markup",
                       wrap ("<!DOCTYPE PARAMETERS [<!ENTITY a \"<B></B>\">]>" + levelTwelve + "&a;</PARAMETERS>") });
    seeds.push_back ({ "deep-5000", wrap (levelTwelve + juce::String::repeatedString ("<A>", 5000)
                                          + juce::String::repeatedString ("</A>", 5000) + "</PARAMETERS>") });
    // Eight A levels under the root give a depth of nine, one past the rule's limit of eight.
    seeds.push_back ({ "deep-nine", wrap (levelTwelve + juce::String::repeatedString ("<A>", 8)
                                          + juce::String::repeatedString ("</A>", 8) + "</PARAMETERS>") });
    seeds.push_back ({ "levels-behind-a-quote",
                       wrap (levelTwelve + "<A \" >" + juce::String::repeatedString ("<B>", 1000) + "\"/></PARAMETERS>") });
    seeds.push_back ({ "levels-in-an-entity-name",
                       wrap (levelTwelve + "&<!--;" + juce::String::repeatedString ("<B>", 1000) + "--></PARAMETERS>") });
    // Ends inside a character reference, with the root never closed.
    seeds.push_back ({ "reference-cut-off", wrap (levelTwelve + "&#x41") });
    seeds.push_back ({ "escapes", wrap ("<PARAMETERS note=\"a &amp; &lt;b&gt; &#10;&#x1F3B9;\"><PARAM id=\"level\" "
                                        "value=\"12\"/><![CDATA[ & ]]></PARAMETERS>") });

    // What other writers and hosts may add: a byte-order mark, root
    // properties of their own.
    seeds.push_back ({ "byte-order-mark", wrap (juce::String::fromUTF8 ("\xef\xbb\xbf") + freshText) });
    // Forty extra attributes, inserted right after the root's opening name.
    juce::String extra;
    for (int i = 0; i < 40; ++i)
        extra << " host" << i << "=\"" << i << "\"";
    seeds.push_back ({ "many-root-attributes", wrap (freshText.replaceFirstOccurrenceOf ("<PARAMETERS", "<PARAMETERS" + extra)) });

    auto wrongMagic = freshBlock;
    // One byte of the magic changed and the rest of a real block kept, so only the first check
    // fails.
    static_cast<char*> (wrongMagic.getData())[2] = '3';
    seeds.push_back ({ "wrong-magic", wrongMagic });
    // Just the header: the rule needs more than eight bytes.
    seeds.push_back ({ "eight-bytes", juce::MemoryBlock (freshBlock.getData(), 8) });

    // Each seed becomes DIR/<name>.state; the first failed write stops with exit code 1 and leaves
    // earlier files in place.
    for (const auto& seed : seeds)
        if (! dir.getChildFile (juce::String (seed.name) + ".state").replaceWithData (seed.data.getData(), seed.data.getSize()))
            return 1;
    std::printf ("%d seeds in %s\n", (int) seeds.size(), dir.getFullPathName().toRawUTF8());
    return 0;
}
