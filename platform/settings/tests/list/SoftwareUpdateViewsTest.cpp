#include <gtest/gtest.h>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/settings/list/DevicePIN.h"
#include "platform/settings/list/PSSoftwareUpdate.h"
#include "platform/ui/Application.h"
#include "platform/settings/tests/list/ListWindow.h"

namespace platform::settings {
namespace {

TEST(PSSoftwareUpdateTableViewTest, StatusFollowsTheState) {
  PSSoftwareUpdateTableView table({0, 0, 375, 600});
  EXPECT_FALSE(table.showsStatus());
  table.setCurrentVersion("Tide 4.2");
  table.setState(PSSoftwareUpdateTableView::Checking);
  EXPECT_TRUE(table.showsStatus());
  EXPECT_TRUE(table.spinner().isAnimating());
  EXPECT_EQ(table.checkingLabel().text(), "Checking for Update…");
  table.setState(PSSoftwareUpdateTableView::UpToDate);
  EXPECT_FALSE(table.spinner().isAnimating());
  EXPECT_EQ(table.checkingLabel().text(), "Tide 4.2");
  EXPECT_EQ(table.subtitleLabel().text(), "Your software is up to date.");
  table.setState(PSSoftwareUpdateTableView::Content);
  EXPECT_FALSE(table.showsStatus());
  table.setState(7);
  EXPECT_EQ(table.state(), PSSoftwareUpdateTableView::Content);
}

TEST(PSSoftwareUpdateTitleCellTest, IconPartsProgressAndHeight) {
  // A subclass's icon without inner gear or shadow.
  class OuterOnly : public PSSoftwareUpdateAnimatedIcon {
   public:
    using PSSoftwareUpdateAnimatedIcon::PSSoftwareUpdateAnimatedIcon;
    std::shared_ptr<ui::UIImageView> innerGearView() override { return nullptr; }
    std::shared_ptr<ui::UIImageView> outerGearShadowView() override { return nullptr; }
  };
  class Cell : public PSSoftwareUpdateTitleCell {
   public:
    using PSSoftwareUpdateTitleCell::PSSoftwareUpdateTitleCell;
    std::shared_ptr<PSSoftwareUpdateAnimatedIcon> newSoftwareUpdateAnimatedIconWithFrame(ui::CGRect frame) override {
      return std::make_shared<OuterOnly>(frame);
    }
  };
  Cell cell(ui::UITableViewCellStyle::Subtitle, "title", nullptr);
  PSSoftwareUpdateAnimatedIcon& icon = cell.animatedIcon();
  EXPECT_EQ(icon.className(), "PSSoftwareUpdateAnimatedIcon");
  EXPECT_TRUE(icon.outerGear());
  EXPECT_FALSE(icon.innerGear());
  EXPECT_FALSE(icon.outerGearShadow());
  EXPECT_EQ(icon.subviews().size(), 1u);

  ui::UITableView table({0, 0, 375, 600});
  const double plain = cell.preferredHeightForTable(table);
  EXPECT_TRUE(cell.progressView().isHidden());
  cell.setProgressDisplayStyle(PSSoftwareUpdateProgressStyle::BarWithStatus);
  EXPECT_FALSE(cell.progressView().isHidden());
  EXPECT_FALSE(cell.statusLabel().isHidden());
  cell.setProgress(1.7f);
  EXPECT_FLOAT_EQ(cell.progressView().progress(), 1.0f);
  const double withProgress = cell.preferredHeightForTable(table);
  EXPECT_GT(withProgress, plain);
  cell.setReleaseNotesSummary("Fixes and improvements.", "body { color: #333; }");
  EXPECT_GT(cell.preferredHeightForTable(table), withProgress);
  EXPECT_EQ(cell.userStyleSheet(), "body { color: #333; }");
}

TEST(PSSoftwareUpdateReleaseNotesDetailTest, NotesBeforeOrAfterTheViewIsMade) {
  PSSoftwareUpdateReleaseNotesDetail early;
  early.setReleaseNotes("First notes");
  early.loadViewIfNeeded();
  EXPECT_EQ(early.textView()->text(), "First notes");
  early.setReleaseNotes("Second notes");
  EXPECT_EQ(early.textView()->text(), "Second notes");
  EXPECT_EQ(early.title(), "About This Update");
}

class Updates : public PSListController, public DevicePINControllerDelegate {
 public:
  std::vector<std::string> heard;
  void didAcceptEnteredPIN(DevicePINController&, const std::string& pin) override { heard.push_back("pin " + pin); }
  void devicePINControllerDidDismissPINPane(DevicePINController&) override { heard.push_back("dismissed"); }

 protected:
  PSSpecifierArray loadSpecifiers() override {
    auto install = std::make_shared<PSSpecifier>("Install", PSButtonCell);
    install->setIdentifier("install");
    install->setProperty(PSSetupCustomClassKey, "UpdatePINController");
    install->setEditPaneClass("DevicePINPane");
    install->setProperty(PSPINModeKey, 3);
    return {install};
  }
};

class UpdatePINController : public DevicePINController {
 public:
  std::string className() const override { return "UpdatePINController"; }
  std::string stringsTable() const override { return kSoftwareUpdateTable; }
  std::size_t pinLength() const override { return 6; }
};

class PINSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PSRegisterPINControllerClass<UpdatePINController>("UpdatePINController");
    list_ = std::make_shared<Updates>();
    auto shown = testing::ListWindow::show(list_);
    navigation_ = shown.navigation;
    window_ = shown.window;
  }
  void TearDown() override { ui::UIViewAnimator::shared().reset(); }

  std::shared_ptr<UpdatePINController> open() {
    EXPECT_TRUE(list_->table()->userTappedRow(ui::NSIndexPath::indexPathForRow(0, 0)));
    navigation_->finishTransition();
    ui::UIViewAnimator::shared().finishAll();
    auto sheet = std::dynamic_pointer_cast<DevicePINSetupController>(navigation_->presentedViewController());
    EXPECT_TRUE(sheet);
    if (!sheet) return nullptr;
    auto pin = std::dynamic_pointer_cast<UpdatePINController>(sheet->viewControllers().front());
    EXPECT_TRUE(pin);
    if (pin) pin->loadViewIfNeeded();
    return pin;
  }

  platform::testing::TemporaryDeviceRoot root_;
  std::shared_ptr<Updates> list_;
  std::shared_ptr<ui::UINavigationController> navigation_;
  std::shared_ptr<ui::UIWindow> window_;
};

TEST_F(PINSheetTest, AFullPINGoesToTheDelegateThenTheSheetCloses) {
  auto pin = open();
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->mode(), 3);
  ui::UITextField& field = pin->pane().field();
  EXPECT_TRUE(field.secureTextEntry);
  EXPECT_EQ(field.insertText("12a4"), 3u);  // digits only
  EXPECT_EQ(field.text(), "124");
  EXPECT_TRUE(list_->heard.empty());
  field.insertText("5678");  // the sixth digit completes it; the rest is refused
  ui::UIViewAnimator::shared().finishAll();
  navigation_->finishTransition();
  EXPECT_EQ(list_->heard, (std::vector<std::string>{"pin 124567", "dismissed"}));
  EXPECT_FALSE(navigation_->presentedViewController());
  EXPECT_EQ(field.text(), "");
}

TEST_F(PINSheetTest, CancelClosesWithoutAPIN) {
  auto pin = open();
  ASSERT_TRUE(pin);
  pin->pane().field().insertText("12");
  pin->cancel();
  pin->cancel();  // once only
  ui::UIViewAnimator::shared().finishAll();
  navigation_->finishTransition();
  EXPECT_EQ(list_->heard, std::vector<std::string>{"dismissed"});
  EXPECT_FALSE(navigation_->presentedViewController());
}

}  // namespace
}  // namespace platform::settings
