// Each screen of the user's road against its plan: the elements it shows and where they
// stand, on the in-process registry. The tabs with their icons; the pairing page with the
// camera's picture, the aiming overlay, its two texts, the trouble button and its own bar
// with Cancel; the wrist choice's back item; the paired-device list in the dark palette
// with one info button and the watch's case; the passkey path's list without a camera.
#include <gtest/gtest.h>

#include <algorithm>

#include "apps/Vazuda/devices/TRVPairedDeviceListTableCell.h"
#include "apps/Vazuda/devices/TRVPairedDeviceListViewController.h"
#include "apps/Vazuda/devices/TRVPairingController.h"
#include "apps/Vazuda/pairing/TRVKivraCaptureViewController.h"
#include "apps/Vazuda/pairing/TRVMagicCodeScanner.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/camera/Capture.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Views.h"
#include "platform/ui/testing/Driver.h"

namespace vazuda {
namespace {

using namespace platform::ui;
namespace camera = platform::camera;
namespace ps = platform::settings;
namespace reg = platform::registry;

constexpr int kFrameWidth = 1280, kFrameHeight = 720;

// The window position of a view's frame.
CGRect inWindow(UIView& view) {
  const CGPoint origin = view.convertPointToView({0, 0}, nullptr);
  return {origin.x, origin.y, view.bounds().width(), view.bounds().height()};
}

double brightness(const UIColor& c) { return (c.red + c.green + c.blue) / 3; }

// The app with a back camera that films a bright grey picture with a dark left third,
// so that which way the preview turns it shows.
class ScreenLayoutTest : public testing::VazudaAppTest {
 protected:
  void TearDown() override {
    camera::CaptureDevice::setDefaultVideoDevice(nullptr);
    VazudaAppTest::TearDown();
  }

  void giveCamera() {
    camera::CaptureDevice::setDefaultVideoDevice(std::make_shared<camera::CaptureDevice>(
        camera::DevicePosition::Back, std::make_shared<camera::GeneratedFrameSource>([](std::uint64_t) {
          auto frame = camera::PixelBuffer::create(kFrameWidth, kFrameHeight);
          if (!frame || !frame->lockBaseAddress()) return frame;
          std::uint8_t* luma = frame->planeBaseAddress(0);
          for (int y = 0; y < frame->planeHeight(0); ++y) {
            for (int x = 0; x < frame->planeWidth(0); ++x) {
              luma[y * frame->planeBytesPerRow(0) + x] = x < kFrameWidth / 3 ? 20 : 200;
            }
          }
          std::fill_n(frame->planeBaseAddress(1), frame->planeBytesPerRow(1) * frame->planeHeight(1), 128);
          frame->unlockBaseAddress();
          return frame;
        })));
  }

  std::shared_ptr<TRVKivraCaptureViewController> openPairingPage() {
    launch();
    if (HasFatalFailure()) return nullptr;
    EXPECT_TRUE(driver_->tap("id:getStarted.start"));
    driver_->finishTransitions();
    return app_->setupController() ? app_->setupController()->pairingPage() : nullptr;
  }

  // A paired, active watch whose record carries only what the pairing left: its name and
  // the name it advertised.
  void recordWatch(const platform::Uuid& id, const std::string& name, const std::string& advertised) {
    record(id, name, true);
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyAdvertisedName] = reg::ZRDevicePropertyDiffType::set(platform::Value(advertised));
    apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{id, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
  }
};

TEST_F(ScreenLayoutTest, EveryTabShowsItsIconAboveItsTitle) {
  launch();
  const std::vector<std::string> titles{"My Watch", "Face Gallery", "Featured", "Search"};
  auto tabs = app_->rootViewController()->viewControllers();
  ASSERT_EQ(tabs.size(), titles.size());
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    SCOPED_TRACE(titles[i]);
    UITabBarItem& item = tabs[i]->tabBarItem();
    EXPECT_EQ(item.title(), titles[i]);
    ASSERT_TRUE(item.image());
    // A template, so the bar tints it as it tints the title.
    EXPECT_TRUE(item.image()->isTemplate());
    EXPECT_EQ(item.image()->size().width, 30);
    EXPECT_EQ(item.image()->size().height, 30);
  }
  // The selected tab's icon is drawn in the companion tint, in the bar's top part.
  auto shot = driver_->snapshot();
  ASSERT_TRUE(shot);
  const double scale = UIScreen::mainScreen().scale();
  const double barTop = 667 - 49;
  bool tinted = false;
  for (int y = static_cast<int>((barTop + 3) * scale); y < static_cast<int>((barTop + 33) * scale) && !tinted; ++y) {
    for (int x = 0; x < static_cast<int>(375 / 4 * scale) && !tinted; ++x) {
      const UIColor c = shot->pixelAt(x, y);
      tinted = c.red > 0.9 && c.green > 0.45 && c.green < 0.7 && c.blue < 0.2;
    }
  }
  EXPECT_TRUE(tinted) << "no icon in the companion tint over the selected tab's title";
  // The titles stand clear of the bar's bottom edge: its last 3 points are bar only.
  for (int y = static_cast<int>((667 - 3) * scale); y < static_cast<int>(667 * scale); ++y) {
    for (int x = 0; x < static_cast<int>(375 * scale); x += 2) {
      ASSERT_LT(brightness(shot->pixelAt(x, y)), 0.3) << "text at " << x << "," << y;
    }
  }
}

TEST_F(ScreenLayoutTest, ThePairingPageShowsTheCameraTheOverlayItsTextsAndButtonsInTheirPlaces) {
  giveCamera();
  auto page = openPairingPage();
  ASSERT_TRUE(page);
  // Half a second of filming.
  driver_->advance(0.5);
  driver_->finishTransitions();
  // The screen as it shows now (laid out and drawn).
  auto shot = driver_->snapshot();
  ASSERT_TRUE(shot);

  UIView& view = *page->view();
  // The page has the whole screen; the owning bar is hidden, its own clear bar shows.
  EXPECT_EQ(inWindow(view), (CGRect{0, 0, 375, 667}));
  ASSERT_TRUE(page->navigationController());
  EXPECT_TRUE(page->navigationController()->isNavigationBarHidden());

  // The camera's picture fills the page, with the aiming overlay over it.
  auto scanner = page->magicCodeScanner();
  ASSERT_TRUE(scanner);
  ASSERT_GE(view.subviews().size(), 2u);
  EXPECT_EQ(view.subviews()[0].get(), scanner.get());
  EXPECT_EQ(view.subviews()[1].get(), page->overlayView().get());
  EXPECT_EQ(scanner->frame(), view.bounds());
  ASSERT_TRUE(page->overlayView());
  EXPECT_EQ(page->overlayView()->frame(), view.bounds());
  ASSERT_TRUE(page->overlayView()->image());
  ASSERT_TRUE(scanner->previewLayer());
  ASSERT_FALSE(scanner->layer().sublayers().empty());
  EXPECT_EQ(scanner->layer().sublayers().front(), scanner->previewLayer());
  auto picture = scanner->previewLayer()->contents;
  ASSERT_TRUE(picture) << "no frame reached the preview";
  // Upright: the landscape frame turned a quarter, at half its size.
  EXPECT_EQ(picture->pixelWidth(), kFrameHeight / 2);
  EXPECT_EQ(picture->pixelHeight(), kFrameWidth / 2);
  // The frame's dark left third is the picture's top.
  EXPECT_LT(brightness(picture->pixelAt(picture->pixelWidth() / 2, 10)), 0.2);
  EXPECT_GT(brightness(picture->pixelAt(picture->pixelWidth() / 2, picture->pixelHeight() - 10)), 0.7);
  // On the screen the picture shows through the overlay's clear middle.
  const double scale = UIScreen::mainScreen().scale();
  EXPECT_GT(brightness(shot->pixelAt(static_cast<int>(187 * scale), static_cast<int>(450 * scale))), 0.7);

  // The instruction's first baseline at 95 points, the detail's 30 points under the
  // instruction's last baseline; both centred within 43.5-point margins.
  auto* instruction = driver_->findAs<UILabel>("id:capture.title");
  auto* detail = driver_->findAs<UILabel>("id:capture.detail");
  ASSERT_TRUE(instruction);
  ASSERT_TRUE(detail);
  EXPECT_EQ(instruction->text(), TRVLocalizedString("SCAN_INSTRUCTIONS"));
  EXPECT_EQ(detail->text(), TRVLocalizedString("SCAN_INSTRUCTIONS_DETAIL"));
  EXPECT_NEAR(instruction->frame().minY() + instruction->firstBaselineFromTop(), 95, 0.01);
  EXPECT_NEAR(detail->frame().minY() + detail->firstBaselineFromTop(),
              instruction->frame().minY() + instruction->lastBaselineFromTop() + 30, 0.01);
  for (UILabel* label : {instruction, detail}) {
    EXPECT_GE(label->frame().minX(), 43.5 - 0.01);
    EXPECT_LE(label->frame().maxX(), 375 - 43.5 + 0.01);
    EXPECT_NEAR(label->frame().midX(), 187.5, 0.01);
    EXPECT_EQ(label->textColor(), UIColor::whiteColor());
  }

  // The trouble button's top at 601 points, centred.
  auto* trouble = driver_->findAs<UIButton>("id:capture.trouble");
  ASSERT_TRUE(trouble);
  EXPECT_EQ(trouble->frame().minY(), 601);
  EXPECT_NEAR(trouble->frame().midX(), 187.5, 0.01);
  EXPECT_EQ(trouble->currentTitle(), TRVWatchFormat("PAIR_MANUALLY_%@"));

  // The page's bar under the status bar, with Cancel on its right, which ends the set-up.
  auto bar = page->transparentNavigationBar();
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->frame(), (CGRect{0, 20, 375, 44}));
  auto* cancel = driver_->find("id:capture.cancel");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->visibleText(), TRVLocalizedString("CANCEL_SETUP_FLOW"));
  EXPECT_GT(inWindow(*cancel).minX(), 375 / 2.0);
  EXPECT_EQ(cancel->tintColor(), TRVCompanionTintColor());
  ASSERT_TRUE(driver_->tap("id:capture.cancel"));
  driver_->runUntilIdle();
  driver_->finishTransitions();
  EXPECT_FALSE(app_->isInSetupFlow());
}

TEST_F(ScreenLayoutTest, AfterTheLockOnTheBackItemLooksAndActsLikeTheBarsBackButton) {
  giveCamera();
  launchAndStartPairing();
  auto page = app_->setupController()->pairingPage();
  ASSERT_TRUE(page);
  page->pairingRequestAttempted();
  driver_->runUntilIdle();
  driver_->finishTransitions();

  ASSERT_TRUE(page->navigationController());
  EXPECT_FALSE(page->navigationController()->isNavigationBarHidden());
  auto item = page->navigationItem().leftBarButtonItem();
  ASSERT_TRUE(item);
  auto* back = dynamic_cast<UIBarButtonView*>(item->customView().get());
  ASSERT_TRUE(back);
  // The bar's own back button: chevron and title, both in the bar's tint.
  EXPECT_EQ(back->className(), "UINavigationBarBackButton");
  EXPECT_EQ(back->currentTitle(), TRVLocalizedString("BACK"));
  ASSERT_TRUE(driver_->snapshot());
  EXPECT_EQ(back->tintColor(), TRVCompanionTintColor());
  EXPECT_EQ(back->titleLabel().textColor(), back->tintColor());
  // It asks before the set-up starts again.
  ASSERT_TRUE(driver_->tapView(back));
  auto alerts = driver_->alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, TRVLocalizedString("RESET_GUIDREL_TITLE"));
}

TEST_F(ScreenLayoutTest, TheDeviceListIsDarkWithOneInfoButtonAndTheWatchsCaseMaterialAndSize) {
  launch();
  // What the watch's pairing code told: aluminium, a 44 mm case.
  auto& attributes = MGBVazudaWatchAttributeController::sharedDeviceController();
  attributes.setAdvertisedName("Wren-v1");
  attributes.setMaterial(ps::BPSMaterialAluminum);
  attributes.setInternalSize(44);
  const platform::Uuid watch = platform::Uuid::random();
  recordWatch(watch, "Wren", "Wren-v1");
  ASSERT_TRUE(app_->applicationOpenURL(*app_, "vazuda:root=ActiveWatch", {}));
  driver_->finishTransitions();
  auto* list = dynamic_cast<TRVPairedDeviceListViewController*>(app_->settingsController()->topViewController());
  ASSERT_TRUE(list);
  // A reload makes the row's cell again; it still has one info button.
  list->reloadSpecifiers();
  driver_->runUntilIdle();

  ASSERT_TRUE(list->table());
  EXPECT_EQ(list->table()->backgroundColor(), ps::BPSBackgroundColor());
  auto infos = driver_->findAll("id:info.Wren");
  ASSERT_EQ(infos.size(), 1u);
  auto* cell = driver_->findAs<TRVPairedDeviceListTableCell>("text:Wren");
  if (!cell) {
    for (UIView* v = infos[0]; v && !cell; v = v->superview()) cell = dynamic_cast<TRVPairedDeviceListTableCell*>(v);
  }
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->backgroundColor(), ps::BPSForegroundColor());
  // The info button at the row's right, in the tint, centred on the row.
  const CGRect info = inWindow(*infos[0]);
  const CGRect row = inWindow(*cell);
  EXPECT_GT(info.minX(), row.midX());
  EXPECT_LE(info.maxX(), row.maxX());
  EXPECT_NEAR(info.midY(), row.midY(), 1);
  EXPECT_EQ(infos[0]->tintColor(), ps::BPSVazudaTintColor());

  // Name, material and size, the picture left of them with its case in the material.
  EXPECT_EQ(cell->watchName().text(), "Wren");
  EXPECT_EQ(cell->watchMaterial().text(), TRVLocalizedString("ALUMINUM_ACTIVE_DEVICE"));
  EXPECT_EQ(cell->watchSize().text(), TRVLocalizedString("REGULAR_VARIANT_ACTIVE_DEVICE"));
  for (UILabel* label : {&cell->watchName(), &cell->watchMaterial(), &cell->watchSize()}) {
    EXPECT_TRUE(platform::ui::testing::isShowing(*label)) << label->text();
    EXPECT_GT(inWindow(*label).minX(), inWindow(cell->watchView()).maxX());
  }
  EXPECT_LT(inWindow(cell->watchName()).minY(), inWindow(cell->watchMaterial()).minY());
  EXPECT_LT(inWindow(cell->watchMaterial()).minY(), inWindow(cell->watchSize()).minY());
  auto caseImage = cell->watchView().caseImageView().image();
  ASSERT_TRUE(caseImage);
  // The case's rim, a little in from its left edge at half its height, is light.
  EXPECT_GT(brightness(caseImage->pixelAt(caseImage->pixelWidth() / 10, caseImage->pixelHeight() / 2)), 0.6);

  // The info button opens the watch's own screen.
  ASSERT_TRUE(driver_->tapView(infos[0]));
  driver_->finishTransitions();
  EXPECT_TRUE(dynamic_cast<TRVPairingController*>(app_->settingsController()->topViewController()));
}

TEST_F(ScreenLayoutTest, WithoutACameraThePasskeyListShowsItsSearchingMessageOnTheDarkPage) {
  auto page = openPairingPage();
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->noCameraMode());
  auto flow = page->securePairingFlow();
  ASSERT_TRUE(flow);
  EXPECT_EQ(flow->view()->backgroundColor(), ps::BPSBackgroundColor());
  auto* message = driver_->findAs<UILabel>("text:" + TRVLocalizedString("SECURE_PAIR_INSTRUCTIONS"));
  ASSERT_TRUE(message);
  EXPECT_TRUE(platform::ui::testing::isShowing(*message));
  EXPECT_EQ(message->textColor(), UIColor::whiteColor());
  EXPECT_EQ(inWindow(*message).minX(), 18);
  auto* title = driver_->findAs<UILabel>("text:" + TRVLocalizedString("DEVICES"));
  ASSERT_TRUE(title);
  EXPECT_NEAR(inWindow(*title).minY(), inWindow(*message).maxY() + 30, 0.01);
  // White on the dark page: the screen under the list is the host's background.
  auto shot = driver_->snapshot();
  const double scale = UIScreen::mainScreen().scale();
  EXPECT_LT(brightness(shot->pixelAt(static_cast<int>(10 * scale), static_cast<int>(620 * scale))), 0.1);
  EXPECT_LT(brightness(shot->pixelAt(static_cast<int>(10 * scale), static_cast<int>(inWindow(*message).midY() * scale))), 0.1);
}

}  // namespace
}  // namespace vazuda
