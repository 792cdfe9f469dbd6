/*
 * Paints the editor's fixed artwork once into panelImage at the current size, using the background
 * picture plus drawn strips, scales, captions, connectors and a badge. paint then only copies that
 * image. Lamps that follow state change (push LEDs, sync lamps, update lamp) are drawn over the
 * children on each repaint. All positions are in design units multiplied by scale(), so the layout
 * follows the editor's width. knobBounds is shared with resized, so the painted scales line up
 * with the sliders.
 */
#include "PluginEditor.h"

#include "Palette.h"
#include "PanelDrawing.h"
#include "../engine/BlockSettings.h"

#include <cmath>

namespace
{
const juce::Colour wellTop { 0xFF232426 }, wellBottom { 0xFF17181A };
const juce::Colour badgeLettering { 0xFF1A1410 };
const juce::Colour pushLedLit { 0xFFFF6A5E }, pushLedUnlit { 0xFF6E1A14 };
const juce::Colour lampUnlit { 0xFF1D3A24 };

// Bold with widened letter spacing for every panel caption.
juce::Font panelFont (float height)
{
    return juce::Font (height, juce::Font::bold).withExtraKerningFactor (0.16f);
}

// One tick of a scale: angle in degrees, 0 straight up, clockwise.
void drawTick (juce::Graphics& g, float cx, float cy, float degrees, float inner, float outer, float thickness)
{
    // Screen y grows downward, so a point at radius r is (cx + r·sin a, cy − r·cos a). For
    // example, 0° lies straight above the centre and 90° lies to its right.
    const float a = juce::degreesToRadians (degrees);
    const float sn = std::sin (a), cs = std::cos (a);
    g.drawLine (cx + sn * inner, cy - cs * inner, cx + sn * outer, cy - cs * outer, thickness);
}

// A caption under a control: the control's x range widened by a pad on each side.
struct Caption
{
    // Every value except the text is in design units before scaling.
    const char* text;
    float x1, x2, pad, y, fontHeight;
};
} // namespace

// The 16 knobs sit in two rows of 8: column i % 8, top 321 for the first row and 567 for the
// second, each a 108-unit square. For example, i = 9 is column 1, left edge 245 + 151 × 1.5 =
// 471.5, top 567.
juce::Rectangle<float> TalvoAudioProcessorEditor::knobBounds (int i) const noexcept
{
    const float s = scale();
    const float column = (float) (i % 8);
    return { s * (245.0f + 151.0f * (column + 0.5f)), s * (i < 8 ? 321.0f : 567.0f), 108.0f * s, 108.0f * s };
}

void TalvoAudioProcessorEditor::drawPanelText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box,
                                               float fontHeight, juce::Justification justification,
                                               float shadowAlpha, float textAlpha) const
{
    // The black copy drawn one pixel lower acts as a drop shadow under the beige text.
    g.setFont (panelFont (fontHeight));
    g.setColour (juce::Colours::black.withAlpha (shadowAlpha));
    g.drawText (text, box.translated (0, 1), justification, false);
    g.setColour (Palette::beigeText.withAlpha (textAlpha));
    g.drawText (text, box, justification, false);
}

void TalvoAudioProcessorEditor::drawSyncLamp (juce::Graphics& g, float x, float y, bool lit) const
{
    // Takes design coordinates and scales them here.
    const float s = scale();
    const float r = 6.5f * s;
    const juce::Point<float> centre (x * s, y * s);
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    // A dark halo 2.5 radii across sits under the LED.
    g.fillEllipse (juce::Rectangle<float> (2.5f * r, 2.5f * r).withCentre (centre));
    drawLed (g, centre, r, Palette::displayGreen, lampUnlit, lit);
}

void TalvoAudioProcessorEditor::renderPanel()
{
    const int width = getWidth(), height = getHeight();
    // With no size yet, the last image is kept.
    if (width <= 0 || height <= 0)
        return;

    // The image has no alpha and is not cleared, so it is filled black before anything is drawn.
    panelImage = juce::Image (juce::Image::RGB, width, height, false);
    juce::Graphics g (panelImage);
    const float s = scale();
    const auto box = [this] (float x, float y, float w, float h) { return toPixels (x, y, w, h); };

    g.fillAll (juce::Colours::black);

    if (backgroundImage.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        // The picture's top 864 rows are stretched over the full width and the scaled 864-unit
        // height, and everything below them is drawn.
        g.drawImage (backgroundImage, 0, 0, width, (int) (864.0f * s), 0, 0, backgroundImage.getWidth(), 864);
    }

    // Strips below the picture, from one pixel above its scaled bottom edge.
    const float y0 = 864.0f * s - 1.0f;
    const float bottom = (float) height;
    // Two 46-unit side strips, each shaded from left to right.
    for (const float left : { 21.0f, 1727.0f })
    {
        const float x1 = left * s, x2 = (left + 46.0f) * s;
        g.setGradientFill (juce::ColourGradient (Palette::cheekBrown.brighter (0.18f), x1, y0,
                                                 Palette::cheekBrown.darker (0.35f), x2, y0, false));
        g.fillRect (juce::Rectangle<float>::leftTopRightBottom (x1, y0, x2, bottom));
    }

    // A shadow fades out over 26 units below the picture's edge, between the two strips.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.75f), 0.0f, y0,
                                             juce::Colours::transparentBlack, 0.0f, y0 + 26.0f * s, false));
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (67.0f * s, y0, 1727.0f * s, y0 + 26.0f * s));

    // The well behind the wheels runs from 67 to 236 units across, down to the bottom.
    g.setGradientFill (juce::ColourGradient (wellTop, 0.0f, y0, wellBottom, 0.0f, bottom, false));
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (67.0f * s, y0, 236.0f * s, bottom));

    // A 1.5-pixel highlight left of the well's edge and a 2-pixel shadow right of it, in pixels,
    // not design units.
    const float wellEdge = 236.0f * s;
    g.setColour (juce::Colours::white.withAlpha (0.08f));
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (wellEdge - 1.5f, y0, wellEdge, bottom));
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (wellEdge, y0, wellEdge + 2.0f, bottom));

    // The wheel captions' y field is not read; their top is 14 units under the picture's edge.
    const int wheelCaptionTop = juce::roundToInt (y0 + 14.0f * s);
    for (const auto& caption : { Caption { "PITCH", 96, 150, 10, 0, 12 }, Caption { "MOD", 162, 216, 10, 0, 12 } })
    {
        // The caption box is the wheel's span widened by pad on each side, for example PITCH from
        // 86 to 160.
        const float x1 = caption.x1 - caption.pad, x2 = caption.x2 + caption.pad;
        const juce::Rectangle<int> area (juce::roundToInt (x1 * s), wheelCaptionTop, juce::roundToInt ((x2 - x1) * s),
                                         juce::roundToInt (18.0f * s));
        drawPanelText (g, caption.text, area, caption.fontHeight * s, juce::Justification::centred, 0.6f, 0.7f);
    }

    for (int i = 0; i < 16; ++i)
    {
        const auto knob = knobBounds (i);
        const float cx = knob.getCentreX(), cy = knob.getCentreY(), r0 = 54.0f * s;
        // Eleven ticks from −135° to +135° in 27° steps; j = 0, 5 and 10 (the ends and the centre)
        // are longer and thicker.
        for (int j = 0; j <= 10; ++j)
        {
            const bool major = j % 5 == 0;
            g.setColour (Palette::beigeText.withAlpha (major ? 0.72f : 0.42f));
            drawTick (g, cx, cy, -135.0f + 27.0f * (float) j, r0 + 7.0f * s, r0 + (major ? 17.0f : 13.0f) * s,
                      (major ? 3.4f : 2.2f) * s);
        }

        // The box is 156 units wide, starting 24 left of the 108-unit knob, so the caption is
        // centred under it.
        const juce::Rectangle<int> area (juce::roundToInt (knob.getX() - 24.0f * s), juce::roundToInt (knob.getBottom() + 20.0f * s),
                                         juce::roundToInt (156.0f * s), juce::roundToInt (24.0f * s));
        // Caption i belongs to knob i, the same index resized uses for soundKnobs.
        drawPanelText (g, knobParams[(size_t) i].caption, area, 17.0f * s, juce::Justification::centred, 0.55f, 0.88f);
    }

    drawPanelText (g, "VOICE", box (299, 271, 200, 26), 19.0f * s, juce::Justification::centredLeft, 0.5f, 0.75f);
    drawPanelText (g, "TAPE DECK", box (299, 517, 200, 26), 19.0f * s, juce::Justification::centredLeft, 0.5f, 0.75f);

    drawPanelText (g, "SOUND", box (913, 144, 258, 24), 15.0f * s, juce::Justification::centred, 0.5f, 0.7f);
    drawPanelText (g, "SCOPE", box (1189, 144, 154, 24), 15.0f * s, juce::Justification::centred, 0.5f, 0.7f);
    drawPanelText (g, "CHORD", box (1360, 144, 149, 24), 15.0f * s, juce::Justification::centred, 0.5f, 0.7f);

    // Tempo labels: from a right edge, a centre line and a height.
    const auto tempoLabel = [&] (const char* text, float right, float centreY, float h) {
        // The label ends at the given right edge in a 120-unit box, with a font of 0.78 of its
        // height. For example, SYNC ends at 768, just left of the lamp at 780.
        drawPanelText (g, text, box (right - 120.0f, centreY - h / 2.0f, 120.0f, h), 0.78f * h * s,
                       juce::Justification::centredRight, 0.5f, 0.72f);
    };
    tempoLabel ("SYNC", 768.0f, 160.0f, 17.0f);
    tempoLabel ("BPM", 978.0f, 520.0f, 16.0f);

    juce::Path connectors;
    connectors.startNewSubPath (948.0f * s, 545.0f * s);
    connectors.lineTo (1044.0f * s, 545.0f * s);
    // Each shaft stops where its chevron's arms begin: 560 for the tip at 565, and 251 for the tip
    // at 246.
    connectors.startNewSubPath (978.5f * s, 545.0f * s);
    connectors.lineTo (978.5f * s, 560.0f * s);
    addChevron (connectors, s, 978.5f, 565.0f, +1.0f);
    connectors.startNewSubPath (775.0f * s, 247.0f * s);
    connectors.lineTo (775.0f * s, 259.0f * s);
    connectors.lineTo (619.0f * s, 259.0f * s);
    connectors.lineTo (619.0f * s, 251.0f * s);
    addChevron (connectors, s, 619.0f, 246.0f, -1.0f);
    // At least one pixel thick, so the lines stay visible at small sizes.
    const juce::PathStrokeType stroke (juce::jmax (2.0f * s, 1.0f), juce::PathStrokeType::curved,
                                       juce::PathStrokeType::rounded);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    // The shadow pass is the same path one pixel lower.
    g.strokePath (connectors, stroke, juce::AffineTransform::translation (0.0f, 1.0f));
    g.setColour (Palette::beigeText.withAlpha (0.72f));
    g.strokePath (connectors, stroke);

    // The badge is filled and outlined first, with its lettering centred on top.
    const juce::Rectangle<float> badge (498.0f * s, 34.0f * s, 74.0f * s, 34.0f * s);
    g.setColour (Palette::beigeText);
    g.fillRoundedRectangle (badge, 5.0f * s);
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.drawRoundedRectangle (badge, 5.0f * s, 1.0f);
    g.setColour (badgeLettering);
    g.setFont (panelFont (21.0f * s));
    g.drawText ("LITE", badge.toNearestInt(), juce::Justification::centred, false);

    for (const auto& caption : { Caption { "PREV", 1531, 1577, 12, 264, 13 }, Caption { "NEXT", 1614, 1660, 12, 264, 13 },
                                 Caption { "VOICE MODE", 258, 358, 4, 226, 12 }, Caption { "ARP MODE", 484, 576, 4, 226, 12 },
                                 Caption { "RATE", 584, 654, 4, 226, 12 }, Caption { "OCT", 662, 700, 4, 226, 12 },
                                 Caption { "GATE", 710, 748, 4, 226, 12 }, Caption { "BPM", 756, 794, 4, 226, 12 } })
    {
        // Unlike the wheel captions, these use their own y and an 18-unit-high box.
        drawPanelText (g, caption.text,
                       box (caption.x1 - caption.pad, caption.y, caption.x2 - caption.x1 + 2.0f * caption.pad, 18.0f),
                       caption.fontHeight * s, juce::Justification::centred, 0.5f, 0.72f);
    }

    const float r1 = 19.0f * s;
    g.setColour (Palette::beigeText.withAlpha (0.5f));
    // Five short ticks around each of the gate and tempo knobs, whose centres resized places at
    // 729 and 775 across, 198 down.
    for (const float centreX : { 729.0f, 775.0f })
        for (const float degrees : { -135.0f, -67.5f, 0.0f, 67.5f, 135.0f })
            drawTick (g, centreX * s, 198.0f * s, degrees, r1 + 4.0f * s, r1 + 8.0f * s, 2.0f * s);
}

void TalvoAudioProcessorEditor::refreshControls()
{
    // The panel image is rebuilt before the repaint, so the new captions show.
    renderPanel();
    repaint();
}

void TalvoAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Until the first renderPanel, or at zero size, only black is shown.
    if (panelImage.isNull())
    {
        g.fillAll (juce::Colours::black);
        return;
    }
    g.drawImageAt (panelImage, 0, 0);
}

// Drawn over the child components on each repaint; the constructor's repaintSquare calls limit
// each repaint to the lamp that changed.
void TalvoAudioProcessorEditor::paintOverChildren (juce::Graphics& g)
{
    const float s = scale();
    // Each push LED is lit only while its button is held down.
    drawLed (g, { 1592.0f * s, 237.0f * s }, 5.0f * s, pushLedLit, pushLedUnlit, prevButton.getState() == juce::Button::buttonDown);
    drawLed (g, { 1676.0f * s, 237.0f * s }, 5.0f * s, pushLedLit, pushLedUnlit, nextButton.getState() == juce::Button::buttonDown);
    // A sync lamp is lit while its tempo knob is below tempoknob::minOwnBpm.
    drawSyncLamp (g, 780.0f, 160.0f, arpTempoKnob.getValue() < tempoknob::minOwnBpm);
    drawSyncLamp (g, 1034.0f, 520.0f, echoTempoKnob.getValue() < tempoknob::minOwnBpm);

    if (updateVersion.isNotEmpty())
    {
        // The update lamp has a radius of 3.2 units, centred 1.6 radii in from the menu button's
        // top-right corner.
        const float m = 3.2f * s;
        const auto button = menuButton.getBounds().toFloat();
        drawLed (g, { button.getRight() - 1.6f * m, button.getY() + 1.6f * m }, m, Palette::displayGreen, lampUnlit, true);
    }
}
