// Settings icons: which rows show which app's icon, local icons that never ask the watch,
// and the memory and disk caches that keep the icon fetcher to one ask per key.
#include <gtest/gtest.h>

#include <mutex>
#include <chrono>
#include <thread>

#include <cairo.h>

#include "apps/Vazuda/devices/TRVIconCachePrivacyHelper.h"
#include "apps/Vazuda/settings-host/TRVBackgroundAppRefreshController.h"
#include "apps/Vazuda/settings-host/TRVLinkCell.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Imaging.h"
#include "platform/base/testing/WaitUntil.h"

namespace vazuda {
namespace {

namespace ps = platform::settings;
namespace ui = platform::ui;
namespace fs = std::filesystem;
using platform::Value;

std::shared_ptr<ui::UIImage> solidImage(double r, double g, double b) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 58, 58);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_paint(cr);
  cairo_destroy(cr);
  auto image = std::make_shared<ui::UIImage>(surface, 2);
  cairo_surface_destroy(surface);
  return image;
}

TEST(IconTablesTest, RowsMapToTheirAppsIconsAndUnknownOnesToThemselves) {
  struct Case {
    const char* settingsID;
    const char* appID;
    bool fetched;
    const char* localName;
  };
  const Case cases[] = {
      {"com.orvek.Horlane", "com.orvek.VeskAlarm", false, "clock"},
      {"com.orvek.Namora", "com.orvek.MobileNamefold", false, "contacts-v4"},  // no active watch: not version 2 to 3
      {"com.orvek.Cartella", "com.orvek.VeskMaps", true, ""},
      {"com.orvek.Pulsara", "com.orvek.HeartRate", true, ""},
      // Not in the first table: itself, and so its own icon rules.
      {"com.orvek.Vitrello", "com.orvek.Vitrello", false, "health"},
      {"com.orvek.reminders", "com.orvek.reminders", false, "reminders"},
      {"com.orvek.private.PodcastsVazudaSettings", "com.orvek.private.PodcastsVazudaSettings", false, "podcasts"},
      {"com.example.kettle", "com.example.kettle", true, ""},
      {"GENERAL_LINK", "GENERAL_LINK", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settingsID);
    EXPECT_EQ(TRVIconAppIDForSettingsID(c.settingsID), c.appID);
    EXPECT_EQ(TRVIconFetchedFromWatch(c.appID), c.fetched);
    EXPECT_EQ(TRVLocalIconNameForAppID(c.appID), c.localName);
  }
}

TEST(IconTablesTest, EveryLocalIconIsDrawnWhenTheAppHasNoImageFileAndSquaredToTheVariant) {
  const int side = ui::LIIconPixelSize(ui::UIScreen::mainScreen().scale() > 2.0 ? 48 : 47);
  for (const char* name : {"clock", "reminders", "health", "podcasts", "contacts-v3", "contacts-v4", "KorvaneIcon", "general",
                           "notifications", "sounds"}) {
    SCOPED_TRACE(name);
    auto image = TRVLocalIconImageNamed(name);
    ASSERT_TRUE(image);
    auto icon = TRVSquareIconForImage(image);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->pixelWidth(), side);
    EXPECT_EQ(icon->pixelHeight(), side);
    EXPECT_EQ(icon->scale(), ui::UIScreen::mainScreen().scale());
    // Drawn, not blank: the icon's middle is opaque.
    EXPECT_GT(icon->pixelAt(side / 2, side / 2).alpha, 0.9);
  }
  EXPECT_FALSE(TRVLocalIconImageNamed("no-such-icon"));
  EXPECT_FALSE(TRVSquareIconForImage(nullptr));
}

class LinkCellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TRVIconCachePrivacyHelper::resetForTesting();
    TRVLinkCell::_iconCache().removeAllIcons();
    // The state outlives the test: a load the platform started may still be running.
    services_.iconFetcher = [s = s_](const std::string& appID, std::int32_t variant, double timeout) {
      std::lock_guard lock(s->mutex);
      ++s->fetches;
      s->lastAppID = appID;
      s->lastVariant = variant;
      s->lastTimeout = timeout;
      return s->fetched;
    };
  }
  void TearDown() override {
    TRVLinkCell::_iconCache().removeAllIcons();
    TRVIconCachePrivacyHelper::resetForTesting();
  }

  // A row of a list the app made, with the app's services (their icon service the test's).
  std::shared_ptr<ps::PSSpecifier> row(const std::string& identifier, const std::string& lazyID,
                                       const std::string& squareIconName = "") {
    auto out = std::make_shared<ps::PSSpecifier>("Row", ps::PSLinkCell);
    out->setObject(kTRVAppRowServicesKey, services_);
    out->setIdentifier(identifier);
    if (!lazyID.empty()) out->setProperty(ps::PSLazyIconAppID, Value(lazyID));
    if (!squareIconName.empty()) out->setProperty(kTRVSquareIconNameKey, Value(squareIconName));
    return out;
  }
  // A cell showing the row, without starting the platform's own load of its icon.
  static std::shared_ptr<TRVLinkCell> cell(std::shared_ptr<ps::PSSpecifier> specifier) {
    auto out = std::make_shared<TRVLinkCell>(ui::UITableViewCellStyle::Default, kTRVLinkCellClass, nullptr);
    out->setSpecifier(std::move(specifier));
    return out;
  }
  static bool waitForFile(const fs::path& path) {
    return platform::testing::waitForPath(path, 5);
  }

  platform::testing::TemporaryDeviceRoot root_;
  struct Fetches {
    std::mutex mutex;
    int fetches = 0;
    std::string lastAppID;
    std::int32_t lastVariant = 0;
    double lastTimeout = 0;
    std::shared_ptr<ui::UIImage> fetched;
  };
  int fetches() {
    std::lock_guard lock(s_->mutex);
    return s_->fetches;
  }
  void willFetch(std::shared_ptr<ui::UIImage> image) {
    std::lock_guard lock(s_->mutex);
    s_->fetched = std::move(image);
  }
  std::shared_ptr<Fetches> s_ = std::make_shared<Fetches>();
  TRVAppServices services_;
};

TEST_F(LinkCellTest, ALocalIconRowShowsTheSquaredImageAndNeverAsksTheFetcher) {
  willFetch(solidImage(0, 0, 1));
  auto clock = cell(row("com.orvek.Horlane", "clock", "clock"));
  auto icon = clock->getLazyIcon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->pixelWidth(), ui::LIIconPixelSize(ui::UIScreen::mainScreen().scale() > 2.0 ? 48 : 47));
  EXPECT_EQ(fetches(), 0);
  EXPECT_EQ(TRVLinkCell::_iconCache().iconForKey("clock"), icon);
}

TEST_F(LinkCellTest, TheFetchersIconIsKeptSoASecondCellAndTheNextRunDoNotAskAgain) {
  willFetch(solidImage(1, 0, 0));
  auto first = cell(row("com.example.kettle", "com.example.kettle"));
  EXPECT_FALSE(first->blankIcon());  // nothing cached yet
  auto icon = first->getLazyIcon();
  ASSERT_EQ(icon, s_->fetched);
  EXPECT_EQ(fetches(), 1);
  EXPECT_EQ(s_->lastAppID, "com.example.kettle");
  EXPECT_EQ(s_->lastVariant, ui::UIScreen::mainScreen().scale() > 2.0 ? 48 : 47);
  EXPECT_EQ(s_->lastTimeout, 60);

  // Another cell for the same key: the memory cache answers, placeholder and icon alike.
  auto second = cell(row("com.example.kettle", "com.example.kettle"));
  EXPECT_EQ(second->blankIcon(), icon);
  EXPECT_EQ(second->getLazyIcon(), icon);
  EXPECT_EQ(fetches(), 1);

  // The disk copy is named by the salted hash, never by the key.
  const fs::path file = TRVIconCacheFilePath("com.example.kettle");
  ASSERT_TRUE(waitForFile(file));
  EXPECT_EQ(file.parent_path(), TRVIconCacheDirectory().parent_path());
  EXPECT_EQ(file.filename().string().find("kettle"), std::string::npos);

  // A new run: an empty memory cache, the same salt file. The placeholder is the disk copy.
  TRVLinkCell::_iconCache().removeAllIcons();
  TRVIconCachePrivacyHelper::resetForTesting();
  auto again = cell(row("com.example.kettle", "com.example.kettle"));
  auto placeholder = again->blankIcon();
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->pixelWidth(), icon->pixelWidth());
  const auto middle = placeholder->pixelAt(placeholder->pixelWidth() / 2, placeholder->pixelHeight() / 2);
  EXPECT_GT(middle.red, 0.9);
  EXPECT_LT(middle.blue, 0.1);
}

// A row of a list made without the app has no icon service to ask: it shows the icons drawn
// here, and nothing for the others.
TEST_F(LinkCellTest, ARowWithoutTheAppsServicesAsksNoIconService) {
  willFetch(solidImage(0, 1, 0));
  struct Case {
    const char* name;
    const char* lazyID;
    const char* squareIconName;
    bool icon;
  };
  for (const Case& c : {Case{"fetched from the watch", "com.example.kettle", "", false}, Case{"drawn here", "clock", "clock", true}}) {
    SCOPED_TRACE(c.name);
    auto bare = row("com.example.row", c.lazyID, c.squareIconName);
    bare->setObject(kTRVAppRowServicesKey, TRVAppServices{});
    EXPECT_EQ(cell(bare)->getLazyIcon() != nullptr, c.icon);
    EXPECT_EQ(fetches(), 0);
  }
}

TEST_F(LinkCellTest, WithoutAnyIconNothingIsCachedAndThePartnerRowFallsBackToItsOwn) {
  auto plain = cell(row("com.example.kettle", "com.example.kettle"));
  EXPECT_FALSE(plain->getLazyIcon());
  EXPECT_EQ(fetches(), 1);
  EXPECT_EQ(TRVLinkCell::_iconCache().count(), 0u);
  // Asked again, since nothing was kept.
  EXPECT_FALSE(plain->getLazyIcon());
  EXPECT_EQ(fetches(), 2);

  auto partner = cell(row(kTRVKorvaneRowID, "com.example.stride"));
  auto icon = partner->getLazyIcon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(fetches(), 3);
  EXPECT_EQ(TRVLinkCell::_iconCache().iconForKey("com.example.stride"), icon);

  // A fetched icon wins over the partner's own.
  willFetch(solidImage(0, 1, 0));
  TRVLinkCell::_iconCache().removeAllIcons();
  EXPECT_EQ(partner->getLazyIcon(), s_->fetched);
}

TEST_F(LinkCellTest, AFlippingRowMirrorsItsIcon) {
  // Left half red, right half blue: mirrored, the left pixel is blue.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 58, 58);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, 0, 0, 29, 58);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_rectangle(cr, 29, 0, 29, 58);
  cairo_fill(cr);
  cairo_destroy(cr);
  TRVLinkCell::_iconCache().setIcon(std::make_shared<ui::UIImage>(surface, 2), "com.example.arrow");
  cairo_surface_destroy(surface);

  auto specifier = row("com.example.arrow", "com.example.arrow");
  specifier->setProperty(ps::PSIconImageShouldFlipForRightToLeftKey, Value(true));
  auto placeholder = cell(specifier)->blankIcon();
  ASSERT_TRUE(placeholder);
  EXPECT_TRUE(placeholder->flipsForRightToLeftLayoutDirection());
  EXPECT_FALSE(cell(row("com.example.arrow", "com.example.arrow"))->blankIcon()->flipsForRightToLeftLayoutDirection());
}

TEST_F(LinkCellTest, TheCellAttachesALoaderThatThePlatformsLazyLoadUses) {
  willFetch(solidImage(1, 1, 0));
  auto specifier = row("com.example.kettle", "com.example.kettle");
  auto shown = cell(nullptr);
  shown->refreshCellContentsWithSpecifier(specifier);
  const auto* loader = specifier->object<std::shared_ptr<ps::PSLazyIconLoader>>(ps::PSLazyIconLoading);
  ASSERT_TRUE(loader && *loader);
  EXPECT_EQ((*loader)->getLazyIcon("com.example.kettle"), s_->fetched);
  EXPECT_EQ(TRVBadgedTableCell::reuseIdentifierForClassAndType("anything", ps::PSSwitchCell), "TRVBadgedTableCell");
}

TEST_F(LinkCellTest, AQueuedLoadRunsForACellStillShownAndIsSkippedOnceTheCellAndRowAreGone) {
  willFetch(solidImage(0, 1, 1));
  struct Case {
    const char* name;
    bool dropped;
    int fetches;
  };
  const Case cases[] = {{"still shown", false, 1}, {"cell and row dropped", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRVLinkCell::_iconCache().removeAllIcons();
    const int before = fetches();
    // Held until the cell and row are gone, so the load runs after them.
    auto queue = platform::dispatch::Queue::serial("com.example.heldIcons", platform::dispatch::QoS::Utility, nullptr,
                                                   platform::dispatch::InitialState::Suspended);
    auto specifier = row("com.example.kettle", "com.example.kettle");
    specifier->setObject(ps::PSLazyIconLoadingCustomQueue, queue);
    auto shown = cell(nullptr);
    shown->refreshCellContentsWithSpecifier(specifier);
    if (c.dropped) {
      shown.reset();
      specifier.reset();
    }
    queue->resume();
    queue->sync([] {});  // the load has run (or been skipped) once this returns
    EXPECT_EQ(fetches() - before, c.fetches);
  }
}

}  // namespace
}  // namespace vazuda
