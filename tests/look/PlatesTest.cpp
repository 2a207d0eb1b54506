// The embedded image plates: what the generator made (sizes, formats and headers read here
// from the bytes, the same files again from a second run, the character each plate is made
// for), decoding that survives damaged data, the resource table's lookups, nine-slicing and
// the halved copies small surfaces draw from.

#include "LookTestKit.h"

#include "look/LanePainters.h"
#include "look/KnobPainters.h"
#include "look/Palette.h"
#include "look/PlateSet.h"
#include "look/SurfacePainters.h"
#include "support/Subprocess.h"

#include "QuorvenAssets.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace plates = tandel::look::plates;
using tandel::look::Plate;
using plates::Which;

std::string embedded (int index)
{
    int size = 0;
    const char* data = QuorvenAssets::getNamedResource (plates::plateTable[index].resourceName, size);
    return data == nullptr ? std::string() : std::string (data, (size_t) size);
}

std::uint32_t bigEndian (const std::string& bytes, size_t at)
{
    const auto b = [&] (size_t i) { return (std::uint32_t) (unsigned char) bytes[at + i]; };
    return b (0) << 24 | b (1) << 16 | b (2) << 8 | b (3);
}

void putBigEndian (std::string& bytes, size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + (size_t) i] = (char) ((v >> (24 - 8 * i)) & 0xffu);
}

/** The PNG header as the file states it. */
struct Ihdr
{
    bool ok = false;
    std::uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
};

Ihdr readIhdr (const std::string& png)
{
    static const std::string signature ("\x89PNG\r\n\x1a\n", 8);
    Ihdr h;
    if (png.size() < 33 || png.compare (0, 8, signature) != 0 || bigEndian (png, 8) != 13 || png.compare (12, 4, "IHDR") != 0)
        return h;
    const auto crc = (std::uint32_t) crc32 (0, reinterpret_cast<const Bytef*> (png.data() + 12), 17);
    h.ok = crc == bigEndian (png, 29);
    h.width = bigEndian (png, 16);
    h.height = bigEndian (png, 20);
    h.bitDepth = (unsigned char) png[24];
    h.colourType = (unsigned char) png[25];
    h.interlace = (unsigned char) png[28];
    return h;
}

/** The file with its header's size replaced and the header's checksum made right again. */
std::string withClaimedSize (std::string png, std::uint32_t w, std::uint32_t h)
{
    putBigEndian (png, 16, w);
    putBigEndian (png, 20, h);
    putBigEndian (png, 29, (std::uint32_t) crc32 (0, reinterpret_cast<const Bytef*> (png.data() + 12), 17));
    return png;
}

std::string pngOf (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
}

//==============================================================================
TEST (Plates, EachEmbeddedFileHasTheTablesSizeChannelsAndPlainEightBitHeader)
{
    for (int i = 0; i < plates::plateCount; ++i)
    {
        const auto& spec = plates::plateTable[i];
        SCOPED_TRACE (spec.fileName);
        const auto h = readIhdr (embedded (i));
        ASSERT_TRUE (h.ok);
        EXPECT_EQ (h.width, (std::uint32_t) spec.width);
        EXPECT_EQ (h.height, (std::uint32_t) spec.height);
        EXPECT_EQ (h.bitDepth, 8);
        EXPECT_EQ (h.colourType, spec.channels == 4 ? 6 : 2);   // 2 truecolour, 6 truecolour with alpha
        EXPECT_EQ (h.interlace, 0);
    }
}

TEST (Plates, EachDecodesToItsTableSizeAndFormat)
{
    for (int i = 0; i < plates::plateCount; ++i)
    {
        const auto& spec = plates::plateTable[i];
        SCOPED_TRACE (spec.fileName);
        const auto& image = plates::get ((Which) i);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), spec.width);
        EXPECT_EQ (image.getHeight(), spec.height);
        EXPECT_EQ (image.getFormat(), spec.channels == 4 ? juce::Image::ARGB : juce::Image::RGB);
    }
    EXPECT_EQ (plates::warm(), plates::plateCount);
    EXPECT_FALSE (plates::get ((Which) 8).isValid());
    EXPECT_FALSE (plates::get ((Which) -1).isValid());
}

TEST (Plates, DecodedPixelsMatchTheFilesPixels)
{
    // An independent decode (the framework's own PNG reader, safe on these intact files).
    for (int i = 0; i < plates::plateCount; ++i)
    {
        SCOPED_TRACE (plates::plateTable[i].fileName);
        const auto bytes = embedded (i);
        juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
        const auto reference = juce::PNGImageFormat().decodeImage (in);
        ASSERT_TRUE (reference.isValid());
        const auto& ours = plates::get ((Which) i);
        int worst = 0;
        for (int y = 0; y < ours.getHeight(); y += 7)
            for (int x = 0; x < ours.getWidth(); x += 5)
            {
                // Premultiplied, as both hold them (unpremultiplying a faint edge pixel
                // magnifies rounding).
                const auto a = ours.getPixelAt (x, y).getPixelARGB().getNativeARGB();
                const auto b = reference.getPixelAt (x, y).getPixelARGB().getNativeARGB();
                for (int shift = 0; shift < 32; shift += 8)
                    worst = std::max (worst, std::abs ((int) ((a >> shift) & 0xffu) - (int) ((b >> shift) & 0xffu)));
            }
        EXPECT_LE (worst, 1);
    }
}

TEST (Plates, TheGeneratorWritesTheSameFilesAgain)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("plates", "");
    ASSERT_TRUE (folder.createDirectory());
    const auto command = std::string ("'") + QUORVEN_PLATEGEN_PATH + "' '" + folder.getFullPathName().toStdString() + "'";
    ASSERT_EQ (std::system (command.c_str()), 0);
    for (int i = 0; i < plates::plateCount; ++i)
    {
        SCOPED_TRACE (plates::plateTable[i].fileName);
        juce::MemoryBlock again;
        ASSERT_TRUE (folder.getChildFile (plates::plateTable[i].fileName).loadFileAsData (again));
        EXPECT_EQ (std::string (static_cast<const char*> (again.getData()), again.getSize()), embedded (i));
        EXPECT_FALSE (folder.getChildFile (juce::String (plates::plateTable[i].fileName) + ".part").exists());
    }
    folder.deleteRecursively();
}

//==============================================================================
// What each plate is made for.

double meanOf (const juce::Image& image, juce::Rectangle<int> area, int channel)
{
    double sum = 0;
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            sum += channel == 0 ? c.getRed() : channel == 1 ? c.getGreen() : c.getBlue();
            ++n;
        }
    return sum / n;
}

TEST (PlateCharacter, TheMetalAveragesThePanelColour)
{
    // brushedMetal's tint step compares the tint's brightness with panelMid's: the bare plate
    // must look like panelMid.
    const auto& metal = plates::get (Which::plateChassis);
    EXPECT_NEAR (meanOf (metal, metal.getBounds(), 0), tandel::look::panelMid.getRed(), 1.5);
    EXPECT_NEAR (meanOf (metal, metal.getBounds(), 1), tandel::look::panelMid.getGreen(), 1.5);
    EXPECT_NEAR (meanOf (metal, metal.getBounds(), 2), tandel::look::panelMid.getBlue(), 1.5);
}

TEST (PlateCharacter, TheDoorKeepsItsFeaturesInTheCornerPiecesAndItsCentreSmooth)
{
    const auto& door = plates::get (Which::doorInner);
    const int s = std::min (door.getWidth(), door.getHeight()) / 4;
    ASSERT_EQ (s, plates::doorSliceCorner);
    // nineSlice stretches everything between the corner pieces: no neighbouring pixels there
    // may differ by more than the dither.
    int worst = 0;
    for (int y = s; y < door.getHeight() - s; ++y)
        for (int x = s; x < door.getWidth() - s - 1; ++x)
            worst = std::max ({ worst, looktest::channelDistance (door.getPixelAt (x, y), door.getPixelAt (x + 1, y)),
                                looktest::channelDistance (door.getPixelAt (x, y), door.getPixelAt (x, y + 1)) });
    EXPECT_LE (worst, 2);
    // The edge features (rim and bevel) are there, inside the corner pieces.
    EXPECT_GE (looktest::channelDistance (door.getPixelAt (door.getWidth() / 2, 4), door.getPixelAt (door.getWidth() / 2, s)), 8);
    // Along an edge (stretched lengthwise) the band looks the same at both ends.
    EXPECT_LE (looktest::channelDistance (door.getPixelAt (s, 5), door.getPixelAt (door.getWidth() - s, 5)), 3);
}

TEST (PlateCharacter, TheKnobCapIsADiscInscribedInItsSquare)
{
    const auto& face = plates::get (Which::knobFace);
    const double cx = plates::knobCapX + plates::knobCapSize / 2.0, cy = plates::knobCapY + plates::knobCapSize / 2.0;
    const double r = plates::knobCapSize / 2.0;
    for (int k = 0; k < 36; ++k)
    {
        const double t = k * juce::MathConstants<double>::twoPi / 36.0;
        // Walking outwards, the brightest edge step lies at the cap's rim in every direction.
        int bestAt = 0, bestStep = 0;
        for (int d = 120; d < 175; ++d)
        {
            const auto at = [&] (double rho) { return face.getPixelAt ((int) (cx + rho * std::cos (t)), (int) (cy + rho * std::sin (t))); };
            const int step = at (d).getBrightness() * 255 - at (d + 2).getBrightness() * 255;
            if (step > bestStep)
            {
                bestStep = step;
                bestAt = d + 1;
            }
        }
        SCOPED_TRACE (k);
        EXPECT_NEAR (bestAt, r, 4.0);
        EXPECT_GE (bestStep, 15);
    }
}

TEST (PlateCharacter, EveryPlateIsDarkEnoughForCaptions)
{
    // The brightest tenth of each plate stays below the level at which label text (the
    // dimmest readable caption colour) would fall under 4.5:1 on the bare plate, before any
    // veil a painter lays over it (door and knob carry gold or white text only).
    const double labelLimit = (looktest::relativeLuminance (tandel::look::label) + 0.05) / 4.5 - 0.05;
    const double goldLimit = (looktest::relativeLuminance (tandel::look::gold) + 0.05) / 4.5 - 0.05;
    for (int i = 0; i < plates::plateCount; ++i)
    {
        SCOPED_TRACE (plates::plateTable[i].fileName);
        const auto& image = plates::get ((Which) i);
        const bool goldText = i == (int) Which::doorInner || i == (int) Which::knobFace;
        EXPECT_LE (looktest::luminancePercentile (image, image.getBounds(), 0.9), goldText ? goldLimit : labelLimit);
    }
}

//==============================================================================
// Damaged data: that plate invalid, the rest valid, its painters on their fallback.

enum class Damage { empty, first40Bytes, half, flippedByte, tenByTen, otherChannels, hugeHeader };

const char* damageName (Damage d)
{
    switch (d)
    {
        case Damage::empty: return "Empty";
        case Damage::first40Bytes: return "First40Bytes";
        case Damage::half: return "Half";
        case Damage::flippedByte: return "FlippedByte";
        case Damage::tenByTen: return "TenByTen";
        case Damage::otherChannels: return "OtherChannels";
        case Damage::hugeHeader: return "Claims100000x100000";
    }
    return "?";
}

std::string damaged (int index, Damage d)
{
    const auto good = embedded (index);
    const auto& spec = plates::plateTable[index];
    switch (d)
    {
        case Damage::empty: return {};
        case Damage::first40Bytes: return good.substr (0, 40);
        case Damage::half: return good.substr (0, good.size() / 2);
        case Damage::flippedByte:
        {
            auto bad = good;
            bad[bad.size() / 2] = (char) (bad[bad.size() / 2] ^ 0x5a);
            return bad;
        }
        case Damage::tenByTen:
            return pngOf (looktest::uniformImage (10, 10, juce::Colours::grey, spec.channels == 4 ? juce::Image::ARGB : juce::Image::RGB));
        case Damage::otherChannels:
            return pngOf (looktest::uniformImage (spec.width, spec.height, juce::Colours::grey.withAlpha (0.5f),
                                                  spec.channels == 4 ? juce::Image::RGB : juce::Image::ARGB));
        case Damage::hugeHeader: return withClaimedSize (good, 100000, 100000);
    }
    return good;
}

/** A painter that lays plate `index`, drawing from `set`. */
void paintUsing (int index, juce::Graphics& g, const tandel::look::PlateSet& set)
{
    const juce::Rectangle<float> area (4.0f, 4.0f, 72.0f, 40.0f);
    switch ((Which) index)
    {
        case Which::plateChassis: tandel::look::brushedMetal (g, area, 6.0f, tandel::look::panelMid, set); break;
        case Which::recessWell: tandel::look::recess (g, area, 4.0f, set); break;
        case Which::doorInner: tandel::look::door (g, area, true, 1.0f, set); break;
        case Which::knobFace: tandel::look::knob (g, area, 0.4f, tandel::look::gold, set); break;
        case Which::glassWell: tandel::look::meter (g, area, 0.6f, false, set); break;
        case Which::slotLane: tandel::look::laneSlot (g, area, 6.0f, set); break;
        case Which::plateName: tandel::look::namePlate (g, area, 6.0f, set); break;
        case Which::wellWave: tandel::look::waveWell (g, area, 6.0f, set); break;
    }
}

class DamagedPlate : public ::testing::TestWithParam<Damage>
{
};

TEST_P (DamagedPlate, IsRefusedAloneAndItsPainterFallsBack)
{
    const auto damage = GetParam();
    for (int index = 0; index < plates::plateCount; ++index)
    {
        SCOPED_TRACE (plates::plateTable[index].fileName);
        const auto which = (Which) index;
        const auto bytes = damaged (index, damage);
        std::string why;
        const auto plate = Plate::decode (which, bytes.data(), bytes.size(), &why);
        EXPECT_FALSE (plate.isValid());
        EXPECT_FALSE (why.empty());

        // The set as the program would hold it: this plate damaged, the other seven decoded.
        auto set = looktest::decodedPlates();
        set.set (which, plate);
        for (int i = 0; i < plates::plateCount; ++i)
            EXPECT_EQ (set[(Which) i].isValid(), i != index) << i;

        auto without = looktest::decodedPlates();
        without.set (which, Plate());
        const auto drawn = looktest::render (80, 52, [&] (juce::Graphics& g) { paintUsing (index, g, set); });
        const auto fallback = looktest::render (80, 52, [&] (juce::Graphics& g) { paintUsing (index, g, without); });
        const auto withPlate = looktest::render (80, 52, [&] (juce::Graphics& g) { paintUsing (index, g, looktest::decodedPlates()); });
        EXPECT_EQ (looktest::differingPixels (drawn, fallback), 0);
        EXPECT_GT (looktest::differingPixels (withPlate, fallback), 0);   // the plate did show when intact
    }
}

INSTANTIATE_TEST_SUITE_P (EveryPlate, DamagedPlate,
                          ::testing::Values (Damage::empty, Damage::first40Bytes, Damage::half, Damage::flippedByte, Damage::tenByTen,
                                             Damage::otherChannels, Damage::hugeHeader),
                          [] (const auto& info) { return std::string (damageName (info.param)); });

/** In a fresh process: four threads ask for every plate at once (the mixer room's render
    thread may paint first); each plate is decoded once and all see the same pixels. */
int firstAskFromManyThreads()
{
    std::array<std::array<const juce::ImagePixelData*, plates::plateCount>, 4> seen {};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back ([&seen, t]
        {
            for (int k = 0; k < plates::plateCount; ++k)
            {
                const int i = (k + (int) t * 3) % plates::plateCount;   // each thread in its own order
                seen[t][(size_t) i] = plates::get ((Which) i).getPixelData();
            }
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < plates::plateCount; ++i)
        for (size_t t = 0; t < seen.size(); ++t)
            if (seen[t][(size_t) i] == nullptr || seen[t][(size_t) i] != seen[0][(size_t) i])
                return 10 + i;
    return 0;
}

} // namespace

QVTEST_CHILD (platesFromManyThreads)
{
    return firstAskFromManyThreads();
}

namespace
{

TEST (Plates, FirstAskedFromManyThreadsEachDecodesOnce)
{
    EXPECT_EQ (qvtest::runChild ("platesFromManyThreads"), 0);
}

TEST (Plates, NullDataAndUnknownPlatesAreRefused)
{
    EXPECT_FALSE (Plate::decode (Which::knobFace, nullptr, 100).isValid());
    const auto good = embedded (3);
    EXPECT_FALSE (Plate::decode ((Which) 9, good.data(), good.size()).isValid());
    EXPECT_TRUE (Plate::decode (Which::knobFace, good.data(), good.size()).isValid());
    // Right bytes, wrong slot: the knob face is not a name plate.
    EXPECT_FALSE (Plate::decode (Which::plateName, good.data(), good.size()).isValid());
}

TEST (Plates, AWronglySizedImageMakesNoPlate)
{
    EXPECT_FALSE (Plate::fromImage (Which::knobFace, looktest::uniformImage (511, 512, juce::Colours::grey, juce::Image::RGB)).isValid());
    EXPECT_FALSE (Plate::fromImage (Which::knobFace, looktest::uniformImage (512, 512, juce::Colours::grey, juce::Image::ARGB)).isValid());
    EXPECT_TRUE (Plate::fromImage (Which::knobFace, looktest::uniformImage (512, 512, juce::Colours::grey, juce::Image::RGB)).isValid());
}

//==============================================================================
TEST (ResourceTable, NamesFileNamesAndLookupsFollowTheTable)
{
    ASSERT_EQ (QuorvenAssets::namedResourceListSize, plates::plateCount);
    for (int i = 0; i < plates::plateCount; ++i)
    {
        EXPECT_STREQ (QuorvenAssets::namedResourceList[i], plates::plateTable[i].resourceName);
        EXPECT_STREQ (QuorvenAssets::originalFilenames[i], plates::plateTable[i].fileName);
        EXPECT_STREQ (QuorvenAssets::getNamedResourceOriginalFilename (plates::plateTable[i].resourceName), plates::plateTable[i].fileName);
    }

    int size = -1;
    EXPECT_NE (QuorvenAssets::getNamedResource ("knob_face_png", size), nullptr);
    EXPECT_EQ (size, QuorvenAssets::knob_face_pngSize);
    size = -1;
    EXPECT_EQ (QuorvenAssets::getNamedResource ("knob_face.png", size), nullptr);
    EXPECT_EQ (size, 0);
    size = -1;
    EXPECT_EQ (QuorvenAssets::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
    size = -1;
    EXPECT_EQ (QuorvenAssets::getNamedResource ("", size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (QuorvenAssets::getNamedResourceOriginalFilename ("knob_face.png"), nullptr);
    EXPECT_EQ (QuorvenAssets::getNamedResourceOriginalFilename (nullptr), nullptr);   // crashed in strcmp as generated
}

TEST (ResourceTable, LookupHashesTheNameAsThirtyOneTimesPlusByte)
{
    // Two names of one hash would shadow each other: the eight differ.
    std::set<std::uint32_t> hashes;
    for (int i = 0; i < plates::plateCount; ++i)
    {
        std::uint32_t h = 0;
        for (const char* p = plates::plateTable[i].resourceName; *p != 0; ++p)
            h = h * 31u + (std::uint32_t) (unsigned char) *p;
        hashes.insert (h);
    }
    EXPECT_EQ (hashes.size(), (size_t) plates::plateCount);
}

//==============================================================================
// nineSlice from a marked 16 x 16 image: corner pieces 4 x 4, one colour per piece.

juce::Image markedImage()
{
    const juce::Colour pieces[3][3] = { { juce::Colours::red, juce::Colours::orange, juce::Colours::green },
                                        { juce::Colours::purple, juce::Colours::white, juce::Colours::cyan },
                                        { juce::Colours::blue, juce::Colours::magenta, juce::Colours::yellow } };
    juce::Image image (juce::Image::RGB, 16, 16, false, juce::SoftwareImageType());
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.setPixelAt (x, y, pieces[y < 4 ? 0 : y < 12 ? 1 : 2][x < 4 ? 0 : x < 12 ? 1 : 2]);
    return image;
}

struct SliceCase
{
    const char* name;
    juce::Rectangle<float> area;
    float corner;
    int wantCorner;   // destination corner in pixels
};

class NineSlice : public ::testing::TestWithParam<SliceCase>
{
};

TEST_P (NineSlice, CornersKeepTheirSizeAndNeverOverlap)
{
    const auto c = GetParam();
    const auto image = looktest::render (60, 50, [&] (juce::Graphics& g) { plates::nineSlice (g, markedImage(), c.area, c.corner); });
    const auto a = c.area.toNearestInt();
    const int k = c.wantCorner;
    EXPECT_EQ (looktest::changedBounds (image, looktest::keyColour), a);
    if (k >= 2)
    {
        // Each corner piece fills its k x k square; the middle shows the centre piece.
        EXPECT_EQ (image.getPixelAt (a.getX() + k / 2, a.getY() + k / 2), juce::Colours::red);
        EXPECT_EQ (image.getPixelAt (a.getRight() - 1 - k / 2, a.getY() + k / 2), juce::Colours::green);
        EXPECT_EQ (image.getPixelAt (a.getX() + k / 2, a.getBottom() - 1 - k / 2), juce::Colours::blue);
        EXPECT_EQ (image.getPixelAt (a.getRight() - 1 - k / 2, a.getBottom() - 1 - k / 2), juce::Colours::yellow);
        // Just past a corner piece the edge piece begins.
        EXPECT_EQ (image.getPixelAt (a.getX() + k + 1, a.getY()), juce::Colours::orange);
        EXPECT_EQ (image.getPixelAt (a.getX(), a.getY() + k + 1), juce::Colours::purple);
    }
    if (a.getWidth() > 2 * k + 2 && a.getHeight() > 2 * k + 2)
    {
        EXPECT_EQ (image.getPixelAt (a.getCentreX(), a.getCentreY()), juce::Colours::white);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, NineSlice,
                          ::testing::Values (SliceCase { "Wide", { 2, 3, 40, 30 }, 8.0f, 8 },
                                             SliceCase { "TenByTenShrinksTheCornerToFour", { 5, 5, 10, 10 }, 8.0f, 4 },
                                             SliceCase { "ThreeWideHasNoCorner", { 5, 5, 3, 20 }, 8.0f, 0 },
                                             SliceCase { "OneByOneHasNoNegativeCorner", { 5, 5, 1, 1 }, 8.0f, 0 },
                                             SliceCase { "NegativeCornerIsZero", { 2, 3, 40, 30 }, -5.0f, 0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (NineSlice, NoSeamsBetweenPiecesAtAFractionalDisplayScale)
{
    // At 1.5, pieces meeting on a whole logical pixel met inside a device pixel and each
    // covered it partly: a line of the background between them.
    // The component may also sit half a device pixel off the grid (its origin 827 at 1.5).
    const auto grey = looktest::uniformImage (16, 16, juce::Colour (0xff808080), juce::Image::RGB);
    for (const auto& [scale, offset] : { std::pair<float, float> { 1.0f, 0.0f }, { 1.5f, 0.0f }, { 1.5f, 0.5f }, { 2.0f, 0.0f }, { 1.25f, 0.0f } })
    {
        const auto image = looktest::render (60, 50, [&, offset = offset, scale = scale] (juce::Graphics& g)
        {
            g.addTransform (juce::AffineTransform::translation (offset / scale, offset / scale));
            plates::nineSlice (g, grey, { 3, 3, 41, 31 }, 8.0f);
        }, juce::Colours::black, scale);
        // Every device pixel wholly inside the area is the image's grey.
        const auto inside = juce::Rectangle<float> (3, 3, 41, 31).transformedBy (juce::AffineTransform::scale (scale)).translated (offset, offset);
        int seams = 0;
        for (int y = (int) std::ceil (inside.getY()); y < (int) inside.getBottom(); ++y)
            for (int x = (int) std::ceil (inside.getX()); x < (int) inside.getRight(); ++x)
                seams += looktest::channelDistance (image.getPixelAt (x, y), juce::Colour (0xff808080)) > 1 ? 1 : 0;
        EXPECT_EQ (seams, 0) << scale << " offset " << offset;
    }
}

TEST (NineSlice, EmptyNonFiniteAndInvalidDrawNothing)
{
    const auto image = looktest::render (40, 40, [] (juce::Graphics& g)
    {
        plates::nineSlice (g, markedImage(), { 5, 5, 0, 20 }, 8.0f);
        plates::nineSlice (g, markedImage(), { std::nanf (""), 5, 20, 20 }, 8.0f);
        plates::nineSlice (g, markedImage(), { 5, 5, 20, 20 }, std::nanf (""));
        plates::nineSlice (g, juce::Image(), { 5, 5, 20, 20 }, 8.0f);
    });
    // Only the NaN corner drew (as 0: the centre piece stretched over the area).
    EXPECT_EQ (looktest::changedBounds (image, looktest::keyColour), juce::Rectangle<int> (5, 5, 20, 20));
    EXPECT_EQ (image.getPixelAt (6, 6), juce::Colours::white);
}

//==============================================================================
TEST (HalvedCopies, SmallSurfacesSampleACopyNearTheirSize)
{
    const auto& plate = looktest::decodedPlates()[Which::plateChassis];
    ASSERT_GE (plate.levelCount(), 5);
    EXPECT_EQ (plate.forScale (1.3f).getWidth(), 1376);
    EXPECT_EQ (plate.forScale (0.6f).getWidth(), 1376);
    EXPECT_EQ (plate.forScale (0.5f).getWidth(), 688);
    EXPECT_EQ (plate.forScale (1.0f / 11.0f).getWidth(), 172);   // a button: 1/11 on the copy of 1/8
    EXPECT_EQ (plate.forScale (1.0e-6f).getWidth(), plate.forScale (1.0e-3f).getWidth());   // the smallest copy
    EXPECT_EQ (plate.forScale (std::nanf ("")).getWidth(), 1376);
}

TEST (HalvedCopies, AButtonShowsTheMetalWithoutAliasing)
{
    // The chassis at 1/11 (a 125 x 70 button over its 1376 x 768 plate): drawn from the halved
    // copies it follows the plate's box-filtered average; sampled straight from the full image
    // its streaks alias into much larger errors.
    const auto& plate = looktest::decodedPlates()[Which::plateChassis];
    const auto& full = plate.image();
    const juce::Rectangle<float> area (0, 0, 125.0f, 69.8f);
    const auto viaCopies = looktest::render (125, 70, [&] (juce::Graphics& g) { tandel::look::drawCover (g, plate, area, 0.0f); });
    const auto straight = looktest::render (125, 70, [&] (juce::Graphics& g)
    {
        g.drawImageTransformed (full, tandel::look::plates::cover.getTransformToFit (full.getBounds().toFloat(), area));
    });
    const auto fit = tandel::look::plates::cover.getTransformToFit (full.getBounds().toFloat(), area);
    const auto toPlate = fit.inverted();
    double errCopies = 0, errStraight = 0;
    int n = 0;
    for (int y = 2; y < 68; ++y)
        for (int x = 2; x < 123; ++x)
        {
            // The reference: the mean of the plate's pixels under this screen pixel.
            float x0 = (float) x, y0 = (float) y, x1 = (float) x + 1, y1 = (float) y + 1;
            toPlate.transformPoint (x0, y0);
            toPlate.transformPoint (x1, y1);
            double sum = 0;
            int count = 0;
            for (int py = (int) y0; py < (int) y1; ++py)
                for (int px = (int) x0; px < (int) x1; ++px)
                {
                    sum += full.getPixelAt (px, py).getRed();
                    ++count;
                }
            const double reference = sum / count;
            errCopies += std::abs (viaCopies.getPixelAt (x, y).getRed() - reference);
            errStraight += std::abs (straight.getPixelAt (x, y).getRed() - reference);
            ++n;
        }
    errCopies /= n;
    errStraight /= n;
    std::printf ("[ measured ] mean error against the box average: halved copies %.2f, full image %.2f levels\n", errCopies, errStraight);
    EXPECT_LT (errCopies, 0.6);
    EXPECT_LT (errCopies * 1.5, errStraight);
}

} // namespace
