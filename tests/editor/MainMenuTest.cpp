/*
 * Tests the editor's main popup menu and its message boxes. The menu's rows are built from the
 * preset files found through the editor's settings. handleMenuResult maps a chosen id either to a
 * fixed action or to a position in the list it is given. The update entry opens only http and
 * https addresses. The About, error and question boxes are checked as they are replaced, dismissed
 * by keys, and left behind when the editor is destroyed. rowsOf flattens a menu level to text
 * rows, so one assertion compares a whole menu; an on-screen fixture saves pictures of the real
 * menus.
 */
#include "PresetTestSupport.h"
#include "ScreenCapture.h"
#include "support/Screenshots.h"

#include "editor/PresetFiles.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{
using test::answer;
using test::messageOf;
using test::pumpMessages;

// One line per menu row: text, id, and what else it is.
juce::StringArray rowsOf (const juce::PopupMenu& menu)
{
    juce::StringArray rows;
    // Walks only this menu level; a submenu appears as one row ending in " >", not as its items,
    // which is why presetsSubmenu is needed to reach the preset rows.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
        {
            rows.add ("---");
            continue;
        }
        juce::String row = item.text;
        // Plain items carry their id in brackets, so "Bells [1] ticked" encodes the text, id 1 and
        // the tick; disabled label rows show id -1.
        row << (item.subMenu != nullptr ? " >" : " [" + juce::String (item.itemID) + "]");
        if (! item.isEnabled)
            row << " disabled";
        if (item.isTicked)
            row << " ticked";
        rows.add (row);
    }
    return rows;
}

const juce::PopupMenu& presetsSubmenu (const juce::PopupMenu& menu)
{
    // Relies on the presets submenu being the menu's first item, as EmptyFolder shows.
    juce::PopupMenu::MenuItemIterator it (menu);
    EXPECT_TRUE (it.next());
    EXPECT_NE (it.getItem().subMenu, nullptr);
    // The reference points into the menu argument, so callers use it within one full expression,
    // as submenuRows does with the temporary from currentMenu.
    return *it.getItem().subMenu;
}

class MainMenu : public test::EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        // Created up front so that tests see an empty folder rather than a missing one.
        presets.createDirectory();
    }

    // Lists the folder afresh on each call, so presets a test has just written appear in the next
    // menu.
    juce::PopupMenu currentMenu() { return editor->buildMainMenu (listPresetFiles (*editor->settings)); }
    juce::StringArray submenuRows() { return rowsOf (presetsSubmenu (currentMenu())); }
    // The last submenu row is the folder's full path, shown as a disabled label.
    juce::String folderLine() { return presets.getFullPathName() + " [-1] disabled"; }
};

TEST_F (MainMenu, EmptyFolder)
{
    // With no update known, the top level holds only the submenu, a separator and About with id
    // 9011.
    EXPECT_EQ (rowsOf (currentMenu()), test::texts ({ "User presets >", "---", "About TalvoLite [9011]" }));
    EXPECT_EQ (submenuRows(), test::texts ({ "(no saved presets yet) [-1] disabled", "---", "Save as... [9001]", "Import... [9002]",
                                                   "---", "Presets folder... [9003]", folderLine() }));
}

TEST_F (MainMenu, PresetsAreListedAndTheCurrentOneTickedMatchingCase)
{
    // Written out of order; the expected rows are sorted by name, numbered from 1, and lose only
    // the final extension, so "Pad.old" keeps its inner dot.
    for (const auto* name : { "Bells Pad.talvolite", "Bells.talvolite", "Pad.old.talvolite" })
        writePreset (name);

    editor->currentPresetName = "Bells";
    EXPECT_EQ (submenuRows(), test::texts ({ "Bells [1] ticked", "Bells Pad [2]", "Pad.old [3]", "---", "Save as... [9001]",
                                                   "Import... [9002]", "---", "Presets folder... [9003]", folderLine() }));
    // The tick compares names case-sensitively, so "bells" does not tick "Bells".
    editor->currentPresetName = "bells";
    EXPECT_EQ (submenuRows()[0], "Bells [1]");
}

TEST_F (MainMenu, UpdateEntryOnceAVersionIsKnown)
{
    // Once a version and address arrive, the top level gains a separator and a version entry with
    // id 9012, and the address is kept in updateUrl.
    editor->onUpdateResult ({ "1.2.0", "https://orvane.audio/plugins/talvo-lite" });
    EXPECT_EQ (editor->updateUrl, "https://orvane.audio/plugins/talvo-lite");
    EXPECT_EQ (rowsOf (currentMenu()),
               test::texts ({ "User presets >", "---", "About TalvoLite [9011]", "---", "Version 1.2.0 available... [9012]" }));
}

TEST_F (MainMenu, UpdateEntryOpensOnlyWebAddresses)
{
    const struct
    {
        const char* url;
        bool opened;
    } cases[] = {
        { "https://orvane.audio/plugins/talvo-lite", true },
        { "http://orvane.audio/x", true },
        { "HTTPS://Orvane.Audio/x", true },
        { "file:///etc/passwd", false },
        { "/usr/bin/xterm", false },
        { "javascript:alert(1)", false },
        { "ftp://orvane.audio/x", false },
        { "httpx://orvane.audio", false },
        { " https://orvane.audio", false },
        { "", false },
    };
    // Each case stores an address and then chooses 9012. The fixture's openedPages must hold
    // exactly that address for http or https in any letter case, and nothing for other schemes,
    // bare paths, a leading space or an empty string.
    for (const auto& c : cases)
    {
        // Cleared on each round so that a page opened by an earlier case cannot count for this
        // one.
        openedPages.clear();
        editor->onUpdateResult ({ "1.2.0", c.url });
        editor->handleMenuResult (9012, {});
        EXPECT_EQ (openedPages, c.opened ? juce::StringArray (c.url) : juce::StringArray()) << c.url;
    }
}

TEST_F (MainMenu, PresetEntryLoadsTheFileListedWhenTheMenuOpened)
{
    test::setValue (*processor, "color", 11.0f);
    writePreset ("A.talvolite");
    test::setValue (*processor, "color", 22.0f);
    writePreset ("B.talvolite");
    // Captured before the folder changes; it stands for the list the menu showed when it opened.
    const auto listed = listPresetFiles (*editor->settings);

    // Deleting A and adding AA changes what a fresh listing would hold, so ids must resolve
    // against the listed array, not a new scan.
    presets.getChildFile ("A.talvolite").deleteFile();
    test::setValue (*processor, "color", 33.0f);
    writePreset ("AA.talvolite");

    // Id 2 is the second entry of listed, B, whose saved color of 22 is restored.
    editor->handleMenuResult (2, listed);
    EXPECT_EQ (editor->currentPresetName, "B");
    EXPECT_FLOAT_EQ (test::rawValue (*processor, "color"), 22.0f);

    // The vanished first entry is still tried, and its failure shown.
    editor->handleMenuResult (1, listed);
    EXPECT_EQ (messageOf (editor->messageWindow), "A.talvolite is not a TalvoLite preset.");
}

TEST_F (MainMenu, NothingChosenOrOutOfRangeDoesNothing)
{
    writePreset ("A.talvolite");
    const auto listed = listPresetFiles (*editor->settings);
    // With one preset listed, none of these ids is a listed position or a fixed item (9001–9003,
    // 9011, 9012); the checks below confirm no reset, no box, no chooser and no preset name.
    for (const int result : { 0, -1, 2, 9000, 9010, 9013, INT_MIN, INT_MAX })
        editor->handleMenuResult (result, listed);

    EXPECT_FALSE (processor->synthEngine.resetRequested.load());
    EXPECT_EQ (editor->messageWindow, nullptr);
    EXPECT_EQ (editor->aboutWindow, nullptr);
    EXPECT_EQ (editor->fileChooser, nullptr);
    EXPECT_TRUE (editor->currentPresetName.isEmpty());
}

// With more presets than the first fixed id, the entries numbered like a fixed item
// act as that item; the numbers around them load presets.
TEST_F (MainMenu, FixedIdsComeBeforePresetNumbers)
{
    // 9013 entries, so the list's numbers overlap every fixed id from 9001 to 9012.
    juce::Array<juce::File> many;
    for (int i = 1; i <= 9013; ++i)
        many.add (presets.getChildFile ("P" + juce::String (i) + ".talvolite"));

    // 9011 opens About rather than loading P9011, and 9012 acts as the update entry; neither
    // requests a synth reset.
    editor->handleMenuResult (9011, many);
    EXPECT_NE (editor->aboutWindow, nullptr);
    EXPECT_FALSE (processor->synthEngine.resetRequested.load());
    editor->handleMenuResult (9012, many);
    EXPECT_FALSE (processor->synthEngine.resetRequested.load());

    // 9013 lies past the fixed ids, so it loads P9013; that file was never written, so the attempt
    // sets resetRequested and the failure is reported. 9000 likewise loads P9000.
    editor->handleMenuResult (9013, many);
    EXPECT_TRUE (processor->synthEngine.resetRequested.load());
    EXPECT_EQ (messageOf (editor->messageWindow), "P9013.talvolite is not a TalvoLite preset.");
    editor->handleMenuResult (9000, many);
    EXPECT_EQ (messageOf (editor->messageWindow), "P9000.talvolite is not a TalvoLite preset.");
}

TEST_F (MainMenu, AboutBox)
{
    editor->showAbout();
    auto& box = editor->aboutWindow;
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "About");
    // The lines are joined with CR LF, and the version comes from the plugin build macro.
    EXPECT_EQ (messageOf (box), juce::String ("TalvoLite\r\nOrvane Audio\r\nVersion ") + JucePlugin_VersionString
                                    + "\r\n\r\nDirection\r\nOrvane Audio\r\n\r\nDevelopment\r\nOrvane Audio");
    EXPECT_EQ (test::buttonsOf (*box), juce::StringArray ("Close"));
    EXPECT_TRUE (box->isCurrentlyModal());
    EXPECT_EQ (&box->getLookAndFeel(), &editor->lnf);

    // Pressing Close runs the box's completion, which clears the editor's aboutWindow.
    answer (box, "Close");
    EXPECT_EQ (box, nullptr);
}

TEST_F (MainMenu, EscapeAndReturnDismissTheBoxes)
{
    using Show = std::function<void()>;
    // Pairs each way of showing a box with the editor member that owns it, so both boxes go
    // through the same key checks.
    const std::pair<Show, std::unique_ptr<juce::AlertWindow>*> boxes[] = {
        { [this] { editor->showAbout(); }, &editor->aboutWindow },
        { [this] { editor->showError ("Something failed."); }, &editor->messageWindow },
    };
    for (const auto& [show, member] : boxes)
        for (const int key : { juce::KeyPress::escapeKey, juce::KeyPress::returnKey })
        {
            show();
            ASSERT_NE (*member, nullptr);
            auto* peer = (*member)->getPeer();
            ASSERT_NE (peer, nullptr);
            // The key goes to the box's native peer, as a real key press would; the box closes
            // through a posted message, so the member is null only after deliverPostedMessages.
            EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (key)));
            test::deliverPostedMessages();
            EXPECT_EQ (*member, nullptr) << key;
        }
}

// A box that replaces an open one must survive the old box's completion, which the
// framework still delivers after deleting the old box.
TEST_F (MainMenu, ReplacedBoxesLeaveTheNewOneOpen)
{
    editor->showAbout();
    // A SafePointer becomes null when its component is deleted, which shows that the second
    // showAbout deleted the first box.
    const juce::Component::SafePointer<juce::Component> first (editor->aboutWindow.get());
    editor->showAbout();
    EXPECT_EQ (first, nullptr);
    // Delivers the deleted box's late completion; the new box must stay set and modal afterwards.
    test::deliverPostedMessages();
    ASSERT_NE (editor->aboutWindow, nullptr);
    EXPECT_TRUE (editor->aboutWindow->isCurrentlyModal());

    editor->showError ("first");
    editor->showError ("second");
    editor->showError ("third");
    test::deliverPostedMessages();
    EXPECT_EQ (messageOf (editor->messageWindow), "third");
    EXPECT_EQ (editor->messageWindow->getName(), "TalvoLite");
    EXPECT_EQ (test::buttonsOf (*editor->messageWindow), juce::StringArray ("OK"));

    // An empty message leaves the current error box in place.
    editor->showError ({});
    EXPECT_EQ (messageOf (editor->messageWindow), "third");
}

TEST_F (MainMenu, ClosingTheEditorWithTheBoxesOpen)
{
    editor->showAbout();
    editor->showError ("open");
    // The callback fails the test if it ever runs, because it must not fire once the editor is
    // gone.
    editor->askToReplace ("Replace it?", [] { ADD_FAILURE() << "answered after the editor was closed"; });
    const juce::Component::SafePointer<juce::Component> about (editor->aboutWindow.get()), error (editor->messageWindow.get()),
        question (editor->questionWindow.get());
    // Destroying the editor must delete all three boxes.
    editor.reset();
    EXPECT_EQ (about, nullptr);
    EXPECT_EQ (error, nullptr);
    EXPECT_EQ (question, nullptr);
    test::deliverPostedMessages(); // the completions arrive for an editor that is gone
    EXPECT_EQ (juce::Component::getNumCurrentlyModalComponents(), 0);
}

// Pictures of the real menu, its submenu and the About box on the screen.
class MainMenuOnScreen : public MainMenu
{
protected:
    void SetUp() override
    {
        MainMenu::SetUp();
        for (const auto* name : { "Bells.talvolite", "Bells Pad.talvolite", "Deep Bass.talvolite" })
            writePreset (name);
        editor->currentPresetName = "Bells Pad";
        editor->onUpdateResult ({ "1.2.0", "https://orvane.audio/plugins/talvo-lite" });
        // Shown as its own desktop window, so the captures include the menus that open beside it.
        editor->setTopLeftPosition (20, 20);
        editor->addToDesktop (0);
        editor->setVisible (true);
        // Menus close at once in a program without the focus; a window manager hands
        // the focus to the window it maps.
        editor->toFront (true);
        // Waits, for a bounded time, for the process to be in the foreground, then pumps messages
        // so the window is drawn.
        test::runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }, 2000);
        pumpMessages (300);
    }

    void TearDown() override
    {
        // Closes any menu that a failed test left open before the editor is torn down.
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages (100);
        MainMenu::TearDown();
    }

    void saveScreenshot (const juce::String& name) { test::saveScreenshot (test::captureScreenAround (*editor), name); }

    // Each open menu level is one more visible window besides the editor.
    int numberOfOtherWindows() { return test::otherVisibleWindows (*editor).size(); }
};

TEST_F (MainMenuOnScreen, ScreenshotsOfTheMenusAndTheAboutBox)
{
    editor->showMainMenu();
    // The menu opens asynchronously, so the test waits until its window appears.
    EXPECT_TRUE (test::runMessageLoopUntil ([this] { return numberOfOtherWindows() == 1; }, test::screenDeadlineMs));
    ASSERT_EQ (numberOfOtherWindows(), 1);
    saveScreenshot ("main-menu");

    // Hovering the first row opens the submenu.
    auto& desktop = juce::Desktop::getInstance();
    auto* menuWindow = test::otherVisibleWindows (*editor).getLast();
    ASSERT_NE (menuWindow, nullptr);
    // Halfway across and 14 pixels below the menu window's top lands on the first row, the presets
    // submenu.
    const auto firstRow = menuWindow->getScreenBounds().getTopLeft() + juce::Point<int> (menuWindow->getWidth() / 2, 14);
    desktop.setMousePosition (firstRow);
    pumpMessages (300);
    // A second small move after the pause lets the menu register the hover and open the submenu as
    // a second window.
    desktop.setMousePosition (firstRow + juce::Point<int> (4, 0));
    EXPECT_TRUE (test::runMessageLoopUntil ([this] { return numberOfOtherWindows() == 2; }, test::screenDeadlineMs));
    EXPECT_EQ (numberOfOtherWindows(), 2);
    saveScreenshot ("presets-submenu");

    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE (test::runMessageLoopUntil ([this] { return numberOfOtherWindows() == 0; }, test::screenDeadlineMs));
    EXPECT_EQ (numberOfOtherWindows(), 0);
    // Dismissing the menus chooses nothing, so no preset load requested a reset.
    EXPECT_FALSE (processor->synthEngine.resetRequested.load());

    editor->showAbout();
    pumpMessages (300);
    saveScreenshot ("about-box");
}
} // namespace
