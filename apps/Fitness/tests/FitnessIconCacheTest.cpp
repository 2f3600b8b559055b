/*
 * Runs the icon cache against a scripted store in a temporary directory and checks what it
 * answers, what it keeps in memory and on disk, and how often it asks the store. The fixture wires
 * a fake store into the icon sources, and tests then build a cache over those sources. Completions
 * arrive on a delivery queue and collect in a shared list, so a test first waits for a number of
 * answers and then reads them. Where files or dates matter after a download, it also waits for the
 * lookup to go idle. Two tests need no fixture: one checks identifiers, the other downloads from a
 * local HTTPS server.
 */
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "apps/Fitness/core/FWIconCache.h"
#include "apps/Fitness/core/FWWorkoutFormattingManager.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/testing/HttpsServer.h"

namespace fitness {
namespace {

namespace fs = std::filesystem;
using platform::Data;
using platform::dispatch::Queue;

// Builds an opaque square PNG whose red channel serves as a marker, so a test can tell from one
// pixel which source an icon came from. Green and blue stay fixed. The cairo context has to go
// before the surface is read, and the surface reference is dropped once the image has been made
// from it.
Data solidPNG(int size, double red) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, red, 0.2, 0.3);
  cairo_paint(cr);
  cairo_destroy(cr);
  platform::ui::UIImage image(s, 1);
  cairo_surface_destroy(s);
  const std::string png = image.pngData();
  return Data(png.begin(), png.end());
}

// Reads one pixel as a 32-bit ARGB word. Rows are found through the stride, since cairo may pad
// them beyond four bytes per pixel, and the flush makes pending drawing visible in the memory.
// Neither coordinate is range checked, so callers must stay within the image.
std::uint32_t pixelAt(const FWIconImage& image, int x, int y) {
  cairo_surface_t* s = image->surface();
  cairo_surface_flush(s);
  return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s))[x];
}
// Red sits in bits 16 to 23; 0xff there gives 1.0. ARGB32 is premultiplied, so the value equals
// the painted red only where the pixel is opaque.
double redOf(const FWIconImage& image, int x, int y) { return ((pixelAt(image, x, y) >> 16) & 0xff) / 255.0; }
std::uint32_t alphaOf(const FWIconImage& image, int x, int y) { return pixelAt(image, x, y) >> 24; }

// Answers gathered from the delivery queue.
struct Answers {
  std::mutex lock;
  std::condition_variable changed;
  // Kept in order of arrival, which the ordering tests rely on. A request can add more than one
  // entry, as a stale icon does.
  std::vector<std::pair<std::string, FWIconImage>> got;

  // Makes a completion that files its image under the given name. It drops the error, so a failure
  // shows up as an empty image. The completion holds a pointer to this object, which must outlive
  // any request still open.
  FWIconCompletion named(std::string name) {
    return [this, name](FWIconImage image, std::optional<platform::Error>) {
      std::lock_guard guard(lock);
      got.emplace_back(name, image);
      changed.notify_all();
    };
  }
  // Waits for at least this many answers, and gives up with false after 20 seconds. Answers that
  // came before the call count too. Because more may have arrived, tests that need an exact number
  // compare the size afterwards.
  bool waitFor(std::size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] { return got.size() >= count; });
  }
};

// A store that serves one icon per bundle id, counts its lookups and can be held shut.
struct FakeStore {
  std::mutex lock;
  std::condition_variable opened;
  // Guarded by the lock; while true, a lookup blocks after it has been counted.
  bool held = false;
  std::atomic<int> lookups{0};
  std::atomic<int> downloads{0};
  std::string url = "https://icons.example/app.png";
  bool fail = false;
  // Full red, so a downloaded icon is easy to tell from the red-free ones that tests put on disk.
  Data png = solidPNG(32, 1.0);

  // Installs callbacks that keep a pointer to this store, so it must not move or die while the
  // sources are in use.
  void attach(FWIconSources& sources) {
    sources.storeIconURL = [this](const std::string&, double, bool) -> platform::Result<std::optional<std::string>> {
      // Counted before the gate, so a lookup that is being held already shows in the total.
      ++lookups;
      std::unique_lock guard(lock);
      opened.wait(guard, [&] { return !held; });
      // Read only once the gate is open, so a test can set the failure and then release the
      // waiting lookup into it.
      if (fail) return platform::Error::withDescription("test.store", 7, "store unreachable");
      return std::optional<std::string>(url);
    };
    sources.download = [this](const std::string&, std::size_t) -> platform::Result<Data> {
      ++downloads;
      return png;
    };
  }
  void hold() { std::lock_guard guard(lock); held = true; }
  void release() {
    { std::lock_guard guard(lock); held = false; }
    // Notifies after the inner block has let go of the lock, so a woken lookup can take it at
    // once.
    opened.notify_all();
  }
};

class FitnessIconCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep parallel runs apart. A directory left by an earlier
    // process with the same id is cleared first.
    root_ = fs::temp_directory_path() / ("fitness-icons-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // The caches directory sits one level below the root so that a path climbing out of it still
    // lands where a test can look. From the icon directory, "../../x" would resolve to a file
    // directly in the root.
    caches_ = root_ / "Caches";
    fs::create_directories(caches_);
    store_.attach(sources_);
    sources_.screenScale = 1;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Can be called twice in a test: the second cache starts over the same directory and so sees
  // what the first one left on disk. Changes to the sources belong before this call.
  std::unique_ptr<FWIconCache> makeCache() { return std::make_unique<FWIconCache>(caches_, sources_, delivery_); }

  // Writes a record holding this one id, replacing any earlier record. The age is counted back
  // from now, so 3600 means an hour old. It returns void because the fatal assertions of
  // googletest need that.
  void writeRecord(const std::string& cacheID, double ageSeconds) {
    fs::create_directories(caches_ / "FitnessWorkoutIconCache");
    platform::Dictionary record;
    record.set(cacheID, platform::Date::now().addingSeconds(-ageSeconds));
    auto bytes = platform::plist::encode(platform::Value(record), platform::plist::Format::Xml);
    ASSERT_TRUE(platform::files::writeAtomically(caches_ / "FitnessWorkoutIconCache" / "IconTTL.plist", *bytes,
                                                 platform::files::DataProtection::None));
  }
  void writeIcon(const std::string& cacheID, const Data& png) {
    fs::create_directories(caches_ / "FitnessWorkoutIconCache");
    ASSERT_TRUE(platform::files::writeAtomically(caches_ / "FitnessWorkoutIconCache" / (cacheID + ".png"), png,
                                                 platform::files::DataProtection::None));
  }
  // Gives nothing when the record is missing, does not decode or is not a dictionary, so a test
  // can use an empty result to show that no record was written.
  std::optional<platform::Dictionary> record() {
    auto bytes = platform::files::readFile(caches_ / "FitnessWorkoutIconCache" / "IconTTL.plist");
    if (!bytes) return std::nullopt;
    auto value = platform::plist::decode(*bytes);
    if (!value || !value->asDictionary()) return std::nullopt;
    return *value->asDictionary();
  }

  static FWPhoneIconParameters phone(std::string bundleID) {
    FWPhoneIconParameters p;
    p.bundleID = std::move(bundleID);
    // The fraction matters: this width yields the "_phone_29.50" ending that the tests use in
    // their file names and record keys.
    p.preferredAppStoreIconWidth = 29.5;
    p.appIconFormat = 2;
    return p;
  }

  fs::path root_, caches_;
  FWIconSources sources_;
  FakeStore store_;
  Answers answers_;
  std::shared_ptr<Queue> delivery_ = Queue::serial("test.icon-delivery");
};

TEST(FitnessIconIdentifierTest, TheCacheIDNamesBundleKindAndWidthAndOnlyPlainBundleIDsAreTaken) {
  FWIconParameters watch{"com.example.pacer", 40, true};
  FWIconParameters phone{"com.example.pacer", 29.5, false};
  // The id joins bundle, kind and width with underscores, and the width has two decimals even when
  // whole, so 40 becomes "40.00". Changing this format would orphan icons already on disk.
  EXPECT_EQ(FWIconCacheIDForParameters(watch), "com.example.pacer_watch_40.00");
  EXPECT_EQ(FWIconCacheIDForParameters(phone), "com.example.pacer_phone_29.50");

  struct Case { const char* id; bool plain; };
  // Hyphens, underscores and digits are accepted. Slashes, spaces, a leading dot, a doubled dot
  // and the empty string are not, since the id becomes part of a file name.
  for (const Case& c : {Case{"com.example.pacer", true}, Case{"com.example.trail-log_2", true},
                        Case{"../../x", false}, Case{"/etc/x", false}, Case{"a/b", false}, Case{".hidden", false},
                        Case{"com..example", false}, Case{"", false}, Case{"com.example pacer", false}}) {
    EXPECT_EQ(FWIsPlainBundleID(c.id), c.plain) << c.id;
  }
}

TEST_F(FitnessIconCacheTest, AFreshDiskIconIsAnsweredAloneAndAStaleOneIsAnsweredThenRefreshed) {
  const std::string fresh = "com.example.fresh_phone_29.50", stale = "com.example.stale_phone_29.50";
  writeIcon(fresh, solidPNG(16, 0.0));
  writeIcon(stale, solidPNG(16, 0.0));
  // Both dates go into one dictionary because the record is a single file. Ages of 14 and 16 days
  // lie on either side of the limit at which an icon turns stale.
  platform::Dictionary both;
  both.set(fresh, platform::Date::now().addingSeconds(-14 * 86400));
  both.set(stale, platform::Date::now().addingSeconds(-16 * 86400));
  ASSERT_TRUE(platform::files::writeAtomically(caches_ / "FitnessWorkoutIconCache" / "IconTTL.plist",
                                               *platform::plist::encode(platform::Value(both), platform::plist::Format::Xml),
                                               platform::files::DataProtection::None));
  auto cache = makeCache();
  auto& lookup = cache->storeLookup();
  lookup.fetchIconWithFWIconParameters(phone("com.example.fresh"), answers_.named("fresh"));
  lookup.fetchIconWithFWIconParameters(phone("com.example.stale"), answers_.named("stale"));
  // One answer for the fresh icon and two for the stale one: first the disk copy, then the
  // download.
  ASSERT_TRUE(answers_.waitFor(3));
  // The last answer may arrive before the new date is on disk, so the record is read only after
  // the lookup is idle.
  lookup.waitForIdle();
  EXPECT_EQ(store_.lookups, 1);
  std::vector<double> staleReds;
  for (auto& [name, image] : answers_.got) {
    ASSERT_TRUE(image) << name;
    if (name == "stale") staleReds.push_back(redOf(image, 8, 8));
  }
  ASSERT_EQ(staleReds.size(), 2u);
  EXPECT_LT(staleReds[0], 0.1);  // the old icon at once
  EXPECT_GT(staleReds[1], 0.9);  // then the download
  auto dates = record();
  ASSERT_TRUE(dates);
  EXPECT_LT(platform::Date::now().secondsSince(*dates->get(stale).asDate()), 60);
}

TEST_F(FitnessIconCacheTest, RequestsWhileADownloadIsInFlightShareItAndAreAnsweredInOrder) {
  // The gate closes before the first request, so that lookup cannot finish until the other two
  // requests have been made.
  store_.hold();
  auto cache = makeCache();
  auto& lookup = cache->storeLookup();
  for (const char* name : {"first", "second", "third"})
    lookup.fetchIconWithFWIconParameters(phone("com.example.shared"), answers_.named(name));
  // All three have reached the lookup queue while the store still holds the first.
  EXPECT_EQ(lookup.lookupsStarted(), 1);
  store_.release();
  ASSERT_TRUE(answers_.waitFor(3));
  EXPECT_EQ(store_.lookups, 1);
  ASSERT_EQ(answers_.got.size(), 3u);
  EXPECT_EQ(answers_.got[0].first, "first");
  EXPECT_EQ(answers_.got[1].first, "second");
  EXPECT_EQ(answers_.got[2].first, "third");
  for (auto& answer : answers_.got) EXPECT_TRUE(answer.second);
}

TEST_F(FitnessIconCacheTest, AFailedLookupAnswersItsWaitersWithoutAnIconAndTheNextRequestAsksAgain) {
  // Both settings come before the first request: the lookup waits at the gate while the second
  // request joins it, then fails for both.
  store_.fail = true;
  store_.hold();
  auto cache = makeCache();
  auto& lookup = cache->storeLookup();
  lookup.fetchIconWithFWIconParameters(phone("com.example.down"), answers_.named("a"));
  lookup.fetchIconWithFWIconParameters(phone("com.example.down"), answers_.named("b"));
  store_.release();
  ASSERT_TRUE(answers_.waitFor(2));
  EXPECT_FALSE(answers_.got[0].second);
  EXPECT_FALSE(answers_.got[1].second);
  EXPECT_EQ(store_.lookups, 1);
  EXPECT_FALSE(fs::exists(caches_ / "FitnessWorkoutIconCache" / "com.example.down_phone_29.50.png"));
  // No record at all, so the failure leaves no date that could make a missing icon look fresh.
  EXPECT_FALSE(record());

  store_.fail = false;
  lookup.fetchIconWithFWIconParameters(phone("com.example.down"), answers_.named("c"));
  ASSERT_TRUE(answers_.waitFor(3));
  EXPECT_TRUE(answers_.got[2].second);
  EXPECT_EQ(store_.lookups, 2);
}

TEST_F(FitnessIconCacheTest, HostileInputGetsNoIconAndWritesNothingOutsideTheCache) {
  auto cache = makeCache();
  auto& lookup = cache->storeLookup();
  // A bundle id that would climb out of the cache directory.
  lookup.fetchIconWithFWIconParameters(phone("../../x"), answers_.named("climb"));
  cache->fetchPhoneIconWithParameters(phone("../../x"), answers_.named("climb-phone"));
  ASSERT_TRUE(answers_.waitFor(2));
  // Both requests were turned away by their id alone, before the store was asked.
  EXPECT_EQ(store_.lookups, 0);
  EXPECT_FALSE(answers_.got[0].second);
  EXPECT_FALSE(answers_.got[1].second);

  // A store that names a URL in the clear, then bytes that are no PNG, then a huge picture.
  struct Case { const char* bundle; std::string url; Data png; };
  const std::string big = [] {
    // In a PNG the width takes bytes 16 to 19 and the height 20 to 23, high byte first. 0x9c40 is
    // 40000.
    Data header = solidPNG(8, 1);
    // Patch the header to claim 40000 x 40000 pixels.
    header[16] = 0; header[17] = 0; header[18] = 0x9c; header[19] = 0x40;
    header[20] = 0; header[21] = 0; header[22] = 0x9c; header[23] = 0x40;
    return std::string(header.begin(), header.end());
  }();
  std::vector<Case> cases = {{"com.example.clear", "http://icons.example/a.png", solidPNG(16, 1)},
                             {"com.example.garbage", "https://icons.example/a.png", platform::dataFromString("<html>")},
                             {"com.example.huge", "https://icons.example/a.png", Data(big.begin(), big.end())}};
  // Two answers are already in. The loop waits for one more after each request, so the store's URL
  // and bytes change only between requests.
  std::size_t expected = 2;
  for (auto& c : cases) {
    store_.url = c.url;
    store_.png = c.png;
    lookup.fetchIconWithFWIconParameters(phone(c.bundle), answers_.named(c.bundle));
    ASSERT_TRUE(answers_.waitFor(++expected));
    EXPECT_FALSE(answers_.got.back().second) << c.bundle;
  }
  EXPECT_EQ(store_.downloads, 2);  // never for the http URL
  lookup.waitForIdle();
  std::vector<fs::path> outside;
  // Scans from the root, not just the caches directory, so it would also find an icon or record
  // stored for the refused requests.
  for (auto& entry : fs::recursive_directory_iterator(root_))
    if (entry.is_regular_file()) outside.push_back(entry.path());
  EXPECT_TRUE(outside.empty()) << outside.front();
}

TEST_F(FitnessIconCacheTest, ADamagedRecordOrHalfIconCountsAsStaleAndIsReplacedWhole) {
  // Just the first four bytes of the PNG signature, as if a write had been cut short.
  writeIcon("com.example.half_phone_29.50", Data{0x89, 'P', 'N', 'G'});
  fs::create_directories(caches_ / "FitnessWorkoutIconCache");
  {
    std::ofstream damaged(caches_ / "FitnessWorkoutIconCache" / "IconTTL.plist");
    // The text ends inside a key, so the file does not decode as a property list.
    damaged << "<?xml version=\"1.0\"?><plist><dict><key>com.example.half";
  }
  auto cache = makeCache();
  cache->storeLookup().fetchIconWithFWIconParameters(phone("com.example.half"), answers_.named("half"));
  ASSERT_TRUE(answers_.waitFor(1));
  cache->storeLookup().waitForIdle();
  ASSERT_EQ(answers_.got.size(), 1u);  // the half icon is never shown
  EXPECT_TRUE(answers_.got[0].second);
  auto dates = record();
  ASSERT_TRUE(dates);
  // Exactly one key: the new record holds the replaced icon and nothing salvaged from the damaged
  // text.
  EXPECT_EQ(dates->keys(), std::vector<std::string>{"com.example.half_phone_29.50"});
}

TEST_F(FitnessIconCacheTest, ARecordWriteStoppedHalfWayLeavesTheOldRecordWholeAndTheIconCountsAsStale) {
  writeRecord("com.example.old_phone_29.50", 3600);
  auto cache = makeCache();
  // The icon file is the first atomic write of a download, the record the second.
  std::atomic<int> halves{0};
  platform::files::testing::setAtomicWriteHook([&](platform::files::AtomicWriteStep step) {
    // The counter moves only at the half-written step, thanks to the short circuit. The first such
    // step, the icon, goes through; the second, the record, returns true and is stopped there.
    return step == platform::files::AtomicWriteStep::WroteHalf && ++halves == 2;
  });
  cache->storeLookup().fetchIconWithFWIconParameters(phone("com.example.new"), answers_.named("new"));
  ASSERT_TRUE(answers_.waitFor(1));
  cache->storeLookup().waitForIdle();
  // The hook refers to a local counter, so it must be removed before the test ends. It stays until
  // the lookup is idle because the record write may follow the answer.
  platform::files::testing::setAtomicWriteHook({});
  auto dates = record();
  ASSERT_TRUE(dates);
  EXPECT_EQ(dates->keys(), std::vector<std::string>{"com.example.old_phone_29.50"});

  // Without a date the whole icon on disk is shown and fetched again.
  auto again = makeCache();
  again->storeLookup().fetchIconWithFWIconParameters(phone("com.example.new"), answers_.named("again"));
  // One earlier answer plus two for this request: the icon from disk at index 1, then the fresh
  // download.
  ASSERT_TRUE(answers_.waitFor(3));
  again->storeLookup().waitForIdle();
  EXPECT_TRUE(answers_.got[1].second);
  EXPECT_EQ(store_.lookups, 2);
  EXPECT_EQ(record()->keys().size(), 2u);
}

TEST_F(FitnessIconCacheTest, ARoundStoreIconIsCutToACircleAndKeptInMemoryUpToTen) {
  auto cache = makeCache();
  FWWatchIconParameters p;
  p.bundleID = "com.example.round";
  p.preferredAppStoreIconWidth = 40;
  cache->fetchWatchIconWithParameters(p, answers_.named("round"));
  ASSERT_TRUE(answers_.waitFor(1));
  auto round = answers_.got[0].second;
  ASSERT_TRUE(round);
  // The corner falls outside the circle and is fully transparent, while a point well inside stays
  // opaque.
  EXPECT_EQ(alphaOf(round, 0, 0), 0u);
  EXPECT_EQ(alphaOf(round, 16, 16), 255u);
  EXPECT_TRUE(fs::exists(caches_ / "FitnessWorkoutIconCache" / "com.example.round_watch_40.00.png"));

  // A memory hit answers before the call returns.
  bool synchronous = false;
  // Capturing locals by reference works here because the completion runs before the call returns.
  // This answer bypasses the shared list and is not counted below.
  cache->fetchWatchIconWithParameters(p, [&](FWIconImage image, std::optional<platform::Error>) {
    synchronous = image == round;
  });
  EXPECT_TRUE(synchronous);

  // Ten further ids after the round icon make eleven in total, one above the memory limit, which
  // pushes the round one out.
  for (int i = 0; i < 10; ++i) cache->fetchPhoneIconWithParameters(phone("com.example.app" + std::to_string(i)), answers_.named("n"));
  ASSERT_TRUE(answers_.waitFor(11));
  EXPECT_EQ(cache->memoryCount(), kFWIconMemoryLimit);
  const int before = store_.lookups;
  // Lets pending disk writes finish before the evicted icon is asked for again.
  cache->storeLookup().waitForIdle();
  cache->fetchWatchIconWithParameters(p, answers_.named("evicted"));
  ASSERT_TRUE(answers_.waitFor(12));
  // Evicted from memory, answered again from disk without asking the store.
  EXPECT_TRUE(answers_.got.back().second);
  EXPECT_EQ(store_.lookups, before);
}

TEST_F(FitnessIconCacheTest, AThirdPartyWorkoutGetsItsAppsIconAndOnlyThroughTheCache) {
  // Answers for one bundle id and only in format 2, so an icon comes back only if the manager
  // passes on both the workout's source and that format.
  sources_.phoneIcon = [](const std::string& bundleID, std::int32_t format, double) -> std::optional<Data> {
    if (bundleID != "com.example.trails" || format != 2) return std::nullopt;
    return solidPNG(16, 0.5);
  };
  auto cache = makeCache();
  FWWorkoutFormattingManager f;
  // The manager gets a plain pointer. It is declared after the cache and therefore destroyed
  // before it.
  f.setIconCache(cache.get());
  platform::health::SMSample trails;
  trails.source = "com.example.trails";
  platform::health::SMSample climbing;
  climbing.source = "../../x";
  std::mutex lock;
  std::condition_variable done;
  std::vector<std::shared_ptr<platform::ui::UIImage>> icons;
  auto keep = [&](std::shared_ptr<platform::ui::UIImage> image) {
    std::lock_guard guard(lock);
    icons.push_back(image);
    done.notify_all();
  };
  f.fetchIconImageForWorkout(trails, keep);
  f.fetchIconImageForWorkout(climbing, keep);
  std::unique_lock guard(lock);
  ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(20), [&] { return icons.size() == 2; }));
  // Counts icons instead of checking positions, so the test does not depend on which workout is
  // answered first. The one without an icon is still answered, with null.
  EXPECT_EQ(std::count_if(icons.begin(), icons.end(), [](auto& i) { return i != nullptr; }), 1);
  EXPECT_EQ(store_.lookups, 0);
}

TEST(FitnessIconDownloadTest, OnlyHttpsAndOnlyUpToTheCap) {
  const auto certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  platform::testing::HttpsServer server(certificate);
  // The server's certificate is self-signed, so the download is given this file as its trust
  // anchor. The name carries the process id to keep parallel runs apart.
  const fs::path anchor = fs::temp_directory_path() / ("fitness-icons-anchor-" + std::to_string(::getpid()) + ".pem");
  ASSERT_TRUE(certificate.writeAnchor(anchor));
  const Data small = solidPNG(16, 1);
  server.answer("/small.png", 200, std::string(small.begin(), small.end()), {{"Content-Type", "image/png"}});
  // 3 MiB, or 3145728 bytes, is meant to exceed the cap, while the status and content type match
  // the small icon's.
  server.answer("/huge.png", 200, std::string(3 * 1024 * 1024, 'x'), {{"Content-Type", "image/png"}});

  auto got = FWDownloadIcon(server.url("/small.png"), kFWStoreIconMaxBytes, anchor);
  ASSERT_TRUE(got) << got.error().description();
  EXPECT_EQ(*got, small);
  EXPECT_FALSE(FWDownloadIcon(server.url("/huge.png"), kFWStoreIconMaxBytes, anchor));
  std::string clear = server.url("/small.png");
  // Swaps the five letters of "https" for "http" and keeps host, port and path, so only the scheme
  // differs from the download that succeeded.
  clear.replace(0, 5, "http");
  EXPECT_FALSE(FWDownloadIcon(clear, kFWStoreIconMaxBytes, anchor));
  fs::remove(anchor);
}

}  // namespace
}  // namespace fitness
