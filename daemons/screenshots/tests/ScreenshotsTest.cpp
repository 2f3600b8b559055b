// pixmard's handling of one message, without the messaging link: screenshots into the photo
// library, face pictures into the sender's store, and what it drops.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "daemons/screenshots/daemon/SCRSSyncDaemon.h"
#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/photos/PHJpeg.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/base/testing/WaitUntil.h"

namespace screenshots {
namespace {

namespace msg = platform::messaging;
using platform::Data;
using platform::Value;

// Builds only the start of a PNG: the signature, a header chunk of length 13 and nine more bytes,
// with no pixel data. Width and height go in as four bytes each, highest first, so 312 becomes 00
// 00 01 38. Two pictures of different size therefore differ in their bytes, which lets a test tell
// which one was stored.
Data png(int width, int height) {
  Data d{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (int v : {width, height}) {
    for (int shift : {24, 16, 8, 0}) d.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  d.insert(d.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  return d;
}
// An argument of nullopt leaves its key out of the archive altogether, so a message without "t" or
// without "d" can be made as well as one with a wrong value. The date is the same in every
// message.
Data message(std::optional<std::int64_t> kind, std::optional<Data> image) {
  platform::Dictionary d;
  if (kind) d.set("t", Value(*kind));
  if (image) d.set("d", Value(*image));
  d.set("c", Value(platform::Date::fromUnixTime(1.7e9)));
  return *platform::archive::KeyedArchiver::archivedDataWithRootValue(Value(std::move(d)));
}

// The daemon is created but not started: tests call handleData() themselves, so no messaging
// service or wake listener is opened. Notifications go through an in-process centre and files go
// under a temporary root.
class ScreenshotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The in-process centre is put in place before the registration, so that the token belongs to
    // it. The check whose result is thrown away uses up whatever a new registration reports at
    // first; a later true then means that something was posted since.
    notify_ = platform::notify::useInProcess();
    changed_ = platform::notify::registerCheck(kSCRSWatchFaceChangedNotification);
    (void)platform::notify::check(changed_.token);
    SCRSSyncDaemon::Environment environment;
    // Looks the sender up each time it is asked, so a test can fill stores_ after the daemon is
    // made. A sender that is not in the map has no store; the map is read with find() because
    // operator[] would add an empty path for it.
    environment.storeForDevice = [this](const msg::RVXDevice& device) -> std::optional<platform::registry::ZRPairingStore> {
      auto it = stores_.find(device.uniqueID());
      if (it == stores_.end()) return std::nullopt;
      return platform::registry::ZRPairingStore{*platform::Uuid::parse("2F6A9C41-8D3E-4B57-A1C0-5E7D9B3F6024"), it->second};
    };
    daemon_ = SCRSSyncDaemon::create(std::move(environment));
  }
  void TearDown() override { platform::notify::setCenter(nullptr); }
  std::shared_ptr<msg::RVXDevice> device(const std::string& id) {
    msg::RVXDevice::Fields fields;
    fields.uniqueID = id;
    return std::make_shared<msg::RVXDevice>(fields);
  }
  // Counts all assets in the shared library, after a reload so that the number does not come from
  // an older snapshot.
  std::size_t screenshots() {
    auto library = platform::photos::PHPhotoLibrary::sharedPhotoLibrary();
    (void)library->reload();
    return library->snapshot()->assets.size();
  }

  // Members are destroyed in reverse order: the daemon goes first, while the map its store lookup
  // reads still exists, and the temporary root goes last.
  platform::testing::TemporaryDeviceRoot root_{"screenshots"};
  std::shared_ptr<platform::notify::InProcessCenter> notify_;
  platform::notify::Registration changed_;
  std::map<std::string, std::filesystem::path> stores_;
  std::shared_ptr<SCRSSyncDaemon> daemon_;
};

TEST_F(ScreenshotsTest, AFacePictureGoesToItsSendersStoreAndIsAnnouncedOnlyOnceWritten) {
  stores_["first"] = root_.path() / "first";
  stores_["second"] = root_.path() / "second";
  std::filesystem::create_directories(stores_["first"]);
  std::filesystem::create_directories(stores_["second"]);
  daemon_->handleData(message(1, png(312, 390)), device("second"), "m1");
  EXPECT_TRUE(std::filesystem::exists(stores_["second"] / kSCRSFacePictureFileName));
  EXPECT_FALSE(std::filesystem::exists(stores_["first"] / kSCRSFacePictureFileName));
  // Checking also clears the mark, so each check covers only the posts since the one before it.
  // That is why the second picture needs its own check below.
  EXPECT_TRUE(platform::notify::check(changed_.token));

  // A second picture replaces the first and is announced again.
  daemon_->handleData(message(1, png(10, 10)), device("second"), "m2");
  // Compares the whole file: both pictures have the same length, so only the content shows that
  // the first one was replaced.
  EXPECT_EQ(*platform::files::readFile(stores_["second"] / kSCRSFacePictureFileName), png(10, 10));
  EXPECT_TRUE(platform::notify::check(changed_.token));

  // No store for the sender, garbage for an image, or a store that cannot be written: nothing is announced.
  daemon_->handleData(message(1, png(10, 10)), device("stranger"), "m3");
  daemon_->handleData(message(1, Data{'n', 'o', 'p', 'e'}), device("second"), "m4");
  // Neither "gone" nor "deeper" is created, so the sender has a store path but the write into it
  // fails. The single check after this covers all three messages, since a post from any of them
  // would make it true.
  stores_["gone"] = root_.path() / "gone" / "deeper";
  daemon_->handleData(message(1, png(10, 10)), device("gone"), "m5");
  EXPECT_FALSE(platform::notify::check(changed_.token));
}

TEST_F(ScreenshotsTest, AScreenshotReachesThePhotoLibraryAndAnythingElseIsDropped) {
  // A 4 by 4 picture with three bytes a pixel, 48 bytes in all, each 128. It is encoded to a real
  // JPEG because a screenshot that does not decode is dropped.
  std::vector<std::uint8_t> rgb(4 * 4 * 3, 128);
  auto jpeg = platform::photos::encodeJpeg(rgb.data(), 4, 4, 90);
  ASSERT_TRUE(jpeg.ok());
  daemon_->handleData(message(0, *jpeg), device("first"), "s1");
  EXPECT_EQ(screenshots(), 1u);
  daemon_->handleData(message(std::nullopt, *jpeg), device("first"), "s2");  // no "t": a screenshot
  EXPECT_EQ(screenshots(), 2u);
  daemon_->handleData(message(2, *jpeg), device("first"), "s3");               // an unknown kind
  daemon_->handleData(message(0, Data{1, 2, 3}), device("first"), "s4");       // no image
  daemon_->handleData(message(0, std::nullopt), device("first"), "s5");        // no "d"
  daemon_->handleData(Data{'x', 'y'}, device("first"), "s6");                  // no archive
  EXPECT_EQ(screenshots(), 2u);
}

// Keeps the text of each log entry so that a test can count outcomes that show only in the log.
// The mutex is needed because entries may be written from another thread while the test counts.
// count() gives the number of lines holding the text, not the number of times it occurs.
struct LogLines : platform::log::Sink {
  void write(const platform::log::Entry& entry, std::string_view) override {
    std::lock_guard lock(mutex);
    lines.emplace_back(entry.message);
  }
  std::size_t count(const std::string& text) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& line : lines) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// A library that answers late within the wait, late beyond it, or never: each screenshot is
// in the library, the message is let go after at most the wait with a failure, and the next
// one is taken.
TEST_F(ScreenshotsTest, ALibraryAnswerIsAwaitedOnlyAsLongAsTheWaitAndNoScreenshotIsLost) {
  auto logs = std::make_shared<LogLines>();
  platform::log::addSink(logs);
  const auto level = platform::log::minimumLevel();
  platform::log::setMinimumLevel(platform::log::Level::Debug);
  auto& defaults = platform::UserDefaults::shared();
  std::vector<std::uint8_t> rgb(4 * 4 * 3, 128);
  auto jpeg = platform::photos::encodeJpeg(rgb.data(), 4, 4, 90);
  ASSERT_TRUE(jpeg.ok());
  // The answer and its delay are written to the photo library's settings, while the wait goes to
  // the daemon. An answer after 200 ms with a wait of 60000 ms is in time; one after 3000 ms with
  // a wait of 300 ms is not.
  struct Case {
    const char* answer;
    double delaySeconds;
    std::chrono::milliseconds wait;
    bool inTime;
  };
  std::size_t expected = 0;
  for (const Case c : {Case{"late", 0.2, std::chrono::milliseconds(60000), true},
                       Case{"late", 3.0, std::chrono::milliseconds(300), false},
                       Case{"never", 1.0, std::chrono::milliseconds(300), false}}) {
    const std::string name = std::string(c.answer) + " after " + std::to_string(c.delaySeconds);
    ASSERT_TRUE(defaults.setAppValue("ChangeAnswer", Value(c.answer), platform::photos::kPHPhotoLibrarySettingsDomain).ok());
    ASSERT_TRUE(
        defaults.setAppValue("ChangeDelaySeconds", Value(c.delaySeconds), platform::photos::kPHPhotoLibrarySettingsDomain)
            .ok());
    // Each case makes its own daemon, because the wait is fixed at creation. No store lookup is
    // set: only screenshots are sent here, and they go to the library.
    SCRSSyncDaemon::Environment environment;
    environment.libraryWait = c.wait;
    auto daemon = SCRSSyncDaemon::create(std::move(environment));
    // The log keeps growing over the three cases, so each one is judged by how much its counts
    // rise. The text with 300 ms fits the wait of both cases that run out of time.
    const std::size_t succeeded = logs->count("Finished with success: 1"),
                      failed = logs->count("did not answer within 300 ms");
    daemon->handleData(message(0, *jpeg), device("first"), "w1");
    // The second message shows that the daemon goes on after a wait that ran out. The library must
    // hold both pictures in every case, so the expected total goes 2, 4, 6 even where a failure is
    // logged.
    daemon->handleData(message(0, *jpeg), device("first"), "w2");
    expected += 2;
    EXPECT_EQ(screenshots(), expected) << name;
    EXPECT_EQ(logs->count("Finished with success: 1"), succeeded + (c.inTime ? 2 : 0)) << name;
    EXPECT_EQ(logs->count("did not answer within 300 ms"), failed + (c.inTime ? 0 : 2)) << name;
  }
  // The answers that came after the wait are taken without harm.
  platform::testing::waitUntil([&] { return logs->count("answered late") >= 2; }, 30);
  // Both late answers belong to the two messages of the 3 second case; the "never" case adds none.
  EXPECT_EQ(logs->count("answered late"), 2u);
  ASSERT_TRUE(defaults.setAppValue("ChangeAnswer", Value(), platform::photos::kPHPhotoLibrarySettingsDomain).ok());
  platform::log::setMinimumLevel(level);
  platform::log::removeSink(logs);
}

}  // namespace
}  // namespace screenshots
