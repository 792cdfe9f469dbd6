// The standalone program: the framework's standalone application as it stands (its
// window, Options menu and device handling), but with the program's settings file read
// and written through the instrument's guarded reader and writer.
#include "../editor/SettingsNotice.h"
#include "../outside/StandaloneSettings.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#if JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP

namespace
{
// The framework's window, whose close button asks the application to quit.
class TalvoStandaloneWindow final : public juce::StandaloneFilterWindow
{
public:
    using juce::StandaloneFilterWindow::StandaloneFilterWindow;

    std::function<void()> onClose;

private:
    void closeButtonPressed() override
    {
        if (onClose)
            onClose();
    }
};

class TalvoStandaloneApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        settings = std::make_unique<StandaloneSettings> (StandaloneSettings::defaultFile());
        mainWindow = std::make_unique<TalvoStandaloneWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings.get(),
            false);
        // Not from inside the window's own click: quitting deletes the window.
        mainWindow->onClose = [] { juce::MessageManager::callAsync ([] { quitOnceSaved(); }); };
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        mainWindow = nullptr;   // stores the window position and the plug-in state
        settings = nullptr;
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quitOnceSaved();
        }
    }

private:
    // Quits once the settings are stored: the window goes first, storing its place, the
    // device set-up and the plug-in state (its editor says so itself when its own
    // settings are unwritten). Settings that could not be written, another program
    // holding the file's lock all the while, are said before the program ends.
    static void quitOnceSaved()
    {
        auto* app = dynamic_cast<TalvoStandaloneApp*> (juce::JUCEApplicationBase::getInstance());
        if (app == nullptr || app->mainWindow == nullptr)
        {
            quit();
            return;
        }
        app->mainWindow->pluginHolder->savePluginState();
        app->mainWindow = nullptr;
        if (app->settings->save() && settingsNotWrittenBox() == nullptr)
            quit();
        else
            showSettingsNotWritten (app->settings->getFile(), [] { quit(); });
    }

    std::unique_ptr<StandaloneSettings> settings;
    std::unique_ptr<TalvoStandaloneWindow> mainWindow;
};
} // namespace

JUCE_CREATE_APPLICATION_DEFINE (TalvoStandaloneApp)

#endif
