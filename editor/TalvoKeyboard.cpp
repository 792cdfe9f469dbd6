/*
 * Draws the keys of the on-screen keyboard; the framework decides where each key goes and passes
 * its area along with its pressed and hover state. Both draw calls first inset the area by half a
 * pixel on each side and clamp sizes at zero, then lay fills over one another. White keys get an
 * ivory gradient, a shadow under the top edge, a bottom highlight, a right edge line and, on C, an
 * octave label. Black keys get a drop shadow, a dark gradient and gloss marks. The colours the
 * framework passes in are ignored.
 */
#include "TalvoKeyboard.h"

namespace
{
// Rounds x, y, width and height one by one, since drawText takes an int rectangle here.
juce::Rectangle<int> roundedToPixels (juce::Rectangle<float> r)
{
    return { juce::roundToInt (r.getX()), juce::roundToInt (r.getY()), juce::roundToInt (r.getWidth()),
             juce::roundToInt (r.getHeight()) };
}
} // namespace

void TalvoKeyboard::drawWhiteNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
                                   bool isOver, juce::Colour, juce::Colour)
{
    // Narrowed by a pixel so neighbouring keys show a gap; a key under one pixel wide gets width
    // zero rather than negative.
    const juce::Rectangle<float> key (area.getX() + 0.5f, area.getY(), juce::jmax (area.getWidth() - 1.0f, 0.0f),
                                      juce::jmax (area.getHeight(), 0.0f));
    const float bottom = key.getBottom();

    if (isDown)
    {
        // A pressed key is one flat darker shade instead of the gradient.
        g.setColour (juce::Colour (0xFFD8CDB2));
    }
    else
    {
        juce::ColourGradient ivory (juce::Colour (0xFFEBE4D3), key.getX(), key.getY(),
                                    juce::Colour (0xFFE2D9C2), key.getX(), bottom, false);
        // A lighter stop 82% of the way down, before the darker bottom colour.
        ivory.addColour (0.82, juce::Colour (0xFFEAE2CE));
        g.setGradientFill (ivory);
    }
    g.fillRoundedRectangle (key, 2.0f);

    // Shade under the keyboard's top edge, as if the keys ran on under the panel.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.35f), key.getX(), key.getY(),
                                             juce::Colours::transparentBlack, key.getX(),
                                             key.getY() + 0.12f * key.getHeight(), false));
    g.fillRect (key.getX(), key.getY(), key.getWidth(), juce::jmax (0.12f * key.getHeight(), 0.0f));

    g.setColour (juce::Colour (0x80ffffff));
    g.fillRect (key.getX(), bottom - 3.0f, key.getWidth(), 1.2f);

    g.setColour (juce::Colour (0xD98D8471));
    // Centred on the right edge, so half of it lies outside the key's own width.
    g.fillRect (key.getRight() - 0.6f, key.getY(), 1.2f, key.getHeight());

    if (isDown)
    {
        // The pressed shade starts 10% down, under the top shadow band.
        const float overlayTop = key.getY() + 0.1f * key.getHeight();
        g.setColour (juce::Colour (0x38000000));
        g.fillRoundedRectangle (key.getX(), overlayTop, key.getWidth(), juce::jmax (bottom - overlayTop, 0.0f), 2.0f);
    }
    else if (isOver)
    {
        g.setColour (juce::Colour (0x2effffff));
        g.fillRoundedRectangle (key, 2.0f);
    }

    // Octave numbers put note 60 in octave 4: 60 / 12 - 1 = 4.
    if (midiNoteNumber % 12 == 0)
    {
        g.setColour (juce::Colour (0xFF6B6252));
        // The label shrinks with narrow keys: a 12-pixel key gets 6.6, and the size is capped at
        // 10.
        g.setFont (juce::Font (juce::jmin (0.55f * key.getWidth(), 10.0f), juce::Font::plain));
        g.drawText ("C" + juce::String (midiNoteNumber / 12 - 1),
                    roundedToPixels ({ key.getX(), key.getY(), key.getWidth(), juce::jmax (key.getHeight() - 5.0f, 0.0f) }),
                    juce::Justification::centredBottom, false);
    }
}

void TalvoKeyboard::drawBlackNote (int, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                                   juce::Colour)
{
    const juce::Rectangle<float> key (area.getX() + 0.5f, area.getY(), juce::jmax (area.getWidth() - 1.0f, 0.0f),
                                      juce::jmax (area.getHeight(), 0.0f));

    g.setColour (juce::Colours::black.withAlpha (0.3f));
    // The shadow sits 1.5 pixels to the right and reaches 2 pixels below the key.
    g.fillRoundedRectangle (key.getX() + 1.5f, key.getY(), key.getWidth(), juce::jmax (key.getHeight() + 2.0f, 0.0f), 2.0f);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF2B2B2D), key.getX(), key.getY(),
                                             juce::Colour (0xFF121213), key.getX(), key.getBottom(), false));
    g.fillRoundedRectangle (key, 2.0f);

    if (isDown)
    {
        g.setColour (juce::Colours::black.withAlpha (0.45f));
        g.fillRoundedRectangle (key, 2.0f);
    }
    else
    {
        g.setColour (juce::Colours::white.withAlpha (0.1f));
        // A faint vertical gloss stripe from 18% to 40% of the key's width, covering 72% of its
        // height.
        g.fillRect (key.getX() + 0.18f * key.getWidth(), key.getY() + 2.0f, 0.22f * key.getWidth(), 0.72f * key.getHeight());
        g.setColour (juce::Colours::white.withAlpha (0.16f));
        g.fillRect (key.getX(), key.getBottom() - 2.6f, key.getWidth(), 1.4f);

        if (isOver)
        {
            g.setColour (juce::Colours::white.withAlpha (0.12f));
            g.fillRoundedRectangle (key, 2.0f);
        }
    }
}
