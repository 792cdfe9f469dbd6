/*
 * Draws and drives a pitch or modulation wheel. Kind 0 is the pitch wheel, ranging from -1 to 1
 * and pulled back to 0; any other kind ranges from 0 to 1 and stays where it is left. Dragging
 * writes the value straight into the shared atomic target. A 33 ms timer pulls the pitch target
 * toward zero while no drag is under way, then updates the shown value from the source function,
 * else the target, else the value already shown. paint draws a slot, a shaded drum whose ridges
 * move with the value, and a white marker.
 */
#include "WheelComponent.h"

#include <cmath>

namespace
{
// Each tick keeps 72% of the bend: from 1.0 it drops under springRest after 24 ticks, about 0.8 s,
// and is then set to exactly 0.
constexpr float springFactor = 0.72f;
constexpr float springRest = 0.0005f;
// Smaller changes in the followed value do not repaint.
constexpr float repaintThreshold = 0.001f;
} // namespace

WheelComponent::WheelComponent (int wheelKind, std::atomic<float>* wheelTarget, std::function<float()> wheelSource)
    : kind (wheelKind), target (wheelTarget), source (std::move (wheelSource))
{
    // About 30 updates a second.
    startTimer (33);
}

WheelComponent::~WheelComponent()
{
    // The pitch wheel's return to centre lives in this wheel's timer. Without it a bend
    // held or still springing back when the editor closes would stay in the processor,
    // detuning every note from then on.
    if (kind == 0 && target != nullptr)
        target->store (0.0f);
}

void WheelComponent::mouseDown (const juce::MouseEvent& e)
{
    dragging = true;
    dragStartY = e.position.y;
    // Drags are measured from the value at the press, so a click does not make the wheel jump.
    dragStartValue = shownValue;
}

void WheelComponent::mouseDrag (const juce::MouseEvent& e)
{
    // Moving up raises the value; a drag over 70% of the height covers the whole range for both
    // kinds, 1 for 0..1 and, doubled, 2 for -1..1.
    float d = (dragStartY - e.position.y) / ((float) getHeight() * 0.7f);
    float lowest = 0.0f;
    if (kind == 0)
    {
        d *= 2.0f;
        lowest = -1.0f;
    }

    // A zero-height wheel gives an infinite or undefined step; keep the last value then.
    const float v = juce::jlimit (lowest, 1.0f, dragStartValue + d);
    if (std::isnan (v))
        return;

    shownValue = v;
    // Written at once, so the processor sees the new value without waiting for the timer.
    if (target != nullptr)
        target->store (v);
    repaint();
}

void WheelComponent::mouseUp (const juce::MouseEvent&)
{
    dragging = false;
}

void WheelComponent::mouseDoubleClick (const juce::MouseEvent&)
{
    // Resets to 0: the centre for the pitch wheel, the bottom for the others.
    shownValue = 0.0f;
    if (target != nullptr)
        target->store (0.0f);
    repaint();
}

void WheelComponent::timerCallback()
{
    // While dragging, the mouse owns the value: no spring and no update from the source.
    if (dragging)
        return;

    if (kind == 0 && target != nullptr)
    {
        const float x = target->load();
        if (std::abs (x) > springRest)
        {
            float y = x * springFactor;
            // Tiny leftovers snap to exactly zero, so the bend ends instead of decaying forever.
            if (std::abs (y) < springRest)
                y = 0.0f;
            target->store (y);
        }
    }

    const float s = source ? source() : (target != nullptr ? target->load() : shownValue);
    if (std::abs (s - shownValue) > repaintThreshold)
    {
        shownValue = s;
        repaint();
    }
}

void WheelComponent::paint (juce::Graphics& g)
{
    const float W = (float) getWidth();
    const float H = (float) getHeight();

    // The slot is 76% of the component's width, starting 12% in, with fully round ends.
    const float s = juce::jmax (0.0f, W - 0.24f * W);
    const float slotX = 0.12f * W;
    g.setColour (juce::Colour (0xFF0B0C0D));
    g.fillRoundedRectangle (slotX, 0.0f, s, H, s * 0.5f);

    const float bx = slotX + 1.5f;
    // The drum is inset 32% of the slot width at top and bottom and 1.5 pixels at the sides.
    const float by = 0.32f * s;
    const float bw = juce::jmax (0.0f, s - 3.0f);
    const float bh = juce::jmax (0.0f, H - 0.64f * s);

    {
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path body;
        body.addRoundedRectangle (bx, by, bw, bh, bw * 0.5f, bw * 0.5f, true, true, true, true);
        // Clipped to the drum so the ridges stay inside its rounded outline.
        g.reduceClipRegion (body);

        juce::ColourGradient shade (juce::Colour (0xFF1A1B1D), bx, by, juce::Colour (0xFF1A1B1D), bx, by + bh, false);
        shade.addColour (0.5, juce::Colour (0xFF3A3C3F));
        g.setGradientFill (shade);
        g.fillRect (bx, by, bw, bh);

        // Ridges on a drum seen from the side: crowded towards the rims, turning with the value.
        const float p = kind == 0 ? shownValue : 2.0f * shownValue - 1.0f;
        const float t = p * 0.9f * 0.55f;
        for (int i = -26; i <= 26; ++i)
        {
            // 53 ridges spread over -1.05..1.05 less the shift; those outside -1..1 are round the
            // back of the drum and skipped.
            const float v = ((float) i / 26.0f) * 1.05f - t;
            if (v < -1.0f || v > 1.0f)
                continue;

            const float a = v * 1.5707963f;
            // The sine packs ridges near the rims and spreads them in the middle; the cosine, 1 in
            // the middle and 0 at the rims, makes middle ridges thicker and darker.
            const float y = by + bh / 2.0f - std::sin (a) * bh / 2.0f;
            const float c = std::cos (a);
            const float thickness = juce::jmax (1.6f * c, 0.6f);

            g.setColour (juce::Colours::black.withAlpha (0.35f + 0.35f * c));
            g.fillRect (bx, y - thickness / 2.0f, bw, thickness);
            g.setColour (juce::Colours::white.withAlpha (0.1f * c));
            g.fillRect (bx, y + thickness / 2.0f, bw, 0.8f);
        }
    }

    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.drawRoundedRectangle (slotX, 0.0f, s, H, s * 0.5f, 1.2f);

    // Marker position from the top: pitch 0 gives 0.5, pitch 1 gives 0 and a modulation value of 1
    // gives 0, all clamped to 6%..94% so the marker stays within the drum.
    const float u = juce::jlimit (0.06f, 0.94f, kind == 0 ? 0.5f - 0.5f * shownValue : 1.0f - shownValue);
    g.setColour (juce::Colours::white.withAlpha (0.85f));
    g.fillRoundedRectangle (bx + 2.0f, by + bh * u - 1.0f, bw - 4.0f, 2.0f, 1.0f);
}
