// The two device cells: the paired-device row (checkmark, texts by state, layout by text
// size, highlight) and the active-watch row of the My Watch settings.
#include <gtest/gtest.h>

#include <filesystem>

#include "apps/Vazuda/devices/TRVActiveWatchCell.h"
#include "apps/Vazuda/devices/TRVPairedDeviceListTableCell.h"
#include "apps/Vazuda/devices/TRVPairedDeviceListViewController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "platform/registry/Device.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/ui/testing/Driver.h"

namespace vazuda {
namespace {

using namespace platform::ui;
namespace reg = platform::registry;
namespace ps = platform::settings;
using platform::Value;

// Each call gets a fresh random pairing ID, so two devices with the same name are still different
// records. The model is fixed at "Kivra4,1" and the material defaults to steel, and the expected
// size and edition texts below are computed from those same values.
ZRDevice device(const std::string& name, std::int64_t brand, std::int64_t material = ps::BPSMaterialSteel) {
  return std::make_shared<const reg::ZRMutableDevice>(reg::ZRDeviceProperties{
      {reg::ZRDevicePropertyPairingID, Value(platform::Uuid::random())},
      {reg::ZRDevicePropertyName, Value(name)},
      {reg::ZRDevicePropertyHWModelString, Value("Kivra4,1")},
      {reg::ZRDevicePropertyEnclosureMaterial, Value(material)},
      {kTRVDevicePropertyDeviceBrand, Value(brand)}});
}

// Packs what a paired-device row carries: the watch as an object, its state and its enabled flag
// as properties, and the watch's name as the row title.
std::shared_ptr<ps::PSSpecifier> deviceRow(const ZRDevice& watch, std::int64_t state, bool enabled = true) {
  auto row = std::make_shared<ps::PSSpecifier>(ZRDeviceName(watch), ps::PSListItemCell);
  row->setObject(kTRVAssociatedDevice, watch);
  row->setProperty(kTRVDeviceState, Value(state));
  row->setProperty(kTRVPairedDeviceListTableCellEnabled, Value(enabled));
  return row;
}

class DeviceCellsTest : public ::testing::Test {
 protected:
  // Some tests raise the text size on the application. Putting Large back keeps that size from
  // carrying over into a later test.
  void TearDown() override { driver.application().setPreferredContentSizeCategory(UIContentSizeCategory::Large); }

  // Builds a cell the way a table would fill it: frame first, then the checked flag, then the
  // row's contents, then layout. The direct layoutSubviews call runs a pass even when
  // layoutIfNeeded finds nothing left to do.
  std::shared_ptr<TRVPairedDeviceListTableCell> rowCell(const std::shared_ptr<ps::PSSpecifier>& row, bool checked) {
    auto cell = std::make_shared<TRVPairedDeviceListTableCell>(UITableViewCellStyle::Default, "row", row);
    cell->setFrame({0, 0, 375, 120});
    cell->setChecked(checked);
    cell->refreshCellContentsWithSpecifier(row);
    cell->layoutIfNeeded();
    cell->layoutSubviews();
    return cell;
  }

  // Locals of a test body are destroyed before fixture members, so the application is still there
  // while a test's own cells go away.
  platform::ui::testing::AppDriver driver;
};

TEST_F(DeviceCellsTest, RowTextsAndCheckmarkFollowTheRowState) {
  // The leading space goes with the checkmark: 16 when it is shown, 18 when it is hidden. Only the
  // two migration states put a message on the row.
  struct Case {
    std::int64_t state;
    bool checkmark;
    double leading;
    std::string message;
  } cases[] = {
      {TRVDeviceRowSwitchable, true, 16, ""},
      {TRVDeviceRowOnlyDevice, false, 18, ""},
      {TRVDeviceRowRequiresMigration, false, 18, TRVLocalizedString("REQUIRES_MIGRATION")},
      {TRVDeviceRowMigrationPending, false, 18, TRVLocalizedString("MIGRATION_PENDING")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    auto watch = device("Heron", 0);
    // Every case asks for a checked row, so the state alone decides the result: the switchable row
    // ends up checked and the other three must ignore the request.
    auto cell = rowCell(deviceRow(watch, c.state), true);
    EXPECT_EQ(cell->deviceState(), c.state);
    EXPECT_EQ(!cell->checkmark().isHidden(), c.checkmark);
    EXPECT_EQ(cell->leadingSpaceConstraint().constant(), c.leading);
    EXPECT_EQ(cell->checkmark().isChecked(), c.state == TRVDeviceRowSwitchable) << "only a switchable row is checked";
    EXPECT_EQ(cell->watchMessage().text(), c.message);
    EXPECT_EQ(cell->watchName().text(), "Heron");
    EXPECT_EQ(cell->watchMaterial().text(), TRVLocalizedString("STAINLESS_STEEL_ACTIVE_DEVICE"));
    EXPECT_EQ(cell->watchSize().text(), TRVLocalizedString("COMPACT_VARIANT_ACTIVE_DEVICE"));
    EXPECT_EQ(cell->watchView().associatedDevice(), watch);
    EXPECT_TRUE(cell->textLabel()->isHidden());
  }
}

TEST_F(DeviceCellsTest, BothRowsRedrawTheFaceWhenTheActiveWatchFaceChanges) {
  const auto folder = driver.deviceRoot() / "pairing";
  std::filesystem::create_directories(folder);
  // Made by hand because the device() helper sets no pairing data store path, and that path is
  // what ties this watch to the folder holding its face picture.
  auto watch = std::make_shared<const reg::ZRMutableDevice>(reg::ZRDeviceProperties{
      {reg::ZRDevicePropertyPairingID, Value(platform::Uuid::random())},
      {reg::ZRDevicePropertyName, Value("Heron")},
      {reg::ZRDevicePropertyLocalPairingDataStorePath, Value(folder.string())}});
  auto row = rowCell(deviceRow(watch, TRVDeviceRowSwitchable), true);
  TRVActiveWatchCell active(UITableViewCellStyle::Default, "active", nullptr);
  auto activeRow = std::make_shared<ps::PSSpecifier>("", ps::PSLinkCell);
  // The conversion stores a ZRDevice, the type deviceRow stores too, rather than the pointer to
  // ZRMutableDevice that make_shared returned.
  activeRow->setObject(kTRVActiveWatchDetail, ZRDevice(watch));
  active.refreshCellContentsWithSpecifier(activeRow);
  // The folder is still empty, so neither row has a face. Without this baseline the checks after
  // the notification would prove nothing.
  EXPECT_FALSE(row->watchView().watchScreenImageView().image());
  EXPECT_FALSE(active.watchView().watchScreenImageView().image());

  // The picture's content does not matter, only that a readable file appears. The image has to be
  // taken before the context ends, since ending it drops the drawing.
  UIGraphicsBeginImageContextWithOptions({20, 24}, true, 1);
  auto face = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  ASSERT_TRUE(face->writePNG(folder / "ActiveWatchFace.png"));
  // Posted only once the file is on disk. Observers run inside this call, and neither cell is
  // refreshed by hand, so both must have picked up the face through the notification.
  NSNotificationCenter::defaultCenter().postNotificationName(kTRVWatchFaceDidChangeNotification);
  EXPECT_TRUE(row->watchView().watchScreenImageView().image());
  EXPECT_TRUE(active.watchView().watchScreenImageView().image());
}

TEST_F(DeviceCellsTest, OnlyABrandedWatchHasAnEditionLine) {
  auto plain = rowCell(deviceRow(device("Heron", 0), TRVDeviceRowOnlyDevice), false);
  EXPECT_EQ(plain->watchBehavior().text(), "");
  auto branded = rowCell(deviceRow(device("Heron", 2), TRVDeviceRowOnlyDevice), false);
  EXPECT_EQ(branded->watchBehavior().text(), ps::BPSLocalizedShortEdition(ps::BPSMaterialSteel, 2, "Kivra4,1"));
  // The comparison above would also pass if both texts were empty; this rules that out.
  EXPECT_FALSE(branded->watchBehavior().text().empty());
}

TEST_F(DeviceCellsTest, AccessibilitySizesPutThePictureAboveTheLabelsAndBack) {
  auto cell = rowCell(deviceRow(device("Heron", 0), TRVDeviceRowSwitchable), true);
  // Reads the stack afresh on each call, as plain pointers, so the same lambda shows the
  // arrangement before and after each change of text size.
  auto order = [&] {
    std::vector<UIView*> views;
    for (auto& view : cell->horizontalStack().arrangedSubviews()) views.push_back(view.get());
    return views;
  };
  EXPECT_EQ(order(), (std::vector<UIView*>{&cell->checkmark(), &cell->watchView(), &cell->labelStack()}));
  EXPECT_EQ(cell->horizontalStack().customSpacingAfterView(&cell->watchView()), 24);

  // No refresh follows: the existing cell has to rearrange itself when the category changes. The
  // picture becomes the first entry of the label stack and the checkmark moves out to the content
  // view, leaving the label stack alone in the horizontal one.
  driver.application().setPreferredContentSizeCategory(UIContentSizeCategory::AccessibilityExtraLarge);
  EXPECT_EQ(cell->watchView().superview(), &cell->labelStack());
  EXPECT_EQ(cell->labelStack().arrangedSubviews().front().get(), &cell->watchView());
  EXPECT_EQ(cell->checkmark().superview(), &cell->contentView());
  EXPECT_EQ(order(), (std::vector<UIView*>{&cell->labelStack()}));
  // Moving views between parents does not place them, so layout has to run before the frames are
  // compared.
  cell->layoutIfNeeded();
  EXPECT_LT(cell->checkmark().frame().maxX(), cell->horizontalStack().frame().minX()) << "the checkmark stands left of the stack";

  // This is still an accessibility size, yet the row goes back to side by side: the stacked layout
  // starts above AccessibilityLarge, at AccessibilityExtraLarge at the latest.
  driver.application().setPreferredContentSizeCategory(UIContentSizeCategory::AccessibilityLarge);
  EXPECT_EQ(order(), (std::vector<UIView*>{&cell->checkmark(), &cell->watchView(), &cell->labelStack()}));
  EXPECT_EQ(cell->checkmark().superview(), &cell->horizontalStack());
}

TEST_F(DeviceCellsTest, HighlightCoversTheRowWhileHeld) {
  auto cell = rowCell(deviceRow(device("Heron", 0), TRVDeviceRowSwitchable), false);
  EXPECT_TRUE(cell->selectedBackGroundView().isHidden());
  cell->setHighlighted(true);
  // The highlight view gets its frame from layout, so its size is read only after this pass.
  cell->layoutIfNeeded();
  EXPECT_FALSE(cell->selectedBackGroundView().isHidden());
  EXPECT_EQ(cell->selectedBackGroundView().frame(), cell->contentView().bounds());
  EXPECT_EQ(cell->selectedBackGroundView().backgroundColor(), ps::BPSCellHightlightColor());
  cell->setHighlighted(false);
  EXPECT_TRUE(cell->selectedBackGroundView().isHidden());
}

TEST_F(DeviceCellsTest, CheckmarkImagesAreDrawnOnceAndShared) {
  const auto& checked = TRVPairedDeviceListCheckmark::_checkedImage();
  const auto& unchecked = TRVPairedDeviceListCheckmark::_uncheckedImage();
  ASSERT_TRUE(checked && unchecked);
  EXPECT_EQ(checked->size(), (CGSize{32, 32}));
  TRVPairedDeviceListCheckmark a, b;
  a.setChecked(true);
  b.setChecked(true);
  // Compares the image pointers, so two checkmarks must hold the very same image and not merely
  // equal drawings.
  EXPECT_EQ(a.image(), b.image());
  EXPECT_EQ(a.image(), checked);
  a.setChecked(false);
  EXPECT_EQ(a.image(), unchecked);
  EXPECT_EQ(a.intrinsicContentSize(), (CGSize{32, 32}));

  const double s = checked->scale();
  // Takes a position in points and turns it into a pixel index, dropping the fraction. At scale 2,
  // for example, (13, 20.5) reads pixel (26, 41).
  auto at = [s](const std::shared_ptr<UIImage>& image, double x, double y) {
    return image->pixelAt(static_cast<int>(x * s), static_cast<int>(y * s));
  };
  const UIColor tint = ps::BPSVazudaTintColor();
  // Ten points left of the centre of the 32-point image: within the circle but clear of the tick,
  // so it shows the fill colour.
  const UIColor inside = at(checked, 6, 16);
  EXPECT_NEAR(inside.red, tint.red, 0.02);
  EXPECT_NEAR(inside.green, tint.green, 0.02);
  EXPECT_GT(at(checked, 13, 20.5).blue, 0.9) << "the white tick";
  EXPECT_EQ(at(unchecked, 16, 16).alpha, 0) << "an unchecked circle is only outlined";
  // Just below the top edge, on the outline. The low bound leaves room for a thin, softened line.
  EXPECT_GT(at(unchecked, 16, 1.5).alpha, 0.3);
  EXPECT_EQ(at(checked, 0.2, 0.2).alpha, 0) << "transparent outside the circle";
}

TEST_F(DeviceCellsTest, ActiveWatchRowShowsTheWatchAndKeepsItWithoutADevice) {
  TRVActiveWatchCell cell(UITableViewCellStyle::Default, "active", nullptr);
  auto row = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("ACTIVE_WATCH_DETAIL"), ps::PSLinkCell);
  auto plain = device("Heron", 0);
  row->setObject(kTRVActiveWatchDetail, plain);
  cell.refreshCellContentsWithSpecifier(row);
  EXPECT_EQ(cell.watchName().text(), "Heron");
  EXPECT_EQ(cell.watchDetails().text(), ps::BPSShortLocalizedVariantSizeForProductType("Kivra4,1")) << "no edition: the size alone";
  EXPECT_EQ(cell.watchView().associatedDevice(), plain);
  EXPECT_TRUE(cell.textLabel()->isHidden());

  auto branded = device("Wren", 3);
  // The same row and cell are reused with a new watch under the same key, so the refresh must
  // replace the earlier name and the size-only details.
  row->setObject(kTRVActiveWatchDetail, branded);
  cell.refreshCellContentsWithSpecifier(row);
  EXPECT_EQ(cell.watchDetails().text(),
            TRVFormat(TRVLocalizedString("EDITION_NAME_AND_DEVICE_SIZE_%@_%@"),
                      {ps::BPSLocalizedShortEdition(ps::BPSMaterialSteel, 3, "Kivra4,1"),
                       ps::BPSShortLocalizedVariantSizeForProductType("Kivra4,1")}));

  auto empty = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("ACTIVE_WATCH_DETAIL"), ps::PSLinkCell);
  cell.refreshCellContentsWithSpecifier(empty);
  EXPECT_EQ(cell.watchName().text(), "Wren") << "a refresh without a device leaves the last one in place";
  EXPECT_EQ(cell.watchView().associatedDevice(), branded);

  cell.setFrame({0, 0, 375, 140});
  cell.layoutIfNeeded();
  auto icon = cell.searchIconImage();
  ASSERT_TRUE(icon);
  // The icon has to fit 29.5 by 33 points; the extra half point allows for rounding up to whole
  // pixels.
  EXPECT_LE(icon->size().width, 29.5 + 0.5);
  EXPECT_LE(icon->size().height, 33 + 0.5);
}

TEST_F(DeviceCellsTest, ActiveWatchNameLinesGrowWithTheTextSize) {
  // The cases sit on both sides of each step: one line up to ExtraExtraExtraLarge, two from
  // AccessibilityMedium, three from AccessibilityExtraExtraLarge.
  struct Case {
    UIContentSizeCategory category;
    std::size_t lines;
  } cases[] = {
      {UIContentSizeCategory::ExtraExtraExtraLarge, 1},
      {UIContentSizeCategory::AccessibilityMedium, 2},
      {UIContentSizeCategory::AccessibilityExtraLarge, 2},
      {UIContentSizeCategory::AccessibilityExtraExtraLarge, 3},
      {UIContentSizeCategory::AccessibilityExtraExtraExtraLarge, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(TRVActiveWatchNameLinesForCategory(c.category), c.lines);

  TRVActiveWatchCell small(UITableViewCellStyle::Default, "active", nullptr);
  EXPECT_EQ(small.watchName().numberOfLines(), 1u);
  EXPECT_FALSE(small.alignsPictureToCapitals());
  driver.application().setPreferredContentSizeCategory(UIContentSizeCategory::AccessibilityExtraExtraLarge);
  // A new cell is made after the size change, so this checks the line count a cell starts with and
  // not how an existing one adapts.
  TRVActiveWatchCell large(UITableViewCellStyle::Default, "active", nullptr);
  EXPECT_EQ(large.watchName().numberOfLines(), 3u);
  auto row = std::make_shared<ps::PSSpecifier>("", ps::PSLinkCell);
  row->setObject(kTRVActiveWatchDetail, device("A watch with a long name that wraps", 0));
  large.refreshCellContentsWithSpecifier(row);
  large.setFrame({0, 0, 375, 300});
  large.layoutIfNeeded();
  large.layoutSubviews();
  ASSERT_TRUE(large.alignsPictureToCapitals());
  // Both tops are converted to the cell's coordinates, since the views may have different parents.
  // With the name at 20 and its capitals 6 lower, for example, the picture must start at 26, give
  // or take one point.
  EXPECT_NEAR(large.watchView().convertRectToView(large.watchView().bounds(), &large).minY(),
              large.watchName().convertRectToView(large.watchName().bounds(), &large).minY() + large.watchName().capTopFromTop(),
              1.0)
      << "the picture starts at the capitals of the name's first line";
}

}  // namespace
}  // namespace vazuda
