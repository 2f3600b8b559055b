#include <gtest/gtest.h>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/settings/companion/BPSGuidrel.h"
#include "platform/settings/companion/BPSNotificationAppController.h"
#include "platform/settings/companion/BPSSetupViewControllers.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/settings/companion/BPSWatchView.h"
#include "platform/ui/Application.h"

namespace platform::settings {
namespace {

class WorkoutRoutePage : public BPSSetupOptinViewController {
 public:
  std::string titleString() override { return "Workout Route"; }
  std::string detailString() override { return "Keep the route of outdoor workouts."; }
  std::string suggestedButtonTitle() override { return "Enable"; }
  std::string alternateButtonTitle() override { return "Not Now"; }
  std::string learnMoreButtonTitle() override { return learnMore; }
  void suggestedButtonPressed() override { pressed.push_back("suggested"); }
  void alternateButtonPressed() override { pressed.push_back("alternate"); }
  void learnMoreButtonPressed() override { pressed.push_back("learnMore"); }
  void okayButtonPressed() override { pressed.push_back("okay"); }
  void applyConfirmedOptin(bool choice) override { pressed.push_back(choice ? "confirmed yes" : "confirmed no"); }
  std::string learnMore;
  std::vector<std::string> pressed;
};

class CompanionTest : public ::testing::Test {
 protected:
  void show(std::shared_ptr<ui::UIViewController> controller) {
    window_->setRootViewController(std::move(controller));
    window_->makeKeyAndVisible();
    window_->layoutIfNeeded();
  }
  void TearDown() override { ui::UIViewAnimator::shared().reset(); }

  platform::testing::TemporaryDeviceRoot root_;
  std::shared_ptr<notify::InProcessCenter> center_ = notify::useInProcess();
  std::shared_ptr<ui::UIWindow> window_ = std::make_shared<ui::UIWindow>(ui::CGRect{0, 0, 375, 812});
};

TEST_F(CompanionTest, OptinPagesShowTheirStylesButtonsAndConfirm) {
  auto page = std::make_shared<WorkoutRoutePage>();
  page->setStyle(70);
  page->learnMore = "About Workout Route";
  show(page);
  EXPECT_EQ(page->titleLabel().text(), "Workout Route");
  EXPECT_EQ(page->detailLabel().text(), "Keep the route of outdoor workouts.");
  ASSERT_TRUE(page->buttonNamed("suggested"));
  ASSERT_TRUE(page->buttonNamed("alternate"));
  ASSERT_TRUE(page->buttonNamed("learnMore"));
  EXPECT_FALSE(page->buttonNamed("okay"));
  page->buttonNamed("alternate")->sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
  page->buttonNamed("learnMore")->sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
  EXPECT_EQ(page->pressed, (std::vector<std::string>{"alternate", "learnMore"}));

  page->showOptinConfirmationAlert("ROUTE_CONFIRM", true);
  ui::UIViewAnimator::shared().finishAll();
  auto alert = std::dynamic_pointer_cast<ui::UIAlertController>(page->presentedViewController());
  ASSERT_TRUE(alert);
  ASSERT_EQ(alert->actions().size(), 2u);
  alert->chooseAction(*alert->actions()[1]);
  ui::UIViewAnimator::shared().finishAll();
  EXPECT_EQ(page->pressed.back(), "confirmed yes");

  auto notice = std::make_shared<WorkoutRoutePage>();
  notice->setStyle(96);
  show(notice);
  EXPECT_TRUE(notice->buttonNamed("okay"));
  EXPECT_FALSE(notice->buttonNamed("suggested"));
  EXPECT_FALSE(notice->buttonNamed("learnMore")) << "no title, no link";
}

class AppsPage : public WorkoutRoutePage {
 public:
  std::string imageResource() override { return "DeviceAssets/Screen-Apps"; }
  std::string detailTitleString() override { return "Apps on your watch"; }
  std::optional<ui::NSAttributedString> detailAtrributedString() override {
    return ui::NSAttributedString("Install the apps you have.");
  }
  std::string alternateButtonString() override { return "You can install them later."; }
  std::string moreOptionsButtonString() override { return "More Options"; }
  bool legacyButtonStyles() override { return legacy; }
  double sidePadding() override { return 30; }
  void selectedMoreOptions() override { pressed.push_back("moreOptions"); }
  bool legacy = false;
};

TEST_F(CompanionTest, OptinPagesLayOutTheirPictureDetailNoteAndThirdChoice) {
  auto page = std::make_shared<AppsPage>();
  page->setStyle(86);
  show(page);
  EXPECT_FALSE(page->watchView().isHidden());
  EXPECT_EQ(page->watchView().screenImageName(), "DeviceAssets/Screen-Apps");
  EXPECT_EQ(page->detailLabel().text(), "Install the apps you have.") << "the attributed detail wins";
  EXPECT_EQ(page->detailTitleLabel().text(), "Apps on your watch");
  EXPECT_EQ(page->detailLabel().frame().minX(), 30);
  EXPECT_GT(page->detailTitleLabel().frame().minY(), page->watchView().frame().maxY());
  EXPECT_GT(page->detailLabel().frame().minY(), page->detailTitleLabel().frame().maxY());

  auto suggested = page->buttonNamed("suggested"), alternate = page->buttonNamed("alternate");
  auto more = page->buttonNamed("moreOptions");
  ASSERT_TRUE(suggested && alternate && more);
  EXPECT_LT(suggested->frame().maxY(), alternate->frame().minY());
  EXPECT_LT(alternate->frame().maxY(), more->frame().minY());
  const ui::UIView* note = page->contentView().subviews()[3].get();
  ASSERT_EQ(note->accessibilityIdentifier(), "alternateNote");
  EXPECT_GE(note->frame().minY(), alternate->frame().maxY()) << "the note under its button";
  EXPECT_LE(note->frame().maxY(), more->frame().minY());
  EXPECT_GT(note->frame().height(), 0);
  EXPECT_LE(more->frame().maxY(), page->contentView().bounds().height());
  EXPECT_GT(suggested->frame().minY(), page->detailLabel().frame().maxY()) << "the choices do not cover the text";
  EXPECT_TRUE(suggested->backgroundColor()) << "a filled pill";
  more->sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
  EXPECT_EQ(page->pressed, std::vector<std::string>{"moreOptions"});

  auto legacy = std::make_shared<AppsPage>();
  legacy->legacy = true;
  legacy->setStyle(86);
  show(legacy);
  EXPECT_FALSE(legacy->buttonNamed("suggested")->backgroundColor());
}

struct Engine : BPSGuidrelControllerDelegate {
  std::vector<std::string> calls;
  void guidrelControllerDone(BPSGuidrelController&) override { calls.push_back("done"); }
  void guidrelControllerReleaseHold(BPSGuidrelController&) override { calls.push_back("release"); }
  void guidrelControllerReleaseHoldAndSkip(BPSGuidrelController&) override { calls.push_back("skip"); }
};

struct FlowPage : BPSGuidrelController {
  std::optional<bool> holdBeforeDisplaying() override { return true; }
};

TEST_F(CompanionTest, AFlowPageHoldsItsEngineWeaklyAndAnswersOnlyWhatItImplements) {
  FlowPage page;
  auto engine = std::make_shared<Engine>();
  page.setDelegate(engine);
  page.delegate()->guidrelControllerDone(page);
  EXPECT_EQ(engine->calls, std::vector<std::string>{"done"});
  EXPECT_EQ(page.holdBeforeDisplaying(), true);
  EXPECT_FALSE(page.controllerAllowsNavigatingBackFrom()) << "not implemented, not NO";
  EXPECT_FALSE(page.viewController());
  engine.reset();
  EXPECT_FALSE(page.delegate());
}

TEST_F(CompanionTest, AboutPagesComposeTheirTextAndRunTheDismissalBlockOnce) {
  auto host = std::make_shared<ui::UIViewController>();
  show(host);
  auto about = std::make_shared<BPSAboutDetailViewController>();
  about->setHeader("About Health");
  about->setBullets({"Steps", "Heart rate"});
  about->setParagraphs({Dictionary{{BPSAboutTextViewParagraphHeaderKey, "Privacy"},
                                   {BPSAboutTextViewParagraphTextKey, "Data stays on the phone."}}});
  about->setFooter("Learn more in Settings.");
  EXPECT_EQ(about->text(),
            "About Health\n• Steps\n• Heart rate\nPrivacy\nData stays on the phone.\nLearn more in Settings.");
  int dismissed = 0;
  about->presentWithController(*host, [&] { ++dismissed; });
  ui::UIViewAnimator::shared().finishAll();
  EXPECT_TRUE(std::dynamic_pointer_cast<ui::UINavigationController>(host->presentedViewController()));
  about->donePressed();
  about->donePressed();
  ui::UIViewAnimator::shared().finishAll();
  EXPECT_EQ(dismissed, 1);
  EXPECT_FALSE(host->presentedViewController());
}

TEST_F(CompanionTest, WatchViewsSizeByStyle) {
  BPSWatchView small(1), large(5);
  EXPECT_LT(small.sizeThatFits({}).width, large.sizeThatFits({}).width);
  EXPECT_EQ(BPSWatchView(9).style(), 5);
  large.overrideMaterial(3, 44);
  EXPECT_EQ(large.overriddenMaterial(), 3);
  large.setFrame(ui::CGRect(0, 0, large.deviceSize().width, large.deviceSize().height));
  large.layoutIfNeeded();
  EXPECT_EQ(large.watchScreenImageView().frame().size.width, large.screenImageSize().width);
  EXPECT_EQ(BPSStyleStringForColor(BPSVazudaTintColor()), "rgba(255, 149, 0, 1.00)");
  EXPECT_NE(BPSNormalProgressTintColor(), BPSStalledProgressTintColor()) << "a stalled progress must look stalled";
  EXPECT_NE(BPSAccessoryHighlightColor(), BPSAccessoryColor());
}

class MailPane : public BPSNotificationAppController {
 public:
  std::string applicationBundleIdentifier() override { return "com.example.mail"; }
  std::string localizedMirroringDetailFooter() override { return "Mirrors the phone."; }
  PSSpecifierArray mirroredApplicationGroupSpecifiers() override { return {row("mirroredRow")}; }
  PSSpecifierArray notificationApplicationSpecifiers() override { return {row("customRow")}; }
  PSSpecifierArray applicationGroupSpecifiers() override { return {row("appRow")}; }
  void mirrorSettingsChanged(bool mirror) override { changes.push_back(mirror); }
  std::vector<bool> changes;

 private:
  static std::shared_ptr<PSSpecifier> row(const std::string& id) {
    auto r = std::make_shared<PSSpecifier>(id, PSLinkCell);
    r->setIdentifier(id);
    return r;
  }
};

std::vector<std::string> identifiers(const PSSpecifierArray& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row->identifier());
  return ids;
}

TEST_F(CompanionTest, NotificationPanesMirrorThePhoneOrShowTheirOwnRows) {
  const ZPSDevice watch{*Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"), (files::deviceRoot() / "pairings" / "one").string()};
  ZPSSetActiveDeviceProvider([watch] { return std::optional<ZPSDevice>(watch); });
  ZPSSyncJournal::shared().clear();
  ZPSDomainAccessor synced(BPSBulletinBoardAppsSettingsDomain, watch);
  auto pane = std::make_shared<MailPane>();
  show(pane);
  EXPECT_TRUE(pane->mirrorSettings()) << "mirrored until the user says otherwise";
  EXPECT_EQ(identifiers(pane->specifiers()),
            (std::vector<std::string>{"mirrorGroup", "mirror", "mirroredRow", "appRow"}));

  pane->specifierForID("mirror")->performSetter(false);
  EXPECT_EQ(pane->changes, std::vector<bool>{false});
  EXPECT_EQ(center_->postCount(BPSBulletinDistributorBBSectionsDidChangeNotification), 1u);
  EXPECT_EQ(identifiers(pane->specifiers()),
            (std::vector<std::string>{"mirrorGroup", "mirror", "alertsGroup", "showAlerts", "customRow", "appRow"}));
  auto onDisk = [&] {
    auto bytes = files::readFile(synced.storagePath());
    if (!bytes) return Value();
    auto decoded = plist::decode(*bytes);
    return decoded ? *decoded : Value();
  };
  Value stored = onDisk()["com.example.mail"];
  EXPECT_EQ(stored[BPSVeskBulletinShowsCustomSettings], Value(true));
  EXPECT_EQ(stored[BPSVeskBulletinSectionId], Value("com.example.mail"));
  EXPECT_TRUE(stored[BPSVeskBulletinUpdateTimestamp].isDate());

  pane->specifierForID("showAlerts")->performSetter(false);
  EXPECT_EQ(onDisk()["com.example.mail"][BPSVeskBulletinShowsAlerts], Value(false));
  // Each change syncs that app's key alone.
  std::size_t requests = 0;
  for (const auto& entry : ZPSSyncJournal::shared().entries()) {
    if (entry.kind != ZPSJournalEntry::Kind::SyncRequest) continue;
    ++requests;
    EXPECT_EQ(entry.keys, std::vector<std::string>{"com.example.mail"});
    EXPECT_EQ(entry.pairingID, watch.pairingID.string());
  }
  EXPECT_EQ(requests, 2u);

  // A later pane for the same app reads what this one stored.
  auto again = std::make_shared<MailPane>();
  again->setSettingsMode(1);
  EXPECT_FALSE(again->mirrorSettings());
  EXPECT_FALSE(again->showAlerts());
  show(again);
  EXPECT_EQ(identifiers(again->specifiers()),
            (std::vector<std::string>{"mirrorGroup", "mirror", "alertsGroup", "showAlerts", "customRow"}));

  // Unpaired: defaults, and the switch writes nothing.
  ZPSSetActiveDeviceProvider({});
  auto lonely = std::make_shared<MailPane>();
  EXPECT_TRUE(lonely->mirrorSettings());
  lonely->setMirrorSettings(false);
  EXPECT_EQ(center_->postCount(BPSBulletinDistributorBBSectionsDidChangeNotification), 2u);
}

// The maps pane of a device that offers its glance gets the glance row; a flip is stored
// for the device, synced, and the row is shown anew.
TEST_F(CompanionTest, GlanceRowsComeOnlyForGlancesTheDeviceOffersAndStoreTheirSwitch) {
  const ZPSDevice watch{*Uuid::parse("1A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"), (files::deviceRoot() / "pairings" / "two").string()};
  ZPSSetActiveDeviceProvider([watch] { return std::optional<ZPSDevice>(watch); });
  ZPSSyncJournal::shared().clear();
  {
    ZPSDomainAccessor synced(BPSGlanceSettingsDomain, watch);
    ASSERT_TRUE(synced.setObject(BPSInstalledGlancesKey, Array{"com.example.maps.glance", 7, "com.example.tides"}));
    ASSERT_TRUE(synced.setObject(BPSEnabledGlancesKey, Array{"com.example.tides"}));
    ASSERT_TRUE(synced.synchronize());
  }
  auto pane = std::make_shared<MailPane>();
  show(pane);
  EXPECT_FALSE(pane->glanceSpecifierForIdentifier("com.example.weather"));
  auto row = pane->glanceSpecifierForIdentifier("com.example.maps.glance");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->cellType(), PSSwitchCell);
  EXPECT_EQ(row->performGetter(), Value(false));
  pane->addSpecifier(row);
  row->performSetter(Value(true));
  EXPECT_EQ(row->performGetter(), Value(true));

  // What the switch wrote is what a later manager reads for the device.
  BPSAppGlanceManager later;
  later.loadSettings();
  EXPECT_EQ(later.installedGlances(), (std::vector<std::string>{"com.example.maps.glance", "com.example.tides"}));
  EXPECT_TRUE(later.isGlanceEnabled("com.example.maps.glance"));
  EXPECT_TRUE(later.isGlanceEnabled("com.example.tides"));
  bool synced = false;
  for (const auto& entry : ZPSSyncJournal::shared().entries()) {
    if (entry.kind == ZPSJournalEntry::Kind::SyncRequest && entry.domain == BPSGlanceSettingsDomain) {
      synced = entry.keys == std::vector<std::string>{BPSEnabledGlancesKey};
    }
  }
  EXPECT_TRUE(synced);

  // The phone's own section of the app comes from the source the application installs.
  BPSSetBulletinSectionSource([](const std::string& id) -> std::optional<BPSBulletinSection> {
    if (id != "com.example.mail") return std::nullopt;
    BPSBulletinSection section{"com.example.mail", "", "Mail", true, 1, true, {}};
    section.subsections.push_back({"com.example.mail", "vip", "VIP", true, 2, false, {}});
    return section;
  });
  auto withSection = std::make_shared<MailPane>();
  ASSERT_TRUE(withSection->bbSectionInfo());
  EXPECT_EQ(withSection->bbSectionInfo()->subsections.at(0).subsectionID, "vip");
  BPSSetBulletinSectionSource({});
  EXPECT_TRUE(withSection->bbSectionInfo()) << "asked once, kept";
  EXPECT_FALSE(std::make_shared<MailPane>()->bbSectionInfo());

  // Without a device nothing is offered.
  ZPSSetActiveDeviceProvider({});
  BPSAppGlanceManager lonely;
  EXPECT_FALSE(lonely.glanceSpecifierForIdentifier("com.example.maps.glance"));
}

TEST_F(CompanionTest, WatchImagesBySizeStyleAndVersion) {
  auto small = BPSWatchImageForStyle(1), header = BPSWatchImageForStyle(8), newer = BPSWatchImageForStyle(8, "-v2");
  ASSERT_TRUE(small && header && newer);
  EXPECT_EQ(small->size(), BPSWatchImageSizeForStyle(1));
  EXPECT_EQ(header->size(), BPSWatchImageSizeForStyle(8));
  EXPECT_GT(header->size().width, BPSWatchView(5).deviceSize().width);
  EXPECT_EQ(newer->size(), header->size());
  EXPECT_GT(ui::imageDifference(*header, *newer, 8), 0.0) << "the newer device looks different";
  EXPECT_EQ(BPSWatchImageForStyle(12)->size(), header->size());

  // The application's own picture wins over the drawn one.
  std::filesystem::path assets = files::devicePath("/Applications/Vazuda.app");
  std::filesystem::create_directories(assets / "DeviceAssets");
  auto previous = ui::UIImage::mainBundleResourcePath();
  ui::UIGraphicsBeginImageContextWithOptions({10, 10}, true, 1);
  auto asset = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  ASSERT_TRUE(asset->writePNG(assets / "DeviceAssets" / "Watch-8-v2.png"));
  ui::UIImage::setMainBundleResourcePath(assets);
  auto named = BPSWatchImageForStyle(8, "-v2");
  ui::UIImage::setMainBundleResourcePath(previous);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->size(), (ui::CGSize{10, 10}));
}

}  // namespace
}  // namespace platform::settings
