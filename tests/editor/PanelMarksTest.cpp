// The marks painted on the static panel, read back from the editor as the host shows it:
// every caption printed under its own control, the scales' ticks where the knobs point,
// and the connector lines that join the tempo knobs to what they drive.

#include "EditorFixture.h"
#include "WidgetImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

namespace
{
using test::EditorFixture;

// How strongly a pixel carries the panel's beige paint: 0 on the grey panel, on the
// black shadows and on the green lamps, 1 at the lettering's full strength.
float inkAt (const juce::Image& image, int x, int y)
{
    const auto c = image.getPixelAt (x, y);
    if (c.getRed() < c.getBlue())
        return 0.0f;
    return juce::jlimit (0.0f, 1.0f, ((float) c.getRed() - 70.0f) / 120.0f);
}

// Smallest rectangle holding every pixel of the area with at least the given ink.
juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Rectangle<int> area, float threshold = 0.35f)
{
    int left = area.getRight(), right = area.getX() - 1, top = area.getBottom(), bottom = area.getY() - 1;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (inkAt (image, x, y) >= threshold)
            {
                left = std::min (left, x);
                right = std::max (right, x);
                top = std::min (top, y);
                bottom = std::max (bottom, y);
            }
    return right < left ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
}

// Ink-weighted mean column of one pixel row between x1 and x2; NaN on a blank row.
float inkCentreX (const juce::Image& image, int y, int x1, int x2)
{
    double sum = 0.0, weighted = 0.0;
    for (int x = x1; x < x2; ++x)
    {
        const float ink = inkAt (image, x, y);
        sum += ink;
        weighted += ink * (x + 0.5);
    }
    return sum < 0.5 ? std::nanf ("") : (float) (weighted / sum);
}

// The pixel row of an area with the most ink; -1 when the area is blank.
int busiestRow (const juce::Image& image, juce::Rectangle<int> area)
{
    int best = -1;
    float most = 0.5f;
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        float sum = 0.0f;
        for (int x = area.getX(); x < area.getRight(); ++x)
            sum += inkAt (image, x, y);
        if (sum > most)
            most = sum, best = y;
    }
    return best;
}

// An open arrowhead cut to its own rows, from the tip to the ends of its arms: the
// tip is the narrow end, the arms spread at the other.
struct Arrow
{
    std::optional<bool> pointsDown;
    juce::Point<float> tip { -1.0f, -1.0f };
};

Arrow arrowIn (const juce::Image& image, juce::Rectangle<int> area)
{
    const auto ink = inkBounds (image, area);
    if (ink.getHeight() < 2)
        return {};
    const auto top = inkBounds (image, { area.getX(), ink.getY(), area.getWidth(), 1 });
    const auto bottom = inkBounds (image, { area.getX(), ink.getBottom() - 1, area.getWidth(), 1 });
    if (bottom.getWidth() < top.getWidth())
        return { true, { bottom.toFloat().getCentreX(), (float) ink.getBottom() } };
    if (top.getWidth() < bottom.getWidth())
        return { false, { top.toFloat().getCentreX(), (float) ink.getY() } };
    return {};
}

//==============================================================================
// Reading lettering: the ink found on the panel is compared with each candidate word
// set in the panel's lettering style (bold, widely spaced), stretched to the size of
// what was found. The right word matches almost exactly; any other word does not.

struct Shape
{
    int width = 0, height = 0;
    std::vector<float> ink; // row by row

    float at (int x, int y) const { return ink[(size_t) (y * width + x)]; }
};

Shape cutOut (const juce::Image& image, juce::Rectangle<int> bounds)
{
    Shape shape { bounds.getWidth(), bounds.getHeight(), {} };
    for (int y = bounds.getY(); y < bounds.getBottom(); ++y)
        for (int x = bounds.getX(); x < bounds.getRight(); ++x)
            shape.ink.push_back (inkAt (image, x, y));
    return shape;
}

// A word drawn large, cut to its ink.
Shape wordDrawnLarge (const juce::String& word)
{
    const juce::Font font = juce::Font (96.0f, juce::Font::bold).withExtraKerningFactor (0.16f);
    juce::Image image (juce::Image::RGB, font.getStringWidth (word) + 60, 160, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText (word, image.getBounds(), juce::Justification::centred, false);
    }
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const auto ink = [&pixels] (int x, int y) { return pixels.getPixelColour (x, y).getRed() / 255.0f; };
    int left = image.getWidth(), right = -1, top = image.getHeight(), bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (ink (x, y) > 0.35f)
            {
                left = std::min (left, x), right = std::max (right, x);
                top = std::min (top, y), bottom = std::max (bottom, y);
            }
    Shape shape { right - left + 1, bottom - top + 1, {} };
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            shape.ink.push_back (ink (x, y));
    return shape;
}

// The large word averaged down (or up) to width x height.
Shape resized (const Shape& large, int width, int height)
{
    Shape shape { width, height, {} };
    const float sx = (float) large.width / (float) width, sy = (float) large.height / (float) height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const int x1 = (int) std::floor ((float) x * sx), x2 = std::max (x1 + 1, (int) std::floor ((float) (x + 1) * sx));
            const int y1 = (int) std::floor ((float) y * sy), y2 = std::max (y1 + 1, (int) std::floor ((float) (y + 1) * sy));
            double sum = 0.0;
            for (int v = y1; v < std::min (y2, large.height); ++v)
                for (int u = x1; u < std::min (x2, large.width); ++u)
                    sum += large.at (u, v);
            shape.ink.push_back ((float) (sum / ((x2 - x1) * (y2 - y1))));
        }
    return shape;
}

// Correlation of two shapes of the same size: 1 for the same picture.
float likeness (const Shape& a, const Shape& b)
{
    const auto n = (double) a.ink.size();
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.ink.size(); ++i)
        ma += a.ink[i], mb += b.ink[i];
    ma /= n, mb /= n;
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.ink.size(); ++i)
    {
        ab += (a.ink[i] - ma) * (b.ink[i] - mb);
        aa += (a.ink[i] - ma) * (a.ink[i] - ma);
        bb += (b.ink[i] - mb) * (b.ink[i] - mb);
    }
    return aa > 0 && bb > 0 ? (float) (ab / std::sqrt (aa * bb)) : 0.0f;
}

// The best likeness of a large word to the lettering found (cut out with a pixel of
// margin all round), trying it a pixel larger or smaller and a pixel off either way:
// the edges of small lettering fall on whole pixels.
float bestLikeness (const Shape& found, const Shape& large)
{
    float best = -1.0f;
    for (int dw = -1; dw <= 1; ++dw)
        for (int dh = -1; dh <= 1; ++dh)
        {
            const auto word = resized (large, found.width - 2 + dw, found.height - 2 + dh);
            for (int ox = 0; ox <= 2 - dw; ++ox)
                for (int oy = 0; oy <= 2 - dh; ++oy)
                {
                    Shape placed { found.width, found.height, std::vector<float> (found.ink.size(), 0.0f) };
                    for (int y = 0; y < word.height; ++y)
                        for (int x = 0; x < word.width; ++x)
                            placed.ink[(size_t) ((y + oy) * found.width + x + ox)] = word.at (x, y);
                    best = std::max (best, likeness (found, placed));
                }
        }
    return best;
}

struct Reading
{
    juce::String word;
    float likeness = -1.0f, likenessOfExpected = -1.0f, runnerUp = -1.0f;
};

// Which of the candidate words the lettering found is.
Reading readLettering (const Shape& found, const juce::StringArray& candidates, const juce::String& expected)
{
    static std::map<juce::String, Shape> large;
    Reading reading;
    for (const auto& word : candidates)
    {
        if (large.count (word) == 0)
            large[word] = wordDrawnLarge (word);
        const float score = bestLikeness (found, large[word]);
        if (score > reading.likeness)
        {
            reading.runnerUp = reading.likeness;
            reading.word = word, reading.likeness = score;
        }
        else
            reading.runnerUp = std::max (reading.runnerUp, score);
        if (word == expected)
            reading.likenessOfExpected = score;
    }
    return reading;
}

//==============================================================================
// Scales: the ticks around a centre, found as runs of ink along the circle.

struct Tick
{
    float degrees; // clockwise from straight up
    float reach;   // outermost radius of its ink, in pixels
};

std::vector<Tick> ticksAround (const juce::Image& image, juce::Point<float> centre, float innerRadius, float outerRadius)
{
    struct Sample
    {
        float degrees, ink, radius;
    };
    std::vector<Sample> samples;
    const auto area = juce::Rectangle<float> (2.0f * outerRadius, 2.0f * outerRadius).withCentre (centre).getSmallestIntegerContainer();
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const float dx = (float) x + 0.5f - centre.x, dy = (float) y + 0.5f - centre.y;
            const float radius = std::hypot (dx, dy), ink = inkAt (image, x, y);
            if (radius >= innerRadius && radius <= outerRadius && ink > 0.15f)
                samples.push_back ({ juce::radiansToDegrees (std::atan2 (dx, -dy)), ink, radius });
        }
    std::sort (samples.begin(), samples.end(), [] (const Sample& a, const Sample& b) { return a.degrees < b.degrees; });

    // A tick is a run of samples with no gap of more than 3 degrees; its angle is the
    // ink-weighted mean of the run.
    std::vector<Tick> ticks;
    for (size_t i = 0; i < samples.size();)
    {
        double sum = 0.0, weighted = 0.0;
        float reach = 0.0f;
        size_t j = i;
        for (; j < samples.size() && (j == i || samples[j].degrees - samples[j - 1].degrees <= 3.0f); ++j)
        {
            sum += samples[j].ink;
            weighted += samples[j].ink * samples[j].degrees;
            if (samples[j].ink > 0.3f)
                reach = std::max (reach, samples[j].radius);
        }
        if (sum >= 1.0) // more than a stray pixel
            ticks.push_back ({ (float) (weighted / sum), reach });
        i = j;
    }
    return ticks;
}

juce::String describe (const std::vector<Tick>& ticks)
{
    juce::String text;
    for (const auto& t : ticks)
        text << juce::String (t.degrees, 1) << " ";
    return text;
}

// Where a knob points at a fraction of its travel, in degrees clockwise from up.
float pointingAt (const juce::Slider& knob, float fraction)
{
    const auto travel = knob.getRotaryParameters();
    return juce::radiansToDegrees (travel.startAngleRadians + fraction * (travel.endAngleRadians - travel.startAngleRadians));
}

juce::Point<float> centreOf (const juce::Component& c) { return c.getBounds().toFloat().getCentre(); }

//==============================================================================
class PanelMarks : public testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        f.setWidth (GetParam());
        image = f.snapshot();
    }

    float s() const { return f.editor->scale(); }

    EditorFixture f;
    juce::Image image;
};

const char* const knobCaptions[16] = { "COLOR", "TONE",  "RESO",   "ATTACK", "RELEASE", "GLIDE", "VIBRATO", "STRUM",
                                       "CRUSH", "TAPE", "CHORUS", "DUST",   "ECHO",    "HAZE",  "WIDTH",   "LEVEL" };

TEST_P (PanelMarks, EveryCaptionIsPrintedCentredUnderItsOwnControl)
{
    auto& e = *f.editor;
    struct Row
    {
        juce::String caption;
        juce::Component* control;
        float depth; // how far below the control its caption may reach, in control heights
    };
    std::vector<Row> rows;
    for (size_t k = 0; k < 16; ++k)
        rows.push_back ({ knobCaptions[k], &e.soundKnobs[k], 0.6f });
    // The small controls' captions, and those of the previous/next buttons.
    for (const auto& row : { Row { "VOICE MODE", &e.voiceModeCombo, 0.5f }, Row { "ARP MODE", &e.arpModeCombo, 0.5f },
                             Row { "RATE", &e.arpRateCombo, 0.5f }, Row { "OCT", &e.arpOctCombo, 0.5f },
                             Row { "GATE", &e.arpGateKnob, 0.5f }, Row { "BPM", &e.arpTempoKnob, 0.5f },
                             Row { "PREV", &e.prevButton, 0.5f }, Row { "NEXT", &e.nextButton, 0.5f } })
        rows.push_back (row);

    juce::StringArray words;
    for (const auto& row : rows)
        words.addIfNotAlreadyThere (row.caption);

    for (const auto& row : rows)
    {
        SCOPED_TRACE ("under the control captioned " + row.caption);
        const auto control = row.control->getBounds();
        // Below the control and a little to each side, clear of the neighbours' captions
        // and of the ends of the control's own scale.
        const int margin = juce::roundToInt (5.0f * s());
        const auto area = juce::Rectangle<int>::leftTopRightBottom (
            control.getX() - margin, control.getBottom() + juce::roundToInt (4.0f * s()), control.getRight() + margin,
            control.getBottom() + juce::roundToInt ((float) control.getHeight() * row.depth));
        const auto lettering = inkBounds (image, area);
        ASSERT_FALSE (lettering.isEmpty()) << "no lettering below the control";
        EXPECT_GT (lettering.getX(), area.getX()) << "the lettering runs out to the side";
        EXPECT_LT (lettering.getRight(), area.getRight()) << "the lettering runs out to the side";
        EXPECT_GT (lettering.getY(), area.getY()) << "the lettering runs up into the control";
        EXPECT_LT (lettering.getBottom(), area.getBottom()) << "the lettering runs too far down";

        const auto reading = readLettering (cutOut (image, lettering.expanded (1)), words, row.caption);
        EXPECT_EQ (reading.word, row.caption) << "the panel reads " << reading.word << " there (likeness " << reading.likeness
                                              << "; " << row.caption << " " << reading.likenessOfExpected << ")";
        EXPECT_GT (reading.likenessOfExpected, 0.8f);

        // Centred within a pixel and a few design units (the wide letter spacing trails the last letter).
        EXPECT_NEAR (lettering.toFloat().getCentreX(), control.toFloat().getCentreX(), 1.0f + 3.0f * s()) << "centred under the control";
    }
}

TEST_P (PanelMarks, KnobScalesMarkEveryTenthOfTheKnobsTravel)
{
    auto& e = *f.editor;
    for (size_t k = 0; k < 16; ++k)
    {
        SCOPED_TRACE ("scale of knob " + juce::String (knobCaptions[k]));
        const auto& knob = e.soundKnobs[k];
        const float radius = (float) knob.getWidth() * 0.5f;
        const auto ticks = ticksAround (image, centreOf (knob), radius * 1.06f, radius * 1.36f);
        ASSERT_EQ (ticks.size(), 11u) << "ticks at " << describe (ticks);

        float shortestMajor = 1.0e9f, longestMinor = 0.0f;
        for (size_t j = 0; j < 11; ++j)
        {
            EXPECT_NEAR (ticks[j].degrees, pointingAt (knob, (float) j / 10.0f), 1.2f) << "tick " << j << " of " << describe (ticks);
            if (j % 5 == 0)
                shortestMajor = std::min (shortestMajor, ticks[j].reach);
            else
                longestMinor = std::max (longestMinor, ticks[j].reach);
        }
        // The ends and the middle of the travel have the long ticks.
        EXPECT_GT (shortestMajor, longestMinor + 1.0f * s());
    }

    // The arpeggiator's gate and tempo knobs: a tick at every quarter of the travel.
    for (const auto* knob : { &e.arpGateKnob, &e.arpTempoKnob })
    {
        SCOPED_TRACE (knob == &e.arpGateKnob ? "scale of the gate knob" : "scale of the tempo knob");
        const float radius = (float) std::min (knob->getWidth(), knob->getHeight()) * 0.5f;
        const auto ticks = ticksAround (image, centreOf (*knob), radius * 1.1f, radius * 1.55f);
        ASSERT_EQ (ticks.size(), 5u) << "ticks at " << describe (ticks);
        for (size_t j = 0; j < 5; ++j)
            EXPECT_NEAR (ticks[j].degrees, pointingAt (*knob, (float) j / 4.0f), 2.0f) << "tick " << j << " of " << describe (ticks);
    }
}

// An arrowhead at one end of a line running through an area, cut to its own rows:
// from that end (top or bottom) of the ink, the narrow tip, then the rows in which
// the ink spreads wider than a line of the given width (the arms), up to where only
// the line goes on. Empty when the ink never spreads.
juce::Rectangle<int> arrowRows (const juce::Image& image, juce::Rectangle<int> area, int lineWidth, bool fromTop)
{
    const auto ink = inkBounds (image, area);
    juce::Rectangle<int> rows;
    bool spread = false;
    for (int i = 0; i < ink.getHeight(); ++i)
    {
        const int y = fromTop ? ink.getY() + i : ink.getBottom() - 1 - i;
        const auto row = inkBounds (image, { area.getX(), y, area.getWidth(), 1 });
        const bool wide = row.getWidth() > lineWidth + 1;
        if (spread && ! wide)
            break;
        spread = spread || wide;
        rows = rows.isEmpty() ? row : rows.getUnion (row);
    }
    return spread ? rows : juce::Rectangle<int>();
}

TEST_P (PanelMarks, ConnectorsJoinTheTempoKnobsToWhatTheyDrive)
{
    auto& e = *f.editor;
    const auto zoomed = [this] (juce::Rectangle<int> r) {
        const auto part = image.getClippedImage (r);
        return part.rescaled (part.getWidth() * 3, part.getHeight() * 3, juce::Graphics::lowResamplingQuality);
    };
    const auto arpArea = e.arpRateCombo.getBounds().getUnion (e.arpTempoKnob.getBounds()).expanded (e.arpTempoKnob.getWidth());
    const auto echoArea = e.echoTempoKnob.getBounds().getUnion (e.soundKnobs[12].getBounds()).expanded (e.echoTempoKnob.getWidth());
    test::saveScreenshot (test::sideBySide ({ zoomed (arpArea), zoomed (echoArea) }, juce::Colours::black),
                          "panel-connectors-" + juce::String (GetParam()));

    // The echo tempo: a line under its knob, dropping in an arrow onto the ECHO knob.
    {
        SCOPED_TRACE ("echo tempo connector");
        const auto tempoKnob = e.echoTempoKnob.getBounds();
        const auto& echoKnob = e.soundKnobs[12];
        const float echoX = centreOf (echoKnob).x;
        // Between the two knobs, and out to either side of the tempo knob by its width.
        const auto between = juce::Rectangle<int>::leftTopRightBottom (tempoKnob.getX() - tempoKnob.getWidth(), tempoKnob.getBottom() + 1,
                                                                       tempoKnob.getRight() + tempoKnob.getWidth(), echoKnob.getY());
        const int row = busiestRow (image, between);
        ASSERT_GE (row, 0) << "no line under the echo tempo knob";
        const auto line = inkBounds (image, between.withTop (row - 2).withBottom (row + 3));
        EXPECT_LT (line.getX(), tempoKnob.getX()) << "the line runs under the whole knob";
        EXPECT_GT (line.getRight(), tempoKnob.getRight()) << "the line runs under the whole knob";
        EXPECT_LT ((float) line.getX(), echoX) << "the line passes over the ECHO knob";
        EXPECT_GT ((float) line.getRight(), echoX) << "the line passes over the ECHO knob";
        const int lineWidth = line.getHeight();
        EXPECT_LE (lineWidth, tempoKnob.getHeight() / 6) << "one thin line: " << line.toString();

        // Below the line, on the ECHO knob's centre line: the drop, then the arrow over
        // the knob (whose middle tick runs on below it).
        const int half = echoKnob.getWidth() / 4;
        const auto column = juce::Rectangle<int>::leftTopRightBottom (juce::roundToInt (echoX) - half, line.getBottom() + 1,
                                                                      juce::roundToInt (echoX) + half, echoKnob.getY() + echoKnob.getHeight() / 10);
        const auto arms = arrowRows (image, column, lineWidth, false);
        ASSERT_FALSE (arms.isEmpty()) << "no arrow over the ECHO knob";
        for (int y = line.getBottom() + 1; y < arms.getY() - 1; ++y)
            EXPECT_NEAR (inkCentreX (image, y, column.getX(), column.getRight()), echoX, 1.0f) << "drop at row " << y;
        EXPECT_GT (arms.getY(), line.getBottom() + lineWidth) << "the drop runs down from the line before the arrow";

        const auto arrow = arrowIn (image, column.withTop (arms.getY()).withBottom (arms.getBottom()));
        EXPECT_EQ (arrow.pointsDown, true) << "the arrow points down at the knob";
        EXPECT_NEAR (arrow.tip.x, echoX, 1.0f) << "tip";
        EXPECT_LT (arrow.tip.y, (float) echoKnob.getY() + 0.1f * (float) echoKnob.getHeight()) << "above the knob";
    }

    // The arpeggiator tempo: down from under its knob's caption, across, and up in an
    // arrow under the rate chooser.
    {
        SCOPED_TRACE ("arpeggiator tempo connector");
        const auto tempoKnob = e.arpTempoKnob.getBounds(), rate = e.arpRateCombo.getBounds();
        const float tempoX = centreOf (e.arpTempoKnob).x, rateX = centreOf (e.arpRateCombo).x;
        // Below both captions (as the caption test finds them), by up to a knob's height.
        const auto captionUnder = [this] (juce::Rectangle<int> control) {
            const int margin = juce::roundToInt (5.0f * s());
            return inkBounds (image, juce::Rectangle<int>::leftTopRightBottom (control.getX() - margin, control.getBottom() + juce::roundToInt (4.0f * s()),
                                                                                control.getRight() + margin, control.getBottom() + control.getHeight() / 2));
        };
        const auto tempoCaption = captionUnder (tempoKnob), rateCaption = captionUnder (rate);
        ASSERT_FALSE (tempoCaption.isEmpty() || rateCaption.isEmpty()) << "no captions under the arpeggiator's controls";
        const int top = std::max (tempoCaption.getBottom(), rateCaption.getBottom()) + 1;
        const auto below = juce::Rectangle<int>::leftTopRightBottom (rate.getX(), top, tempoKnob.getRight() + tempoKnob.getWidth() / 2,
                                                                     top + tempoKnob.getHeight());
        const auto whole = inkBounds (image, below);
        ASSERT_FALSE (whole.isEmpty()) << "no connector under the arpeggiator controls";

        // The run across is the lowest part; its rows give the line's width.
        const int middle = juce::roundToInt ((rateX + tempoX) / 2.0f);
        const auto crossing = inkBounds (image, { middle, whole.getY(), 1, whole.getHeight() });
        ASSERT_FALSE (crossing.isEmpty()) << "no run across between the chooser and the knob";
        const int lineWidth = crossing.getHeight();
        EXPECT_EQ (crossing.getBottom(), whole.getBottom()) << "the run across is the connector's lowest part";
        const auto across = inkBounds (image, { whole.getX(), crossing.getY(), whole.getWidth(), lineWidth });
        EXPECT_NEAR ((float) across.getX(), rateX - (float) lineWidth / 2.0f, 1.5f) << "the run across starts under the chooser";
        EXPECT_NEAR ((float) across.getRight(), tempoX + (float) lineWidth / 2.0f, 1.5f) << "the run across ends under the knob";
        EXPECT_NEAR ((float) whole.getRight(), tempoX + (float) lineWidth / 2.0f, 1.5f) << "right end: the drop";

        // The drop under the tempo knob's caption, and the rise under the chooser up to
        // the arrow at its top.
        const auto leftPart = whole.withRight (middle), rightPart = whole.withLeft (middle);
        const auto arms = arrowRows (image, leftPart, lineWidth, true);
        ASSERT_FALSE (arms.isEmpty()) << "no arrow under the rate chooser";
        EXPECT_EQ (arms.getY(), whole.getY()) << "the arrow is the connector's top on the chooser's side";
        // (The rows next to the run across carry a little of its edge.)
        const auto drop = inkBounds (image, rightPart.withBottom (crossing.getY()));
        ASSERT_FALSE (drop.isEmpty()) << "no drop under the tempo knob";
        EXPECT_GT (drop.getY(), tempoCaption.getBottom()) << "the drop starts under the knob's caption";
        for (int y = drop.getY(); y < crossing.getY() - 1; ++y)
        {
            EXPECT_NEAR (inkCentreX (image, y, rightPart.getX(), rightPart.getRight() + 2), tempoX, 1.0f) << "drop at row " << y;
            if (y > arms.getBottom())
            {
                EXPECT_NEAR (inkCentreX (image, y, leftPart.getX() - 2, leftPart.getRight()), rateX, 1.0f) << "rise at row " << y;
            }
        }

        const auto arrow = arrowIn (image, leftPart.withTop (arms.getY()).withBottom (arms.getBottom()));
        EXPECT_EQ (arrow.pointsDown, false) << "the arrow points up at the chooser";
        EXPECT_NEAR (arrow.tip.x, rateX, 1.0f) << "tip";
        EXPECT_GT (arrow.tip.y, (float) rate.getBottom()) << "below the chooser";
    }
}

INSTANTIATE_TEST_SUITE_P (Widths, PanelMarks, testing::Values (1100, 2200));
} // namespace
