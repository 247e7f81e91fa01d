/*
 * Checks calibration files and the loading of pictures and vector drawings into a map slot. The
 * calibration tests cover the file name, the byte layout, damaged counts and failed writes. The
 * slot tests write files into a temporary folder and call LoadMapFile, which picks a reader from
 * the name and signature and takes calibration from the .tch file beside the picture. Three points
 * are enough to give the slot a fit. The last tests follow a slot through failed loads and
 * release.
 */
#include "desk/map/map_slot.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "picture_samples.h"
#include "platform/paths.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace deskmap;
using mapsamples::EncodeBmp;
using mapsamples::EncodeGif;
using mapsamples::EncodeJpeg;
using mapsamples::GifImage;
using mapsamples::Quarters;

// Returns the first n of three points, so n must not exceed 3. The three do not lie on one line,
// which lets them determine a plane; the 7 in the first one marks the Reserved byte for the round
// trip.
std::vector<CalibrationPoint> Points(size_t n) {
    const CalibrationPoint all[] = {{0, 0, 50, 30, 7}, {100, 0, 51, 30, 0}, {0, 100, 50, 31, 0}};
    return std::vector<CalibrationPoint>(all, all + n);
}

// A failed ASSERT returns from this helper alone; the calling test is marked failed but goes on.
void Write(const std::string& path, const std::string& bytes) { ASSERT_TRUE(platform::WriteFileAtomic(path, bytes)); }

TEST(CalibrationFile, NameReplacesTheLastThreeCharacters) {
    EXPECT_EQ(CalibrationFileName("temp.gif"), "temp.tch");
    // Whatever the last three characters are, they are replaced, so an earlier extension stays in
    // the name. A name with fewer than three is replaced whole.
    EXPECT_EQ(CalibrationFileName("maps/a.jpg.bmp"), "maps/a.jpg.tch");
    EXPECT_EQ(CalibrationFileName("ab"), "tch");
}

TEST(CalibrationFile, TwoPointsSaveAs54BytesAndReadBack) {
    testsupport::TempDir dir;
    const std::vector<CalibrationPoint> pts = Points(2);
    ASSERT_TRUE(WriteCalibrationFile(dir / "temp.tch", pts));
    const std::string bytes = testsupport::ReadFile(dir / "temp.tch");
    // A four-byte count and two records of 25 bytes: 4 + 2 * 25 = 54.
    ASSERT_EQ(bytes.size(), 54u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x02\0\0\0", 4));
    // Skips the count, the first record and the second one's X and Y, four bytes each, to reach
    // its latitude, stored as a little-endian double.
    EXPECT_EQ(bytes.substr(4 + 25 + 8, 8), std::string("\0\0\0\0\0\x80\x49\x40", 8));  // 51.0
    // Reserved is the last byte of a record, after two four-byte integers and two doubles: 4 + 4 +
    // 8 + 8 = 24.
    EXPECT_EQ(static_cast<uint8_t>(bytes[4 + 24]), 7);
    std::vector<CalibrationPoint> back;
    ASSERT_TRUE(ReadCalibrationFile(dir / "temp.tch", back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].X, 100);
    EXPECT_EQ(back[1].Latitude, 51.0);
    EXPECT_EQ(back[0].Reserved, 7);
    // Only the file itself is left behind (the temporary was renamed).
    EXPECT_EQ(platform::ListFiles(dir.path(), "*").size(), 1u);
}

TEST(CalibrationFile, CountIsCutToWhatTheBytesHold) {
    const std::string three = SerializeCalibration(Points(3));
    // Keeps the first keep bytes and overwrites the count with n. keep must be at least 4 for the
    // copy to fit, which is why the three-byte case below uses substr directly.
    auto withCount = [&](int32_t n, size_t keep) {
        std::string b = three.substr(0, keep);
        std::memcpy(b.data(), &n, 4);
        return b;
    };
    struct Case {
        const char* name;
        std::string bytes;
        size_t points;
    };
    // Three points take 79 bytes. With one byte missing, 78 hold two whole records, so a count of
    // 3 yields 2. A count below what the bytes hold is obeyed, and a negative one gives no points.
    const std::vector<Case> cases = {
        {"exact", three, 3},
        {"count larger than the file", withCount(1000000, three.size()), 3},
        {"last point cut short", withCount(3, three.size() - 1), 2},
        {"negative count", withCount(-5, three.size()), 0},
        {"count only", withCount(3, 4), 0},
        {"shorter than a count", three.substr(0, 3), 0},
        {"count smaller than the file", withCount(1, three.size()), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseCalibration(c.bytes).size(), c.points);
    }
}

TEST(CalibrationFile, FailedWriteKeepsTheOldFile) {
    testsupport::TempDir dir;
    EXPECT_FALSE(WriteCalibrationFile(dir / "missing/temp.tch", Points(3)));
    // A folder in the way of the name: the rename fails and it stays.
    std::filesystem::create_directory(dir / "busy.tch");
    EXPECT_FALSE(WriteCalibrationFile(dir / "busy.tch", Points(3)));
    EXPECT_TRUE(platform::DirectoryExists(dir / "busy.tch"));
    // The folder is not counted as a file, so zero means that the failed rename left no temporary
    // file behind.
    EXPECT_EQ(platform::ListFiles(dir.path(), "*").size(), 0u);
}

TEST(MapSlot, GifWithThreeCalibrationPointsGetsAFit) {
    // Two points load and are counted but cannot determine a plane, so the slot gets no fit; the
    // third point makes the difference.
    for (size_t n : {2u, 3u}) {
        SCOPED_TRACE(n);
        testsupport::TempDir dir;
        Write(dir / "temp.gif", EncodeGif(3, 2, {GifImage{0, 0, 3, 2, {0, 1, 2, 3, 0, 1}}}));
        ASSERT_TRUE(WriteCalibrationFile(dir / "temp.tch", Points(n)));
        TMAPFR slot;
        std::string error;
        ASSERT_TRUE(LoadMapFile(slot, dir / "temp.gif", kDefaultMaxPicturePixels, error)) << error;
        EXPECT_EQ(slot.Kind, kSlotRaster);
        EXPECT_EQ(slot.Image.Width, 3);
        EXPECT_EQ(slot.Image.At(1, 0), PixelRgb(0, 255, 0));
        EXPECT_EQ(slot.CalibrationCount, static_cast<int32_t>(n));
        if (n == 3) {
            ASSERT_NE(slot.Locking, nullptr);
            // Entry 0 is unused, then comes one coefficient for each of the three points.
            EXPECT_EQ(slot.Locking->CoefX.size(), 4u);
            EXPECT_EQ(slot.Locking->CoefLatitude.size(), 4u);
        } else {
            EXPECT_EQ(slot.Locking, nullptr);
        }
    }
}

// The name picks the format, ".jpg" first; a signature of another known
// format decides over the name.
TEST(MapSlot, FormatByNameAndSignature) {
    const FrameBuffer f = Quarters(8, 8);
    const std::string jpeg = EncodeJpeg(f), bmp = EncodeBmp(f, 24);
    const std::string gif = EncodeGif(1, 1, {GifImage{0, 0, 1, 1, {0}}});
    struct Case {
        const char* name;
        std::string bytes;
        PictureFormat want;
    };
    const std::vector<Case> cases = {
        {"a.jpg.bmp", jpeg, PictureFormat::Jpeg},  {"a.jpg.bmp", "????", PictureFormat::Jpeg},
        {"a.bmp.gif", "????", PictureFormat::Bmp}, {"temp.gif", "????", PictureFormat::Gif},
        {"temp.gif", jpeg, PictureFormat::Jpeg},   {"temp.gif", bmp, PictureFormat::Bmp},
        {"temp.jpg", gif, PictureFormat::Gif},     {"temp.JPG", jpeg, PictureFormat::Unknown},
        {"temp.vsn", jpeg, PictureFormat::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(MapPictureFormat(c.name, c.bytes), c.want) << c.name;

    testsupport::TempDir dir;
    Write(dir / "temp.gif", bmp);
    TMAPFR slot;
    std::string error;
    ASSERT_TRUE(LoadMapFile(slot, dir / "temp.gif", kDefaultMaxPicturePixels, error)) << error;
    EXPECT_EQ(slot.Image.Pixels, f.Pixels);
}

TEST(MapSlot, BrokenOrMissingPictureLeavesTheSlotEmpty) {
    testsupport::TempDir dir;
    ASSERT_TRUE(WriteCalibrationFile(dir / "temp.tch", Points(3)));
    TMAPFR slot;
    std::string error;
    Write(dir / "temp.gif", EncodeBmp(Quarters(4, 4), 24));
    // A successful load fills the slot first, so the failures below have to clear a picture that
    // is really there. The bytes are a BMP under a .gif name, accepted by signature.
    ASSERT_TRUE(LoadMapFile(slot, dir / "temp.gif", 100, error)) << error;
    const std::string good = EncodeGif(20, 20, {GifImage{0, 0, 20, 20, std::vector<uint8_t>(400, 1)}});
    for (const std::string& bytes : {good.substr(0, good.size() - 8), good, std::string()}) {
        Write(dir / "temp.gif", bytes);
        // Emptied before each attempt although a valid temp.tch lies beside the picture, so the
        // check below shows that a failed load does not bring calibration in.
        slot.CalibrationPoints.clear();
        EXPECT_FALSE(LoadMapFile(slot, dir / "temp.gif", 399, error));  // good is 400 pixels: over the cap
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(slot.Kind, kSlotEmpty);
        EXPECT_TRUE(slot.Image.Empty());
        EXPECT_TRUE(slot.CalibrationPoints.empty());
    }
    EXPECT_FALSE(LoadMapFile(slot, dir / "none.jpg", kDefaultMaxPicturePixels, error));
    EXPECT_EQ(slot.Kind, kSlotEmpty);
}

TEST(MapSlot, VectorFilesAddBlobsAndReleaseEmptiesThem) {
    testsupport::TempDir dir;
    Write(dir / "city.vsn", std::string("\x01\x00\x00", 3));
    TMAPFR slot;
    std::string error;
    ASSERT_TRUE(LoadMapFile(slot, dir / "city.vsn", kDefaultMaxPicturePixels, error));
    // A second vector file is added to the slot's list instead of replacing the first, hence two
    // blobs from the same file.
    ASSERT_TRUE(LoadMapFile(slot, dir / "city.vsn", kDefaultMaxPicturePixels, error));
    EXPECT_EQ(slot.Kind, kSlotVector);
    EXPECT_EQ(slot.VectorBlobs.size(), 2u);
    // No .tch file exists in this folder, so points and count are set by hand before the fit is
    // built; both must agree, as they would after a load.
    slot.CalibrationPoints = Points(3);
    slot.CalibrationCount = 3;
    BuildLocking(slot);
    ReleaseMapSlot(slot);
    EXPECT_EQ(slot.Kind, kSlotEmpty);
    EXPECT_TRUE(slot.VectorBlobs.empty());
    EXPECT_EQ(slot.CalibrationCount, 3);  // calibration and fit stay
    EXPECT_NE(slot.Locking, nullptr);
    EXPECT_FALSE(LoadMapFile(slot, dir / "none.vsn", kDefaultMaxPicturePixels, error));
    EXPECT_EQ(slot.Kind, kSlotEmpty);
}

}  // namespace
