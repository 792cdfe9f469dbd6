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

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <functional>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace
{
// The write end of the quit-signal pipe, -1 while none is open. The handler reads it,
// so it must be lock-free.
std::atomic<int> quitSignalPipe { -1 };
static_assert (std::atomic<int>::is_always_lock_free);

// When the first quit signal came, in seconds of the monotonic clock; 0 before one came.
std::atomic<double> firstQuitSignal { 0.0 };
static_assert (std::atomic<double>::is_always_lock_free);

extern "C" void handleQuitSignal (int signalNumber)
{
    const auto savedErrno = errno;

    // A signal that comes while a quit asked for more than a few seconds ago is still
    // not done (the program hangs) ends it as the signal's default would; one soon
    // after the first (Ctrl-C pressed twice) must not cut the saving short.
    timespec now {};
    ::clock_gettime (CLOCK_MONOTONIC, &now);
    const double seconds = (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
    double first = 0.0;
    if (! firstQuitSignal.compare_exchange_strong (first, seconds) && seconds - first > 5.0)
    {
        ::signal (signalNumber, SIG_DFL);
        ::raise (signalNumber);
    }

    const char request = 1;
    // A full pipe already holds a request, and the write does not block.
    if (const auto fd = quitSignalPipe.load(); fd >= 0)
    {
        [[maybe_unused]] const auto written = ::write (fd, &request, 1);
    }
    errno = savedErrno;
}

// Turns an interrupt (Ctrl-C in the terminal) and SIGTERM (the session's end, a service
// manager, kill) into a quit request on the message thread, so they take the road of
// the close button instead of the framework's interrupt handling, which quits without
// saving the plug-in state, or the default end, which saves nothing. A handler may do
// next to nothing, so it only writes a byte to a pipe the message loop watches.
class QuitSignals
{
public:
    explicit QuitSignals (std::function<void()> onQuitRequest) : onRequest (std::move (onQuitRequest))
    {
        if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
        {
            fds[0] = fds[1] = -1;
            return;
        }
        juce::LinuxEventLoop::registerFdCallback (fds[0], [this] (int fd) {
            char drained[64];
            while (::read (fd, drained, sizeof (drained)) > 0) {}
            onRequest();
        });
        quitSignalPipe = fds[1];

        struct sigaction action {};
        action.sa_handler = handleQuitSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (size_t i = 0; i < std::size (signals); ++i)
            ::sigaction (signals[i], &action, &previous[i]);
    }

    ~QuitSignals()
    {
        if (fds[0] < 0)
            return;
        // Back to what was there before: the quit is done, everything is saved.
        for (size_t i = 0; i < std::size (signals); ++i)
            ::sigaction (signals[i], &previous[i], nullptr);
        quitSignalPipe = -1;
        juce::LinuxEventLoop::unregisterFdCallback (fds[0]);
        ::close (fds[0]);
        ::close (fds[1]);
    }

private:
    static constexpr int signals[] = { SIGINT, SIGTERM };
    struct sigaction previous[std::size (signals)] {};
    int fds[2] = { -1, -1 };
    std::function<void()> onRequest;

    JUCE_DECLARE_NON_COPYABLE (QuitSignals)
};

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
        // Before the window: a signal that comes while it opens is answered once it is there.
        quitSignals = std::make_unique<QuitSignals> ([this] { requestQuit (false); });
        settings = std::make_unique<StandaloneSettings> (StandaloneSettings::defaultFile());
        mainWindow = std::make_unique<TalvoStandaloneWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings.get(),
            false);
        // Not from inside the window's own click: quitting deletes the window. The window
        // manager's close comes even while a dialog of the window is open, and the dialog
        // must go before the window it belongs to.
        mainWindow->onClose = [] {
            juce::MessageManager::callAsync ([] {
                if (auto* app = dynamic_cast<TalvoStandaloneApp*> (juce::JUCEApplicationBase::getInstance()))
                    app->requestQuit (true);
            });
        };
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        mainWindow = nullptr;   // stores the window position, deletes the editor and the processor, stores the devices
        settings = nullptr;
        quitSignals = nullptr;
    }

    void systemRequestedQuit() override { requestQuit (true); }

private:
    // A quit from the window manager or the session says settings left unwritten before
    // the program ends; one from a signal does not wait on a box nobody may be there to
    // close (a session's end, a service manager, kill).
    void requestQuit (bool sayIfUnwritten)
    {
        if (mainWindow == nullptr)
        {
            // Already quitting: a box that says the settings are unwritten ends the
            // program when it is closed, and a second close must not take it away unread.
            if (! sayIfUnwritten || settingsNotWrittenBox() == nullptr)
                quit();
            return;
        }
        mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [sayIfUnwritten] {
                if (auto* app = dynamic_cast<TalvoStandaloneApp*> (juce::JUCEApplicationBase::getInstance()))
                    app->requestQuit (sayIfUnwritten);
            });
        }
        else
        {
            quitOnceSaved (sayIfUnwritten);
        }
    }

    // Quits once the settings are stored: the window goes first, storing its place, the
    // device set-up and the plug-in state (its editor says so itself when its own
    // settings are unwritten). Settings that could not be written, another program
    // holding the file's lock all the while, are said before the program ends.
    void quitOnceSaved (bool sayIfUnwritten)
    {
        mainWindow->pluginHolder->savePluginState();
        mainWindow = nullptr;
        const bool written = settings->save();
        if (! sayIfUnwritten || (written && settingsNotWrittenBox() == nullptr))
            quit();
        else
            showSettingsNotWritten (settings->getFile(), [] { quit(); });
    }

    std::unique_ptr<QuitSignals> quitSignals;
    std::unique_ptr<StandaloneSettings> settings;
    std::unique_ptr<TalvoStandaloneWindow> mainWindow;
};
} // namespace

JUCE_CREATE_APPLICATION_DEFINE (TalvoStandaloneApp)

#endif
