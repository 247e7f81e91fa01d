/*
 * Decodes small JPEG, GIF and BMP pictures made in memory and compares size and pixels with the
 * source. The lossless formats must match exactly, while JPEG is allowed a small difference per
 * channel. GIF cases cover the placing of the image on its screen, interlacing and transparency.
 * The last test damages good files field by field and expects a failure, a reason and an emptied
 * output, then decodes the undamaged files at exactly their pixel count.
 */
#include "desk/map/picture_readers.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "picture_samples.h"

namespace {

using namespace deskmap;
using mapsamples::EncodeBmp;
using mapsamples::EncodeGif;
using mapsamples::EncodeJpeg;
using mapsamples::GifImage;
using mapsamples::Quarters;

// Returns the largest difference among the three colour bytes; the loop stops before bit 24, so
// the top byte is not compared. The casts to int keep the subtraction from wrapping when b is the
// larger.
int ChannelDiff(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int s = 0; s < 24; s += 8) worst = std::max(worst, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
    return worst;
}

TEST(PictureReaders, JpegDecodesItsColours) {
    const FrameBuffer want = Quarters(64, 48);
    FrameBuffer got;
    std::string error;
    ASSERT_TRUE(DecodeJpeg(EncodeJpeg(want), kDefaultMaxPicturePixels, got, error)) << error;
    ASSERT_EQ(got.Width, 64);
    ASSERT_EQ(got.Height, 48);
    // One sample in each quarter, away from the colour borders at x = 32 and y = 24. JPEG blurs
    // colours within a block, and with the default sampling blocks are 16 pixels high, so the
    // border at 24 disturbs rows 16 to 31 and not rows 8 or 40.
    for (auto [x, y] : {std::pair{8, 8}, {56, 8}, {8, 40}, {56, 40}}) {
        EXPECT_LE(ChannelDiff(got.At(x, y), want.At(x, y)), 8) << x << "," << y;
        EXPECT_EQ(got.At(x, y) >> 24, 0xFFu);
    }
}

TEST(PictureReaders, BmpDepthsAndRowOrders) {
    // A row of five pixels takes 15 bytes at 24 bits, padded to 16, and 5 at 8 bits, padded to 8;
    // at 32 bits it takes 20 and needs no padding.
    const FrameBuffer want = Quarters(5, 3);  // odd width: padded rows
    for (int bpp : {8, 24, 32})
        for (bool topDown : {false, true}) {
            SCOPED_TRACE(testing::Message() << bpp << " bits, top-down " << topDown);
            FrameBuffer got;
            std::string error;
            ASSERT_TRUE(DecodeBmp(EncodeBmp(want, bpp, topDown), kDefaultMaxPicturePixels, got, error)) << error;
            EXPECT_EQ(got.Width, want.Width);
            EXPECT_EQ(got.Height, want.Height);
            // Whole pixels are compared, top byte included, although the encoder writes 0 as the
            // fourth byte of a 32-bit pixel; the reader must not take that byte over.
            EXPECT_EQ(got.Pixels, want.Pixels);
        }
}

TEST(PictureReaders, GifDecodesOnlyTheFirstImageOnItsScreen) {
    // Screen 6 x 4; first image 2 x 2 at (3, 1) of red, green / blue, black;
    // a second image covering the screen in green must not show.
    GifImage first{3, 1, 2, 2, {0, 1, 2, 3}};
    // Covers the whole screen, so decoding it as well would turn the white corners checked below
    // green.
    GifImage second{0, 0, 6, 4, std::vector<uint8_t>(24, 1)};
    FrameBuffer got;
    std::string error;
    ASSERT_TRUE(DecodeGif(EncodeGif(6, 4, {first, second}), kDefaultMaxPicturePixels, got, error)) << error;
    ASSERT_EQ(got.Width, 6);
    ASSERT_EQ(got.Height, 4);
    EXPECT_EQ(got.At(3, 1), PixelRgb(255, 0, 0));
    EXPECT_EQ(got.At(4, 1), PixelRgb(0, 255, 0));
    EXPECT_EQ(got.At(3, 2), PixelRgb(0, 0, 255));
    EXPECT_EQ(got.At(4, 2), PixelRgb(0, 0, 0));
    EXPECT_EQ(got.At(0, 0), kWhitePixel);  // not covered by the image
    EXPECT_EQ(got.At(5, 3), kWhitePixel);
}

TEST(PictureReaders, GifInterlacedRowsLandInPlace) {
    GifImage im{0, 0, 3, 11, {}};
    // Neighbouring rows differ, so a row stored in file order shows. For 11 rows the file order is
    // 0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9.
    for (int i = 0; i < 33; ++i) im.indexes.push_back(static_cast<uint8_t>((i / 3 + i % 3) % 4));  // (x + y) % 4
    GifImage interlaced = im;
    interlaced.interlaced = true;
    FrameBuffer plain, got;
    std::string error;
    ASSERT_TRUE(DecodeGif(EncodeGif(3, 11, {im}), kDefaultMaxPicturePixels, plain, error)) << error;
    ASSERT_TRUE(DecodeGif(EncodeGif(3, 11, {interlaced}), kDefaultMaxPicturePixels, got, error)) << error;
    EXPECT_EQ(got.Pixels, plain.Pixels);
    // Agreement with the plain decode is not enough, since both could be wrong in the same way;
    // this checks the colours themselves.
    const uint32_t palette[4] = {PixelRgb(255, 0, 0), PixelRgb(0, 255, 0), PixelRgb(0, 0, 255), PixelRgb(0, 0, 0)};
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(got.At(x, y), palette[(x + y) % 4]) << x << "," << y;
}

TEST(PictureReaders, GifTransparentPixelsAreWhite) {
    GifImage im{0, 0, 2, 1, {0, 2}};
    FrameBuffer got;
    // Index 2 is blue in the palette, so the second pixel comes out white only because the control
    // block names it transparent.
    std::string error;
    ASSERT_TRUE(DecodeGif(EncodeGif(2, 1, {im}, 2), kDefaultMaxPicturePixels, got, error)) << error;
    EXPECT_EQ(got.At(0, 0), PixelRgb(255, 0, 0));
    EXPECT_EQ(got.At(1, 0), kWhitePixel);
}

TEST(PictureReaders, SignatureNamesTheFormat) {
    const FrameBuffer f = Quarters(4, 4);
    EXPECT_EQ(DetectPictureFormat(EncodeJpeg(f)), PictureFormat::Jpeg);
    EXPECT_EQ(DetectPictureFormat(EncodeGif(1, 1, {GifImage{0, 0, 1, 1, {0}}})), PictureFormat::Gif);
    EXPECT_EQ(DetectPictureFormat(EncodeBmp(f, 24)), PictureFormat::Bmp);
    // The start of a GIF signature without its last two characters is not enough to name the
    // format.
    EXPECT_EQ(DetectPictureFormat("GIF8"), PictureFormat::Unknown);
    EXPECT_EQ(DetectPictureFormat(""), PictureFormat::Unknown);
}

// Broken, cut and oversized pictures fail with a reason and an empty
// output; the process goes on.
TEST(PictureReaders, BadPicturesFailAndLeaveNothing) {
    const FrameBuffer f = Quarters(40, 30);  // 1200 pixels
    const std::string jpeg = EncodeJpeg(f), bmp = EncodeBmp(f, 24);
    const std::string gif = EncodeGif(40, 30, {GifImage{0, 0, 40, 30, std::vector<uint8_t>(1200, 2)}});
    std::string bmpHugeWidth = bmp;
    bmpHugeWidth[18] = '\x7F';  // width 0x7F000028 with the same file size
    std::string bmpBadOffset = bmp;
    // The offset of the pixels is a little-endian number in bytes 10 to 13; setting its lowest and
    // highest bytes makes it 0x7F0000FF, far beyond the file.
    bmpBadOffset[10] = '\xFF';
    bmpBadOffset[13] = '\x7F';
    std::string bmpRle = bmp;
    bmpRle[30] = 1;  // compression: run lengths
    std::string gifBigScreen = gif;
    // Bytes 6 to 9 hold the screen's width and height. Both become 65535, about 4.29 billion
    // pixels, while the image inside stays 40 x 30, so the screen size must be checked before it
    // is allocated.
    gifBigScreen[6] = gifBigScreen[7] = gifBigScreen[8] = gifBigScreen[9] = '\xFF';
    struct Case {
        const char* name;
        PictureFormat format;
        std::string bytes;
        uint64_t maxPixels;
    };
    // The cap of 1199 is one below the 40 x 30 = 1200 pixels of the picture. Together with the
    // decodes at 1200 below, it shows that the cap itself is still allowed.
    const std::vector<Case> cases = {
        {"empty JPEG", PictureFormat::Jpeg, "", kDefaultMaxPicturePixels},
        {"JPEG header only", PictureFormat::Jpeg, jpeg.substr(0, 200), kDefaultMaxPicturePixels},
        {"JPEG cut in its pixels", PictureFormat::Jpeg, jpeg.substr(0, jpeg.size() - 40), kDefaultMaxPicturePixels},
        {"JPEG garbage", PictureFormat::Jpeg, "\xFF\xD8\xFF" + std::string(100, 'x'), kDefaultMaxPicturePixels},
        {"JPEG over the cap", PictureFormat::Jpeg, jpeg, 1199},
        {"GIF cut in its pixels", PictureFormat::Gif, gif.substr(0, gif.size() - 10), kDefaultMaxPicturePixels},
        {"GIF header only", PictureFormat::Gif, gif.substr(0, 13), kDefaultMaxPicturePixels},
        {"GIF over the cap", PictureFormat::Gif, gif, 1199},
        {"GIF screen over the cap", PictureFormat::Gif, gifBigScreen, kDefaultMaxPicturePixels},
        {"BMP cut in its pixels", PictureFormat::Bmp, bmp.substr(0, bmp.size() - 1), kDefaultMaxPicturePixels},
        {"BMP cut in its header", PictureFormat::Bmp, bmp.substr(0, 30), kDefaultMaxPicturePixels},
        {"BMP over the cap", PictureFormat::Bmp, bmp, 1199},
        {"BMP width past its bytes", PictureFormat::Bmp, bmpHugeWidth, ~0ull},
        {"BMP pixel offset past the end", PictureFormat::Bmp, bmpBadOffset, kDefaultMaxPicturePixels},
        {"BMP compressed", PictureFormat::Bmp, bmpRle, kDefaultMaxPicturePixels},
        {"unknown format", PictureFormat::Unknown, bmp, kDefaultMaxPicturePixels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with a picture in it, so an empty result proves that the failed call cleared the
        // output and did not merely leave it alone.
        FrameBuffer out = Quarters(2, 2);
        std::string error;
        EXPECT_FALSE(DecodePicture(c.format, c.bytes, c.maxPixels, out, error));
        EXPECT_TRUE(out.Empty());
        EXPECT_TRUE(out.Pixels.empty());
        EXPECT_FALSE(error.empty());
    }
    // The same pictures within their cap decode.
    for (auto [format, bytes] : {std::pair{PictureFormat::Jpeg, jpeg}, {PictureFormat::Gif, gif}, {PictureFormat::Bmp, bmp}}) {
        FrameBuffer out;
        std::string error;
        EXPECT_TRUE(DecodePicture(format, bytes, 1200, out, error)) << error;
    }
}

}  // namespace
