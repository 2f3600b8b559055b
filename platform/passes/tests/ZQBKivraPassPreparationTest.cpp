/*
 * Checks how a pass is made ready for the wrist's display: the screen size and scale drawn from
 * the devices, the choice, cropping and resizing of images, and the replacement of barcodes the
 * wrist cannot show. Images are drawn with cairo in distinct sizes, so the size of a prepared
 * image tells which file it came from. Preparation writes its results beside the bundle, under the
 * plain image names, and leaves the files and hashes of the bundle alone.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include "platform/passes/ZQBKivraPassPreparation.h"
#include "platform/passes/ZQBPass.h"

namespace platform::passes {
namespace {

// A PNG of `width` by `height` transparent pixels with an opaque block at (x, y).
Data png(int width, int height, int x = 0, int y = 0, int blockWidth = 0, int blockHeight = 0) {
  // A new ARGB32 surface starts out fully transparent, so only the block is opaque. With the
  // default block of 0 by 0 the fill paints nothing and the picture stays wholly transparent.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 0.2, 0.4, 0.6, 1.0);
  cairo_rectangle(cr, x, y, blockWidth, blockHeight);
  cairo_fill(cr);
  cairo_destroy(cr);
  Data out;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* in, unsigned int length) {
        // Cairo hands over the PNG in several pieces, so each is appended to the Data passed as
        // the closure.
        auto* bytes = static_cast<Data*>(closure);
        bytes->insert(bytes->end(), in, in + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(surface);
  return out;
}

Value size(double width, double height) { return Value(Array{Value(width), Value(height)}); }

TEST(ZQBKivraPassPreparationTest, ScreenSizeTakesEachLargestSideAndScaleTheLastDevice) {
  struct Case {
    const char* what;
    std::vector<std::optional<Value>> sizes;
    ZQBScreenSize size;
  };
  // Width and height are maximised apart: 400 by 300 and 300 by 400 give 400 by 400, a size
  // neither device has. Entries that are no size are passed over, and with none left the result is
  // 0 by 0.
  const Case cases[] = {
      {"two watches", {size(312, 390), size(368, 448)}, {368, 448}},
      {"sides taken separately", {size(400, 300), size(300, 400)}, {400, 400}},
      {"no devices", {}, {0, 0}},
      {"a device without a size and one with a string",
       {std::nullopt, Value("368x448"), Value(Dictionary{{"width", Value(200)}, {"height", Value(250)}})},
       {200, 250}},
      {"one number is no size", {Value(Array{Value(300)})}, {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(ZQBKivraScreenSize(c.sizes), c.size) << c.what;

  EXPECT_EQ(ZQBKivraScreenScale({Value(3.0), Value(2.0)}), 2.0) << "the last device wins, not the largest";
  EXPECT_EQ(ZQBKivraScreenScale({}), 2.0);
  // The last two devices give no number, so the 3.0 before them stands. With no device at all the
  // scale is 2.0.
  EXPECT_EQ(ZQBKivraScreenScale({Value(3.0), std::nullopt, Value("big")}), 3.0) << "only numbers count";
}

TEST(ZQBKivraPassPreparationTest, ImagesArePickedAtTheWristScaleAndSuffixAndTheBundleStaysAsItWas) {
  // The sizes mark the candidates: for the logo 8 is plain, 16 is double scale and 12 is the
  // wrist's own at double scale. The strip has a wrist file without a scale and a general one at
  // triple scale.
  auto pass = ZQBPass::make("boarding-wren-7", "pass.example.wren", "W7", ZQBPassStyle::BoardingPass, "Gate 4");
  ASSERT_TRUE(pass->setFile("logo.png", png(8, 8, 0, 0, 8, 8)));
  ASSERT_TRUE(pass->setFile("logo-2x.png", png(16, 16, 0, 0, 16, 16)));
  ASSERT_TRUE(pass->setFile("logo_kivra-2x.png", png(12, 12, 0, 0, 12, 12)));
  ASSERT_TRUE(pass->setFile("icon.png", png(4, 4, 0, 0, 4, 4)));
  ASSERT_TRUE(pass->setFile("strip_kivra.png", png(6, 2, 0, 0, 6, 2)));
  ASSERT_TRUE(pass->setFile("strip-3x.png", png(9, 3, 0, 0, 9, 3)));
  const Data hash = *pass->completeHashForVersion(1);

  auto report = ZQBPreparePassForKivra(*pass, ZQBKivraDisplay{2.0, {}});
  EXPECT_FALSE(report.hadScreenSize);
  // Six image files give three prepared ones, as the variants of a name collapse into its plain
  // name.
  EXPECT_EQ(pass->preparedImages().size(), 3u);
  EXPECT_EQ(ZQBImageSize(pass->preparedImages().at("logo.png")), (ZQBScreenSize{12, 12})) << "the wrist's own asset";
  EXPECT_EQ(ZQBImageSize(pass->preparedImages().at("strip.png")), (ZQBScreenSize{6, 2})) << "suffix before scale";
  EXPECT_EQ(ZQBImageSize(pass->preparedImages().at("icon.png")), (ZQBScreenSize{4, 4}));
  EXPECT_EQ(pass->completeHashForVersion(1), hash) << "preparing changes none of the pass's hashes";

  // At another scale a new preparation starts over from the bundle.
  ZQBPreparePassForKivra(*pass, ZQBKivraDisplay{3.0, {}});
  // At scale 3 the double-scale logos do not match, so the plain 8 by 8 one is taken. The strip
  // still comes from the wrist's file although a triple-scale general one exists, since the suffix
  // is looked at first.
  EXPECT_EQ(ZQBImageSize(pass->preparedImages().at("logo.png")), (ZQBScreenSize{8, 8}));
  EXPECT_EQ(ZQBImageSize(pass->preparedImages().at("strip.png")), (ZQBScreenSize{6, 2}));

  // The mirror keeps what was prepared: the archive carries it, outside the manifest.
  auto back = ZQBPass::unarchive(pass->archive());
  ASSERT_TRUE(back.ok()) << back.error().description();
  EXPECT_EQ((*back)->preparedImages(), pass->preparedImages());
  EXPECT_EQ((*back)->completeHashForVersion(1), hash);
}

TEST(ZQBKivraPassPreparationTest, WithAScreenSizeTheLogoLosesItsPaddingAndTheLogoSetFitsTheScreen) {
  auto pass = ZQBPass::make("store-wren-3", "pass.example.wren", "S3", ZQBPassStyle::StoreCard, "Points");
  // The opaque block is 10 by 6 inside a 40 by 20 picture, so cropping the padding must give
  // exactly 10 by 6.
  ASSERT_TRUE(pass->setFile("logo.png", png(40, 20, 5, 4, 10, 6)));
  ASSERT_TRUE(pass->setFile("icon.png", png(300, 150, 0, 0, 300, 150)));
  ASSERT_TRUE(pass->setFile("strip.png", png(600, 100, 0, 0, 600, 100)));

  // The screen of 50 by 60 at scale 2 is 100 by 120 pixels. The icon of 300 by 150 shrinks by the
  // smaller of 100/300 and 120/150, so it becomes 100 by 50 and keeps its proportions.
  auto report = ZQBPreparePassForKivra(*pass, ZQBKivraDisplay{2.0, {50, 60}});
  EXPECT_TRUE(report.hadScreenSize);
  EXPECT_TRUE(report.logoCropped);
  EXPECT_EQ(ZQBImageSize(pass->preparedImages().at("logo.png")), (ZQBScreenSize{10, 6}));
  EXPECT_EQ(ZQBImageSize(pass->preparedImages().at("icon.png")), (ZQBScreenSize{100, 50})) << "fits 100 by 120 pixels";
  EXPECT_EQ(ZQBImageSize(pass->preparedImages().at("strip.png")), (ZQBScreenSize{600, 100})) << "front set not resized";

  // Without a screen size the logo set stays as picked.
  ZQBPreparePassForKivra(*pass, ZQBKivraDisplay{2.0, {0, 448}});
  EXPECT_EQ(ZQBImageSize(pass->preparedImages().at("logo.png")), (ZQBScreenSize{40, 20}));
  EXPECT_EQ(ZQBImageSize(pass->preparedImages().at("icon.png")), (ZQBScreenSize{300, 150}));
}

// Cropping answers with nothing when there is nothing useful to return: bytes that do not decode,
// a picture with no opaque pixel, or one with no padding to take off.
TEST(ZQBKivraPassPreparationTest, ImagesThatCannotBeCroppedStayAsTheyWere) {
  EXPECT_FALSE(ZQBCreateImageByCroppingTransparentPadding(Data{0x89, 'P', 'N', 'G', 1, 2, 3}, 1.0));
  EXPECT_FALSE(ZQBCreateImageByCroppingTransparentPadding(png(10, 10), 1.0)) << "wholly transparent";
  EXPECT_FALSE(ZQBCreateImageByCroppingTransparentPadding(png(10, 10, 0, 0, 10, 10), 1.0)) << "no padding";

  auto pass = ZQBPass::make("coupon-wren-1", "pass.example.wren", "C1", ZQBPassStyle::Coupon, "Half off");
  // The bytes begin as a PNG does but hold no picture. Preparation still lists them as the logo,
  // unchanged, instead of failing or dropping the image.
  const Data garbage{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0};
  pass->setFile("logo.png", garbage);
  ZQBPreparePassForKivra(*pass, ZQBKivraDisplay{2.0, {200, 200}});
  EXPECT_EQ(pass->preparedImages().at("logo.png"), garbage);
}

TEST(ZQBKivraPassPreparationTest, AOneDimensionalBarcodeIsReplacedByOneTheWristShows) {
  auto barcode = [](std::int64_t format, const char* message) {
    return Dictionary{{"format", Value(format)}, {"message", Value(message)}};
  };
  struct Case {
    const char* what;
    Dictionary shown;
    Array offered;
    std::optional<std::int64_t> replacement;
  };
  // The replacement is looked for only when the shown barcode is one-dimensional, here format 4,
  // and must itself be a known format the wrist can show. In the first row the offered format 4 is
  // passed over and format 1 is taken; format 9 is never picked.
  const Case cases[] = {
      {"1D with a QR code offered", barcode(4, "WREN-1D"), {Value(barcode(4, "WREN-1D")), Value(barcode(1, "WREN-QR"))}, 1},
      {"1D with only 1D offered", barcode(4, "WREN-1D"), {Value(barcode(4, "WREN-1D"))}, std::nullopt},
      {"1D with an unknown format offered", barcode(4, "WREN-1D"), {Value(barcode(9, "WREN-X"))}, std::nullopt},
      {"a QR code stays", barcode(1, "WREN-QR"), {Value(barcode(3, "WREN-AZ"))}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto pass = ZQBPass::make("boarding-wren-9", "pass.example.wren", "W9", ZQBPassStyle::BoardingPass, "Seat 2A");
    pass->setBarcodes(c.shown, c.offered);
    auto report = ZQBPreparePassForKivra(*pass, ZQBKivraDisplay{});
    EXPECT_EQ(report.replacedBarcodeFormat, c.replacement) << c.what;
    // The report and the pass must agree: a format is reported exactly when a prepared barcode
    // exists.
    EXPECT_EQ(pass->preparedBarcode().has_value(), c.replacement.has_value()) << c.what;
    if (c.replacement) {
      EXPECT_EQ(pass->preparedBarcode()->get("message").stringValue(), "WREN-QR");
      auto back = ZQBPass::unarchive(pass->archive());
      ASSERT_TRUE(back.ok());
      EXPECT_EQ((*back)->preparedBarcode(), pass->preparedBarcode());
      // The content read back still has format 4, so the replacement travels in the archive beside
      // the original instead of overwriting it.
      EXPECT_EQ((*back)->content().get("barcode").asDictionary()->get("format").int64Value(), 4)
          << "the bundle keeps its own barcode";
    }
  }
}

}  // namespace
}  // namespace platform::passes
