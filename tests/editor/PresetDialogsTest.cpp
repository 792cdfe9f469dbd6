#include "PresetTestSupport.h"
#include "support/EdgeSearch.h"

#include "editor/PresetFiles.h"
#include "outside/SettingsFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace
{
using test::answer;
using test::messageOf;
using test::pumpMessages;
using test::rawValue;
using test::setValue;

class PresetDialogs : public test::EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        presets.createDirectory();
        elsewhere.createDirectory();
    }

    bool resetRequested() { return processor->synthEngine.resetRequested.exchange (false); }

    juce::File presetWithColour (float colour, const juce::String& fileName, juce::File folder = {})
    {
        const auto before = rawValue (*processor, "color");
        setValue (*processor, "color", colour);
        const auto file = writePreset (fileName, folder);
        setValue (*processor, "color", before);
        return file;
    }

    static float colourIn (const juce::File& file)
    {
        TalvoAudioProcessor reader;
        if (loadPresetFile (file, reader.parameters).isNotEmpty())
            return -1.0f;
        return rawValue (reader, "color");
    }

    int filesIn (const juce::File& folder) { return folder.getNumberOfChildFiles (juce::File::findFiles); }
};

TEST_F (PresetDialogs, SaveWritesUnderTheExtensionRuleAndNamesThePreset)
{
    editor->savePresetAs (presets.getChildFile ("Bass"));
    EXPECT_TRUE (presets.getChildFile ("Bass.talvolite").existsAsFile());
    EXPECT_EQ (editor->currentPresetName, "Bass");

    editor->savePresetAs (presets.getChildFile ("Loud.TALVOLITE"));
    EXPECT_TRUE (presets.getChildFile ("Loud.TALVOLITE").existsAsFile());
    EXPECT_EQ (editor->currentPresetName, "Loud");
    EXPECT_EQ (editor->messageWindow, nullptr);

    // Outside the presets folder, into folders that do not exist yet.
    editor->savePresetAs (elsewhere.getChildFile ("New/Deeper/Far.old"));
    EXPECT_TRUE (elsewhere.getChildFile ("New/Deeper/Far.talvolite").existsAsFile());
    EXPECT_EQ (editor->currentPresetName, "Far");

    // Cancelled.
    editor->savePresetAs ({});
    juce::FileChooser neverShown ("Save preset");
    editor->onPresetSaveChosen (neverShown);
    EXPECT_EQ (editor->currentPresetName, "Far");
    EXPECT_EQ (filesIn (presets), 2);
}

// "Lead 1.5" is saved as "Lead 1.talvolite": the dialog asked about the name typed,
// not about the one the rule made, so replacing that is asked here.
TEST_F (PresetDialogs, ExtensionRuleAsksBeforeReplacingAFileTheUserDidNotChoose)
{
    const auto existing = presetWithColour (10.0f, "Lead 1.talvolite");
    setValue (*processor, "color", 90.0f);

    editor->savePresetAs (presets.getChildFile ("Lead 1.5"));
    ASSERT_NE (editor->questionWindow, nullptr);
    EXPECT_EQ (messageOf (editor->questionWindow), "Lead 1.talvolite already exists. Replace it?");
    EXPECT_EQ (test::buttonsOf (*editor->questionWindow), test::texts ({ "Replace", "Cancel" }));
    EXPECT_FLOAT_EQ (colourIn (existing), 10.0f);

    answer (editor->questionWindow, "Cancel");
    EXPECT_EQ (editor->questionWindow, nullptr);
    EXPECT_FLOAT_EQ (colourIn (existing), 10.0f);
    EXPECT_TRUE (editor->currentPresetName.isEmpty());

    editor->savePresetAs (presets.getChildFile ("Lead 1.5"));
    answer (editor->questionWindow, "Replace");
    EXPECT_FLOAT_EQ (colourIn (existing), 90.0f);
    EXPECT_EQ (editor->currentPresetName, "Lead 1");

    // The very name chosen: the dialog has asked already.
    setValue (*processor, "color", 70.0f);
    editor->savePresetAs (existing);
    EXPECT_EQ (editor->questionWindow, nullptr);
    EXPECT_FLOAT_EQ (colourIn (existing), 70.0f);
}

TEST_F (PresetDialogs, SaveErrorsAreShownAndKeepTheName)
{
    editor->currentPresetName = "Kept";
    elsewhere.getChildFile ("Occupied").replaceWithText ("a file");
    editor->savePresetAs (elsewhere.getChildFile ("Occupied/Bass"));
    EXPECT_EQ (messageOf (editor->messageWindow), "Could not create the presets folder.");
    EXPECT_EQ (editor->currentPresetName, "Kept");

    const auto existing = presetWithColour (10.0f, "Bass.talvolite");
    {
        const test::FileSizeLimit limit (100);
        editor->savePresetAs (existing);
    }
    EXPECT_EQ (messageOf (editor->messageWindow), "Could not write Bass.talvolite.");
    EXPECT_FLOAT_EQ (colourIn (existing), 10.0f);
    EXPECT_EQ (editor->currentPresetName, "Kept");
}

TEST_F (PresetDialogs, LoadRequestsAResetAndShowsTheName)
{
    setValue (*processor, "color", 33.0f);
    setValue (*processor, "engine", 20.0f);
    const auto file = writePreset ("Warm Pad.talvolite");
    setValue (*processor, "color", 50.0f);
    setValue (*processor, "engine", 3.0f);

    editor->loadPreset (file);
    EXPECT_TRUE (resetRequested());
    EXPECT_FLOAT_EQ (rawValue (*processor, "color"), 33.0f);
    EXPECT_EQ (processor->currentSoundIndex(), 20);
    EXPECT_EQ (editor->currentPresetName, "Warm Pad");
    EXPECT_EQ (editor->soundCombo.getText(), "Warm Pad");
    EXPECT_EQ (editor->soundCombo.getSelectedId(), 0);
    EXPECT_EQ (editor->chordCombo.getSelectedId(), vw::factorySounds[20].chord + 1);
    EXPECT_EQ (editor->messageWindow, nullptr);

    // A preset named exactly like a factory sound selects its entry; in other letter
    // case it does not.
    const juce::String soundName = vw::factorySounds[10].name;
    editor->loadPreset (writePreset (soundName + ".talvolite"));
    EXPECT_EQ (editor->soundCombo.getSelectedId(), 11);
    editor->loadPreset (writePreset (soundName.toLowerCase() + ".talvolite"));
    EXPECT_EQ (editor->soundCombo.getSelectedId(), 0);
    EXPECT_EQ (editor->soundCombo.getText(), soundName.toLowerCase());
}

TEST_F (PresetDialogs, FailedLoadStillRequestsTheResetAndChangesNothingElse)
{
    editor->currentPresetName = "Kept";
    editor->soundCombo.setSelectedId (5, juce::dontSendNotification);
    setValue (*processor, "color", 44.0f);
    const auto before = test::allValues (*processor);

    const auto notPreset = presets.getChildFile ("Other.talvolite");
    notPreset.replaceWithText ("<OTHER/>");
    for (const auto& file : { notPreset, presets.getChildFile ("Missing.talvolite") })
    {
        editor->loadPreset (file);
        EXPECT_TRUE (resetRequested());
        EXPECT_EQ (messageOf (editor->messageWindow), file.getFileName() + " is not a TalvoLite preset.");
        EXPECT_EQ (test::allValues (*processor), before);
        EXPECT_EQ (editor->currentPresetName, "Kept");
        EXPECT_EQ (editor->soundCombo.getSelectedId(), 5);
    }
}

TEST_F (PresetDialogs, ImportCopiesIntoTheFolderAndLoads)
{
    const auto source = presetWithColour (20.0f, "Shared.talvolite", elsewhere);
    editor->importPreset (source);

    const auto copy = presets.getChildFile ("Shared.talvolite");
    EXPECT_TRUE (copy.hasIdenticalContentTo (source));
    EXPECT_FLOAT_EQ (rawValue (*processor, "color"), 20.0f);
    EXPECT_EQ (editor->currentPresetName, "Shared");
    EXPECT_TRUE (resetRequested());
    EXPECT_EQ (filesIn (presets), 1) << "a temporary file was left";

    // From the presets folder itself, also by another path to it: nothing copied,
    // nothing asked.
    const auto inFolder = presetWithColour (30.0f, "Here.talvolite");
    const auto link = elsewhere.getChildFile ("link");
    ASSERT_TRUE (presets.createSymbolicLink (link, true));
    for (const auto& file : { inFolder, link.getChildFile ("Here.talvolite") })
    {
        setValue (*processor, "color", 50.0f);
        editor->importPreset (file);
        EXPECT_EQ (editor->questionWindow, nullptr);
        EXPECT_FLOAT_EQ (rawValue (*processor, "color"), 30.0f);
        EXPECT_EQ (filesIn (presets), 2);
    }

    // The presets folder is made when missing.
    const auto documentsFolder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                     .getChildFile ("Orvane Audio")
                                     .getChildFile ("TalvoLite");
    documentsFolder.deleteRecursively();
    editor->settings->setValue ("cartellaPreset", juce::String());
    editor->importPreset (source);
    EXPECT_TRUE (documentsFolder.getChildFile ("Shared.talvolite").hasIdenticalContentTo (source));
    documentsFolder.deleteRecursively();
}

// A preset of the same name in the folder is replaced only when the user says so,
// only by a file that is a preset, and never lost to a failed copy.
TEST_F (PresetDialogs, ImportAsksBeforeReplacingAndKeepsTheOldPresetOnEveryFailure)
{
    const auto old = presetWithColour (10.0f, "Bass.talvolite");
    const auto source = presetWithColour (20.0f, "Bass.talvolite", elsewhere);
    setValue (*processor, "color", 50.0f);

    editor->importPreset (source);
    ASSERT_NE (editor->questionWindow, nullptr);
    EXPECT_EQ (messageOf (editor->questionWindow), "A preset named Bass.talvolite is already in the presets folder. Replace it?");
    answer (editor->questionWindow, "Cancel");
    EXPECT_FLOAT_EQ (colourIn (old), 10.0f);
    EXPECT_FLOAT_EQ (rawValue (*processor, "color"), 50.0f);
    EXPECT_FALSE (resetRequested());

    // The copy fails part-way.
    editor->importPreset (source);
    {
        const test::FileSizeLimit limit (100);
        answer (editor->questionWindow, "Replace");
    }
    EXPECT_EQ (messageOf (editor->messageWindow), "Could not copy the preset into the presets folder.");
    EXPECT_FLOAT_EQ (colourIn (old), 10.0f);
    EXPECT_FALSE (resetRequested());
    EXPECT_EQ (filesIn (presets), 1) << "a temporary file was left";

    // Not a preset: refused before anything is copied or asked.
    const auto notPreset = elsewhere.getChildFile ("Notes").getChildFile ("Bass.talvolite");
    notPreset.getParentDirectory().createDirectory();
    notPreset.replaceWithText ("shopping list");
    editor->importPreset (notPreset);
    EXPECT_EQ (editor->questionWindow, nullptr);
    EXPECT_EQ (messageOf (editor->messageWindow), "Bass.talvolite is not a TalvoLite preset.");
    EXPECT_FLOAT_EQ (colourIn (old), 10.0f);

    // Missing.
    editor->importPreset (elsewhere.getChildFile ("Gone.talvolite"));
    EXPECT_EQ (messageOf (editor->messageWindow), "Could not copy the preset into the presets folder.");
    EXPECT_FALSE (presets.getChildFile ("Gone.talvolite").exists());

    editor->importPreset (source);
    answer (editor->questionWindow, "Replace");
    EXPECT_FLOAT_EQ (colourIn (old), 20.0f);
    EXPECT_FLOAT_EQ (rawValue (*processor, "color"), 20.0f);
    EXPECT_EQ (editor->currentPresetName, "Bass");
    EXPECT_TRUE (resetRequested());
}

TEST_F (PresetDialogs, ChosenFolderIsStoredAtOnceAndListed)
{
    const auto chosen = elsewhere.getChildFile ("Chosen");
    chosen.createDirectory();
    presetWithColour (1.0f, "There.talvolite", chosen);

    editor->usePresetsFolder ({});
    editor->usePresetsFolder (chosen.getChildFile ("There.talvolite"));
    EXPECT_EQ (getPresetFolder (*editor->settings), presets);

    editor->usePresetsFolder (chosen);
    EXPECT_EQ (getPresetFolder (*editor->settings), chosen);
    EXPECT_EQ (readSettingsFile (editor->settings->getFile()).values["cartellaPreset"], chosen.getFullPathName());
    EXPECT_EQ (listPresetFiles (*editor->settings), juce::Array<juce::File> (chosen.getChildFile ("There.talvolite")));
}

// A saved preset's text with more attributes written into its root, byte for byte.
std::string withRootAttributes (const juce::File& preset, const std::string& attributes)
{
    auto text = preset.loadFileAsString().toStdString();
    const auto at = text.find ("<PARAMETERS");
    return at == std::string::npos ? text : text.insert (at + std::strlen ("<PARAMETERS"), attributes);
}

juce::File presetFile (const juce::File& folder, const char* name, const std::string& bytes)
{
    const auto file = folder.getChildFile (name);
    EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    return file;
}

// The framework reads "base64:" attributes as binary properties and allocates the size
// their text claims before it reads the text. A preset is taken only with such values
// as the framework itself writes; any other is not a preset, by import and by load.
TEST_F (PresetDialogs, BinaryPropertiesLoadOnlyWhenTheirTextHoldsTheirSize)
{
    const auto base = presetWithColour (25.0f, "Base.talvolite", elsewhere);
    setValue (*processor, "color", 60.0f);
    const juce::MemoryBlock blob ("\x01\x7f\x80\xfe\xff", 5);
    const auto whole = blob.toBase64Encoding().toStdString();

    for (const auto* broken : { "-1.A", "200000000.A", "5.AAAA", "1.A-" })
    {
        SCOPED_TRACE (broken);
        const auto file = presetFile (elsewhere, "Broken.talvolite", withRootAttributes (base, std::string (" base64:x=\"") + broken + "\""));
        editor->importPreset (file);
        EXPECT_EQ (messageOf (editor->messageWindow), "Broken.talvolite is not a TalvoLite preset.");
        EXPECT_FALSE (presets.getChildFile ("Broken.talvolite").exists());
        editor->messageWindow.reset();
        editor->loadPreset (file);
        EXPECT_EQ (messageOf (editor->messageWindow), "Broken.talvolite is not a TalvoLite preset.");
        editor->messageWindow.reset();
        EXPECT_FLOAT_EQ (rawValue (*processor, "color"), 60.0f);
    }

    // What the framework writes loads, is saved again and loads again the same.
    editor->importPreset (presetFile (elsewhere, "Whole.talvolite", withRootAttributes (base, " base64:blob=\"" + whole + "\"")));
    EXPECT_EQ (editor->messageWindow, nullptr);
    EXPECT_FLOAT_EQ (rawValue (*processor, "color"), 25.0f);
    editor->savePresetAs (presets.getChildFile ("Again"));
    EXPECT_EQ (editor->messageWindow, nullptr);
    TalvoAudioProcessor reader;
    ASSERT_EQ (loadPresetFile (presets.getChildFile ("Again.talvolite"), reader.parameters), juce::String());
    const auto restored = reader.parameters.state.getProperty ("blob");
    ASSERT_NE (restored.getBinaryData(), nullptr);
    EXPECT_EQ (*restored.getBinaryData(), blob);
}

// The framework's writer spells each letter beyond ASCII as a reference ("&#233;"): a
// preset of 600 KB would be saved as 1.8 MB, a file no load reads. What loads must save
// and load again, so a preset whose written form would not fit is not taken.
TEST_F (PresetDialogs, APresetThatLoadsCanBeSavedAndLoadedAgain)
{
    const auto base = presetWithColour (25.0f, "Base.talvolite", elsewhere);
    const struct
    {
        int letters;
        bool loads;
    } cases[] = { { 100000, true }, { 300000, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.letters);
        setValue (*processor, "color", 60.0f);
        std::string letters;
        for (int i = 0; i < c.letters; ++i)
            letters += "\xc3\xa9";
        const auto file = presetFile (elsewhere, "Letters.talvolite", withRootAttributes (base, " note=\"" + letters + "\""));
        editor->loadPreset (file);
        const bool loaded = editor->messageWindow == nullptr;
        EXPECT_EQ (loaded, c.loads);
        if (! loaded)
        {
            EXPECT_EQ (messageOf (editor->messageWindow), "Letters.talvolite is not a TalvoLite preset.");
            EXPECT_FLOAT_EQ (rawValue (*processor, "color"), 60.0f);
            editor->messageWindow.reset();
            continue;
        }

        const auto again = presets.getChildFile ("Again " + juce::String (c.letters) + presetExtension);
        editor->savePresetAs (again);
        EXPECT_EQ (editor->messageWindow, nullptr);
        TalvoAudioProcessor reader;
        EXPECT_EQ (loadPresetFile (again, reader.parameters), juce::String());
        EXPECT_FLOAT_EQ (rawValue (reader, "color"), 25.0f);
        EXPECT_EQ (reader.parameters.state.getProperty ("note").toString().length(), c.letters);
    }
}

// A preset must load only as far as loading can read again what the editor will save
// for it: with a child and a value for every parameter, the values spelled at their
// longest and the editor's width. At that edge, from both sides, a preset made
// elsewhere (one parameter) and one the editor saved itself, chosen from the menu:
// just beyond it the preset is refused; just inside it loads, and after every knob is
// turned to a value the framework spells long, its save loads again from the menu.
TEST_F (PresetDialogs, AtTheEdgeOfWhatLoadingReadsAPresetThatLoadsSavesAndLoadsAgain)
{
    setValue (*processor, "color", 25.0f);
    const auto own = writePreset ("Own.talvolite", elsewhere).loadFileAsString().toStdString();
    const std::string ownColour = "<PARAM id=\"color\" value=\"25.0\"/>";
    ASSERT_NE (own.find (ownColour), std::string::npos);
    ASSERT_NE (own.find ("editorW"), std::string::npos);
    const auto ownText = [&] (int colour) {
        auto text = own;
        return text.replace (text.find (ownColour), ownColour.size(),
                             "<PARAM id=\"color\" value=\"" + std::to_string (colour) + "\"/>");
    };
    const auto elsewhereText = [] (int colour) {
        return "<?xml version=\"1.0\"?><PARAMETERS><PARAM id=\"color\" value=\"" + std::to_string (colour)
               + "\"/></PARAMETERS>";
    };
    const auto withElements = [] (std::string text, int count) {
        std::string elements;
        for (int i = 0; i < count; ++i)
            elements += "<P/>";
        return text.insert (text.rfind ("</PARAMETERS>"), elements);
    };
    const auto withLetters = [] (std::string text, int count) {
        std::string letters;
        for (int i = 0; i < count; ++i)
            letters += "\xc3\xa9";
        return text.insert (text.find ("<PARAMETERS") + 11, " note=\"" + letters + "\"");
    };
    const auto holdsElements = [] (const juce::ValueTree& tree, int count) { return tree.getNumChildren() == 26 + count; };
    const auto holdsLetters = [] (const juce::ValueTree& tree, int count) {
        return tree.getProperty ("note").toString().length() == count;
    };

    const auto edgeFile = presets.getChildFile ("Edge.talvolite"), again = presets.getChildFile ("Again.talvolite");
    const auto fromTheMenu = [this] (const juce::File& file) {
        const auto listed = listPresetFiles (*editor->settings);
        ASSERT_TRUE (listed.contains (file));
        editor->handleMenuResult (listed.indexOf (file) + 1, listed);
    };
    // Each try a colour of its own (never 60, the one set before), so a preset refused
    // shows as the one before it.
    int colour = 0;
    const auto loads = [&] (const std::function<std::string (int, int)>& text, int count) {
        colour = colour % 30 + 1;
        const auto bytes = text (count, colour);
        EXPECT_TRUE (edgeFile.replaceWithData (bytes.data(), bytes.size()));
        fromTheMenu (edgeFile);
        const bool loaded = editor->messageWindow == nullptr;
        EXPECT_EQ (loaded, rawValue (*processor, "color") == (float) colour);
        if (! loaded)
        {
            EXPECT_EQ (messageOf (editor->messageWindow), "Edge.talvolite is not a TalvoLite preset.");
        }
        editor->messageWindow.reset();
        return loaded;
    };

    // Loading reads 65,536 element and attribute names in all. The editor's own preset
    // has 80 (the root, its width, three for each parameter); the one made elsewhere
    // has 4 and may get 25 children of three and the width. A long root value the
    // editor saves alike for both, so its edge is the same.
    const auto lettersElsewhere = [&] (int n, int c) { return withLetters (elsewhereText (c), n); };
    const int lettersEdge = test::lastPassing (150000, 180000, [&] (int n) { return loads (lettersElsewhere, n); });
    const struct
    {
        const char* what;
        std::function<std::string (int count, int colour)> text;
        std::function<bool (const juce::ValueTree&, int)> holds;
        int edge; // the largest count loaded
    } cases[] = {
        { "names, made elsewhere", [&] (int n, int c) { return withElements (elsewhereText (c), n); }, holdsElements,
          65536 - 4 - 25 * 3 - 1 },
        { "names, saved by the editor", [&] (int n, int c) { return withElements (ownText (c), n); }, holdsElements,
          65536 - 80 },
        { "letters, made elsewhere", lettersElsewhere, holdsLetters, lettersEdge },
        { "letters, saved by the editor", [&] (int n, int c) { return withLetters (ownText (c), n); }, holdsLetters,
          lettersEdge },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        again.deleteFile();
        setValue (*processor, "color", 60.0f);
        EXPECT_FALSE (loads (c.text, c.edge + 1));
        EXPECT_FLOAT_EQ (rawValue (*processor, "color"), 60.0f);

        if (! loads (c.text, c.edge))
        {
            ADD_FAILURE() << "not loaded at " << c.edge;
            continue;
        }
        for (const auto* id : { "color", "tone", "reso", "glide", "vibrato", "strum", "crush", "tape", "chorus", "dust",
                                "echo", "haze", "width", "level", "arpgate" })
            setValue (*processor, id, 0.1f); // 0.10000000149011612
        setValue (*processor, "attack", 0.001f);
        setValue (*processor, "release", 0.031f);
        const auto saved = test::allValues (*processor);
        editor->savePresetAs (again);
        EXPECT_EQ (messageOf (editor->messageWindow), "<no box>");
        editor->messageWindow.reset();

        setValue (*processor, "color", 60.0f);
        fromTheMenu (again);
        EXPECT_EQ (messageOf (editor->messageWindow), "<no box>");
        editor->messageWindow.reset();
        EXPECT_EQ (test::allValues (*processor), saved);
        EXPECT_TRUE (c.holds (processor->parameters.state, c.edge));
    }
}

// The real dialogs, as the framework shows them where no dialog program is installed.
class PresetDialogsOnScreen : public PresetDialogs
{
protected:
    void SetUp() override
    {
        if (juce::FileChooser::isPlatformDialogAvailable())
            GTEST_SKIP() << "a dialog program (zenity, kdialog) would be started";
        PresetDialogs::SetUp();
    }

    void TearDown() override
    {
        if (openDialog() != nullptr)
            finishDialog ({});
        PresetDialogs::TearDown();
    }

    static juce::Component* openDialog() { return dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent()); }

    // Closes the open dialog with a choice, as its OK button does, or cancels it.
    void finishDialog (const juce::File& choice, bool chooseFolder = false)
    {
        auto* dialog = openDialog();
        ASSERT_NE (dialog, nullptr);
        if (choice != juce::File())
        {
            auto* browser = test::findChild<juce::FileBrowserComponent> (*dialog);
            ASSERT_NE (browser, nullptr);
            browser->setRoot (chooseFolder ? choice : choice.getParentDirectory());
            browser->setFileName (chooseFolder ? juce::String() : choice.getFileName());
        }
        dialog->exitModalState (choice != juce::File() ? 1 : 0);
        test::deliverPostedMessages();
    }
};

TEST_F (PresetDialogsOnScreen, EachMenuItemOpensItsDialogAndItsCompletionActs)
{
    editor->handleMenuResult (9001, {});
    ASSERT_NE (openDialog(), nullptr);
    EXPECT_EQ (openDialog()->getName(), "Save preset");
    finishDialog (presets.getChildFile ("Typed"));
    EXPECT_TRUE (presets.getChildFile ("Typed.talvolite").existsAsFile());
    EXPECT_EQ (editor->currentPresetName, "Typed");

    const auto source = presetWithColour (20.0f, "Imported.talvolite", elsewhere);
    editor->handleMenuResult (9002, {});
    ASSERT_NE (openDialog(), nullptr);
    EXPECT_EQ (openDialog()->getName(), "Import preset");
    finishDialog (source);
    EXPECT_TRUE (presets.getChildFile ("Imported.talvolite").existsAsFile());
    EXPECT_EQ (editor->currentPresetName, "Imported");

    editor->handleMenuResult (9003, {});
    ASSERT_NE (openDialog(), nullptr);
    EXPECT_EQ (openDialog()->getName(), "Presets folder");
    finishDialog (elsewhere, true);
    EXPECT_EQ (getPresetFolder (*editor->settings), elsewhere);
}

// On Linux a dialog program runs beside the editor, so the menu can be opened again
// meanwhile; a second dialog would silently take the first one's place.
TEST_F (PresetDialogsOnScreen, WhileADialogIsOpenItsMenuItemsDoNothing)
{
    juce::Array<juce::File> many; // the fixed ids also win over preset numbers here
    for (int i = 1; i <= 9003; ++i)
        many.add (presets.getChildFile ("P" + juce::String (i) + ".talvolite"));

    editor->handleMenuResult (9002, many);
    auto* const first = editor->fileChooser.get();
    ASSERT_NE (first, nullptr);
    EXPECT_TRUE (editor->fileDialogOpen);

    for (const int id : { 9001, 9002, 9003 })
    {
        editor->handleMenuResult (id, many);
        EXPECT_EQ (editor->fileChooser.get(), first) << id;
    }
    EXPECT_FALSE (processor->synthEngine.resetRequested.load());

    finishDialog ({});
    EXPECT_FALSE (editor->fileDialogOpen);
    EXPECT_EQ (editor->messageWindow, nullptr);

    editor->handleMenuResult (9003, many);
    EXPECT_NE (editor->fileChooser.get(), first);
    EXPECT_EQ (openDialog()->getName(), "Presets folder");
    finishDialog ({});
    EXPECT_EQ (getPresetFolder (*editor->settings), presets);
}

// Another program may leave anything in the settings file. A value holding markup as
// escaped text is kept as it came when the user picks a presets folder: writing the
// file never hands a value to an XML parser.
TEST_F (PresetDialogsOnScreen, ValuesHoldingEscapedMarkupSurviveChoosingAFolder)
{
    struct Case
    {
        std::string escaped, value;
    };
    Case deep;
    for (int i = 0; i < 85000; ++i)
    {
        deep.escaped += "&lt;a&gt;";
        deep.value += "<a>";
    }
    for (const auto& c : { Case { "&lt;a&gt;&amp;#x", "<a>&#x" }, deep })
    {
        SCOPED_TRACE (c.value.substr (0, 20));
        editor.reset();
        const auto settingsFile = talvoSettingsFile();
        const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"note\" val=\""
                          + c.escaped + "\"/>\n  <VALUE name=\"lastUpdateCheck\" val=\""
                          + std::to_string (juce::Time::currentTimeMillis()) + "\"/>\n</PROPERTIES>\n";
        ASSERT_TRUE (settingsFile.replaceWithData (text.data(), text.size()));

        editor = std::make_unique<TalvoAudioProcessorEditor> (*processor);
        const auto chosen = elsewhere.getChildFile ("Chosen");
        ASSERT_TRUE (chosen.createDirectory());
        editor->handleMenuResult (9003, {});
        finishDialog (chosen, true);

        auto stored = readSettingsFile (settingsFile).values;
        EXPECT_EQ (stored["cartellaPreset"], chosen.getFullPathName());
        EXPECT_TRUE (stored["note"] == juce::String (c.value)) << "the value was not kept as it came";
    }
}

// A folder whose name holds a character the settings file cannot carry (a control
// character) is refused with the box of a failed write, and the folder stored before
// stays, here and in the next editor (it was left out of the file without a word).
TEST_F (PresetDialogsOnScreen, AFolderTheSettingsFileCannotHoldIsRefusedAndTheStoredOneStays)
{
    const auto stored = [] { return readSettingsFile (talvoSettingsFile()).values["cartellaPreset"]; };
    editor->handleMenuResult (9003, {});
    finishDialog (elsewhere, true);
    ASSERT_EQ (stored(), elsewhere.getFullPathName());

    const auto bell = elsewhere.getChildFile ("bell\x07" "dir");
    ASSERT_TRUE (bell.createDirectory());
    editor->handleMenuResult (9003, {});
    finishDialog (bell, true);
    EXPECT_EQ (messageOf (editor->messageWindow), "Could not write TalvoLite.settings.");
    EXPECT_EQ (getPresetFolder (*editor->settings), elsewhere);
    EXPECT_EQ (stored(), elsewhere.getFullPathName());

    editor.reset();
    editor = std::make_unique<TalvoAudioProcessorEditor> (*processor);
    EXPECT_EQ (getPresetFolder (*editor->settings), elsewhere);
}

TEST_F (PresetDialogsOnScreen, SaveDialogCreatesTheFolderEvenWhenCancelled)
{
    const auto documentsFolder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                     .getChildFile ("Orvane Audio")
                                     .getChildFile ("TalvoLite");
    documentsFolder.deleteRecursively();
    editor->settings->setValue ("cartellaPreset", juce::String());

    editor->showSavePresetDialog();
    EXPECT_TRUE (documentsFolder.isDirectory());
    finishDialog ({});
    EXPECT_EQ (documentsFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_TRUE (editor->currentPresetName.isEmpty());
    documentsFolder.deleteRecursively();
}
} // namespace
