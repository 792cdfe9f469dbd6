// The two embedded pictures: what they are, and that the panel's features lie where the
// editor's layout and its own drawing expect them.

#include <BinaryData.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
juce::Image decode (const char* data, int size)
{
    return juce::ImageFileFormat::loadFrom (data, (size_t) size);
}

const juce::Image& panelPicture()
{
    static const juce::Image image = decode (BinaryData::pannello_jpg, BinaryData::pannello_jpgSize);
    return image;
}

const juce::Image& knobPicture()
{
    static const juce::Image image = decode (BinaryData::manopola_png, BinaryData::manopola_pngSize);
    return image;
}

double luma (juce::Colour c)
{
    return 0.299 * c.getRed() + 0.587 * c.getGreen() + 0.114 * c.getBlue();
}

struct Stats
{
    double r = 0, g = 0, b = 0, mean = 0, deviation = 0, lowest = 255, highest = 0;
};

// Colour and brightness statistics over a set of pixel positions of the panel.
Stats measure (const std::vector<juce::Point<int>>& points)
{
    const juce::Image::BitmapData pixels (panelPicture(), juce::Image::BitmapData::readOnly);
    Stats s;
    double sumSquares = 0;
    for (auto p : points)
    {
        const auto c = pixels.getPixelColour (p.x, p.y);
        const double l = luma (c);
        s.r += c.getRed();
        s.g += c.getGreen();
        s.b += c.getBlue();
        s.mean += l;
        sumSquares += l * l;
        s.lowest = std::min (s.lowest, l);
        s.highest = std::max (s.highest, l);
    }
    const double n = (double) points.size();
    s.r /= n;
    s.g /= n;
    s.b /= n;
    s.mean /= n;
    s.deviation = std::sqrt (std::max (0.0, sumSquares / n - s.mean * s.mean));
    return s;
}

std::vector<juce::Point<int>> pointsIn (int x, int y, int w, int h)
{
    std::vector<juce::Point<int>> points;
    for (int py = y; py < y + h; ++py)
        for (int px = x; px < x + w; ++px)
            points.push_back ({ px, py });
    return points;
}

Stats measure (int x, int y, int w, int h) { return measure (pointsIn (x, y, w, h)); }

// Pixels of a ring around a design point (the knob scales).
std::vector<juce::Point<int>> pointsOnRing (float cx, float cy, float inner, float outer)
{
    std::vector<juce::Point<int>> points;
    for (int py = (int) (cy - outer) - 1; py <= (int) (cy + outer) + 1; ++py)
        for (int px = (int) (cx - outer) - 1; px <= (int) (cx + outer) + 1; ++px)
        {
            const float d = std::hypot ((float) px + 0.5f - cx, (float) py + 0.5f - cy);
            if (d >= inner && d <= outer)
                points.push_back ({ px, py });
        }
    return points;
}

// A text box of the panel lettering, narrowed to the band its capitals and their
// one-pixel shadow cover (the box is taller than the font, the capitals shorter).
std::vector<juce::Point<int>> letteringBand (int x1, int x2, float boxTop, float boxHeight, float fontHeight)
{
    const float centre = boxTop + boxHeight / 2.0f;
    const int top = (int) std::floor (centre - 0.42f * fontHeight);
    const int bottom = (int) std::ceil (centre + 0.42f * fontHeight + 1.0f);
    return pointsIn (x1, top, x2 - x1, bottom - top);
}
} // namespace

TEST (Pictures, AreAJpegPanelAndAPngKnobFaceOfTheExpectedSizes)
{
    const auto* jpeg = reinterpret_cast<const unsigned char*> (BinaryData::pannello_jpg);
    const auto* png = reinterpret_cast<const unsigned char*> (BinaryData::manopola_png);
    ASSERT_GT (BinaryData::pannello_jpgSize, 8);
    ASSERT_GT (BinaryData::manopola_pngSize, 8);
    EXPECT_EQ (jpeg[0], 0xFF);
    EXPECT_EQ (jpeg[1], 0xD8);
    EXPECT_EQ (jpeg[2], 0xFF);
    const unsigned char pngSignature[] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (png[i], pngSignature[i]) << "byte " << i;
    EXPECT_LT (BinaryData::pannello_jpgSize, 1024 * 1024);

    ASSERT_TRUE (panelPicture().isValid());
    EXPECT_EQ (panelPicture().getWidth(), 1792);
    EXPECT_EQ (panelPicture().getHeight(), 1008);

    ASSERT_TRUE (knobPicture().isValid());
    EXPECT_EQ (knobPicture().getWidth(), 256);
    EXPECT_EQ (knobPicture().getHeight(), 256);
    EXPECT_TRUE (knobPicture().hasAlphaChannel());
}

// The look-and-feel scales the whole picture width to the knob's diameter, so the face
// fills the square: opaque up to its rim, clear beyond it and in the corners.
TEST (Pictures, KnobFaceIsOpaqueInsideItsRimAndClearOutside)
{
    const auto& knob = knobPicture();
    ASSERT_TRUE (knob.isValid());
    const juce::Image::BitmapData pixels (knob, juce::Image::BitmapData::readOnly);
    const struct
    {
        float radius;
        int alpha;
    } rings[] = { { 0.0f, 255 }, { 60.0f, 255 }, { 100.0f, 255 }, { 125.0f, 255 }, { 129.5f, 0 }, { 140.0f, 0 }, { 178.0f, 0 } };

    double inside = 0;
    int insideCount = 0;
    for (const auto& ring : rings)
        for (int k = 0; k < 64; ++k)
        {
            const float a = juce::MathConstants<float>::twoPi * (float) k / 64.0f;
            const int x = (int) std::floor (128.0f + ring.radius * std::cos (a));
            const int y = (int) std::floor (128.0f + ring.radius * std::sin (a));
            if (x < 0 || y < 0 || x > 255 || y > 255)
                continue;
            const auto c = pixels.getPixelColour (x, y);
            EXPECT_EQ ((int) c.getAlpha(), ring.alpha) << "radius " << ring.radius << " angle step " << k;
            if (ring.alpha == 255)
            {
                inside += luma (c);
                ++insideCount;
            }
        }
    for (auto corner : { juce::Point<int> (0, 0), { 255, 0 }, { 0, 255 }, { 255, 255 } })
        EXPECT_EQ ((int) pixels.getPixelColour (corner.x, corner.y).getAlpha(), 0);

    EXPECT_LT (inside / insideCount, 70.0) << "the knob is black";
}

// The whole face turns with the value and a cream pointer is drawn over it: the top must
// look the same at every angle (no mark of its own, no highlight that would seem to
// move), while the knurled rim shows its ridges.
TEST (Pictures, KnobFaceTopIsRoundlySymmetricAndItsRimIsKnurled)
{
    const auto& knob = knobPicture();
    ASSERT_TRUE (knob.isValid());
    const juce::Image::BitmapData pixels (knob, juce::Image::BitmapData::readOnly);

    const auto angularSpread = [&] (float radius) {
        double sum = 0, sumSquares = 0;
        const int n = 720;
        for (int k = 0; k < n; ++k)
        {
            const float a = juce::MathConstants<float>::twoPi * (float) k / (float) n;
            const float fx = 127.5f + radius * std::cos (a), fy = 127.5f + radius * std::sin (a);
            // Bilinear, so the sampling grid itself adds no spread.
            const int x = (int) std::floor (fx), y = (int) std::floor (fy);
            const float u = fx - (float) x, v = fy - (float) y;
            const auto l = [&] (int px, int py) { return luma (pixels.getPixelColour (px, py)); };
            const double value = (1 - v) * ((1 - u) * l (x, y) + u * l (x + 1, y)) + v * ((1 - u) * l (x, y + 1) + u * l (x + 1, y + 1));
            sum += value;
            sumSquares += value * value;
        }
        const double mean = sum / n;
        return std::sqrt (std::max (0.0, sumSquares / n - mean * mean));
    };

    for (float radius : { 12.0f, 30.0f, 50.0f, 70.0f, 90.0f, 100.0f })
        EXPECT_LT (angularSpread (radius), 4.0) << "top at radius " << radius;
    for (float radius : { 110.0f, 118.0f })
        EXPECT_GT (angularSpread (radius), 6.0) << "rim at radius " << radius;
}

TEST (Pictures, PanelFeaturesLieWhereTheLayoutPutsThem)
{
    ASSERT_TRUE (panelPicture().isValid());

    // Display windows behind the sound chooser, the oscilloscope and the chord display:
    // dark glass, far darker than the panel just above them where their titles go.
    const struct
    {
        const char* name;
        int x, y, w, h;
    } displays[] = { { "sound", 913, 174, 258, 101 }, { "scope", 1195, 180, 142, 89 }, { "chord", 1360, 174, 149, 101 } };
    for (const auto& d : displays)
    {
        const auto glass = measure (d.x + 8, d.y + 8, d.w - 16, d.h - 16);
        const auto above = measure (d.x, d.y - 28, d.w, 10);
        EXPECT_LT (glass.mean, 0.4 * above.mean) << d.name;
        EXPECT_LT (glass.mean, 30.0) << d.name;
    }

    // The knob fields are sunk: their floor is darker than the panel beside them.
    for (int rowCentre : { 375, 621 })
    {
        const auto floor = measure (300, rowCentre + 90, 1200, 6);
        const auto beside = measure (90, rowCentre - 50, 150, 100);
        EXPECT_LT (floor.mean, beside.mean - 5.0) << "row at " << rowCentre;
    }

    // The top strip is lighter metal carrying the title, which ends left of the badge.
    const auto strip = measure (600, 12, 800, 80);
    const auto grey = measure (90, 300, 150, 400);
    EXPECT_GT (strip.mean, grey.mean + 25.0);
    EXPECT_GT (measure (150, 28, 340, 46).highest, 190.0) << "title lettering";
    EXPECT_LT (measure (490, 20, 90, 62).highest, strip.mean + 30.0) << "nothing bright where the badge goes";

    // The push buttons' red LED dots, where the editor lights its LEDs.
    for (auto led : { juce::Point<int> (1592, 237), { 1676, 237 } })
    {
        const auto dot = measure (led.x - 2, led.y - 2, 4, 4);
        EXPECT_GT (dot.r, dot.g + 40.0) << led.x;
    }

    // Wooden cheeks: brown, and at their lower end the same light-to-dark brown as the
    // strips the editor draws below the picture, so the two meet without a seam.
    for (int left : { 21, 1727 })
    {
        const auto wood = measure (left + 3, 130, 40, 700);
        EXPECT_GT (wood.r, wood.g + 6.0) << left;
        EXPECT_GT (wood.g, wood.b + 2.0) << left;

        const auto lightEdge = measure (left + 1, 852, 2, 12);
        const auto darkEdge = measure (left + 43, 852, 2, 12);
        const juce::Colour light (0xFF4F423C), dark (0xFF231813);
        EXPECT_NEAR (lightEdge.r, light.getRed(), 6.0) << left;
        EXPECT_NEAR (lightEdge.g, light.getGreen(), 6.0) << left;
        EXPECT_NEAR (lightEdge.b, light.getBlue(), 6.0) << left;
        EXPECT_NEAR (darkEdge.r, dark.getRed(), 6.0) << left;
        EXPECT_NEAR (darkEdge.g, dark.getGreen(), 6.0) << left;
        EXPECT_NEAR (darkEdge.b, dark.getBlue(), 6.0) << left;
    }

    // Below row 864 only a plain dark stand.
    const auto stand = measure (0, 864, 1792, 144);
    EXPECT_LT (stand.highest - stand.lowest, 3.0);
    EXPECT_LT (stand.mean, 30.0);
}

// The editor paints its lettering, scales, connectors and lamps over the picture; under
// them the panel is plain (no feature, no texture to fight them).
TEST (Pictures, PanelIsPlainWhereTheEditorDrawsItsOwnMarks)
{
    ASSERT_TRUE (panelPicture().isValid());

    struct Mark
    {
        juce::String name;
        std::vector<juce::Point<int>> points;
    };
    std::vector<Mark> marks;

    const char* captions[] = { "COLOR", "TONE", "RESO", "ATTACK", "RELEASE", "GLIDE", "VIBRATO", "STRUM",
                               "CRUSH", "TAPE", "CHORUS", "DUST", "ECHO", "HAZE", "WIDTH", "LEVEL" };
    for (int i = 0; i < 16; ++i)
    {
        const float cx = 374.5f + 151.0f * (float) (i % 8), cy = i < 8 ? 375.0f : 621.0f;
        marks.push_back ({ juce::String ("scale ") + captions[i], pointsOnRing (cx, cy, 59.0f, 73.0f) });
        const int x = (int) (cx - 54.0f - 24.0f);
        marks.push_back ({ juce::String ("caption ") + captions[i], letteringBand (x, x + 156, cy - 54.0f + 128.0f, 24.0f, 17.0f) });
    }

    const struct
    {
        const char* text;
        int x1, x2;
        float top, height, font;
    } lettering[] = {
        { "VOICE", 299, 499, 271, 26, 19 },      { "TAPE DECK", 299, 499, 517, 26, 19 },
        { "SOUND", 913, 1171, 144, 24, 15 },     { "SCOPE", 1189, 1343, 144, 24, 15 },
        { "CHORD", 1360, 1509, 144, 24, 15 },    { "SYNC", 648, 768, 151.5f, 17, 13.26f },
        { "BPM", 858, 978, 512, 16, 12.48f },    { "PREV", 1519, 1589, 264, 18, 13 },
        { "NEXT", 1602, 1672, 264, 18, 13 },     { "VOICE MODE", 254, 362, 226, 18, 12 },
        { "ARP MODE", 480, 580, 226, 18, 12 },   { "RATE", 580, 658, 226, 18, 12 },
        { "OCT", 658, 704, 226, 18, 12 },        { "GATE", 706, 752, 226, 18, 12 },
        { "BPM", 752, 798, 226, 18, 12 },
    };
    for (const auto& l : lettering)
        marks.push_back ({ l.text, letteringBand (l.x1, l.x2, l.top, l.height, l.font) });

    marks.push_back ({ "gate scale", pointsOnRing (729.0f, 198.0f, 22.0f, 28.0f) });
    marks.push_back ({ "tempo scale", pointsOnRing (775.0f, 198.0f, 22.0f, 28.0f) });
    marks.push_back ({ "echo connector", pointsIn (946, 543, 100, 5) });
    marks.push_back ({ "echo connector drop", pointsIn (971, 543, 16, 24) });
    marks.push_back ({ "arp connector, right", pointsIn (772, 245, 6, 17) });
    marks.push_back ({ "arp connector, across", pointsIn (617, 256, 161, 6) });
    marks.push_back ({ "arp connector, left", pointsIn (612, 244, 14, 17) });
    marks.push_back ({ "arp SYNC lamp", pointsIn (764, 144, 32, 32) });
    marks.push_back ({ "echo SYNC lamp", pointsIn (1018, 504, 32, 32) });

    for (const auto& mark : marks)
    {
        const auto s = measure (mark.points);
        EXPECT_LT (s.deviation, 3.0) << mark.name;
        EXPECT_LT (s.highest - s.lowest, 22.0) << mark.name;
    }
}
