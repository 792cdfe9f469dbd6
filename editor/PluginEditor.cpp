/*
 * Builds the editor. It creates the panel's combos, keys, knobs, scope, keyboard and wheels, ties
 * each control to its processor parameter through attachments, and lays them out in the same
 * 1792-unit design space the panel painting uses. The size keeps a fixed aspect ratio; it is
 * restored from the processor at construction and stored back on each resize with a positive
 * width. A 250 ms timer refreshes the sound and chord displays. Update checks and alert boxes
 * report back through completions that first check the editor still exists.
 */
#include "PluginEditor.h"

#include "Palette.h"
#include "SettingsNotice.h"
#include "../processor/Parameters.h"
#include "../processor/PluginProcessor.h"
#include "../outside/SettingsFile.h"

#include <BinaryData.h>

#include <cmath>
#include <cstdlib>

// Entry i gives knob i its parameter and its painted caption; the first eight fill the top row and
// the rest the bottom row.
const std::array<KnobParam, 16> knobParams { {
    { params::id::color, "COLOR" },     { params::id::tone, "TONE" },       { params::id::reso, "RESO" },
    { params::id::attack, "ATTACK" },   { params::id::release, "RELEASE" }, { params::id::glide, "GLIDE" },
    { params::id::vibrato, "VIBRATO" }, { params::id::strum, "STRUM" },     { params::id::crush, "CRUSH" },
    { params::id::tape, "TAPE" },       { params::id::chorus, "CHORUS" },   { params::id::dust, "DUST" },
    { params::id::echo, "ECHO" },       { params::id::haze, "HAZE" },       { params::id::width, "WIDTH" },
    { params::id::level, "LEVEL" },
} };

namespace
{
// scale() is width / 1792, so the default 1100 gives about 0.614.
constexpr float designWidth = 1792.0f;
constexpr int defaultWidth = 1100, minWidth = 880, maxWidth = 2200;
// Width over height: 1100 wide is 680 high.
constexpr double aspect = 1100.0 / 680.0;
// ±3π/4, that is ±135°, the same span as the painted knob scales.
constexpr float knobStartAngle = -2.3561945f, knobEndAngle = 2.3561945f;

// "editorW" as stored, converted to an integer and limited to the editor's widths.
// Text (from a preset or host state) reads as its leading digits, so "1e3" is 1;
// unlike the framework's conversion it saturates instead of overflowing. What does
// not read as a number counts as 0. Absent gives the default.
int storedWidth (const juce::var& value)
{
    // Examples: "abc" reads as 0 and gives 880, 5000 gives 2200, and NaN counts as 0. The limit to
    // ±1e9 keeps the cast to int in range.
    if (value.isVoid())
        return defaultWidth;
    double width = value.isString() ? (double) std::strtoll (value.toString().toRawUTF8(), nullptr, 10) : (double) value;
    if (! std::isfinite (width))
        width = 0.0;
    return juce::jlimit (minWidth, maxWidth, (int) juce::jlimit (-1.0e9, 1.0e9, width));
}

void addItems (juce::ComboBox& box, std::initializer_list<const char*> texts)
{
    // Ids start at 1 because a ComboBox id of 0 means nothing is selected.
    int id = 1;
    for (const auto* text : texts)
        box.addItem (text, id++);
}
} // namespace

TalvoAudioProcessorEditor::TalvoAudioProcessorEditor (TalvoAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      settings (SettingsFile::open()),
      scope (&p.synthEngine),
      keyboard (p.keyboardState),
      pitchWheel (0, &p.guiPitchWheel, [&p] { return p.synthEngine.displayPitchWheel.load(); }),
      modWheel (1, &p.guiModWheel, [&p] { return p.synthEngine.displayModWheel.load(); })
{
    auto& state = audioProcessor.parameters;

    setLookAndFeel (&lnf);

    // If the image does not load, renderPanel skips the picture and leaves black.
    backgroundImage = juce::ImageCache::getFromMemory (BinaryData::pannello_jpg, BinaryData::pannello_jpgSize);

    // Chord i takes id i + 1.
    for (int i = 0; i < vw::numChords; ++i)
        chordCombo.addItem (vw::chordNames[(size_t) i], i + 1);
    addItems (voiceModeCombo, { "POLY", "MONO", "LEGATO" });
    addItems (arpModeCombo, { "UP", "DOWN", "UP-DN", "DN-UP", "RANDOM", "PLAYED" });
    addItems (arpRateCombo, { "1/4", "1/8", "1/8T", "1/16", "1/16T", "1/32" });
    addItems (arpOctCombo, { "1", "2", "3", "4" });

    // Background, outline and arrow are transparent, so the panel picture shows and only the green
    // text is drawn.
    for (auto* box : { &soundCombo, &chordCombo, &voiceModeCombo, &arpModeCombo, &arpRateCombo, &arpOctCombo })
    {
        box->setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x00000000));
        box->setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));
        box->setColour (juce::ComboBox::arrowColourId, juce::Colour (0x00000000));
        box->setColour (juce::ComboBox::textColourId, Palette::displayGreen);
        addAndMakeVisible (*box);
    }
    for (auto* box : { &voiceModeCombo, &arpModeCombo, &arpRateCombo, &arpOctCombo })
        box->setComponentID ("mini");
    // The chord display takes no clicks; syncChordDisplay sets it.
    chordCombo.setInterceptsMouseClicks (false, false);

    using ComboAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    // The choices are added before attaching, so the attachment can select the parameter's current
    // one.
    voiceModeAttachment = std::make_unique<ComboAttachment> (state, params::id::voiceMode, voiceModeCombo);
    arpModeAttachment = std::make_unique<ComboAttachment> (state, params::id::arpMode, arpModeCombo);
    arpRateAttachment = std::make_unique<ComboAttachment> (state, params::id::arpRate, arpRateCombo);
    arpOctAttachment = std::make_unique<ComboAttachment> (state, params::id::arpOctaves, arpOctCombo);

    addAndMakeVisible (arpToggle);
    addAndMakeVisible (latchToggle);
    arpOnAttachment = std::make_unique<ButtonAttachment> (state, params::id::arpOn, arpToggle);
    arpLatchAttachment = std::make_unique<ButtonAttachment> (state, params::id::arpLatch, latchToggle);

    for (auto* knob : { &arpGateKnob, &arpTempoKnob, &echoTempoKnob })
        setUpKnob (*knob);
    arpGateAttachment = std::make_unique<SliderAttachment> (state, params::id::arpGate, arpGateKnob);
    arpTempoAttachment = std::make_unique<SliderAttachment> (state, params::id::arpTempo, arpTempoKnob);
    echoTempoAttachment = std::make_unique<SliderAttachment> (state, params::id::echoTempo, echoTempoKnob);

    // Only the lamp's own square: the rest of the panel does not change.
    arpTempoKnob.onValueChange = [this] { repaintSquare (780.0f, 160.0f, 6.5f * 2.4f); };
    // A half-size of 15.6 units covers the lamp's 8.1-unit halo.
    echoTempoKnob.onValueChange = [this] { repaintSquare (1034.0f, 520.0f, 6.5f * 2.4f); };

    addAndMakeVisible (scope);

    fillSoundCombo();
    soundCombo.onChange = [this] { onSoundChosen(); };

    prevButton.onClick = [this] { stepSound (-1); };
    nextButton.onClick = [this] { stepSound (+1); };
    // A half-size of 15 units, three times the LED radius.
    prevButton.onStateChange = [this] { repaintSquare (1592.0f, 237.0f, 5.0f * 3.0f); };
    nextButton.onStateChange = [this] { repaintSquare (1676.0f, 237.0f, 5.0f * 3.0f); };
    addAndMakeVisible (prevButton);
    addAndMakeVisible (nextButton);

    menuButton.onClick = [this] { showMainMenu(); };
    addAndMakeVisible (menuButton);

    // Sent without notification, so onSoundChosen does not run during construction.
    soundCombo.setSelectedId (audioProcessor.currentSoundIndex() + 1, juce::dontSendNotification);
    syncChordDisplay();

    for (size_t k = 0; k < soundKnobs.size(); ++k)
    {
        auto& knob = soundKnobs[k];
        setUpKnob (knob);
        // Knob k pairs with knobParams[k], the same pairing the panel captions use.
        knobAttachments[k] = std::make_unique<SliderAttachment> (state, knobParams[k].id, knob);
        if (auto* parameter = state.getParameter (knobParams[k].id))
        {
            // The normalised default is clamped to 0–1, mapped into the parameter's range and
            // snapped to a legal value; Alt-click returns the knob to it.
            const auto defaultValue = juce::jlimit (0.0f, 1.0f, parameter->getDefaultValue());
            const auto& range = state.getParameterRange (knobParams[k].id);
            knob.setDoubleClickReturnValue (true, range.snapToLegalValue (range.convertFrom0to1 (defaultValue)),
                                            juce::ModifierKeys::altModifier);
        }
    }

    // Notes 21 to 108 span 88 keys, 52 of them white, hence the division by 52 in resized.
    keyboard.setAvailableRange (21, 108);
    keyboard.setScrollButtonsVisible (false);
    keyboard.setColour (juce::MidiKeyboardComponent::shadowColourId, juce::Colour (0x00000000));
    addAndMakeVisible (keyboard);

    addAndMakeVisible (pitchWheel);
    addAndMakeVisible (modWheel);

    startTimer (250);

    updateChecker.onResult = [this] (UpdateChecker::Result result) { onUpdateResult (std::move (result)); };
    updateChecker.checkForUpdates();

    setResizable (true, true);
    if (auto* limits = getConstrainer())
    {
        limits->setFixedAspectRatio (aspect);
        // The height limits follow the aspect ratio: 880 → 544 and 2200 → 1360.
        limits->setSizeLimits (minWidth, 544, maxWidth, 1360);
    }

    const int width = storedWidth (audioProcessor.storedEditorWidth());
    // Height follows from width, for example 880 → 544.
    setSize (width, juce::roundToInt (width * 680.0 / 1100.0));
}

TalvoAudioProcessorEditor::~TalvoAudioProcessorEditor()
{
    // The boxes drawn by lnf are destroyed before the look-and-feel is cleared, so none of them
    // still uses it.
    aboutWindow.reset();
    messageWindow.reset();
    questionWindow.reset();
    setLookAndFeel (nullptr);

    // Changes that waited for another program's save all the while are said now, once
    // a last try (that waits no more than a save does) has not written them either.
    if (settings->hasUnwrittenChanges() && ! settings->save())
        showSettingsNotWritten (settings->getFile());
}

void TalvoAudioProcessorEditor::setUpKnob (juce::Slider& knob)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // Uses the same ±135° span as the painted ticks.
    knob.setRotaryParameters (knobStartAngle, knobEndAngle, true);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    // The value pops up while dragging and also on hover, for 2000 ms.
    knob.setPopupDisplayEnabled (true, true, this, 2000);
    addAndMakeVisible (knob);
}

float TalvoAudioProcessorEditor::scale() const noexcept { return (float) getWidth() / designWidth; }

// Each value is rounded on its own. For example, at width 896 (s = 0.5), (1614, 208, 46, 50)
// becomes (807, 104, 23, 25).
juce::Rectangle<int> TalvoAudioProcessorEditor::toPixels (float x, float y, float w, float h) const noexcept
{
    const float s = scale();
    return { juce::roundToInt (s * x), juce::roundToInt (s * y), juce::roundToInt (s * w), juce::roundToInt (s * h) };
}

void TalvoAudioProcessorEditor::repaintSquare (float cx, float cy, float half)
{
    const float s = scale();
    // cx, cy and half are design units; the square is 2 × half units across, widened to whole
    // pixels.
    const juce::Rectangle<float> square (s * cx - half * s, s * cy - half * s, 2.0f * half * s, 2.0f * half * s);
    repaint (square.getSmallestIntegerContainer());
}

void TalvoAudioProcessorEditor::resized()
{
    const float s = scale();
    // Places a control from its design edges rather than from an origin and a size.
    const auto placeBetween = [this, s] (juce::Component& c, float x1, float x2, float y1, float y2) {
        c.setBounds (juce::roundToInt (s * x1), juce::roundToInt (s * y1), juce::roundToInt ((x2 - x1) * s),
                     juce::roundToInt ((y2 - y1) * s));
    };

    soundCombo.setBounds (toPixels (913, 174, 258, 101));
    chordCombo.setBounds (toPixels (1360, 174, 149, 101));
    scope.setBounds (toPixels (1195, 180, 142, 89));
    prevButton.setBounds (toPixels (1531, 208, 46, 50));
    nextButton.setBounds (toPixels (1614, 208, 46, 50));
    menuButton.setBounds (toPixels (150, 196, 94, 58));
    voiceModeCombo.setBounds (toPixels (258, 176, 100, 44));
    arpToggle.setBounds (toPixels (366, 176, 48, 44));
    latchToggle.setBounds (toPixels (420, 176, 56, 44));
    arpModeCombo.setBounds (toPixels (484, 176, 92, 44));
    placeBetween (arpRateCombo, 584, 654, 176, 220);
    placeBetween (arpOctCombo, 662, 700, 176, 220);
    placeBetween (arpGateKnob, 710, 748, 176, 220);
    placeBetween (arpTempoKnob, 756, 794, 176, 220);
    placeBetween (echoTempoKnob, 986, 1022, 502, 538);

    for (int i = 0; i < (int) soundKnobs.size(); ++i)
    {
        const auto box = knobBounds (i);
        // Sliders take the same bounds the panel ticks are drawn around.
        soundKnobs[(size_t) i].setBounds (juce::roundToInt (box.getX()), juce::roundToInt (box.getY()),
                                          juce::roundToInt (box.getWidth()), juce::roundToInt (box.getHeight()));
    }

    // The keyboard fills the space under the picture, from 864 units down to the bottom.
    const float keyboardLeft = s * 240.0f, keyboardRight = s * 1727.0f, stripTop = s * 864.0f;
    keyboard.setBounds (juce::roundToInt (keyboardLeft), juce::roundToInt (stripTop),
                        juce::roundToInt (keyboardRight - keyboardLeft), juce::roundToInt ((float) getHeight() - stripTop));
    keyboard.setKeyWidth ((keyboardRight - keyboardLeft) / 52.0f);

    // Only a positive width is stored, so a zero-size layout does not overwrite the saved width.
    if (getWidth() > 0)
        audioProcessor.storeEditorWidth (getWidth());

    const float wheelTop = s * 40.0f + stripTop;
    // The wheels start 40 units under the picture's edge and stop 26 units above the bottom.
    const int wheelHeight = juce::roundToInt (((float) getHeight() - s * 26.0f) - wheelTop);
    pitchWheel.setBounds (juce::roundToInt (s * 96.0f), juce::roundToInt (wheelTop), juce::roundToInt (s * 54.0f), wheelHeight);
    modWheel.setBounds (juce::roundToInt (s * 162.0f), juce::roundToInt (wheelTop), juce::roundToInt (s * 54.0f), wheelHeight);

    // The panel is rendered last, at the new size.
    renderPanel();
}

void TalvoAudioProcessorEditor::timerCallback()
{
    // Only the sound display, widened by 2 pixels, is repainted on each tick.
    repaint (soundCombo.getBounds().expanded (2));
    syncChordDisplay();
}

// An alert box of the editor's, drawn by its look-and-feel, modal without blocking.
// Its completion runs only while the editor exists and the member still holds this
// very box: a box that was replaced is gone, but the framework still calls it back.
void TalvoAudioProcessorEditor::showBox (std::unique_ptr<juce::AlertWindow> TalvoAudioProcessorEditor::*member,
                                         const juce::String& title, const juce::String& message,
                                         const std::vector<std::pair<juce::String, int>>& buttons,
                                         std::function<void (TalvoAudioProcessorEditor&, int)> onDismissed)
{
    // Assigning to the slot destroys any box it already held, which is why the completion checks
    // its identity.
    auto& slot = this->*member;
    slot = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::NoIcon, this);
    slot->setLookAndFeel (&lnf);
    // The body has round corners; what lies outside them is not the box's to paint.
    slot->setOpaque (false);
    // A lone button answers both Escape and Return. With two, a non-zero result takes Return and
    // zero takes Escape.
    for (const auto& [text, result] : buttons)
    {
        // One button takes both keys; of a question's two, Return answers yes and Escape no.
        if (buttons.size() == 1)
            slot->addButton (text, result, juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress (juce::KeyPress::returnKey));
        else
            slot->addButton (text, result, juce::KeyPress (result != 0 ? juce::KeyPress::returnKey : juce::KeyPress::escapeKey));
    }

    juce::Component::SafePointer<TalvoAudioProcessorEditor> safeEditor (this);
    juce::Component::SafePointer<juce::Component> box (slot.get());
    // The box is not deleted on dismissal, since the member owns it.
    slot->enterModalState (true, juce::ModalCallbackFunction::create ([safeEditor, box, member, onDismissed] (int result) {
                               TalvoAudioProcessorEditor* const owner = safeEditor.getComponent();
                               // Ignored if the editor is gone, the box is gone, or another box
                               // has since taken the member.
                               if (owner == nullptr || box == nullptr || (owner->*member).get() != box.getComponent())
                                   return;
                               (owner->*member).reset();
                               if (onDismissed)
                                   onDismissed (*owner, result);
                           }),
                           false);
}

