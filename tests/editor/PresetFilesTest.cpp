/*
 * Exercises the preset file functions through a fixture that gives each test a fresh temporary
 * folder, a settings file whose "cartellaPreset" key points at that folder, and a processor whose
 * parameter tree is what gets saved and loaded. Tests save into the folder, then either read the
 * raw bytes back or load them into a second processor and compare every parameter value, so one
 * round trip checks both directions. Error cases compare the exact message returned, where an
 * empty string means success, and also check that parameters and existing files are left as they
 * were.
 */
#include "PresetTestSupport.h"

#include "editor/PresetFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
using test::allValues;
using test::rawValue;
using test::setValue;

class PresetFiles : public testing::Test
{
protected:
    // Storing the temporary folder under "cartellaPreset" makes getPresetFolder and
    // listPresetFiles resolve to it; tests that overwrite this key see the fallback instead.
    PresetFiles() { settings.setValue ("cartellaPreset", folder.getFullPathName()); }

    // Parent directories are made first so nested names such as "Sub/Inner.talvolite" work; the
    // returned file lets tests use it as a path.
    juce::File touch (const juce::String& relativePath)
    {
        const auto file = folder.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("x");
        return file;
    }

    // Keeps listPresetFiles' order, so tests compare both filtering and sorting against a plain
    // list of names.
    juce::StringArray listedNames()
    {
        juce::StringArray names;
        for (const auto& file : listPresetFiles (settings))
            names.add (file.getFileName());
        return names;
    }

    // Both helpers act on the fixture's processor; tests that need a second target call the free
    // functions with other.parameters directly.
    juce::String save (const juce::File& file) { return savePresetFile (file, processor.parameters); }
    juce::String load (const juce::File& file) { return loadPresetFile (file, processor.parameters); }

    // Declared before folder and settings because members are built in declaration order and both
    // initialisers read temporary.folder.
    test::TemporaryFolder temporary;
    juce::File folder = temporary.folder;
    SettingsFile settings { temporary.folder.getChildFile ("test.settings") };
    TalvoAudioProcessor processor;
};

TEST_F (PresetFiles, SaveThenLoadRestoresEveryValueAndTheWidth)
{
    // Unusual values make the ASSERT_NE below meaningful: a fresh processor must differ, otherwise
    // a load that did nothing would still pass.
    test::setUnusualValues (processor);
    // editorW is a property of the state root rather than a parameter, so this checks that root
    // properties travel with the file too.
    processor.parameters.state.setProperty ("editorW", 1234, nullptr);
    const auto saved = allValues (processor);
    // 26 is the number of PARAM children listed in the layout test.
    ASSERT_EQ (saved.size(), 26u);

    const auto file = folder.getChildFile ("Round Trip.talvolite");
    ASSERT_EQ (save (file), juce::String());

    TalvoAudioProcessor other;
    ASSERT_NE (allValues (other), saved);
    EXPECT_EQ (loadPresetFile (file, other.parameters), juce::String());
    EXPECT_EQ (allValues (other), saved);
    EXPECT_EQ ((int) other.parameters.state.getProperty ("editorW"), 1234);
}

// Declaration, empty line, two-space indents, CR LF everywhere, and attributes that
// go on under the first one once a line passes 60 columns.
TEST_F (PresetFiles, FileIsTheFrameworksXmlTextLayout)
{
    auto& state = processor.parameters.state;
    // The 40-character comment takes the opening tag past 60 columns, so "author" must move to a
    // continuation line indented 12 spaces, the width of "<PARAMETERS "; "A & B" checks the
    // escaping of the ampersand.
    state.setProperty ("editorW", 1100, nullptr);
    state.setProperty ("comment", juce::String::repeatedString ("x", 40), nullptr);
    state.setProperty ("author", "A & B", nullptr);
    // 12.5 is exact in single precision, so it is written as "12.5", unlike attack and release
    // below.
    setValue (processor, "color", 12.5f);

    const auto file = folder.getChildFile ("Layout.talvolite");
    ASSERT_EQ (save (file), juce::String());

    juce::String expected;
    expected << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
             << "\r\n"
             << "<PARAMETERS editorW=\"1100\" comment=\"" << juce::String::repeatedString ("x", 40) << "\"\r\n"
             << "            author=\"A &amp; B\">\r\n";
    // The framework keeps the parameters sorted by id; the numbers are its spelling of
    // the single-precision values.
    const char* const children[][2] = {
        { "arpgate", "60.0" },  { "arplatch", "0.0" }, { "arpmode", "0.0" },  { "arpoct", "0.0" },
        { "arpon", "0.0" },     { "arprate", "1.0" },  { "arptempo", "39.0" }, { "attack", "0.00800000037997961" },
        { "chorus", "40.0" },   { "color", "12.5" },   { "crush", "6.0" },    { "dust", "26.0" },
        { "echo", "30.0" },     { "echotempo", "39.0" }, { "engine", "4.0" }, { "glide", "0.0" },
        { "haze", "52.0" },     { "level", "65.0" },   { "mode", "0.0" },     { "release", "2.200000047683716" },
        { "reso", "8.0" },      { "strum", "40.0" },   { "tape", "36.0" },    { "tone", "52.0" },
        { "vibrato", "5.0" },   { "width", "82.0" },
    };
    for (const auto& child : children)
        expected << "  <PARAM id=\"" << child[0] << "\" value=\"" << child[1] << "\"/>\r\n";
    expected << "</PARAMETERS>\r\n";

    // Compared as raw bytes so the declaration, blank line and CR LF endings are checked exactly,
    // not after any text conversion.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), expected);
}

TEST_F (PresetFiles, ExtensionRule)
{
    // The rule keeps an extension that matches ignoring case and replaces any other text after the
    // last dot, so "Lead 1.5" loses ".5".
    const struct
    {
        const char* chosen;
        const char* written;
    } cases[] = {
        { "Bass", "Bass.talvolite" },
        { "Bass.talvolite", "Bass.talvolite" },
        { "Bass.TALVOLITE", "Bass.TALVOLITE" },
        { "Bass.old", "Bass.talvolite" },
        { "Lead 1.5", "Lead 1.talvolite" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (withPresetExtension (folder.getChildFile (c.chosen)), folder.getChildFile (c.written)) << c.chosen;
}

TEST_F (PresetFiles, ListingIsSortedIgnoringCaseAndHoldsOnlyPresetFilesOfTheFolder)
{
    // Covers case-insensitive order (apple, Banana, Bass, cherry), "Pad" before "Pad 2", a
    // dot-prefixed file and an upper-case extension kept, and wrong extensions and a file in a
    // subfolder left out.
    for (const auto* name : { "cherry.talvolite", "Pad 2.talvolite", "apple.talvolite", "Banana.talvolite", "Pad.talvolite",
                              "Bass.TALVOLITE", ".hidden.talvolite", "notes.txt", "Lead.talvolite.bak", "Sub/Inner.talvolite" })
        touch (name);
    // A directory whose name ends in the preset extension must not be listed.
    folder.getChildFile ("Folder.talvolite").createDirectory();

    EXPECT_EQ (listedNames(),
               test::texts ({ ".hidden.talvolite", "apple.talvolite", "Banana.talvolite", "Bass.TALVOLITE",
                                    "cherry.talvolite", "Pad.talvolite", "Pad 2.talvolite" }));
}

TEST_F (PresetFiles, FolderFallsBackToDocumentsWithoutCreatingAnything)
{
    const auto documentsFolder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                     .getChildFile ("Orvane Audio")
                                     .getChildFile ("TalvoLite");
    // With a usable folder stored, that folder is returned unchanged.
    EXPECT_EQ (getPresetFolder (settings), folder);

    const auto removed = folder.getChildFile ("removed");
    // Four unusable stored values: a missing folder, an empty string, a relative path and a
    // regular file; each must fall back.
    for (const auto& stored : { removed.getFullPathName(), juce::String(), juce::String ("relative/path"),
                                touch ("a file").getFullPathName() })
    {
        settings.setValue ("cartellaPreset", stored);
        EXPECT_EQ (getPresetFolder (settings), documentsFolder) << stored;
        // The fallback is only computed; the stored setting is not rewritten.
        EXPECT_EQ (settings.getValue ("cartellaPreset"), stored);
        EXPECT_TRUE (listPresetFiles (settings).isEmpty());
    }
    EXPECT_FALSE (removed.exists());
    EXPECT_FALSE (documentsFolder.exists());
}

TEST_F (PresetFiles, SaveErrors)
{
    // A file where the folder should be.
    touch ("Occupied");
    // The parent path is a regular file, so the folder cannot be made and nothing is written.
    const auto blocked = folder.getChildFile ("Occupied").getChildFile ("Bass.talvolite");
    EXPECT_EQ (save (blocked), "Could not create the presets folder.");
    EXPECT_FALSE (blocked.exists());

    // Missing parents are created.
    EXPECT_EQ (save (folder.getChildFile ("New/Deeper/Bass.talvolite")), juce::String());
    // Two missing levels are created before the file.
    EXPECT_TRUE (folder.getChildFile ("New/Deeper/Bass.talvolite").existsAsFile());

    // A write that fails part-way leaves the existing file whole, and no temporary file.
    const auto existing = folder.getChildFile ("Existing.talvolite");
    existing.replaceWithText ("old preset");
    {
        // The size limit applies only inside this block; the preset text is longer than 100 bytes,
        // so the write fails part-way, and the checks after the block run without the limit.
        const test::FileSizeLimit limit (100);
        EXPECT_EQ (save (existing), "Could not write Existing.talvolite.");
    }
    // The old text survives, so the save does not truncate the target before the new bytes are
    // complete.
    EXPECT_EQ (existing.loadFileAsString(), "old preset");
    // Only files directly in the folder are counted; the "New" directory is not one of them.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2) << "a temporary file was left";
}

// A file loading could not read again is not written, and the save says so.
TEST_F (PresetFiles, ASaveBeyondWhatLoadingReadsFails)
{
    // Written as "&#233;" each: more than a megabyte.
    processor.parameters.state.setProperty ("note", juce::String::repeatedString (juce::String::charToString (0xe9), 200000), nullptr);
    const auto file = folder.getChildFile ("Big.talvolite");
    // Each é is written as six bytes, so 200000 of them give about 1.2 million bytes, more than
    // loading accepts, and the save refuses instead of writing.
    EXPECT_EQ (save (file), "Could not write Big.talvolite.");
    EXPECT_FALSE (file.exists());

    // 100000 gives about 600000 bytes, under the cap, so saving and loading both succeed.
    processor.parameters.state.setProperty ("note", juce::String::repeatedString (juce::String::charToString (0xe9), 100000), nullptr);
    EXPECT_EQ (save (file), juce::String());
    TalvoAudioProcessor other;
    EXPECT_EQ (loadPresetFile (file, other.parameters), juce::String());
}

TEST_F (PresetFiles, LoadErrorsNameTheFileAndChangeNothing)
{
    // 77 differs from the 5 in every file below, so a file that was partly applied would show.
    setValue (processor, "color", 77.0f);
    const auto before = allValues (processor);
    const struct
    {
        const char* name;
        const char* text; // nullptr: no such file
    } cases[] = {
        { "Missing.talvolite", nullptr },
        { "Empty.talvolite", "" },
        { "Other.talvolite", "<OTHER><PARAM id=\"color\" value=\"5\"/></OTHER>" },
        { "Broken.talvolite", "<PARAMETERS><PARAM id=\"color\" value=\"5\"/>" },
    };
    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile (c.name);
        if (c.text != nullptr)
            file.replaceWithText (c.text);
        // The message names just the file name, not its full path.
        EXPECT_EQ (load (file), juce::String (c.name) + " is not a TalvoLite preset.");
        EXPECT_EQ (allValues (processor), before) << c.name;
    }
    // A directory gives the same message, named by its last path component.
    EXPECT_EQ (load (folder), folder.getFileName() + " is not a TalvoLite preset.");

    const auto lower = folder.getChildFile ("Lower.talvolite");
    // The root tag is matched ignoring case, so a lower-case root loads.
    lower.replaceWithText ("<parameters><PARAM id=\"color\" value=\"5\"/></parameters>");
    EXPECT_EQ (load (lower), juce::String());
    EXPECT_FLOAT_EQ (rawValue (processor, "color"), 5.0f);
}

// Preset files come from anywhere. Each of these gives the load error and leaves every
// parameter as it was, without blocking, pulling in other files or running out of stack.
TEST_F (PresetFiles, HostileFilesAreRefusedBeforeParsing)
{
    setValue (processor, "color", 77.0f);
    const auto before = allValues (processor);
    const std::string valid = "<PARAMETERS><PARAM id=\"color\" value=\"5\"/></PARAMETERS>";

    const auto secret = folder.getChildFile ("secret.txt");
    // The secret file holds a valid PARAM, so if the SYSTEM entity below were read, color would
    // become 5 and the equality check would fail.
    secret.replaceWithText ("<PARAM id=\"color\" value=\"5\"/>");
    const std::string secretPath = secret.getFullPathName().toStdString();

    // 5000 nested elements, enough to exhaust the stack of a reader that recurses once per level.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<a>";
    for (int i = 0; i < 5000; ++i)
        deep += "</a>";

    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "Huge.talvolite", valid + "<!--" + std::string (1 << 20, 'x') + "-->" },
        { "Text.talvolite", "just some words" },
        { "Binary.talvolite", std::string ("<PARAMETERS note=\"\xff\xfe\"><PARAM id=\"color\" value=\"5\"/></PARAMETERS>") },
        { "Entities.talvolite", "<!DOCTYPE PARAMETERS [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
                                "<PARAMETERS note=\"&b;\"><PARAM id=\"color\" value=\"5\"/></PARAMETERS>" },
        { "System.talvolite", "<!DOCTYPE PARAMETERS [<!ENTITY s SYSTEM \"" + secretPath + "\">]><PARAMETERS>&s;</PARAMETERS>" },
        { "Deep.talvolite", "<PARAMETERS>" + deep + "<PARAM id=\"color\" value=\"5\"/></PARAMETERS>" },
    };
    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile (c.name);
        // Written as raw bytes so invalid UTF-8 and exact sizes reach the file unchanged.
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        EXPECT_EQ (load (file), juce::String (c.name) + " is not a TalvoLite preset.");
        EXPECT_EQ (allValues (processor), before) << c.name;
    }

    // Neither may be opened for reading as a file: the pipe would wait for a writer,
    // the device never ends.
    const auto fifo = folder.getChildFile ("Pipe.talvolite");
    // mkfifo needs a POSIX system; a FIFO has no data until a writer opens it, so opening it for
    // reading would block.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (load (fifo), "Pipe.talvolite is not a TalvoLite preset.");
    // /dev/zero is named by its last component, "zero", like any file.
    EXPECT_EQ (load (juce::File ("/dev/zero")), "zero is not a TalvoLite preset.");
    EXPECT_EQ (allValues (processor), before);

    // Up to the cap a file loads; one byte more and it is refused.
    for (const std::size_t size : { maxPresetFileBytes + 1, maxPresetFileBytes })
    {
        // 7 is the four characters of "<!--" plus the three of "-->", so the padding makes the
        // total exactly size.
        const auto padded = valid + "<!--" + std::string (size - valid.size() - 7, 'x') + "-->";
        ASSERT_EQ (padded.size(), size);
        const auto file = folder.getChildFile ("Padded.talvolite");
        file.replaceWithData (padded.data(), padded.size());
        const bool fits = size <= maxPresetFileBytes;
        EXPECT_EQ (load (file), fits ? juce::String() : "Padded.talvolite is not a TalvoLite preset.");
        EXPECT_FLOAT_EQ (rawValue (processor, "color"), fits ? 5.0f : 77.0f);
    }
}

// What the framework's own reader takes at the start of a file loads here too: a
// byte-order mark for UTF-8 or UTF-16. And a root with properties another version
// added keeps them.
TEST_F (PresetFiles, FilesOtherWritersMakeStillLoad)
{
    setValue (processor, "color", 64.0f);
    processor.parameters.state.setProperty ("editorW", 1500, nullptr);
    const auto saved = folder.getChildFile ("Saved.talvolite");
    ASSERT_EQ (save (saved), juce::String());
    // The saved text is re-encoded below in each form another writer might produce.
    const auto text = saved.loadFileAsString();

    const auto utf16 = [&text] (bool bigEndian) {
        // The byte-order mark is FE FF for big-endian and FF FE for little-endian; each character
        // then becomes two bytes in that order.
        std::string bytes = bigEndian ? "\xfe\xff" : "\xff\xfe";
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = (uint16_t) p.getAndAdvance(); // the preset's text is ASCII
            bytes += bigEndian ? (char) (c >> 8) : (char) (c & 0xff);
            bytes += bigEndian ? (char) (c & 0xff) : (char) (c >> 8);
        }
        return bytes;
    };
    juce::String extra;
    // 40 extra attributes are inserted right after the root's tag name.
    for (int i = 0; i < 40; ++i)
        extra << " other" << i << "=\"" << i << "\"";

    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "UTF-8 with a byte-order mark", "\xef\xbb\xbf" + text.toStdString() },
        { "UTF-16, little-endian", utf16 (false) },
        { "UTF-16, big-endian", utf16 (true) },
        { "40 more properties on the root", text.replace ("<PARAMETERS", "<PARAMETERS" + extra).toStdString() },
    };
    for (const auto& c : cases)
    {
        // A fresh processor per case, so one case's values cannot carry into the next.
        TalvoAudioProcessor other;
        const auto file = folder.getChildFile ("Other.talvolite");
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        EXPECT_EQ (loadPresetFile (file, other.parameters), juce::String()) << c.name;
        EXPECT_FLOAT_EQ (rawValue (other, "color"), 64.0f) << c.name;
        EXPECT_EQ ((int) other.parameters.state.getProperty ("editorW"), 1500) << c.name;
    }
    TalvoAudioProcessor other;
    // Reloads the last file written, the 40-property case, to check that unknown root properties
    // end up on the state.
    loadPresetFile (folder.getChildFile ("Other.talvolite"), other.parameters);
    EXPECT_EQ (other.parameters.state.getProperty ("other39").toString(), "39");
}

TEST_F (PresetFiles, ValuesThatAreNotFiniteNumbersCountAsMissing)
{
    TalvoAudioProcessor fresh;
    // The default is taken from a fresh processor so the check does not hard-code it.
    const float defaultColour = rawValue (fresh, "color");
    // NaN, infinities, an overflow, empty, non-numeric and trailing garbage; each counts as
    // missing, so color returns to its default rather than keeping 77.
    const juce::String values[] = { "nan", "NaN", "inf", "-inf", "1e999", "", "abc", "12abc" };
    for (const auto& value : values)
    {
        setValue (processor, "color", 77.0f);
        const auto file = folder.getChildFile ("Values.talvolite");
        file.replaceWithText ("<PARAMETERS><PARAM id=\"color\" value=\"" + value + "\"/><PARAM id=\"tone\" value=\"11\"/></PARAMETERS>");
        EXPECT_EQ (load (file), juce::String());
        EXPECT_FLOAT_EQ (rawValue (processor, "color"), defaultColour) << "value \"" << value << "\"";
        // tone still loads, so one bad value does not reject the rest of the file.
        EXPECT_FLOAT_EQ (rawValue (processor, "tone"), 11.0f);
    }
}

TEST_F (PresetFiles, NamesThatLeadOutOfTheFolderGiveNoFile)
{
    EXPECT_EQ (presetFileInFolder (folder, "Bass.talvolite"), folder.getChildFile ("Bass.talvolite"));
    // A backslash is an ordinary character in a name here, not a separator.
    EXPECT_EQ (presetFileInFolder (folder, "Back\\slash.talvolite"), folder.getChildFile ("Back\\slash.talvolite"));
    // Empty, ".", "..", anything with a slash, and absolute paths give a default-constructed
    // juce::File.
    for (const auto* name : { "", ".", "..", "../Bass.talvolite", "Sub/Bass.talvolite", "/etc/Bass.talvolite" })
        EXPECT_EQ (presetFileInFolder (folder, name), juce::File()) << name;
}

TEST_F (PresetFiles, SameFileAsTheFileSystemSeesIt)
{
    const auto original = touch ("Bass.talvolite");
    const auto link = folder.getChildFile ("Link");
    // The link points at the folder, so paths through it name the same files by a different
    // spelling.
    ASSERT_TRUE (folder.createSymbolicLink (link, true));

    EXPECT_TRUE (isSameFile (link, folder));
    EXPECT_TRUE (isSameFile (link.getChildFile ("Bass.talvolite"), original));
    // touch creates a second file, so names differing only in case are distinct on this file
    // system.
    EXPECT_FALSE (isSameFile (touch ("bass.talvolite"), original));
    // Paths that do not exist are not the same file, even when their names differ only in case.
    EXPECT_FALSE (isSameFile (folder.getChildFile ("Missing"), folder.getChildFile ("missing")));
}
} // namespace
