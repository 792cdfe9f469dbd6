/*
 * Shows at most one message box for unwritten settings at a time, through a file-local holder that
 * owns the box and a static pointer to the open one. showSettingsNotWritten creates the box only
 * when none is open, then queues the caller's callback on it, so repeated calls while it is open
 * add callbacks instead of boxes. When the user closes it, the modal callback moves the queued
 * callbacks out, deletes the holder and only then runs them. settingsNotWrittenBox hands out the
 * open box, or null.
 */
#include "SettingsNotice.h"

#include "PresetFiles.h"
#include "TalvoLnF.h"

#include <vector>

namespace
{
// The box with its own look-and-feel, deleted when it is closed, or with the framework
// should the program end while it is open.
class NotWrittenBox final : private juce::DeletedAtShutdown
{
public:
    explicit NotWrittenBox (const juce::String& message)
        : box (JucePlugin_Name, message, juce::MessageBoxIconType::NoIcon, nullptr)
    {
        // Set first, because showSettingsNotWritten pushes its callback through this pointer right
        // after construction.
        current = this;
        box.setLookAndFeel (&lnf);
        box.setOpaque (false);
        box.addButton ("OK", 0, juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress (juce::KeyPress::returnKey));
        juce::Component::SafePointer<juce::AlertWindow> safeBox (&box);
        // The box is a member, so it must not delete itself on dismissal (the final false); the
        // holder deletes itself instead. The SafePointer skips the callback if the box is already
        // gone.
        box.enterModalState (true, juce::ModalCallbackFunction::create ([safeBox] (int) {
                                 if (safeBox == nullptr || current == nullptr)
                                     return;
                                 // Moved out before the delete frees the vector, and run
                                 // afterwards, so a callback that asks for a new box does not find
                                 // this one still current.
                                 const auto done = std::move (current->onDismissed);
                                 delete current;
                                 for (const auto& f : done)
                                     if (f)
                                         f();
                             }),
                             false);
    }

    ~NotWrittenBox() override
    {
        box.setLookAndFeel (nullptr);
        // Only clears the pointer if it still names this holder.
        if (current == this)
            current = nullptr;
    }

    static inline NotWrittenBox* current = nullptr;

    // Declared before box, so it is built before and destroyed after the box that draws with it.
    TalvoLnF lnf;
    std::vector<std::function<void()>> onDismissed;
    juce::AlertWindow box;
};
} // namespace

void showSettingsNotWritten (const juce::File& settingsFile, std::function<void()> onDismissed)
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    // With no message loop, or one that is stopping, no box can be shown, so the callback runs at
    // once and nothing is queued.
    if (messages == nullptr || messages->hasStopMessageBeenSent())
    {
        if (onDismissed)
            onDismissed();
        return;
    }
    // A request while the box is open only adds its callback to the open box's list.
    if (NotWrittenBox::current == nullptr)
        new NotWrittenBox (couldNotWriteText (settingsFile));
    NotWrittenBox::current->onDismissed.push_back (std::move (onDismissed));
}

juce::AlertWindow* settingsNotWrittenBox()
{
    return NotWrittenBox::current != nullptr ? &NotWrittenBox::current->box : nullptr;
}
