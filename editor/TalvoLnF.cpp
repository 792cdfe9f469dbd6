/*
 * Styles the editor's controls on top of the framework's V4 look-and-feel: the constructor sets
 * the palette colours, and the overrides draw buttons, message boxes, popup menus, combo boxes and
 * rotary knobs. Combo boxes with more than 40 entries get popup options with 8 columns and a
 * standard item height of 26, and that height then works as a tag: the menu background, item size
 * and border overrides recognise the grid only by comparing it. Combo boxes with the ID "mini" get
 * a drawn body, while the rest draw only their label. Knobs draw a rotating face image when it
 * decoded, plus a pointer line.
 */
#include "TalvoLnF.h"

#include "Palette.h"

#include <BinaryData.h>

namespace
{
// Only the sound chooser's popup asks for this row height: it marks the grid popup.
constexpr int gridItemHeight = 26;
// Eight columns of 162 pixels make the grid 1296 pixels wide before borders.
constexpr int gridColumns = 8;
constexpr int gridItemWidth = 162;
// Choosers with more entries than this open the grid.
constexpr int gridItemThreshold = 40;

const juce::Colour textEditorBackground { 0xFF1E2124 };
const juce::Colour miniComboInner { 0xFF10160F };
const juce::Colour transparent { 0x00000000 };

// Holds only while no other menu uses a 26-pixel standard item height.
bool isGridPopup (const juce::PopupMenu::Options& options)
{
    return options.getStandardItemHeight() == gridItemHeight;
}

// The same test the framework uses before it draws a sub-menu arrow.
bool hasSubMenu (const juce::PopupMenu::Item& item)
{
    return item.subMenu != nullptr && (item.itemID == 0 || item.subMenu->getNumItems() > 0);
}
} // namespace

TalvoLnF::TalvoLnF()
    : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::ColourScheme (
          Palette::windowBackground, Palette::darkBody, Palette::darkBody, Palette::greyOutline,
          Palette::beigeText, Palette::orange, Palette::cream, Palette::brown, Palette::beigeText))
{
    // Taken through the image cache from the embedded data; if decoding fails the image stays
    // invalid and drawRotarySlider skips the face.
    knobImage = juce::ImageCache::getFromMemory (BinaryData::manopola_png, BinaryData::manopola_pngSize);

    // A transparent outline hides the focus ring on combo boxes.
    setColour (juce::ComboBox::focusedOutlineColourId, transparent);
    setColour (juce::TextEditor::highlightColourId, Palette::orange.withAlpha (0.35f));
    setColour (juce::TextEditor::highlightedTextColourId, Palette::cream);
    setColour (juce::TextEditor::focusedOutlineColourId, Palette::orange.withAlpha (0.6f));
    setColour (juce::TextEditor::backgroundColourId, textEditorBackground);
    setColour (juce::TextEditor::textColourId, Palette::beigeText);
    setColour (juce::TextEditor::outlineColourId, Palette::greyOutline);
    setColour (juce::CaretComponent::caretColourId, Palette::orange);
    setColour (juce::ScrollBar::thumbColourId, Palette::greyOutline.brighter (0.3f));
    setColour (juce::TextButton::buttonColourId, Palette::darkBody.brighter (0.12f));
    setColour (juce::TextButton::textColourOffId, Palette::beigeText);
    setColour (juce::TextButton::textColourOnId, Palette::cream);
    setColour (juce::AlertWindow::backgroundColourId, Palette::darkBody);
    setColour (juce::AlertWindow::textColourId, Palette::beigeText);
    setColour (juce::AlertWindow::outlineColourId, Palette::greyOutline);
    // Alpha 254 on purpose: a background that is not opaque makes the framework's
    // menu windows see-through, so the corners outside the rounded body stay clear.
    setColour (juce::PopupMenu::backgroundColourId, textEditorBackground.withAlpha ((juce::uint8) 254));
    setColour (juce::PopupMenu::textColourId, Palette::beigeText);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Palette::orange.withAlpha (0.3f));
    setColour (juce::PopupMenu::highlightedTextColourId, Palette::cream);
    setColour (juce::PopupMenu::headerTextColourId, Palette::orange);
    setColour (juce::Label::textColourId, Palette::beigeText);
}

TalvoLnF::~TalvoLnF()
{
    // Drops this object's reference to the cached image.
    knobImage = {};
}

juce::Font TalvoLnF::makeLnFFont (float height, int styleFlags)
{
    // An extra kerning of 0.1 spaces letters by a tenth of the font height.
    return juce::Font (height, styleFlags).withExtraKerningFactor (0.1f);
}

bool TalvoLnF::isMiniCombo (const juce::ComboBox& box)
{
    // Matches the component ID exactly; a box with any other ID, or none, counts as a panel
    // chooser.
    return box.getComponentID() == "mini";
}

//==============================================================================
void TalvoLnF::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                     bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The body is inset one pixel on each side so the 1-pixel outline is not clipped; sizes clamp
    // at zero for tiny buttons.
    const auto w = (float) juce::jmax (button.getWidth() - 2, 0);
    const auto h = (float) juce::jmax (button.getHeight() - 2, 0);

    auto fill = backgroundColour;
    // Pressed wins over hover: a pressed button is darkened even while the mouse is over it.
    if (shouldDrawButtonAsDown)
        fill = backgroundColour.darker (0.3f);
    else if (shouldDrawButtonAsHighlighted)
        fill = backgroundColour.brighter (0.18f);

    const juce::Rectangle<float> body (1.0f, 1.0f, w, h);
    g.setColour (fill);
    // A radius of half the height makes the ends fully round: a 24-pixel button has h 22 and
    // radius 11.
    g.fillRoundedRectangle (body, h * 0.5f);
    g.setColour (Palette::greyOutline);
    g.drawRoundedRectangle (body, h * 0.5f, 1.0f);
}

juce::Font TalvoLnF::getTextButtonFont (juce::TextButton&, int)
{
    return makeLnFFont (14.0f, juce::Font::bold);
}

//==============================================================================
void TalvoLnF::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                             juce::TextLayout& textLayout)
{
    // The half-pixel inset keeps the outline stroke inside the window.
    const juce::Rectangle<float> body (0.5f, 0.5f, (float) juce::jmax (alert.getWidth() - 1, 0),
                                       (float) juce::jmax (alert.getHeight() - 1, 0));
    g.setColour (Palette::darkBody);
    g.fillRoundedRectangle (body, 16.0f);
    g.setColour (Palette::brown.withAlpha ((juce::uint8) 0xCC));
    g.drawRoundedRectangle (body, 16.0f, 1.4f);

    g.setColour (Palette::beigeText);
    textLayout.draw (g, textArea.toFloat());
}

juce::Font TalvoLnF::getAlertWindowTitleFont() { return makeLnFFont (18.0f, juce::Font::bold); }
juce::Font TalvoLnF::getAlertWindowMessageFont() { return makeLnFFont (15.0f, juce::Font::plain); }
juce::Font TalvoLnF::getAlertWindowFont() { return makeLnFFont (14.0f, juce::Font::plain); }

//==============================================================================
void TalvoLnF::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height,
                                                   const juce::PopupMenu::Options& options)
{
    // Grid menus get rounder corners, 18 against 10.
    const auto corner = isGridPopup (options) ? 18.0f : 10.0f;
    const juce::Rectangle<float> body (0.5f, 0.5f, (float) juce::jmax (width - 1, 0),
                                       (float) juce::jmax (height - 1, 0));

    // The body itself is opaque; only the window around it is see-through.
    g.setColour (findColour (juce::PopupMenu::backgroundColourId).withAlpha ((juce::uint8) 255));
    g.fillRoundedRectangle (body, corner);
    // An alpha of 0xCC is 204 of 255, about 80%.
    g.setColour (Palette::brown.withAlpha ((juce::uint8) 0xCC));
    g.drawRoundedRectangle (body, corner, 1.4f);
}

void TalvoLnF::drawPopupMenuItemWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area, bool isHighlighted,
                                             const juce::PopupMenu::Item& item, const juce::PopupMenu::Options&)
{
    // Items are inset 4 pixels left and right and 1 top and bottom, so the highlight pill sits
    // inside the menu body.
    const juce::Rectangle<int> r (area.getX() + 4, area.getY() + 1, juce::jmax (area.getWidth() - 8, 0),
                                  juce::jmax (area.getHeight() - 2, 0));
    const auto m = (float) r.getY() + (float) r.getHeight() * 0.5f;

    if (item.isSeparator)
    {
        g.setColour (Palette::greyOutline);
        // A 1-pixel line, vertically centred, stopping 8 pixels short of each end.
        g.fillRect (r.getX() + 8, r.getY() + (r.getHeight() - 1) / 2, r.getWidth() - 16, 1);
        return;
    }

    // Disabled items, such as the grid's blank rows, never highlight.
    const auto highlighted = isHighlighted && item.isEnabled;
    if (highlighted)
    {
        g.setColour (Palette::orange.withAlpha ((juce::uint8) 0x4C));
        g.fillRoundedRectangle (r.toFloat(), (float) r.getHeight() * 0.5f);
    }

    // Disabled text is dimmed to alpha 0x8C, 140 of 255, about 55%.
    const auto textColour = ! item.isEnabled ? Palette::dimText.withAlpha ((juce::uint8) 0x8C)
                            : highlighted    ? Palette::cream
                                             : Palette::beigeText;

    if (item.isTicked)
    {
        g.setColour (Palette::orange);
        // A 5-pixel tick dot centred on the row's middle m, left of the text, which starts 18
        // pixels in.
        g.fillEllipse ((float) r.getX() + 7.0f, m - 2.5f, 5.0f, 5.0f);
    }

    const auto withArrow = hasSubMenu (item);
    // Room kept at the right: 22 pixels with an arrow, else 6; the text width clamps at zero on
    // narrow rows.
    const auto textRoom = withArrow ? 22 : 6;
    g.setColour (textColour);
    g.setFont (makeLnFFont (13.5f, juce::Font::plain));
    g.drawText (item.text, r.getX() + 18, r.getY(), juce::jmax (juce::jmax (r.getWidth() - 18, 0) - textRoom, 0),
                r.getHeight(), juce::Justification::centredLeft, true);

    if (withArrow)
    {
        const auto right = (float) r.getRight();
        juce::Path arrow;
        // A chevron 8 pixels tall, from 14 to 9.5 pixels in from the right edge.
        arrow.startNewSubPath (right - 14.0f, m - 4.0f);
        arrow.lineTo (right - 9.5f, m);
        arrow.lineTo (right - 14.0f, m + 4.0f);
        g.setColour (Palette::orange);
        g.strokePath (arrow, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

void TalvoLnF::drawPopupMenuSectionHeaderWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                      const juce::String& sectionName,
                                                      const juce::PopupMenu::Options&)
{
    g.setColour (Palette::orange);
    g.setFont (makeLnFFont (12.5f, juce::Font::bold));
    // Header text sits at the bottom left of its row, 12 pixels in, with 2 pixels kept clear
    // below.
    g.drawText (sectionName, area.getX() + 12, area.getY(), juce::jmax (area.getWidth() - 24, 0),
                juce::jmax (area.getHeight() - 2, 0), juce::Justification::bottomLeft, true);
}

juce::Font TalvoLnF::getPopupMenuFont()
{
    return makeLnFFont (13.5f, juce::Font::plain);
}

void TalvoLnF::getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool isSeparator,
                                                     int standardMenuItemHeight, int& idealWidth, int& idealHeight,
                                                     const juce::PopupMenu::Options&)
{
    // Starts from the framework's measurement, so ordinary menus keep their sizes.
    getIdealPopupMenuItemSize (text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);

    // Every cell of the grid is the same size, separators included, so the columns line up.
    if (standardMenuItemHeight == gridItemHeight)
    {
        idealWidth = gridItemWidth;
        idealHeight = gridItemHeight;
    }
}

int TalvoLnF::getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options& options)
{
    // A 10-pixel border around the grid; other menus keep the framework's border.
    return isGridPopup (options) ? 10 : getPopupMenuBorderSize();
}

//==============================================================================
void TalvoLnF::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    // The sound and chord choosers sit on the panel picture and show only their text.
    if (! isMiniCombo (box))
        return;

    // The body is 3 pixels smaller than the box, leaving 1.5 pixels of rim on each side.
    const auto w = (float) juce::jmax (width - 3, 0);
    const auto h = (float) juce::jmax (height - 3, 0);
    // Corner radius is 12% of the body height, capped at 4: a 20-pixel box has h 17 and k 2.04.
    const auto k = juce::jmin (0.12f * h, 4.0f);

    g.setColour (juce::Colour (0x8C000000));
    // The dark fill covers the whole box and the faint light copy one pixel lower covers all but
    // its top row, so the rim reads dark at the top and light at the bottom.
    g.fillRoundedRectangle (0.0f, 0.0f, w + 3.0f, h + 3.0f, k + 1.5f);
    g.setColour (juce::Colour (0x1AFFFFFF));
    g.fillRoundedRectangle (0.0f, 1.0f, w + 3.0f, h + 3.0f, k + 1.5f);

    g.setColour (miniComboInner);
    g.fillRoundedRectangle (1.5f, 1.5f, w, h, k);

    if (h > 0.0f) // a gradient of zero length has no direction; the body is empty then anyway
    {
        // An inner shadow that fades out over the top 35% of the body.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x73000000), 1.5f, 1.5f, transparent, 1.5f,
                                                 1.5f + 0.35f * h, false));
        g.fillRoundedRectangle (1.5f, 1.5f, w, h, k);
    }

    g.setColour (juce::Colour (0x0DFFFFFF));
    // A faint glint over the upper part, 42% of the height less 3 pixels, inset 2 pixels from each
    // side of the body.
    g.fillRoundedRectangle (3.5f, 3.0f, juce::jmax (w - 4.0f, 0.0f),
                            juce::jmax (juce::jmax (0.42f * h, 0.0f) - 3.0f, 0.0f), k);
}

juce::Font TalvoLnF::getComboBoxFont (juce::ComboBox& box)
{
    // Text is 46% of a mini box's height and 52% of the others', capped at 15: a 24-pixel mini box
    // gets 11.04.
    const auto factor = isMiniCombo (box) ? 0.46f : 0.52f;
    return juce::Font (juce::Font::getDefaultMonospacedFontName(),
                       juce::jmin ((float) box.getHeight() * factor, 15.0f), juce::Font::plain);
}

void TalvoLnF::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // 5% of the box width is kept clear on each side: a 200-pixel box puts the label at 10 with
    // width 180.
    const auto inset = juce::roundToInt ((float) box.getWidth() * 0.05f);
    label.setBounds (inset, 0, juce::jmax (box.getWidth() - 2 * inset, 0), juce::jmax (box.getHeight(), 0));
    label.setFont (getComboBoxFont (box));
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, Palette::displayGreen);
    label.setColour (juce::Label::backgroundColourId, transparent);
    // Long names may be squeezed to 60% of their width before they are cut short.
    label.setMinimumHorizontalScale (0.6f);
}

juce::PopupMenu::Options TalvoLnF::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    auto options = juce::LookAndFeel_V4::getOptionsForComboBoxPopupMenu (box, label);

    // With 40 entries or fewer the chooser opens its usual list.
    if (box.getNumItems() <= gridItemThreshold)
        return options;

    // The grid opens at a fixed place relative to the middle of the window, not under the chooser.
    const auto window = box.getTopLevelComponent()->getScreenBounds();
    const auto cx = window.getX() + window.getWidth() / 2;
    const auto cy = window.getY() + window.getHeight() / 2;

    // Equal minimum and maximum column counts pin the layout at 8; the target area is a 1 by 1
    // point 738 pixels left of and 127 pixels above the window's centre.
    return options.withMinimumNumColumns (gridColumns)
        .withMaximumNumColumns (gridColumns)
        .withStandardItemHeight (gridItemHeight)
        .withTargetScreenArea ({ cx - 738, cy - 127, 1, 1 });
}

//==============================================================================
juce::Font TalvoLnF::getLabelFont (juce::Label& label)
{
    // Returns the label's own font, so each label keeps the font set on it.
    return label.getFont();
}

//==============================================================================
void TalvoLnF::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                 float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // The knob radius is 92.4% of half the smaller side: an 80-pixel box gives outer 40 and r
    // 36.96.
    const auto outer = (float) juce::jmin (width, height) * 0.5f;
    const auto cx = (float) x + (float) width * 0.5f;
    const auto cy = (float) y + (float) height * 0.5f;
    const auto r = outer - 0.076f * outer;
    // sliderPos runs from 0 to 1 across the rotary range, so 0.5 lands halfway between the start
    // and end angles.
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    // Disabled knobs draw shadow, face and pointer at 34% opacity.
    const auto opacity = slider.isEnabled() ? 1.0f : 0.34f;

    // The knob's shadow falls down and a little to the right.
    g.setColour (juce::Colours::black.withAlpha (0.45f * opacity));
    // The shadow is offset 3% of outer to the right and 7.6% down.
    g.fillEllipse (cx - r + 0.03f * outer, cy - r + 0.076f * outer, 2.0f * r, 2.0f * r);

    if (knobImage.isValid())
    {
        // The whole face turns with the value, so its texture moves like a real knob's.
        const auto transform = juce::AffineTransform::scale (2.0f * r / (float) knobImage.getWidth())
                                   .translated (cx - r, cy - r)
                                   .rotated (angle, cx, cy);
        // The saved state keeps the opacity and resampling settings away from the pointer drawn
        // below.
        juce::Graphics::ScopedSaveState saved (g);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.setOpacity (opacity);
        g.drawImageTransformed (knobImage, transform, false);
    }

    // Angle 0 points straight up: x grows with sin and y falls with cos, and the pointer runs from
    // 30% to 80% of the radius.
    const auto s = std::sin (angle), c = std::cos (angle);
    const juce::Point<float> inner (cx + s * 0.3f * r, cy - c * 0.3f * r);
    const juce::Point<float> tip (cx + s * 0.8f * r, cy - c * 0.8f * r);

    g.setColour (juce::Colours::black.withAlpha (0.55f * opacity));
    // A dark copy one pixel lower as a shadow, then the cream line over it; both widths have a
    // floor so small knobs keep a visible pointer.
    g.drawLine ({ inner.translated (0.0f, 1.0f), tip.translated (0.0f, 1.0f) }, juce::jmax (0.085f * r, 1.6f));
    g.setColour (Palette::cream.withAlpha (opacity));
    g.drawLine ({ inner, tip }, juce::jmax (0.075f * r, 1.4f));
}
