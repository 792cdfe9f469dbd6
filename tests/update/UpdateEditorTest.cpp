#include "UpdateTestSupport.h"

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

using test::HttpServer;

namespace
{
juce::File screenshotFolder()
{
#ifdef TALVO_SCREENSHOT_DIR
    return juce::File (TALVO_SCREENSHOT_DIR);
#else
    // build/tests/talvo_tests -> build/screenshots
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getParentDirectory()
        .getChildFile ("screenshots");
#endif
}

void saveScreenshot (const juce::Image& image, const juce::String& name)
{
    auto folder = screenshotFolder();
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

struct EditorUnderTest
{
    EditorUnderTest()
    {
        base.reset (processor.createEditor());
        editor = dynamic_cast<TalvoAudioProcessorEditor*> (base.get());
    }

    juce::Image snapshot() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    // Where the update dot sits: near the menu button's top-right corner.
    juce::Rectangle<int> dotArea() const
    {
        const auto button = editor->menuButton.getBounds().toFloat();
        const float m = 3.2f * editor->scale();
        return juce::Rectangle<float> (button.getRight() - 1.6f * m, button.getY() + 1.6f * m, 0.0f, 0.0f)
            .expanded (1.5f * m)
            .getSmallestIntegerContainer();
    }

    TalvoAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> base;
    TalvoAudioProcessorEditor* editor = nullptr;
};

// The strongest gain in green over red in the area, from before to after.
int greenGain (const juce::Image& before, const juce::Image& after, juce::Rectangle<int> area)
{
    int best = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto b = before.getPixelAt (x, y), a = after.getPixelAt (x, y);
            best = juce::jmax (best, ((int) a.getGreen() - (int) a.getRed()) - ((int) b.getGreen() - (int) b.getRed()));
        }
    return best;
}
} // namespace

class UpdateEditor : public test::UpdateFixture
{
};

// A newer version from the server reaches the editor on the message thread: the
// menu learns the version and address (for its entry) and the dot lights.
TEST_F (UpdateEditor, NewerManifestLightsTheMenuDot)
{
    HttpServer server;
    server.manifest (R"({"version":"1.2.0","url":"https://www.orvaneaudio.com/download/1.2.0"})");
    // The editor's own checker has just checked (its server is the maker's).
    store ({ { "lastUpdateCheck", juce::String (juce::Time::currentTimeMillis()) }, { "lastSeenVersion", UpdateChecker::productVersion } });

    EditorUnderTest e;
    ASSERT_NE (e.editor, nullptr);
    test::pumpPending();
    EXPECT_TRUE (e.editor->updateVersion.isEmpty());
    const auto before = e.snapshot();

    // Another checker, on the test's server, finds no check on record.
    store ({});
    UpdateChecker checker (server.address());
    checker.onResult = [&e] (UpdateChecker::Result r) { e.editor->onUpdateResult (std::move (r)); };
    checker.checkForUpdates();
    finish (checker);

    EXPECT_EQ (e.editor->updateVersion, "1.2.0");
    EXPECT_EQ (e.editor->updateUrl, "https://www.orvaneaudio.com/download/1.2.0");

    const auto after = e.snapshot();
    saveScreenshot (after.getClippedImage (e.editor->menuButton.getBounds().expanded (60)), "update_dot");
    EXPECT_GT (greenGain (before, after, e.dotArea()), 60);
}

// Within a day of the last check the editor's own checker hands on the remembered
// newer version without the network; with no remembered address it is the product page.
TEST_F (UpdateEditor, RememberedNewerVersionReachesTheEditor)
{
    store ({ { "lastUpdateCheck", juce::String (juce::Time::currentTimeMillis() - 60000) },
             { "lastSeenVersion", "1.4.0" },
             { "lastSeenUrl", "" } });

    EditorUnderTest e;
    ASSERT_NE (e.editor, nullptr);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return e.editor->updateVersion.isNotEmpty(); }, 5000));
    EXPECT_EQ (e.editor->updateVersion, "1.4.0");
    EXPECT_EQ (e.editor->updateUrl, UpdateChecker::productPageOn (TALVO_UPDATE_SERVER));
    EXPECT_FALSE (e.editor->updateChecker.isThreadRunning());
}
