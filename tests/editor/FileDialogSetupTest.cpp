// The three preset dialogs as the user meets them: the folder each opens in, the name
// it offers, the files it lists, its button, and the question before a save replaces
// an existing file. Where no dialog program (zenity, kdialog) is installed the
// framework shows its own dialog, whose parts can be read here and clicked on the
// display.
#include "PresetTestSupport.h"
#include "XScreen.h"

#include <gtest/gtest.h>

namespace
{
using test::findChild;
using test::pumpMessages;

// Depth-first search in child order; the first button with that text wins, whether or not it is
// visible.
juce::TextButton* buttonNamed (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
            return button;
        if (auto* found = buttonNamed (*child, text))
            return found;
    }
    return nullptr;
}

// Collects button texts in child order, looking only at each button's own visibility flag.
juce::StringArray visibleButtons (juce::Component& parent)
{
    juce::StringArray texts;
    for (auto* child : parent.getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->isVisible())
            texts.add (button->getButtonText());
        texts.addArray (visibleButtons (*child));
    }
    return texts;
}

class PresetDialogSetupOnScreen : public test::EditorTest
{
protected:
    void SetUp() override
    {
        // A dialog program would replace the framework's own dialog, whose parts these tests read,
        // so the test is skipped.
        if (juce::FileChooser::isPlatformDialogAvailable())
            GTEST_SKIP() << "a dialog program (zenity, kdialog) would be started";
        if (const auto missing = test::x::whatIsMissing(); missing.isNotEmpty())
            GTEST_FAIL() << missing;
        EditorTest::SetUp();
        presets.createDirectory();
        presets.getChildFile ("Sub").createDirectory();
        // Decoys that must not be listed as presets: a wrong extension, a backup copy, and a file
        // whose whole name is the extension.
        for (const auto* name : { "notes.txt", "Bass.talvolite.bak", "talvolite" })
            presets.getChildFile (name).replaceWithText ("not a preset");
        // Two real presets whose extensions differ in letter case.
        for (const auto* name : { "Bass.talvolite", "LOUD.TALVOLITE" })
            writePreset (name);
    }

    void TearDown() override
    {
        // Questions sit above the dialog, so they are closed first, with messages pumped after
        // each so it goes away before the next check.
        while (auto* box = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()))
        {
            box->exitModalState (0);
            pumpMessages();
        }
        if (auto* d = dialog())
            d->exitModalState (0);
        pumpMessages();
        // Files the test put in the home folder are removed, since they are outside the test's own
        // folders.
        for (const auto& file : homeFiles)
            file.deleteRecursively();
        EditorTest::TearDown();
    }

    static juce::FileChooserDialogBox* dialog()
    {
        // Null when nothing is modal or the modal component is some other kind.
        return dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
    }

    static juce::AlertWindow* question()
    {
        return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    }

    // Opens the menu entry's dialog and waits until the server shows it.
    juce::FileChooserDialogBox* open (int menuId, const juce::String& shotName)
    {
        // The dialog must be the modal component as soon as handleMenuResult returns.
        editor->handleMenuResult (menuId, {});
        auto* box = dialog();
        if (box == nullptr)
        {
            ADD_FAILURE() << "menu entry " << menuId << " opened no dialog";
            return nullptr;
        }
        // The server must show the window, and the folder must be listed, before the screenshot is
        // taken.
        EXPECT_TRUE (test::runMessageLoopUntil ([box] { return test::x::isViewable (*box); }, test::screenDeadlineMs))
            << "the dialog never showed";
        waitForListing (*box);
        test::x::captureWhenPainted (*box, shotName);
        return box;
    }

    static juce::FileBrowserComponent& browserOf (juce::Component& box)
    {
        auto* browser = findChild<juce::FileBrowserComponent> (box);
        EXPECT_NE (browser, nullptr);
        return *browser;
    }

    static void waitForListing (juce::Component& box)
    {
        auto* display = browserOf (box).getDisplayComponent();
        // The first wait is for the folder scan to finish.
        EXPECT_TRUE (test::runMessageLoopUntil ([display] { return ! display->directoryContentsList.isStillLoading(); },
                                                test::screenDeadlineMs))
            << "the folder was never read";
        // The list's rows follow the finished scan by a message: the list then spans a
        // row for each entry the scan found.
        auto* list = dynamic_cast<juce::ListBox*> (display);
        if (list == nullptr)
        {
            ADD_FAILURE() << "the dialog shows no list";
            return;
        }
        EXPECT_TRUE (test::runMessageLoopUntil (
            [list] {
                // The rows are in once the list's content is exactly one row height per entry: 4
                // entries at 20 pixels make it 80 high.
                return list->getModel() != nullptr
                    && list->getViewport()->getViewedComponent()->getHeight() == list->getModel()->getNumRows() * list->getRowHeight();
            },
            test::screenDeadlineMs))
            << "the list never took in the folder's entries";
    }

    // The path the folder box shows.
    static juce::String folderShown (juce::Component& box)
    {
        // The first combo box in the browser is the one showing the path.
        for (auto* child : browserOf (box).getChildren())
            if (auto* pathBox = dynamic_cast<juce::ComboBox*> (child))
                return pathBox->getText();
        return "<no folder box>";
    }

    static juce::String fileNameShown (juce::Component& box)
    {
        for (auto* child : browserOf (box).getChildren())
            if (auto* nameBox = dynamic_cast<juce::TextEditor*> (child); nameBox != nullptr && nameBox->isVisible())
                return nameBox->getText();
        return "<no file name box>";
    }

    // The list's rows, as they read out, split into folders and files.
    static std::pair<juce::StringArray, juce::StringArray> rowsShown (juce::Component& box)
    {
        auto& browser = browserOf (box);
        juce::StringArray folders, files;
        auto* list = dynamic_cast<juce::ListBox*> (browser.getDisplayComponent());
        if (list == nullptr || list->getModel() == nullptr)
            return { { "<no list>" }, {} };
        auto* model = list->getModel();
        for (int row = 0; row < model->getNumRows(); ++row)
        {
            const auto name = model->getNameForRow (row);
            (browser.getRoot().getChildFile (name).isDirectory() ? folders : files).add (name);
        }
        // Only files are sorted; folders stay in list order.
        files.sort (true);
        return { folders, files };
    }

    // Clicks one of a window's buttons with the pointer, where the server shows it.
    static void click (juce::Component& window, const juce::String& text)
    {
        auto* button = buttonNamed (window, text);
        ASSERT_NE (button, nullptr) << "no " << text << " button";
        // The button's centre is turned into the window's coordinates, so the server delivers a
        // real click that goes through normal hit testing.
        const auto centre = window.getLocalArea (button, button->getLocalBounds()).getCentre();
        ASSERT_TRUE (test::x::clickAt (window, centre));
    }

    juce::File inHome (const juce::String& name)
    {
        const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (name);
        // Each file is recorded, so TearDown deletes it.
        homeFiles.add (file);
        return file;
    }

    juce::Array<juce::File> homeFiles;
};

struct DialogCase
{
    int menuId;
    const char* title;
    bool startsInHome; // else in the presets folder
    // A null name means the name box is not checked; an empty one means the box must be empty.
    const char* fileName;
    const char* button;
    bool listsPresets; // else folders only
};

TEST_F (PresetDialogSetupOnScreen, EachDialogOpensWhereItShouldAndListsOnlyWhatItCanTake)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto homePreset = inHome ("From Home.talvolite");
    writePreset (homePreset.getFileName(), home);
    inHome ("readme.txt").replaceWithText ("not a preset");
    inHome ("Home Folder").createDirectory();

    const DialogCase cases[] = {
        { 9001, "Save preset", false, "My Sound.talvolite", "Save", true },
        { 9002, "Import preset", true, "", "Open", true },
        { 9003, "Presets folder", false, nullptr, "Open", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        // "Save preset" gives the screenshot name "dialog-save-preset".
        auto* box = open (c.menuId, juce::String ("dialog-") + juce::String (c.title).replaceCharacter (' ', '-').toLowerCase());
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getName(), c.title);

        const auto start = c.startsInHome ? home : presets;
        EXPECT_EQ (folderShown (*box), start.getFullPathName());
        if (c.fileName != nullptr)
        {
            EXPECT_EQ (fileNameShown (*box), c.fileName);
        }
        EXPECT_TRUE (visibleButtons (*box).contains (c.button)) << visibleButtons (*box).joinIntoString (", ");

        const auto [folders, files] = rowsShown (*box);
        if (c.startsInHome)
        {
            EXPECT_TRUE (folders.contains ("Home Folder")) << "folders stay open to browse into";
            EXPECT_TRUE (files.contains (homePreset.getFileName())) << files.joinIntoString (", ");
            EXPECT_FALSE (files.contains ("readme.txt")) << files.joinIntoString (", ");
        }
        else
        {
            // Only the one folder made in SetUp is listed. Of the files, only the two presets in
            // either letter case show, none of the decoys, and the folder dialog shows no files at
            // all.
            EXPECT_EQ (folders.joinIntoString (", "), juce::String ("Sub")) << "folders stay open to browse into";
            // Presets in either letter case, and nothing else.
            EXPECT_EQ (files.joinIntoString (", "), juce::String (c.listsPresets ? "Bass.talvolite, LOUD.TALVOLITE" : ""));
        }

        // The framework deletes the dialog once the editor has had its answer.
        const juce::Component::SafePointer<juce::Component> closing (box);
        // Exiting with 0 cancels the dialog; the SafePointer turns null once the framework has
        // deleted it.
        box->exitModalState (0);
        EXPECT_TRUE (test::runMessageLoopUntil ([&] { return closing == nullptr; }, test::screenDeadlineMs)) << "the dialog stayed open";
        EXPECT_EQ (dialog(), nullptr);
    }
    EXPECT_EQ (getPresetFolder (*editor->settings), presets) << "a cancelled folder dialog changes nothing";
    EXPECT_TRUE (editor->currentPresetName.isEmpty());
}

// Saving over an existing preset asks first; Cancel keeps the file and leaves the
// dialog open, Overwrite replaces it.
TEST_F (PresetDialogSetupOnScreen, SavingOverAnExistingPresetAsksFirst)
{
    // The preset is written with color at 10 and the processor then moved to 90, so a replaced
    // file can be told from the old one.
    test::setValue (*processor, "color", 10.0f);
    const auto existing = writePreset ("Bass.talvolite");
    const auto before = existing.loadFileAsString();
    test::setValue (*processor, "color", 90.0f);

    auto* box = open (9001, "dialog-save-preset");
    ASSERT_NE (box, nullptr);
    auto* nameBox = findChild<juce::TextEditor> (browserOf (*box));
    ASSERT_NE (nameBox, nullptr);
    // Setting the text with notification acts like typing.
    nameBox->setText ("Bass.talvolite", true); // what the user types

    // Cancel comes first, so the second Save is clicked on the same dialog, which is still open.
    for (const auto* answer : { "Cancel", "Overwrite" })
    {
        SCOPED_TRACE (answer);
        ASSERT_NO_FATAL_FAILURE (click (*box, "Save"));
        juce::AlertWindow* ask = nullptr;
        // ask is filled inside the wait, so the message can tell no question from one that never
        // showed.
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return (ask = question()) != nullptr && test::x::isViewable (*ask); },
                                                test::screenDeadlineMs))
            << (ask == nullptr ? "saving over Bass.talvolite asked nothing" : "the question never showed on the screen");
        EXPECT_EQ (ask->getName(), "File already exists");
        EXPECT_TRUE (ask->getDescription().contains (existing.getFullPathName())) << ask->getDescription();
        // The buttons must be exactly these two, in this order.
        EXPECT_EQ (visibleButtons (*ask).joinIntoString (", "), juce::String ("Overwrite, Cancel"));
        test::x::captureWhenPainted (*ask, "dialog-overwrite-question");
        // While the question is open, the file must still hold its old text.
        EXPECT_EQ (existing.loadFileAsString(), before) << "replaced before the answer";

        // The framework deletes the question once its answer has been acted on.
        const juce::Component::SafePointer<juce::Component> asked (ask);
        ASSERT_NO_FATAL_FAILURE (click (*ask, answer));
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return asked == nullptr; }, test::screenDeadlineMs))
            << "the question stayed open";
        if (juce::String (answer) == "Cancel")
        {
            EXPECT_EQ (dialog(), box) << "Cancel goes back to the dialog";
            EXPECT_EQ (existing.loadFileAsString(), before);
        }
    }

    // The dialog's answer reaches the editor by a message, and the save follows it.
    EXPECT_TRUE (test::runMessageLoopUntil ([] { return dialog() == nullptr; }, test::screenDeadlineMs)) << "Overwrite closes the dialog";
    // The save happens after the dialog's answer arrives, so the test waits for the file's text to
    // change.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return existing.loadFileAsString() != before; }, test::screenDeadlineMs))
        << "the preset was not replaced";
    EXPECT_FLOAT_EQ (test::rawValue (*processor, "color"), 90.0f);
    TalvoAudioProcessor reader;
    // An empty result from loadPresetFile is taken as a successful load.
    ASSERT_EQ (loadPresetFile (existing, reader.parameters), juce::String());
    EXPECT_FLOAT_EQ (test::rawValue (reader, "color"), 90.0f) << "the preset was not replaced";
    // The current preset name is the file's name without its extension.
    EXPECT_EQ (editor->currentPresetName, "Bass");
    // The dialog already asked about this name, so the editor must not ask again.
    EXPECT_EQ (editor->questionWindow, nullptr) << "the name chosen was asked about already";
}
} // namespace
