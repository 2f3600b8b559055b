#include "platform/settings/companion/BPSCompanionExtras.h"

#include <gtest/gtest.h>

#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/ui/Application.h"

namespace platform::settings {
namespace {

std::shared_ptr<const registry::ZRMutableDevice> watch(const char* name, const char* id) {
  return std::make_shared<registry::ZRMutableDevice>(registry::ZRDeviceProperties{
      {registry::ZRDevicePropertyName, name}, {registry::ZRDevicePropertyPairingID, *Uuid::parse(id)}});
}
constexpr const char* kFirst = "11111111-2222-4333-8444-555555555555";
constexpr const char* kSecond = "21111111-2222-4333-8444-555555555555";
constexpr const char* kStranger = "31111111-2222-4333-8444-555555555555";

TEST(BPSPillButtonTest, SizeFollowsTheTitleAndTheFaceIsDrawn) {
  EXPECT_EQ(BPSPillButtonImageDesiredSize("", 288).height, kBPSPillMinimumHeight);
  EXPECT_EQ(BPSPillButtonImageDesiredSize("Continue", 288).height, kBPSPillMinimumHeight);
  const ui::CGSize longTitle = BPSPillButtonImageDesiredSize(
      "Set up a watch for a family member who does not have a phone of their own", 200);
  EXPECT_GT(longTitle.height, kBPSPillMinimumHeight);
  EXPECT_EQ(longTitle.width, 200);
  EXPECT_EQ(BPSPillButtonImageDesiredSize("Continue", 0).width, 0);
  EXPECT_EQ(BPSPillButtonImageDesiredSize("Continue", -5).height, 0);

  auto filled = BPSPillButtonImage("Continue", 0, 0, 288);
  ASSERT_TRUE(filled);
  EXPECT_EQ(filled->size().width, 288);
  // The middle of the left end is the tint; the outline style leaves it clear.
  const ui::UIColor tint = BPSSetupTintColor();
  const double scale = filled->scale();
  const ui::UIColor inside = filled->pixelAt(static_cast<int>(10 * scale), static_cast<int>(25 * scale));
  EXPECT_NEAR(inside.red, tint.red, 0.02);
  EXPECT_NEAR(inside.blue, tint.blue, 0.02);
  auto outline = BPSPillButtonImage("Continue", 1, 0, 288);
  EXPECT_LT(outline->pixelAt(static_cast<int>(10 * scale), static_cast<int>(25 * scale)).alpha, 0.1);
  auto pressed = BPSPillButtonImage("Continue", 0, 1, 288);
  EXPECT_LT(pressed->pixelAt(static_cast<int>(10 * scale), static_cast<int>(25 * scale)).alpha, 0.6);
  auto empty = BPSPillButtonImage("", 0, 0, 288);
  EXPECT_EQ(empty->size().height, kBPSPillMinimumHeight);
  EXPECT_TRUE(BPSPillButtonImage("Continue", 0, 0, 0));  // no crash, a tiny image
  auto black = BPSPillButtonImageWithColor("Accept", ui::UIColor::colorWithWhite(0), ui::UIColor::whiteColor(), 300);
  EXPECT_NEAR(black->pixelAt(static_cast<int>(10 * scale), static_cast<int>(25 * scale)).red, 0, 0.02);
}

TEST(BPSNamesTest, ProductTypesAndMaterials) {
  struct Case {
    const char* productType;
    BPSVariantSize size;
    const char* key;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"Kivra4,1", BPSVariantSizeCompact, "COMPACT_VARIANT_ACTIVE_DEVICE", "Compact case"},
      {"Kivra4,2", BPSVariantSizeRegular, "REGULAR_VARIANT_ACTIVE_DEVICE", "Regular case"},
      {"Kivra12,13", BPSVariantSizeCompact, "COMPACT_VARIANT_ACTIVE_DEVICE", "Compact case"},
      {"Kivra4", BPSVariantSizeUnknown, "VARIANT_ACTIVE_DEVICE", ""},
      {"Kivra4,", BPSVariantSizeUnknown, "VARIANT_ACTIVE_DEVICE", ""},
      {"Kivra4,2x", BPSVariantSizeUnknown, "VARIANT_ACTIVE_DEVICE", ""},
      {"Kivra4,-2", BPSVariantSizeUnknown, "VARIANT_ACTIVE_DEVICE", ""},
      {"", BPSVariantSizeUnknown, "VARIANT_ACTIVE_DEVICE", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BPSVariantSizeForProductType(c.productType), c.size) << c.productType;
    EXPECT_EQ(BPSStringForProductType(c.productType, "VARIANT_ACTIVE_DEVICE"), c.key) << c.productType;
    EXPECT_EQ(BPSLocalizedVariantSizeForProductType(c.productType), c.text) << c.productType;
  }
  EXPECT_EQ(BPSShortLocalizedVariantSizeForProductType("Kivra4,2"), "Regular");
  EXPECT_EQ(BPSUnlocalizedNameForMaterial(BPSMaterialSteel), "STAINLESS_STEEL");
  EXPECT_EQ(BPSLocalizedNameForMaterial(BPSMaterialCeramic), "Ceramic");
  for (std::int64_t odd : {0, -1, 6, 1000}) {
    EXPECT_EQ(BPSUnlocalizedNameForMaterial(odd), "UNKNOWN");
    EXPECT_EQ(BPSLocalizedNameForMaterial(odd), "");
  }
  EXPECT_EQ(BPSLocalizedShortEdition(BPSMaterialAluminum, 0, "Kivra4,2"), "");
  EXPECT_EQ(BPSLocalizedShortEdition(BPSMaterialAluminum, 2, "Kivra4,2"), "Aluminum Edition (Regular)");
}

TEST(BPSMigrationTest, ConsentOnlyForOfferedDevices) {
  platform::testing::TemporaryDeviceRoot root;
  EXPECT_FALSE(BPSHasMigrationDevices());
  BPSMigrateDevices({watch("Anywhere", kFirst)});  // no provider: nothing happens

  std::vector<std::string> granted;
  BPSSetMigrationProvider({
      .migratableDevices = [] { return BPSDeviceList{watch("Hiking", kFirst), watch("Swim", kSecond)}; },
      .pendingMigrationDevices = [] { return BPSDeviceList{watch("Swim", kSecond)}; },
      .grantMigrationConsent =
          [&](const BPSDeviceList& devices) {
            for (const auto& d : devices) granted.push_back(d->property(registry::ZRDevicePropertyName).valueOrNull().stringValue());
          },
  });
  EXPECT_TRUE(BPSHasMigrationDevices());
  EXPECT_EQ(BPSMigrationDevices().size(), 2u);
  EXPECT_EQ(BPSPairingPendingMigrationDevices().size(), 1u);
  BPSMigrateDevices({watch("Swim", kSecond), watch("Stranger", kStranger), nullptr});
  EXPECT_EQ(granted, std::vector<std::string>{"Swim"});
  granted.clear();
  BPSMigrateDevices({watch("Stranger", kStranger)});
  EXPECT_TRUE(granted.empty());
  BPSSetMigrationProvider({});

  EXPECT_FALSE(BPSTestMultipleMigrationChoice());
  ASSERT_TRUE(UserDefaults::shared().setAppValue("TestMultipleMigrationChoice", true, "com.orvek.Vazuda"));
  EXPECT_TRUE(BPSTestMultipleMigrationChoice());
}

TEST(BPSMultipleWatchMigrationViewTest, PicksDevicesByTap) {
  platform::testing::TemporaryDeviceRoot root;
  auto view = std::make_shared<BPSMultipleWatchMigrationView>(ui::CGRect{0, 0, 320, 300});
  EXPECT_EQ(view->style(), 1);
  view->setMigratableDevices({watch("Hiking", kFirst), watch("Swim", kSecond)});
  view->layoutIfNeeded();
  view->table().layoutIfNeeded();
  EXPECT_TRUE(view->selectedMigrationDevices().empty());
  EXPECT_EQ(view->table().numberOfRowsInSection(0), 2);
  EXPECT_TRUE(view->table().userTappedRow(ui::NSIndexPath::indexPathForRow(1, 0)));
  ASSERT_EQ(view->selectedMigrationDevices().size(), 1u);
  EXPECT_EQ(view->selectedMigrationDevices()[0]->pairingID(), Uuid::parse(kSecond));
  view->table().layoutIfNeeded();
  EXPECT_EQ(view->table().cellForRowAtIndexPath(ui::NSIndexPath::indexPathForRow(1, 0))->accessoryType,
            ui::UITableViewCellAccessoryType::Checkmark);
  EXPECT_TRUE(view->table().userTappedRow(ui::NSIndexPath::indexPathForRow(1, 0)));
  EXPECT_TRUE(view->selectedMigrationDevices().empty());
}

TEST(BPSUnreachableAlertTest, OKRunsTheHandlerAfterTheAlertHasGone) {
  platform::testing::TemporaryDeviceRoot root;
  auto page = std::make_shared<ui::UIViewController>();
  auto window = std::make_shared<ui::UIWindow>(ui::CGRect{0, 0, 375, 812});
  window->setRootViewController(page);
  window->makeKeyAndVisible();
  int dismissed = 0;
  auto alert = BPSPresentKivraUnreachableAlertWithDismissalHandler([&] { ++dismissed; }, page.get());
  ASSERT_TRUE(alert);
  ui::UIViewAnimator::shared().finishAll();
  EXPECT_EQ(page->presentedViewController(), alert);
  EXPECT_EQ(alert->alertTitle(), "Cannot Reach Watch");
  ASSERT_EQ(alert->actions().size(), 1u);
  EXPECT_TRUE(alert->chooseAction(*alert->actions()[0]));
  ui::UIViewAnimator::shared().finishAll();
  EXPECT_EQ(dismissed, 1);
  EXPECT_FALSE(page->presentedViewController());
  ui::UIViewAnimator::shared().reset();
}

TEST(BPSRemoteUISetupStyleTest, GivesEveryPageTheSetupLook) {
  class Model : public BPSRemoteUIObjectModel {
   public:
    std::vector<std::shared_ptr<ui::UIViewController>> pages;
    std::vector<std::shared_ptr<ui::UIViewController>> allPages() override { return pages; }
  };
  Model model;
  auto terms = std::make_shared<ui::UIViewController>();
  auto table = std::make_shared<ui::UITableView>();
  terms->view()->addSubview(table);
  model.pages = {terms, nullptr, std::make_shared<ui::UIViewController>()};
  BPSRemoteUISetupStyle style;
  style.applyToObjectModel(model);
  EXPECT_EQ(terms->view()->backgroundColor(), BPSSetupBackgroundColor());
  EXPECT_EQ(table->backgroundColor(), BPSSetupBackgroundColor());
  EXPECT_EQ(model.pages[2]->view()->backgroundColor(), BPSSetupBackgroundColor());
}

}  // namespace
}  // namespace platform::settings
