/*
 * Shows the engine's recent output as a steady oscilloscope trace. About 30 times a second the
 * timer reads the engine's sample ring behind its write index, starts the window at a rising zero
 * crossing so frames line up in phase, scales it toward a fixed peak with a smoothed gain, and
 * keeps it in trace; paint turns trace into a glowing path.
 */
#include "ScopeDisplay.h"

#include "Palette.h"

#include "../engine/SynthEngine.h"

#include <cmath>

namespace
{
constexpr int ringLength = SynthEngine::scopeSize;
static_assert ((ringLength & (ringLength - 1)) == 0, "ring positions wrap by masking");

// Candidate window starts lie 439..240 entries behind the write position, so even the
// latest window ends at the newest sample and never at the one the engine writes next.
constexpr int searchOffset = 584;
constexpr int searchLength = 200;
// With no crossing found, the window starts one entry before the latest candidate start (584 + 199
// + 1 = 784).
constexpr int fallbackOffset = 783;

constexpr float targetPeak = 0.85f;
constexpr float peakFloor = 0.02f;
constexpr float minGain = 1.0f;
constexpr float maxGain = 12.0f;
// Each tick closes 15% of the gap: going from 1 toward 12, the first step reaches 2.65.
constexpr float smoothing = 0.15f;
} // namespace

ScopeDisplay::ScopeDisplay (SynthEngine* engine) : source (engine)
{
    // Clicks fall through to whatever lies beneath the display.
    setInterceptsMouseClicks (false, false);
    startTimer (33);
}

void ScopeDisplay::timerCallback()
{
    if (source == nullptr)
        return;

    // Read once, so every lookup in this tick uses the same write position while the engine goes
    // on writing.
    const int w = source->scopeWriteIndex.load();
    const auto& ring = source->scopeBuffer;
    const auto at = [&ring] (int position) { return ring[(size_t) (position & (ringLength - 1))]; };

    int start = w + fallbackOffset;
    for (int i = 0; i < searchLength; ++i)
    {
        const int a = w + searchOffset + i;
        // A rising crossing; the window starts on its first positive sample.
        if (at (a) <= 0.0f && at (a + 1) > 0.0f)
        {
            start = a + 1;
            break;
        }
    }

    float peak = 0.0f;
    for (int k = 0; k < windowLength; ++k)
        peak = juce::jmax (peak, std::abs (at (start + k)));

    const float target = juce::jlimit (minGain, maxGain, targetPeak / juce::jmax (peak, peakFloor));
    gain += (target - gain) * smoothing;

    trace.resize ((size_t) windowLength); // allocates on the first tick only
    for (int k = 0; k < windowLength; ++k)
        trace[(size_t) k] = at (start + k) * gain;

    repaint();
}

juce::Path ScopeDisplay::buildTracePath (juce::Rectangle<float> area, const std::vector<float>& samples)
{
    juce::Path path;
    const size_t n = samples.size();
    if (n == 0)
        return path;

    const float mid = area.getY() + area.getHeight() * 0.5f;
    // 0.46 of the height keeps a full-scale sample, clamped to ±1, within 92% of the area.
    const float amp = area.getHeight() * 0.46f;
    // With a single sample there is no span to divide; its point sits at the left edge.
    const float step = n > 1 ? area.getWidth() / (float) (n - 1) : 0.0f;

    for (size_t i = 0; i < n; ++i)
    {
        const juce::Point<float> point (area.getX() + (float) i * step, mid - juce::jlimit (-1.0f, 1.0f, samples[i]) * amp);
        if (i == 0)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
    }
    return path;
}

void ScopeDisplay::paint (juce::Graphics& g)
{
    // Inset by 2 pixels; sizes clamp at zero so a tiny component gives an empty area.
    const juce::Rectangle<float> inner (2.0f, 2.0f, (float) juce::jmax (getWidth() - 4, 0),
                                        (float) juce::jmax (getHeight() - 4, 0));

    g.setColour (Palette::displayGreen.withAlpha (0.1f));
    if (inner.getWidth() > 0.0f)
        g.drawHorizontalLine ((int) inner.getCentreY(), inner.getX(), inner.getRight());
    if (inner.getHeight() > 0.0f)
        g.drawVerticalLine ((int) inner.getCentreX(), inner.getY(), inner.getBottom());

    if (trace.empty())
        return;

    const auto path = buildTracePath (inner, trace);
    // A wide dim stroke under a thin bright one gives the glow.
    g.setColour (Palette::displayGreen.withAlpha (0.22f));
    g.strokePath (path, juce::PathStrokeType (3.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (Palette::displayGreen.withAlpha (0.95f));
    g.strokePath (path, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
