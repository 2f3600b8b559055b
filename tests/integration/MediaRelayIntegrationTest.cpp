// plinsett as a real process on a private bus, beside a paired wrist-sim: the demo
// player's state reaches the device's media remote, the artwork comes as a small JPEG, the
// device's commands drive the player, and hostile messages are refused while the agent
// keeps serving.
#include <gtest/gtest.h>

#include <signal.h>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/media/Media.h"
#include "platform/photos/PHJpeg.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/Graphics.h"
#include "tests/integration/IntegrationHelpers.h"

namespace media_relay_test {
namespace {

using platform::Value;
using quellind::testing::eventually;
namespace files = platform::files;

constexpr double kWait = 60.0;
constexpr const char* kPlayerApp = "com.orvek.veskmusic";

// The value of `key=` in the media remote's "show" answer (the title runs to the end).
std::string field(const std::string& show, const std::string& key) {
  const auto at = show.find(" " + key + "=");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 2;
  if (key == "title") return show.substr(start);
  return show.substr(start, show.find(' ', start) - start);
}

class MediaRelayIntegrationTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void SetUp() override {
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    writePlayer();
    installPlayerApplication();
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Testwrist"}, kWait))
        << wrist_.process.readyLine();
    if (startsItself()) {
      ASSERT_TRUE(plinsett_.start({PLINSETT_PATH}, kWait));
    }
  }
  void TearDown() override {
    if (plinsett_.running()) plinsett_.stop();
    if (pid_t woken = busStartedPlinsett(); woken > 0) ::kill(woken, SIGKILL);
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
  }
  static void writePlayer() {
    // A 1000 by 1000 pixel picture as the first item's artwork.
    platform::Data rgb(1000 * 1000 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i / 3) % 251);
    auto jpeg = platform::photos::encodeJpeg(rgb.data(), 1000, 1000, 90);
    ASSERT_TRUE(jpeg.ok());
    const auto dir = files::devicePath("/var/mobile/Library/Media");
    ASSERT_TRUE(files::createDirectory(dir, files::Intermediates::Create).ok());
    ASSERT_TRUE(files::writeAtomically(dir / "cover.jpg", *jpeg, files::DataProtection::None).ok());
    platform::Array items;
    items.push_back(Value(platform::Dictionary{{"Identifier", Value("item-1")},
                                               {"Title", Value("Lantern Song")},
                                               {"Artist", Value("The Marrow Quartet")},
                                               {"Album", Value("Quiet Rooms")},
                                               {"Duration", Value(241.0)},
                                               {"ArtworkPath", Value("/var/mobile/Library/Media/cover.jpg")}}));
    items.push_back(Value(platform::Dictionary{{"Identifier", Value("item-2")},
                                               {"Title", Value("Harbour Lights")},
                                               {"Artist", Value("The Marrow Quartet")},
                                               {"Album", Value("Quiet Rooms")},
                                               {"Duration", Value(198.0)}}));
    platform::Array commands;
    for (std::int64_t c : {0, 1, 2, 4, 5}) commands.push_back(Value(c));
    platform::Dictionary player{{"Application", Value(kPlayerApp)},
                                {"SupportedCommands", Value(std::move(commands))},
                                {"Items", Value(std::move(items))}};
    auto bytes = platform::plist::encode(Value(std::move(player)), platform::plist::Format::Xml);
    ASSERT_TRUE(bytes.ok());
    ASSERT_TRUE(files::writeAtomically(dir / "DemoPlayer.plist", *bytes, files::DataProtection::None).ok());
  }
  // The player's application, with an icon of 60 by 60 points at scale 2.
  static void installPlayerApplication() {
    const auto bundle = files::deviceRoot() / "staging" / "Tunebox.app";
    std::filesystem::create_directories(bundle);
    std::ofstream(bundle / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                         << "<key>CFBundleIdentifier</key><string>" << kPlayerApp << "</string>"
                                         << "<key>CFBundleDisplayName</key><string>Tunebox</string></dict></plist>\n";
    platform::ui::UIGraphicsBeginImageContextWithOptions(platform::ui::CGSize{60, 60}, false, 2.0);
    const std::string png = platform::ui::UIGraphicsGetImageFromCurrentImageContext()->pngData();
    platform::ui::UIGraphicsEndImageContext();
    std::ofstream(bundle / "Icon-15.png", std::ios::binary) << png;
    ASSERT_TRUE(platform::appcatalog::LSApplicationCatalog::registerBundle(bundle).ok());
  }
  // False for the test that has the bus start plinsett.
  virtual bool startsItself() const { return true; }
  // A plinsett of this test's bus that the test did not start, or 0.
  pid_t busStartedPlinsett() const {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus) return 0;
    const std::string mine = std::string("DBUS_SESSION_BUS_ADDRESS=") + bus + '\0';
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      std::error_code error;
      if (pid == plinsett_.pid() || std::filesystem::read_symlink(entry.path() / "exe", error) != PLINSETT_PATH) continue;
      std::ifstream environ(entry.path() / "environ", std::ios::binary);
      const std::string all((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
      if (all.find(mine) != std::string::npos) return pid;
    }
    return 0;
  }
  std::string show() const { return wrist_.command("media show"); }
  bool sent(const std::string& line) const { return wrist_.command(line).rfind("ok ", 0) == 0; }
  static std::size_t commandsSeen(const std::string& event) {
    std::size_t n = 0;
    for (const auto& line : platform::media::readTimelineFile()) n += line == event;
    return n;
  }

  quellind::testing::Wrist wrist_;
  platform::testing::ChildProcess plinsett_;
};

TEST_F(MediaRelayIntegrationTest, TheStateArtworkAndCommandsTravelBetweenThePlayerAndTheWrist) {
  // The first state: every kind changed at the start, one message carries them all.
  ASSERT_TRUE(eventually([&] { return field(show(), "title") == "Lantern Song"; }, kWait)) << show();
  // The device already holds the state: asking with its digests brings nothing, so the
  // artwork answer that follows finds the count of states unchanged.
  const std::string states = field(show(), "states");
  ASSERT_TRUE(sent("media state"));
  ASSERT_TRUE(sent("media artwork"));
  ASSERT_TRUE(eventually([&] { return field(show(), "artworks") == "1"; }, kWait)) << show();
  EXPECT_EQ(field(show(), "artwork"), "312x312") << show();
  EXPECT_EQ(field(show(), "states"), states) << show();

  // Next track: the player moves on, the reply says so and the new state follows.
  ASSERT_TRUE(sent("media command 4"));
  ASSERT_TRUE(eventually([&] { return field(show(), "results") == "1"; }, kWait)) << show();
  EXPECT_EQ(field(show(), "result"), "0");
  ASSERT_TRUE(eventually([&] { return field(show(), "title") == "Harbour Lights"; }, kWait)) << show();
  EXPECT_EQ(commandsSeen("media command 4"), 1u);

  // The application's icon, drawn at the size asked for, with the digest the state holds.
  ASSERT_TRUE(sent("media icon 40 40"));
  ASSERT_TRUE(eventually([&] { return field(show(), "icons") == "1"; }, kWait)) << show();
  EXPECT_EQ(field(show(), "icon"), "80x80") << show();
  EXPECT_EQ(field(show(), "iconDigest"), "same") << show();

  // The item without artwork is answered without a picture.
  ASSERT_TRUE(sent("media artwork"));
  ASSERT_TRUE(eventually([&] { return field(show(), "artworks") == "2"; }, kWait)) << show();
  EXPECT_EQ(field(show(), "artwork"), "0x0");
}

TEST_F(MediaRelayIntegrationTest, HostileMessagesAreRefusedAndTheAgentKeepsServing) {
  ASSERT_TRUE(eventually([&] { return field(show(), "title") == "Lantern Song"; }, kWait)) << show();

  // A command for an application that is not the now-playing one never reaches a player.
  ASSERT_TRUE(sent("media command 4 com.orvek.elsewhere"));
  ASSERT_TRUE(eventually([&] { return field(show(), "results") == "1"; }, kWait)) << show();
  EXPECT_EQ(field(show(), "result"), "101");
  // A command that is no record.
  ASSERT_TRUE(sent("media send 1 garbage"));
  ASSERT_TRUE(eventually([&] { return field(show(), "results") == "2"; }, kWait)) << show();
  EXPECT_EQ(field(show(), "result"), "100");
  // A type the agent does not know, and garbage of a known type that has no answer.
  ASSERT_TRUE(sent("media send 77 garbage"));
  ASSERT_TRUE(eventually([&] { return field(show(), "refusals") == "1"; }, kWait)) << show();
  ASSERT_TRUE(sent("media send 2 garbage"));
  // An icon of a size no device shows is not drawn.
  ASSERT_TRUE(sent("media icon 100000000 100000000"));
  ASSERT_TRUE(eventually([&] { return field(show(), "icons") == "1"; }, kWait)) << show();
  EXPECT_EQ(field(show(), "icon"), "0x0") << show();

  // Still serving: a command naming the now-playing application goes through.
  ASSERT_TRUE(sent(std::string("media command 4 ") + kPlayerApp));
  ASSERT_TRUE(eventually([&] { return field(show(), "results") == "3"; }, kWait)) << show();
  EXPECT_EQ(field(show(), "result"), "0");
  ASSERT_TRUE(eventually([&] { return field(show(), "title") == "Harbour Lights"; }, kWait)) << show();
  EXPECT_EQ(commandsSeen("media command 4"), 1u) << "the refused command reached the player";

  EXPECT_EQ(plinsett_.stop(), 0);
}

class MediaRelayOnDemandIntegrationTest : public MediaRelayIntegrationTest {
 protected:
  bool startsItself() const override { return false; }
};

TEST_F(MediaRelayOnDemandIntegrationTest, TheWristsRequestStartsPlinsettAndIsAnswered) {
  ASSERT_EQ(busStartedPlinsett(), 0);
  ASSERT_TRUE(sent("media state"));
  ASSERT_TRUE(eventually([&] { return field(show(), "title") == "Lantern Song"; }, kWait)) << show();
  EXPECT_GT(busStartedPlinsett(), 0);
}

}  // namespace
}  // namespace media_relay_test
