// The snapshot coordinator draws every face again when the calendar day or the locale
// changes: faces show the date, in the locale's own way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "daemons/watch-faces/snapshots/ZTKDFaceSnapshotCoordinator.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bundle/Localization.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/watchface/ZTKFace.h"

namespace {

namespace fs = std::filesystem;
using namespace hostrand;

// Compares the eight-byte PNG signature and wants at least one byte after it. A file that is
// missing or cannot be read counts as no picture, and so does the five-byte "stale".
bool isPNG(const fs::path& file) {
  auto bytes = platform::files::readFile(file);
  return bytes.ok() && bytes->size() > 8 && std::string(bytes->begin(), bytes->begin() + 8) == "\x89PNG\r\n\x1a\n";
}

// A coordinator over a fresh cache with one face drawn; its picture then overwritten, so
// that a picture again shows the face was drawn again.
struct OneFaceDrawn {
  fs::path picture;
  std::shared_ptr<ZTKDFaceSnapshotController> controller;
  std::shared_ptr<ZTKDFaceSnapshotCoordinator> coordinator;

  // The clock must exist before this is built, and the controller and coordinator share it with
  // the test.
  OneFaceDrawn(const fs::path& cache, platform::dispatch::testing::ManualClock& clock) {
    // Made from the cache folder alone, without a store: the face is handed over directly below.
    controller = ZTKDFaceSnapshotController::create(cache);
    coordinator = ZTKDFaceSnapshotCoordinator::create(controller);
    auto face = *platform::watchface::ZTKFace::defaultFaceOfStyle(14);
    controller->updateSnapshotForFace(face);
    clock.runUntilIdle();
    // The path is worked out once and used after the day or locale has changed, so the check
    // relies on the face's daily key staying the same.
    picture = cache / (face.dailySnapshotKey() + ".png");
    // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(isPNG(picture));
    std::ofstream(picture, std::ios::binary | std::ios::trunc) << "stale";
  }
};

TEST(SnapshotDayChangeTest, ANewDayDrawsTheFacesAgain) {
  platform::testing::TemporaryDeviceRoot root("snapshot-day");
  std::tm parts{};
  parts.tm_year = 2026 - 1900;
  parts.tm_mon = 2;
  parts.tm_mday = 10;
  parts.tm_hour = 23;
  parts.tm_min = 58;
  platform::dispatch::testing::ManualClock clock(static_cast<double>(std::mktime(&parts)));
  OneFaceDrawn drawn(root.path() / "FaceSnapshots", clock);

  // Nothing here asks for an update, so only the coordinator can replace the overwritten file.
  clock.advance(60.0);
  EXPECT_FALSE(isPNG(drawn.picture)) << "drawn again before the day changed";
  clock.advance(120.0);
  EXPECT_TRUE(isPNG(drawn.picture)) << "not drawn again when the day changed";
}

TEST(SnapshotDayChangeTest, ALocaleChangeDrawsTheFacesAgain) {
  platform::testing::TemporaryDeviceRoot root("snapshot-locale");
  // Must come before the coordinator is made, and stay alive until the last post has been handled.
  auto center = platform::notify::useInProcess();
  platform::dispatch::testing::ManualClock clock(1.8e9);
  OneFaceDrawn drawn(root.path() / "FaceSnapshots", clock);

  platform::notify::post("com.orvek.some.other.change");
  // The clock is run until idle but never advanced, so a new day cannot be what draws the face.
  clock.runUntilIdle();
  EXPECT_FALSE(isPNG(drawn.picture)) << "drawn again for a notification that is not the locale's";
  // The locale preference is left as it was; the post alone has to bring the new drawing.
  platform::notify::post(platform::bundle::kCurrentLocaleDidChangeNotification);
  clock.runUntilIdle();
  EXPECT_TRUE(isPNG(drawn.picture)) << "not drawn again when the locale changed";
}

}  // namespace
