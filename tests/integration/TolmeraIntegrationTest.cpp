// Real processes on a private bus: the messaging link service, wrist-sim playing the wrist
// device's pass agent, the registry daemon and Tolmera, started by the bus. Passes added,
// changed and removed with the passes tool reach the wrist device under the phone's
// library hash; a wrist device that holds something else asks for a resync and is brought
// in line, also after Tolmera was killed in the middle of one; what the wrist device
// sends that does not read or names a path is refused and the agent keeps serving.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "platform/bundle/Localization.h"
#include "platform/alerts/SystemAlert.h"
#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/device/DeviceProperties.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/ipc/Errors.h"
#include "platform/launch/BackgroundTasks.h"
#include "platform/pairingsupport/ZSKNearbyWatchBulletinProvider.h"
#include "platform/passes/QDPassLibraryService.h"
#include "platform/passes/ZQBCompanionAgentConnection.h"
#include "platform/passes/ZQBCompanionServer.h"
#include "platform/passes/ZQBPass.h"
#include "platform/passes/ZQBPaymentWebService.h"
#include "platform/passes/ZQBProtoRecords.h"
#include "platform/passes/ZQBKivraDatabase.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/HttpsServer.h"
#include "tests/integration/GorvandSession.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"
#include "tests/integration/PairedStateHelpers.h"
#include "tools/wrist-sim/control/ControlSocket.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace ps = platform::pairedsync;
namespace pp = platform::passes;
using quellind::testing::eventually;
using quellind::testing::startWhenGorvandIsFree;

constexpr double kWait = 120.0;
constexpr const char* kCoordinatorName = "com.orvek.pairedsync.ovari";

class TolmeraIntegrationTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Testwrist"}, kWait))
        << wrist_.process.readyLine();
    store_ = platform::files::deviceRoot() / "pairings" / wrist_.pairingID.string();
    fs::create_directories(store_);
    ASSERT_NO_FATAL_FAILURE(quellind::testing::pairForSync(registry_, wrist_.pairingID, wrist_.bluetoothID, "Testwrist", store_));
  }

  void TearDown() override {
    if (auto pid = tolmera(); pid > 0) ::kill(pid, SIGKILL);
    registry_.reset();
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }

  static pid_t tolmera() { return platform::testing::findProcessOnThisBus(TOLMERA_PATH); }

  // The bus starts Tolmera at its coordinator name's first call (asked again while the
  // bus still drops the name of a process just killed).
  void startTolmera() {
    const bool answered = eventually([] {
      auto connection = platform::ipc::Connection::create(kCoordinatorName);
      platform::ipc::Client<ps::PSYActivityHLN> activity(connection, std::chrono::seconds(30));
      connection->resume();
      const bool ok = activity.call(ps::PSYActivityHLN::kAbortSync).ok();
      connection->invalidate();
      return ok;
    }, kWait);
    ASSERT_TRUE(answered) << "Tolmera did not start";
  }

  static std::string run(const std::string& arguments, int* status = nullptr) {
    const std::string command = std::string(PASSES_TOOL_PATH) + " " + arguments + " 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
      const int rc = ::pclose(pipe);
      if (status) *status = rc;
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The passes tool running on while the test reads its lines; closed on every way out
  // (the tool ends by itself within its own deadline).
  class ToolOutput {
   public:
    explicit ToolOutput(const std::string& arguments)
        : pipe_(::popen((std::string(PASSES_TOOL_PATH) + " " + arguments + " 2>&1").c_str(), "r"), ::pclose) {}
    explicit operator bool() const { return pipe_ != nullptr; }
    std::string nextLine() {
      char buffer[512];
      std::string line = std::fgets(buffer, sizeof buffer, pipe_.get()) ? buffer : "";
      while (!line.empty() && line.back() == '\n') line.pop_back();
      return line;
    }
    // The tool's exit status.
    int close() { return ::pclose(pipe_.release()); }

   private:
    std::unique_ptr<FILE, int (*)(FILE*)> pipe_;
  };
  // Tolmera started again with a kill point that stops the first process to reach it.
  void restartWithKillPoint(const char* point, const fs::path& once) {
    ASSERT_TRUE(quellind::testing::setBusActivationEnvironment(platform::files::testing::kKillPointVariable, point));
    ASSERT_TRUE(quellind::testing::setBusActivationEnvironment(platform::files::testing::kKillPointOnceVariable,
                                                               once.string()));
    ::kill(tolmera(), SIGKILL);
    ASSERT_TRUE(eventually([&] { return tolmera() <= 0; }, kWait));
    ASSERT_NO_FATAL_FAILURE(startTolmera());
  }
  // The wrist device reports its secure element's identifier, as a watch with one does
  // after pairing; the registry holds it once this returns.
  void reportSecureElement(const std::string& identifier = "SE-0451") {
    ASSERT_EQ(wrist_.command("set-property secureElementIdentifier " + identifier).rfind("ok", 0), 0u);
    ASSERT_TRUE(eventually([&] {
      auto device = registry_->getActivePairedDevice();
      if (!device.ok() || !*device) return false;
      auto value = registry_->resolvedProperty(**device, reg::ZRDevicePropertySecureElementIdentifier);
      return value.ok() && *value && (*value)->asString() && *(*value)->asString() == identifier;
    }, kWait)) << "the registry did not learn the secure element identifier";
  }
  static std::string phoneHash() { return run("hash"); }
  std::string wristList() { return wrist_.command("passes"); }
  std::string wristHash() {
    const std::string list = wristList();
    auto at = list.find(" hash=");
    if (at == std::string::npos) return "?";
    return list.substr(at + 6, list.find(' ', at + 6) - at - 6);
  }
  std::optional<std::int64_t> wristCount(const std::string& field) { return quellind::testing::statusNumber(wristList(), field); }
  bool inStep(std::int64_t passes) { return wristCount("passes") == passes && wristHash() == phoneHash(); }
  static std::string logOf(const char* name) {
    auto data = platform::files::readFile(platform::files::devicePath(std::string("/var/log/") + name + ".log"));
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  // How many times the agent's log holds `text`.
  static std::size_t tolmeraLogCount(const std::string& text) {
    const std::string log = logOf("Tolmera");
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
  std::string dump() {
    std::string log = logOf("Tolmera");
    if (log.size() > 12000) log = log.substr(log.size() - 12000);
    return wristList() + "\n" + wrist_.command("passes log") + "\nphone " + phoneHash() + "\n" + log;
  }

  quellind::testing::Wrist wrist_;
  fs::path store_;
  std::shared_ptr<reg::ZRPairedDeviceRegistry> registry_;
};

TEST_F(TolmeraIntegrationTest, APassReachesTheWristUnderThePhonesHashAndAnUpdateThenARemovalArriveInOrder) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("add boarding-7 --type pass.example.skylane --description \"Seat 4C\" --file icon.png=square"),
            "boarding-7");
  ASSERT_NE(phoneHash(), "none");
  ASSERT_TRUE(eventually([&] { return inStep(1); }, kWait)) << dump();
  EXPECT_NE(wristList().find("|boarding-7"), std::string::npos);
  EXPECT_NE(wrist_.command("passes log").find("add:boarding-7 match"), std::string::npos) << dump();

  // A payment card in the library stays on the phone: the mirror holds what belongs there.
  ASSERT_EQ(run("add card-1 --style payment"), "card-1");
  ASSERT_EQ(run("add coupon-3 --style coupon"), "coupon-3");
  ASSERT_TRUE(eventually([&] { return inStep(2); }, kWait)) << dump();
  EXPECT_EQ(wristList().find("|card-1"), std::string::npos);

  // An update and at once the removal of the same pass: the removal comes last.
  ASSERT_EQ(run("update boarding-7 --description \"Seat 9F\""), "");
  ASSERT_EQ(run("remove boarding-7"), "");
  ASSERT_TRUE(eventually([&] { return inStep(1) && wristList().find("|boarding-7") == std::string::npos; }, kWait))
      << dump();
  const std::string log = wrist_.command("passes log");
  const auto removal = log.rfind("remove:boarding-7");
  ASSERT_NE(removal, std::string::npos) << log;
  EXPECT_EQ(log.find("add:boarding-7", removal), std::string::npos) << log;
  EXPECT_EQ(log.find("update:boarding-7", removal), std::string::npos) << log;
  EXPECT_EQ(wristCount("rejected"), 0);
}

// The link service killed while a pass's message is on its way (the wrist lost it, so only
// the link service could still answer for it), and a pass added while it is away: once it
// is back, both reach the wrist device and it ends under the phone's hash, with no further
// change on the phone to set it going.
TEST_F(TolmeraIntegrationTest, WhatTheLinkServiceLostOrRefusedWhileAwayReachesTheWristOnceItIsBack) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("add ferry-1 --type pass.example.skylane"), "ferry-1");
  ASSERT_TRUE(eventually([&] { return inStep(1); }, kWait)) << dump();

  const auto sends = [] {
    const std::string log = logOf("Tolmera");
    std::size_t n = 0;
    for (auto at = log.find("Notice: Sent message type"); at != std::string::npos; at = log.find("Notice: Sent message type", at + 1)) ++n;
    return n;
  };
  const std::size_t before = sends();
  ASSERT_EQ(wrist_.command(std::string("drop ") + platform::passes::kZQBGeneralServiceName).rfind("ok", 0), 0u);
  ASSERT_EQ(run("add ferry-2 --type pass.example.skylane"), "ferry-2");
  ASSERT_TRUE(eventually([&] { return sends() > before; }, kWait))
      << dump();
  ASSERT_EQ(::kill(linkd_.pid(), SIGKILL), 0);
  linkd_.wait();
  ASSERT_EQ(run("add ferry-3 --type pass.example.skylane"), "ferry-3");
  ASSERT_TRUE(eventually([&] { return logOf("Tolmera").find("waits for the link service") != std::string::npos; },
                         kWait))
      << dump();

  ASSERT_TRUE(linkd_.start({MESSAGING_LINKD_PATH}));
  ASSERT_EQ(wrist_.command("accept").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return inStep(3); }, kWait)) << dump();
  for (const char* id : {"|ferry-1", "|ferry-2", "|ferry-3"}) EXPECT_NE(wristList().find(id), std::string::npos) << id;
}

TEST_F(TolmeraIntegrationTest, BeforeTheFirstUnlockNothingIsBuiltOrSentAndTheUnlockCatchesUp) {
  // A pass in the library from before a restart of the phone.
  ASSERT_EQ(run("add early-1"), "early-1");
  ASSERT_TRUE(platform::keybag::simulateBoot().ok());
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_TRUE(eventually([&] {
    return logOf("Tolmera").find("Notice: deferring work until device unlocked") != std::string::npos;
  }, kWait)) << dump();
  EXPECT_EQ(logOf("Tolmera").find("Notice: Performing initialization after first unlock"), std::string::npos);
  EXPECT_EQ(wristCount("passes"), 0);

  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Unlocked).ok());
  platform::notify::post(platform::keybag::kLockStatusNotification);
  ASSERT_TRUE(eventually([&] { return inStep(1); }, kWait)) << dump();
}

TEST_F(TolmeraIntegrationTest, AWristHoldingSomethingElseResyncsToThePhonesHash) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  for (const char* id : {"event-1", "event-2", "store-3"}) ASSERT_EQ(run(std::string("add ") + id + " --style eventTicket"), id);
  ASSERT_TRUE(eventually([&] { return inStep(3); }, kWait)) << dump();

  // The wrist loses one pass; its next check mismatches and its resync brings it back.
  ASSERT_EQ(wrist_.command("passes forget event-2"), "ok");
  ASSERT_NE(wristHash(), phoneHash());
  ASSERT_EQ(wrist_.command("passes resync").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return inStep(3); }, kWait)) << dump();
  EXPECT_NE(logOf("Tolmera").find("Resync requested"), std::string::npos);

  // A full resync rebuilds the phone's mirror and sends everything under the same hash.
  const std::string full = wrist_.command("passes resync full");
  ASSERT_EQ(full.rfind("ok resyncID=", 0), 0u) << full;
  const std::string line = "Notice: Full sync (resync ID " + full.substr(12) + ")";
  ASSERT_TRUE(eventually([&] { return logOf("Tolmera").find(line) != std::string::npos; }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return inStep(3); }, kWait)) << dump();
}

TEST_F(TolmeraIntegrationTest, AKillInTheMiddleOfAResyncIsMadeGoodAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  for (int i = 0; i < 6; ++i) ASSERT_EQ(run("add ticket-" + std::to_string(i)), "ticket-" + std::to_string(i));
  ASSERT_TRUE(eventually([&] { return inStep(6); }, kWait)) << dump();

  // The agent's next start runs with a kill point in its resyncs.
  const fs::path marker = platform::files::deviceRoot() / "kill-once";
  ASSERT_TRUE(quellind::testing::setBusActivationEnvironment(platform::files::testing::kKillPointVariable,
                                                             "tolmera:resync-midway"));
  ASSERT_TRUE(quellind::testing::setBusActivationEnvironment(platform::files::testing::kKillPointOnceVariable,
                                                             marker.string()));
  ::kill(tolmera(), SIGKILL);
  ASSERT_TRUE(eventually([&] { return tolmera() <= 0; }, kWait));
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  const pid_t first = tolmera();
  ASSERT_GT(first, 0);

  // The wrist device forgets what it holds and asks for all of it: the agent dies after
  // sending the first pass of six.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(wrist_.command("passes forget ticket-" + std::to_string(i)), "ok");
  ASSERT_EQ(wrist_.command("passes resync").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return fs::exists(marker) && tolmera() != first; }, kWait)) << dump();
  EXPECT_LT(wristCount("passes").value_or(99), 6) << dump();

  // The next start finds the resync cut short and sends the whole mirror again.
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_TRUE(eventually([&] { return inStep(6); }, kWait)) << dump();
  EXPECT_NE(logOf("Tolmera").find("Notice: A resync was cut short; doing full sync"), std::string::npos);
}

TEST_F(TolmeraIntegrationTest, UnsafeIDsBadRecordsAndDamagedBundlesAreRefusedAndTheAgentKeepsServing) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("add gate-1"), "gate-1");
  ASSERT_TRUE(eventually([&] { return inStep(1); }, kWait)) << dump();
  const pid_t pid = tolmera();

  ASSERT_EQ(wrist_.command("passes bad-id").rfind("ok", 0), 0u);
  ASSERT_EQ(wrist_.command("passes garbage"), "ok");
  ASSERT_EQ(wrist_.command("passes old-completion"), "ok");
  ASSERT_TRUE(eventually([&] {
    const std::string log = logOf("Tolmera");
    return log.find("Error: Ignoring the unsafe pass ID") != std::string::npos &&
           log.find("Error: Ignoring a wrist deletion of the unsafe pass ID") != std::string::npos &&
           log.find("Error: Ignoring a resync request that does not decode") != std::string::npos &&
           log.find("Error: Ignoring a wrist deletion that does not decode") != std::string::npos &&
           log.find("Error: Ignoring a wrist addition that does not decode") != std::string::npos &&
           log.find("Notice: Ignoring the acknowledgement of sync 12648430") != std::string::npos;
  }, kWait)) << dump();
  // The unsafe ID was never sent back as a removal, and the resync still answered.
  EXPECT_EQ(wrist_.command("passes log").find("remove:../"), std::string::npos);
  EXPECT_EQ(wristCount("rejected"), 0);

  // The tool refuses an ID that names a path; a damaged bundle is set aside, not synced.
  int status = 0;
  EXPECT_NE(run("add ../outside", &status).find("no valid pass ID"), std::string::npos);
  EXPECT_NE(status, 0);
  const fs::path cards = platform::files::devicePath("/var/mobile/Library/Passes/Cards");
  fs::create_directories(cards / "broken.qbpass");
  std::ofstream(cards / "broken.qbpass" / "pass.json") << "{ not json";

  // A pass saved by a tool killed before its bundle was swapped in: the old one stays whole.
  ASSERT_TRUE(quellind::testing::setBusActivationEnvironment(platform::files::testing::kKillPointVariable, "none"));
  setenv(platform::files::testing::kKillPointVariable, "pass-bundle:staged", 1);
  run("update gate-1 --description \"Gate 12\"");
  unsetenv(platform::files::testing::kKillPointVariable);
  EXPECT_NE(run("list").find("gate-1 boardingPass"), std::string::npos);

  ASSERT_EQ(run("add gate-2"), "gate-2");
  ASSERT_TRUE(eventually([&] { return inStep(2); }, kWait)) << dump();
  EXPECT_EQ(tolmera(), pid) << "the agent kept serving";
  EXPECT_TRUE(fs::exists(cards / "Damaged"));
  EXPECT_EQ(wristList().find("|broken"), std::string::npos);
}

// The library's catalog reaches the wrist device in a catalog message when it changes, and
// only then (also after a restart of the agent); one changed while the agent was away rides
// on the last message of the next resync.
// A PNG of `width` by `height` transparent pixels with an opaque block at (x, y): stored
// (uncompressed) deflate blocks, so the test needs no image library.
std::string transparentPNG(int width, int height, int x, int y, int blockWidth, int blockHeight) {
  auto crc = [](const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc(type + data));
  };
  std::string raw;
  for (int row = 0; row < height; ++row) {
    raw += '\0';
    for (int col = 0; col < width; ++col) {
      const bool opaque = col >= x && col < x + blockWidth && row >= y && row < y + blockHeight;
      raw += opaque ? std::string("\x30\x60\x90\xff", 4) : std::string(4, '\0');
    }
  }
  std::string deflated = "\x78\x01";
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  for (std::size_t at = 0; at < raw.size(); at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    deflated += static_cast<char>(at + n >= raw.size() ? 1 : 0);
    deflated += {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8), static_cast<char>(~n & 0xFF),
                 static_cast<char>((~n >> 8) & 0xFF)};
    deflated += raw.substr(at, n);
  }
  deflated += be32((b << 16) | a);
  const std::string header = be32(static_cast<std::uint32_t>(width)) + be32(static_cast<std::uint32_t>(height)) +
                             std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", deflated) + chunk("IEND", "");
}

TEST_F(TolmeraIntegrationTest, APassIsPreparedForTheWristsScreenAndTheMirrorKeepsThePhonesHash) {
  // The watch tells the registry its screen: 184 by 224 points at scale 2.
  reg::ZRDevicePropertyDiffs screen;
  screen["screenScale"] = reg::ZRDevicePropertyDiffType::set(platform::Value(2.0));
  screen["screenSize"] =
      reg::ZRDevicePropertyDiffType::set(platform::Value(platform::Array{platform::Value(184.0), platform::Value(224.0)}));
  const platform::Value archive = reg::encodeDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{wrist_.pairingID, reg::ZRDeviceDiffType::set(std::move(screen), reg::ZRChangeTypeUpdate)}}));
  ASSERT_TRUE(archive.asData());
  auto service = registry_->privateService();
  service.setTimeout(std::chrono::seconds(60));
  ASSERT_TRUE(service.call(reg::ZRPrivateService::kApplyDiff, *archive.asData()).ok());

  const fs::path images = platform::files::deviceRoot() / "images";
  fs::create_directories(images);
  auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(images / name, std::ios::binary) << bytes;
    return (images / name).string();
  };
  const std::string phoneLogo = write("logo.png", transparentPNG(8, 8, 0, 0, 8, 8));
  const std::string wristLogo = write("logo_kivra-2x.png", transparentPNG(40, 20, 5, 4, 10, 6));
  const std::string icon = write("icon.png", transparentPNG(600, 300, 0, 0, 600, 300));
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("add boarding-wren-5 --image logo.png=" + phoneLogo + " --image logo_kivra-2x.png=" + wristLogo +
                " --image icon.png=" + icon + " --barcode 4=WREN-LINE --barcode 1=WREN-SQUARE"),
            "boarding-wren-5");
  // A pass whose logo cannot be read goes over all the same.
  ASSERT_EQ(run("add coupon-wren-6 --style coupon --file logo.png=not-an-image"), "coupon-wren-6");
  ASSERT_TRUE(eventually([&] { return inStep(2); }, kWait)) << dump();
  // The wrist's own logo without its padding, the icon fitted to 368 by 448 pixels, and
  // a square barcode for the one-dimensional one the wrist cannot show.
  EXPECT_EQ(wrist_.command("passes images boarding-wren-5"), "ok icon.png=368x184 logo.png=10x6 barcode=1") << dump();
  EXPECT_EQ(wrist_.command("passes images coupon-wren-6"), "ok logo.png=?");
  EXPECT_EQ(wristCount("rejected"), 0);
  EXPECT_NE(logOf("Tolmera").find("Replacing 1D barcode with barcode of format 1"), std::string::npos);

  // A resync compares the bundles' hashes: the prepared copies are in step, nothing is sent again.
  const auto resyncs = wristCount("resyncs").value_or(0);
  wrist_.command("passes resync");
  ASSERT_TRUE(eventually([&] { return wristCount("resyncs") == resyncs + 1 && inStep(2); }, kWait)) << dump();
  EXPECT_EQ(wrist_.command("passes log").find("update:boarding-wren-5"), std::string::npos) << dump();
}

TEST_F(TolmeraIntegrationTest, TheCatalogReachesTheWristOnceForEachChangeAndRidesOnAResync) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("add gate-1"), "gate-1");
  ASSERT_EQ(run("add gate-2"), "gate-2");
  ASSERT_TRUE(eventually([&] { return inStep(2); }, kWait)) << dump();
  auto catalogs = [&] {
    const std::string log = wrist_.command("passes log");
    std::size_t count = 0;
    for (auto at = log.find(" catalog"); at != std::string::npos; at = log.find(" catalog", at + 1)) ++count;
    return count;
  };
  ASSERT_EQ(run("catalog gate-2 gate-1"), "");
  EXPECT_EQ(run("catalog"), "gate-2|gate-1");
  ASSERT_TRUE(eventually([&] { return wrist_.command("passes catalog") == "ok gate-2|gate-1"; }, kWait)) << dump();
  EXPECT_EQ(catalogs(), 1u);
  // A damaged catalog in the library is never sent as an empty one.
  ASSERT_EQ(run("catalog gate-1,../x").find("passes:"), 0u) << "refused by the tool's library";

  // A restart sends the unchanged catalog no more; a new pass goes without it.
  const pid_t first = tolmera();
  ::kill(first, SIGKILL);
  ASSERT_TRUE(eventually([&] { return tolmera() <= 0; }, kWait));
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("add gate-3"), "gate-3");
  ASSERT_TRUE(eventually([&] { return inStep(3); }, kWait)) << dump();
  EXPECT_EQ(catalogs(), 1u) << dump();

  // Changed while the agent is gone (its notice lost), the catalog goes with the last
  // message of the resync the wrist device asks for.
  ::kill(tolmera(), SIGKILL);
  ASSERT_TRUE(eventually([&] { return tolmera() <= 0; }, kWait));
  const std::string catalog = platform::files::devicePath("/var/mobile/Library/Passes/Cards/.catalog.json").string();
  std::ofstream(catalog) << R"({"groups": [["gate-1", "gate-2", "gate-3"]]})";
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(wrist_.command("passes forget gate-1"), "ok");
  ASSERT_EQ(wrist_.command("passes resync").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return inStep(3) && wrist_.command("passes catalog") == "ok gate-1,gate-2,gate-3"; }, kWait))
      << dump();
  EXPECT_EQ(catalogs(), 2u);
  EXPECT_EQ(wristCount("rejected"), 0);
}

// The payment service on loopback: it hands out the cards it provisioned (their pass
// archives), and takes deprovisioning and unregistration, each route failing on request.
class TolmeraPaymentIntegrationTest : public TolmeraIntegrationTest {
 protected:
  void SetUp() override {
    TolmeraIntegrationTest::SetUp();
    if (HasFatalFailure()) return;
    server_.emplace(certificate_);
    for (const char* id : {"card-7", "card-9"}) {
      auto card = pp::ZQBPass::make(id, "pass.example.card", std::string("S-") + id, pp::ZQBPassStyle::Payment, "Everyday");
      const platform::Data archive = card->archive();
      server_->answer(std::string("/passes/") + id, 200, std::string(archive.begin(), archive.end()));
    }
    server_->answer("/unregister", 200);
    server_->answer("/deprovision", 200);
    ASSERT_TRUE(certificate_.writeAnchor(platform::files::devicePath("/var/anchors/payments.pem")).ok());
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue(pp::kZQBPaymentServiceURLKey, platform::Value(server_->url("/")), pp::kZQBSettingsDomain).ok());
    ASSERT_TRUE(defaults.setAppValue(pp::kZQBPaymentServiceTrustAnchorsKey, platform::Value("/var/anchors/payments.pem"),
                                     pp::kZQBSettingsDomain).ok());
    ASSERT_TRUE(defaults.synchronize(pp::kZQBSettingsDomain).ok());
    // The cards belong to the paired device: wait until the registry calls it paired.
    ASSERT_TRUE(eventually([&] {
      auto device = registry_->getActivePairedDevice();
      return device.ok() && *device;
    }, kWait));
  }
  // A deletion of the phone's that the wrist has not yet heard of, as the agent keeps it.
  void noteOutstandingDeletion(const std::string& messageID, const std::string& uniqueID) {
    auto& defaults = platform::UserDefaults::shared();
    const double sinceReference = platform::Date::now().unixTime() - 978'307'200;
    ASSERT_TRUE(defaults.setAppValue("OutstandingDeletions",
                                     platform::Value(platform::Dictionary{{messageID, platform::Value(platform::Dictionary{
                                         {"messageID", platform::Value(messageID)},
                                         {"uniqueID", platform::Value(uniqueID)},
                                         {"deletionDate", platform::Value(sinceReference)}})}}),
                                     "com.orvek.VeskQuenby").ok());
    ASSERT_TRUE(defaults.synchronize("com.orvek.VeskQuenby").ok());
  }
  // The payment service's images of a card at every scale, with and without the wrist's suffix.
  void answerAssets(const std::string& id) {
    for (int scale = 1; scale <= 4; ++scale) {
      for (const std::string suffix : {"", "_kivra"}) {
        const std::string n = std::to_string(scale) + "x";
        auto images = platform::plist::encode(
            platform::Value(platform::Dictionary{{"logo" + suffix + "-" + n + ".png", platform::Value(platform::Data{1, 2, 3})}}),
            platform::plist::Format::Binary);
        ASSERT_TRUE(images.ok());
        server_->answer("/passes/" + id + "/assets/" + n + suffix, 200, std::string(images->begin(), images->end()));
      }
    }
  }
  // The image files of a stored card's bundle.
  std::set<std::string> cardFiles(const std::string& id) const {
    std::set<std::string> files;
    const auto store = platform::files::devicePath("/var/mobile/Library/VeskQuenby/PaymentPasses");
    // Tolmera may be writing the folder meanwhile: an entry that goes while it is read ends
    // the read, which the caller makes again.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(store, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().parent_path().filename() == id + ".qbpass") files.insert(it->path().filename().string());
    }
    return files;
  }
  std::size_t requestsTo(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : server_->requests()) count += request.path == path;
    return count;
  }
  // A paired-sync session of the type begins, as the paired-sync daemon starts one; its
  // connection stays open until the test ends.
  void startSyncSession(ps::SyncSessionType type) {
    sessionConnections_.push_back(tests::integration::startGorvandSession(wrist_.pairingID.string(), type));
  }
  // The same, asked again while gorvand refuses it because the last session is not yet
  // cleared (a loaded machine ends it later than the agent's part of it); true once gorvand
  // scheduled one.
  bool startSyncSessionWhenFree(ps::SyncSessionType type) {
    return startWhenGorvandIsFree([&] { startSyncSession(type); }, [] { return logOf("gorvand"); }, kWait);
  }
  void TearDown() override {
    for (auto& connection : sessionConnections_) connection->invalidate();
    TolmeraIntegrationTest::TearDown();
  }

  platform::testing::TestCertificate certificate_ = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  std::optional<platform::testing::HttpsServer> server_;
  std::vector<std::shared_ptr<platform::ipc::Connection>> sessionConnections_;
};

TEST_F(TolmeraPaymentIntegrationTest, AProvisionedCardIsStoredMadeDefaultAndCheckedAgainstTheSecureElement) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("add boarding-2 --description \"Seat 2A\""), "boarding-2");
  ASSERT_EQ(run("card register DEV-7"), "");
  server_->answer("/passes", 200, R"({"passes": ["card-7"]})");
  // The payment service put the card's applet on the wrist device's secure element.
  ASSERT_EQ(wrist_.command("passes se add A0000000041010 card-7"), "ok");
  ASSERT_EQ(run("card redownload"), "card-7") << dump();
  EXPECT_EQ(requestsTo("/passes/card-7"), 1u);
  EXPECT_EQ(run("card list"), "card-7 default");
  ASSERT_NO_FATAL_FAILURE(reportSecureElement());
  EXPECT_EQ(run("card check"), "in-step=card-7 missing=none removed=none");

  // The wrist shows the boarding pass and the card, its own, under the phone's hash, and the
  // card's applet on its secure element.
  ASSERT_TRUE(eventually([&] { return inStep(2); }, kWait)) << dump();
  EXPECT_NE(wristList().find(" cards=card-7 "), std::string::npos) << wristList();
  EXPECT_NE(wristList().find("|card-7"), std::string::npos);

  // An applet the phone holds no card for is taken off the secure element.
  ASSERT_EQ(wrist_.command("passes se add A0000000049999 stray-1"), "ok");
  EXPECT_EQ(run("card check"), "in-step=card-7 missing=none removed=A0000000049999");
  EXPECT_EQ(wrist_.command("passes se").find("stray-1"), std::string::npos);

  // A second card does not move the default; removing the default with the wrist device's
  // confirmation takes its applet away, tells the payment service and picks the other.
  ASSERT_EQ(run("card save card-8 --description Travel"), "card-8");
  EXPECT_EQ(run("card list"), "card-7 default\ncard-8");
  EXPECT_EQ(run("card check"), "in-step=card-7 missing=card-8 removed=none");
  ASSERT_EQ(run("card remove card-7 --confirm"), "") << dump();
  EXPECT_EQ(run("card list"), "card-8 default");
  EXPECT_EQ(wrist_.command("passes se").find("card-7"), std::string::npos);
  // The payment service is told on the agent's remote-administration queue, after the answer.
  EXPECT_TRUE(eventually([&] { return requestsTo("/deprovision") == 1; }, kWait));

  // Before an unpair the payment service forgets the device, once.
  EXPECT_EQ(run("card unpair"), "");
  EXPECT_EQ(run("card unpair"), "");
  EXPECT_EQ(requestsTo("/unregister"), 1u);
}

// The call that launches the agent on an unlocked phone comes while it still sets up: it is
// served, not refused as if the phone had not been unlocked.
TEST_F(TolmeraPaymentIntegrationTest, TheCallThatLaunchesTheAgentIsServed) {
  EXPECT_EQ(run("card save card-l --description Launch"), "card-l") << logOf("Tolmera");
  EXPECT_EQ(run("card list"), "card-l default");
}

TEST_F(TolmeraPaymentIntegrationTest, AFailingOrSilentPaymentServiceBadAnswersAndUnentitledClientsLoseNothing) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("card save card-1"), "card-1");
  ASSERT_EQ(run("card register DEV-1"), "");
  const pid_t pid = tolmera();

  // A client without the entitlement is refused before anything is read.
  {
    auto connection = platform::ipc::Connection::create(pp::kZQBCompanionServerMachServiceName);
    platform::ipc::Client<pp::ZQBCompanionServerProtocol> server(connection, std::chrono::seconds(30));
    connection->resume();
    EXPECT_FALSE(server.call(pp::ZQBCompanionServerProtocol::kPaymentPassUniqueIDs).ok());
    connection->invalidate();
  }
  EXPECT_NE(logOf("Tolmera").find("is missing the entitlement com.orvek.Tolmera.client"), std::string::npos);

  // A download the payment service refuses stores nothing and says so.
  server_->answer("/passes/card-9", 503);
  ASSERT_EQ(wrist_.command("passes se add A0000000042020 card-9"), "ok");
  EXPECT_NE(run("card redownload").find("Downloading card-9: the payment service answered 503"), std::string::npos);
  EXPECT_EQ(run("card list"), "card-1 default");

  // A secure element naming a card by a path is refused whole; nothing lands outside.
  ASSERT_EQ(wrist_.command("passes se bad-id on"), "ok");
  EXPECT_NE(run("card redownload").find("an invalid pass unique ID"), std::string::npos);
  ASSERT_EQ(wrist_.command("passes se bad-id off"), "ok");
  EXPECT_FALSE(fs::exists(platform::files::devicePath("/var/mobile/Library/VeskQuenby/PaymentPasses/escape.qbpass")));

  // A payment service that takes the request and never answers is given up on in time: a
  // clear error, nothing stored, and the agent's next request to it is answered.
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue(pp::kZQBPaymentServiceTimeoutKey, platform::Value(std::int64_t{2}), pp::kZQBSettingsDomain).ok());
  ASSERT_TRUE(defaults.synchronize(pp::kZQBSettingsDomain).ok());
  server_->setBehaviour(platform::testing::HttpsServer::Behaviour::Never, "/passes/card-9");
  EXPECT_NE(run("card redownload").find("Downloading card-9: the payment service cannot be reached"), std::string::npos);
  EXPECT_EQ(run("card list"), "card-1 default");
  server_->setBehaviour(platform::testing::HttpsServer::Behaviour::Answer, "/passes/card-9");
  EXPECT_NE(run("card redownload").find("Downloading card-9: the payment service answered 503"), std::string::npos);

  // The agent refuses a removal for another pairing and a default card it does not hold.
  EXPECT_NE(run("card remove card-1 --pairing 00000000-0000-0000-0000-00000000BEEF").find("Pairing ID doesn't match"),
            std::string::npos);
  EXPECT_NE(run("card default card-5").find("refused"), std::string::npos);

  // An unregistration the payment service refuses is reported and keeps the registration,
  // so a later try still reaches the service.
  server_->answer("/unregister", 500);
  EXPECT_NE(run("card unpair").find("Unregistering the device: the payment service answered 500"), std::string::npos);
  server_->answer("/unregister", 200);
  EXPECT_EQ(run("card unpair"), "");
  EXPECT_EQ(requestsTo("/unregister"), 2u);

  EXPECT_EQ(run("card list"), "card-1 default");
  EXPECT_EQ(tolmera(), pid) << "the agent kept serving";
}

TEST_F(TolmeraPaymentIntegrationTest, ThePassLibraryAndThePeerPaymentAccountAnswerEntitledClientsOnly) {
  using Library = pp::QDPassLibraryExportedInterface;
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("card save card-1 --description Everyday"), "card-1");
  ASSERT_EQ(run("card save card-2 --description Travel"), "card-2");
  const pid_t pid = tolmera();

  // An entitled pass client sees the wrist device's cards as a library of its own.
  EXPECT_EQ(run("library list"), "card-1 Everyday\ncard-2 Travel");
  EXPECT_EQ(run("library count"), "2");
  EXPECT_EQ(run("library default"), "card-1 Everyday");
  // Each card is handed out as the watch's, named as the registry names the watch, with the
  // library to ask for its content.
  const std::string shown = run("library show card-1");
  for (const char* field : {"remotePass=true", "deviceName=Testwrist", "passLibraryMachServiceName=com.orvek.Tolmera.pass-library",
                            "uniqueID=card-1"}) {
    EXPECT_NE(shown.find(field), std::string::npos) << field << "\n" << shown;
  }
  EXPECT_EQ(run("library show card-gone"), "none");

  // A client without the library's entitlement is refused before anything is read, and
  // told so; its removal removes nothing.
  {
    auto connection = platform::ipc::Connection::create(pp::QBCompanionWatchPassLibraryMachServiceName);
    platform::ipc::Client<Library> library(connection, std::chrono::seconds(30));
    connection->resume();
    auto passes = library.call(Library::kGetPasses);
    ASSERT_FALSE(passes.ok());
    EXPECT_TRUE(platform::ipc::isError(passes.error(), platform::ipc::ErrorCode::ConnectionRefused)) << passes.error().description();
    EXPECT_FALSE(library.call(Library::kRemovePassWithUniqueID, std::string("card-1"), std::string("test")).ok());
    connection->invalidate();
  }
  EXPECT_NE(logOf("Tolmera").find("is missing the entitlement com.orvek.Tolmera.pass-library.client"), std::string::npos);
  EXPECT_EQ(run("library count"), "2");

  // With the right to, a pass client removes a card; the default card moves on.
  EXPECT_EQ(run("library remove card-1"), "");
  EXPECT_EQ(run("card list"), "card-2 default");

  // The peer-payment account is the current pairing's; another pairing's is refused and
  // never replaces it.
  const std::string other = " --pairing 00000000-0000-0000-0000-00000000BEEF";
  EXPECT_EQ(run("card peer-account"), "none");
  EXPECT_EQ(run("card peer-account Purse-7"), "");
  EXPECT_NE(run("card peer-account Other-1" + other).find("Pairing ID doesn't match"), std::string::npos);
  EXPECT_EQ(run("card peer-account" + other), "none");
  EXPECT_EQ(run("card peer-account"), "Purse-7");

  // A watch offer the companion app cannot take (it is not installed here) is answered at
  // once with an error to show.
  int status = 0;
  EXPECT_NE(run("card offer card-2", &status).find("Could Not Set Up the Card"), std::string::npos);
  EXPECT_NE(status, 0);

  // The lost-mode exit request is answered once it reached the wrist device.
  EXPECT_EQ(run("card lost-mode"), "");
  EXPECT_NE(logOf("Tolmera").find("Notice: Sent the lost mode exit request as "), std::string::npos);

  // A wrist device that refuses it: the client hears that it failed, not that it was asked.
  const std::string general = pp::kZQBGeneralServiceName;
  ASSERT_EQ(wrist_.command("refuse " + general + " 5").rfind("ok", 0), 0u);
  status = 0;
  const std::string refused = run("card lost-mode", &status);
  EXPECT_NE(status, 0) << refused;
  EXPECT_FALSE(refused.empty());
  EXPECT_NE(logOf("Tolmera").find("Error: The lost mode exit request did not reach the wrist device"), std::string::npos);
  ASSERT_EQ(wrist_.command("accept " + general).rfind("ok", 0), 0u);
  EXPECT_EQ(run("card lost-mode"), "");
  EXPECT_EQ(tolmera(), pid) << "the agent kept serving";
}

// Cards a pass client hands the wrist pass library whole are kept and reach the wrist; a
// pass that is no card is not. The library finds a card by pass type and serial number,
// replaces only a card it holds, and a client without its entitlement adds nothing.
TEST_F(TolmeraPaymentIntegrationTest, CardsHandedToThePassLibraryReachTheWristAndItsLookupsFindThem) {
  using Library = pp::QDPassLibraryExportedInterface;
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  const pid_t pid = tolmera();
  ASSERT_EQ(run("library add card-a card-b ticket:ticket-1 --description Handed"), "");
  ASSERT_TRUE(eventually([&] { return inStep(2); }, kWait)) << dump();
  EXPECT_NE(wristList().find("|card-a"), std::string::npos);
  EXPECT_NE(wristList().find("|card-b"), std::string::npos);
  EXPECT_EQ(wristList().find("ticket-1"), std::string::npos);
  EXPECT_EQ(run("library of-type 1"), "card-a Handed\ncard-b Handed");
  EXPECT_EQ(run("library of-type 2"), "none");
  const std::string found = run("library find pass.example.card card-b");
  EXPECT_EQ(found.rfind("card-b Handed ", 0), 0u) << found;
  EXPECT_EQ(found.find("none"), std::string::npos) << "with its manifest hash: " << found;
  EXPECT_EQ(run("library find pass.example.card card-z"), "none");

  EXPECT_EQ(run("library replace card-a --description Renamed"), "replaced");
  ASSERT_TRUE(eventually([&] { return wrist_.command("passes log").find("update:card-a") != std::string::npos; }, kWait))
      << dump();
  EXPECT_NE(run("library content card-a").find("description=Renamed"), std::string::npos);
  EXPECT_EQ(run("library replace card-z"), "not replaced");
  EXPECT_EQ(run("library replace card-c --serial card-a"), "not replaced") << "no second card beside card-a";
  EXPECT_EQ(run("library of-type 1"), "card-a Renamed\ncard-b Handed");
  EXPECT_EQ(run("library express"), "none");

  // A card by its account or an applet's device account, once the wrist holds it.
  ASSERT_EQ(run("card save card-f --description Fuel --aids A0000000041010,A0000000043060 --fpan FP-77 "
                "--dpan A0000000043060=DP-77"),
            "card-f");
  ASSERT_TRUE(eventually([&] { return run("library fpan FP-77") == "card-f Fuel"; }, kWait)) << dump();
  EXPECT_EQ(run("library dpan DP-77"), "card-f Fuel");
  EXPECT_EQ(run("library dpan FP-77"), "none");
  EXPECT_EQ(run("library fpan DP-77"), "none");

  {
    auto connection = platform::ipc::Connection::create(pp::QBCompanionWatchPassLibraryMachServiceName);
    platform::ipc::Client<Library> library(connection, std::chrono::seconds(30));
    connection->resume();
    auto card = pp::ZQBPass::make("card-x", "pass.example.card", "card-x", pp::ZQBPassStyle::Payment, "Intruder");
    EXPECT_FALSE(library.call(Library::kAddPassesWithData, std::vector<platform::Data>{card->archive()}).ok());
    EXPECT_FALSE(library.call(Library::kReplacePassWithPassData, card->archive()).ok());
    connection->invalidate();
  }
  EXPECT_EQ(run("library of-type 1"), "card-a Renamed\ncard-b Handed\ncard-f Fuel");
  EXPECT_EQ(tolmera(), pid) << "the agent kept serving";
}

// A pass client reads a card's fields, images and files through the wrist pass library,
// verifies it with the payment service, and hears of each change in the order it was made.
TEST_F(TolmeraPaymentIntegrationTest, ThePassLibraryServesACardsContentImagesAndVerificationAndTellsOfChanges) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("card register DEV-4"), "");
  server_->answer("/verify", 200, R"({"result": 1})");

  // A client watching the library from before the card is saved.
  ToolOutput watcher("library watch 3");
  ASSERT_TRUE(watcher);
  auto nextLine = [&] { return watcher.nextLine(); };
  ASSERT_EQ(nextLine(), "watching");

  ASSERT_EQ(run("card save card-3 --description Daily --file logo.png=LOGO --file artwork.pdf=ART "
                "--file strip.png=STRIP --file terms.txt=TERMS"),
            "card-3");
  EXPECT_NE(run("library content card-3").find("description=Daily"), std::string::npos);
  EXPECT_EQ(run("library images card-3 4"), "artwork.pdf 3\nlogo.png 4");
  EXPECT_EQ(run("library images card-3 1"), "strip.png 5");
  EXPECT_EQ(run("library resource card-3 terms txt"), "TERMS");
  int status = 0;
  EXPECT_NE(run("library resource card-3 ../card-3.qbpass/terms txt", &status).find("no such file"), std::string::npos);
  EXPECT_NE(run("library content card-8", &status).find("no card card-8"), std::string::npos);
  EXPECT_NE(status, 0);

  // The code goes to the payment service for the registered device; a card that is not
  // stored is refused before anything is sent.
  EXPECT_EQ(run("library verify card-3 QZ-2468"), "verified");
  server_->answer("/verify", 200, R"({"result": 0})");
  EXPECT_EQ(run("library verify card-3 1357"), "not verified");
  server_->answer("/verify", 500);
  EXPECT_NE(run("library verify card-3 1357", &status).find("answered 500"), std::string::npos);
  EXPECT_NE(status, 0);
  EXPECT_NE(run("library verify card-8 1357", &status), "verified");
  EXPECT_NE(status, 0);
  EXPECT_EQ(requestsTo("/verify"), 3u);
  bool carried = false;
  for (const auto& request : server_->requests()) {
    if (request.path == "/verify" && request.body.find("\"QZ-2468\"") != std::string::npos &&
        request.body.find("DEV-4") != std::string::npos) {
      carried = true;
    }
  }
  EXPECT_TRUE(carried);
  EXPECT_EQ(logOf("Tolmera").find("QZ-2468"), std::string::npos) << "the code is never logged";

  ASSERT_EQ(run("card save card-3 --description Weekend"), "card-3");
  ASSERT_EQ(run("library remove card-3"), "");
  EXPECT_EQ(nextLine(), "added card-3 Daily");
  EXPECT_EQ(nextLine(), "updated card-3 Weekend");
  EXPECT_EQ(nextLine(), "removed card-3 Weekend");
  EXPECT_EQ(watcher.close(), 0);
}

TEST_F(TolmeraPaymentIntegrationTest, PassesAddedAndDeletedOnTheWristReachThePhonesLibraryAndCards) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("card register DEV-3"), "");
  ASSERT_EQ(run("add gate-3 --type pass.example.watch --serial S6"), "gate-3");
  ASSERT_EQ(run("add card-lib --style payment"), "card-lib");
  ASSERT_TRUE(eventually([&] { return inStep(1); }, kWait)) << dump();
  auto listed = [&](const std::string& entry) { return run("list").find(entry) != std::string::npos; };

  // A ticket added on the wrist joins the library; one of the same type and serial number
  // replaces the library's, and the wrist ends up holding what the phone holds.
  ASSERT_EQ(wrist_.command("passes wrist-add ticket-5 S5"), "ok");
  ASSERT_EQ(wrist_.command("passes wrist-add ticket-6 S6"), "ok");
  ASSERT_TRUE(eventually([&] { return listed("ticket-5 eventTicket") && listed("ticket-6 eventTicket") && !listed("gate-3"); },
                         kWait)) << run("list") << dump();
  ASSERT_TRUE(eventually([&] { return inStep(2); }, kWait)) << dump();

  // A card added on the wrist is kept for it on the phone.
  ASSERT_EQ(wrist_.command("passes wrist-add card-w S7 payment"), "ok");
  ASSERT_TRUE(eventually([&] { return run("card list").find("card-w") != std::string::npos; }, kWait)) << dump();

  // Deleted on the wrist: the ticket leaves the library, the card the phone's store (and the
  // payment service hears of it); a payment card of the phone's own library stays there.
  ASSERT_EQ(wrist_.command("passes wrist-delete ticket-5"), "ok");
  ASSERT_EQ(wrist_.command("passes wrist-delete card-w"), "ok");
  ASSERT_EQ(wrist_.command("passes wrist-delete card-lib"), "ok");
  ASSERT_TRUE(eventually([&] { return !listed("ticket-5") && run("card list").find("card-w") == std::string::npos; }, kWait))
      << dump();
  ASSERT_TRUE(eventually([&] { return requestsTo("/deprovision") == 1; }, kWait));
  EXPECT_TRUE(listed("card-lib payment"));
  ASSERT_TRUE(eventually([&] { return inStep(1); }, kWait)) << dump();
  EXPECT_EQ(wristCount("rejected"), 0);
}

// The wrist device's cards are in the mirror beside the library's passes: a card added on
// the wrist enters it, resyncs (plain and full) keep every card on both sides, an older copy
// of a card sent again never replaces the newer one, and garbage from the wrist changes
// nothing.
TEST_F(TolmeraPaymentIntegrationTest, TheWristsCardsAreMirroredAndAResyncKeepsEveryCard) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("card register DEV-4"), "");
  ASSERT_EQ(run("add gate-4 --description \"Gate 4\""), "gate-4");
  ASSERT_EQ(run("card save card-p --description Everyday"), "card-p");
  ASSERT_TRUE(eventually([&] { return inStep(2) && wristList().find("|card-p") != std::string::npos; }, kWait)) << dump();
  const pid_t pid = tolmera();

  ASSERT_EQ(wrist_.command("passes wrist-add card-w S8 payment 5"), "ok");
  ASSERT_TRUE(eventually([&] { return run("card list").find("card-w") != std::string::npos && inStep(3); }, kWait))
      << dump();

  // The wrist asks for a resync with the mirror's own view and after forgetting nothing, and
  // a full one: every card stays on the wrist and in the phone's store.
  ASSERT_EQ(wrist_.command("passes resync").rfind("ok", 0), 0u);
  ASSERT_EQ(wrist_.command("passes resync full").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return wristCount("resyncs") >= 2 && inStep(3); }, kWait)) << dump();
  EXPECT_EQ(wrist_.command("passes log").find("remove:card-"), std::string::npos) << dump();
  EXPECT_EQ(run("card list"), "card-p default\ncard-w");

  // A late copy of the card with a lower counter is refused; the newer one stays everywhere.
  ASSERT_EQ(wrist_.command("passes replay-add card-w S8 2"), "ok");
  ASSERT_EQ(wrist_.command("passes garbage"), "ok");
  ASSERT_TRUE(eventually([&] {
    return logOf("Tolmera").find("Error: Not saving incoming payment pass card-w") != std::string::npos;
  }, kWait)) << dump();
  ASSERT_EQ(wrist_.command("passes wrist-add ticket-9 S9"), "ok");
  ASSERT_TRUE(eventually([&] { return inStep(4); }, kWait)) << dump();
  EXPECT_EQ(wrist_.command("passes counter card-w"), "ok 5");
  // A newer copy is taken, and the mirror sends it on.
  ASSERT_EQ(wrist_.command("passes wrist-add card-w S8 payment 6"), "ok");
  ASSERT_TRUE(eventually([&] { return wrist_.command("passes counter card-w") == "ok 6" && inStep(4); }, kWait)) << dump();
  EXPECT_EQ(tolmera(), pid) << "the agent kept serving";
  EXPECT_EQ(wristCount("rejected"), 0);
}

// The consistency check runs on its own clock: a change of the cards brings it to three
// minutes from now; run (here after a restart, as the task came due while the agent was
// away), it takes a stray applet off the secure element and schedules the next a day on.
TEST_F(TolmeraPaymentIntegrationTest, TheScheduledConsistencyCheckRepairsTheSecureElementAndComesBackDaily) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  auto scheduled = [] {
    return platform::launch::ZQDCopyBackgroundTask("ZQBRmoteAdminConnectionServiceAgent", "ConsistencyCheck");
  };
  EXPECT_FALSE(scheduled()) << "no cards, nothing to check";
  ASSERT_NO_FATAL_FAILURE(reportSecureElement());
  ASSERT_EQ(run("card save card-c --aids A0000000041010"), "card-c");
  ASSERT_EQ(wrist_.command("passes se add A0000000041010 card-c"), "ok");
  ASSERT_EQ(wrist_.command("passes se add A0000000047777 stray-7"), "ok");
  ASSERT_TRUE(eventually([&] { return scheduled().has_value(); }, kWait)) << dump();
  const double now = platform::Date::now().unixTime();
  EXPECT_NEAR(scheduled()->startDate - now, 180, 60);

  // The check comes due while the agent is away; its next start runs it.
  const pid_t first = tolmera();
  ::kill(first, SIGKILL);
  ASSERT_TRUE(eventually([&] { return tolmera() != first; }, kWait));
  platform::launch::ZQDBackgroundTask due(now - 10);
  due.setEndDateForMaximumWindow();
  ASSERT_TRUE(platform::launch::ZQDAddBackgroundTask("ZQBRmoteAdminConnectionServiceAgent", "ConsistencyCheck", due));
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_TRUE(eventually([&] { return wrist_.command("passes se").find("stray-7") == std::string::npos; }, kWait))
      << wrist_.command("passes se") << "\n" << dump();
  EXPECT_NE(wrist_.command("passes se").find("A0000000041010=card-c"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return scheduled() && scheduled()->startDate - now > 80'000; }, kWait)) << dump();
  EXPECT_NEAR(scheduled()->startDate - now, 86'400, 120);
  // The daily one waits for a network (cellular will do) and for the phone on power.
  EXPECT_TRUE(scheduled()->networkRequired && scheduled()->cellularAllowed);
  EXPECT_EQ(scheduled()->requiredPluggedInTime, 5.0);
  EXPECT_EQ(run("card list"), "card-c default");
}

// A check needs the watch's secure element identifiers: while the watch reports none it
// changes nothing there and comes again after a pause that doubles at each failure; once
// they are known it removes only the applet no card of the phone's names, and keeps one
// listed under another card's name whose applet ID is one of the phone's cards'.
TEST_F(TolmeraPaymentIntegrationTest, ACheckWithoutTheSecureElementIdentifiersChangesNothingAndBacksOff) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  auto scheduledIn = []() -> double {
    auto task = platform::launch::ZQDCopyBackgroundTask("ZQBRmoteAdminConnectionServiceAgent", "ConsistencyCheck");
    return task ? task->startDate - platform::Date::now().unixTime() : -1e9;
  };
  auto backoffLevel = [] {
    auto& defaults = platform::UserDefaults::shared();
    (void)defaults.synchronize("com.orvek.VeskQuenby");
    return defaults.getAppIntegerValue("ConsistencyCheckBackoffLevel", "com.orvek.VeskQuenby");
  };
  ASSERT_EQ(run("card save card-c --aids A0000000041010,A0000000045050"), "card-c");
  for (const char* applet : {"A0000000041010 card-c", "A0000000045050 card-old", "A0000000047777 stray-7"}) {
    ASSERT_EQ(wrist_.command(std::string("passes se add ") + applet), "ok");
  }
  ASSERT_TRUE(eventually([&] { return std::abs(scheduledIn() - 180) < 60; }, kWait)) << dump();
  const std::string element = wrist_.command("passes se");

  struct Attempt {
    double pause;
    std::int64_t levelAfter;
  };
  auto refusedCheck = [&](const Attempt& attempt) {
    int status = 0;
    EXPECT_NE(run("card check", &status).find("no secure element identifiers"), std::string::npos);
    EXPECT_NE(status, 0);
    ASSERT_TRUE(eventually([&] { return backoffLevel() == attempt.levelAfter; }, kWait)) << dump();
    EXPECT_NEAR(scheduledIn(), attempt.pause, 120) << attempt.levelAfter;
  };
  for (const Attempt attempt : {Attempt{3'600, 1}, Attempt{7'200, 2}}) ASSERT_NO_FATAL_FAILURE(refusedCheck(attempt));
  EXPECT_NE(logOf("Tolmera").find("Error: Do not have SEIDs; not performing consistency check!"), std::string::npos);
  EXPECT_EQ(wrist_.command("passes se"), element) << "nothing changed on the secure element";

  // A change of the cards brings the check to three minutes from now and starts the
  // backoff over.
  ASSERT_EQ(run("card save card-d --aids A0000000046060"), "card-d");
  ASSERT_TRUE(eventually([&] { return backoffLevel() == 0 && std::abs(scheduledIn() - 180) < 60; }, kWait)) << dump();
  ASSERT_NO_FATAL_FAILURE(refusedCheck(Attempt{3'600, 1}));

  // The scheduled check, come due while the agent was away, is refused the same way: the
  // next one after a longer pause, the secure element untouched.
  const pid_t first = tolmera();
  ::kill(first, SIGKILL);
  ASSERT_TRUE(eventually([&] { return tolmera() != first; }, kWait));
  platform::launch::ZQDBackgroundTask due(platform::Date::now().unixTime() - 10);
  due.setEndDateForMaximumWindow();
  ASSERT_TRUE(platform::launch::ZQDAddBackgroundTask("ZQBRmoteAdminConnectionServiceAgent", "ConsistencyCheck", due));
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_TRUE(eventually([&] { return backoffLevel() == 2; }, kWait)) << dump();
  EXPECT_NEAR(scheduledIn(), 7'200, 120);
  EXPECT_EQ(wrist_.command("passes se"), element);

  ASSERT_NO_FATAL_FAILURE(reportSecureElement());
  EXPECT_EQ(run("card check"), "in-step=card-c missing=card-d removed=A0000000047777") << dump();
  const std::string repaired = wrist_.command("passes se");
  EXPECT_NE(repaired.find("A0000000045050=card-old"), std::string::npos) << repaired;
  EXPECT_EQ(repaired.find("stray-7"), std::string::npos) << repaired;
  EXPECT_EQ(backoffLevel(), 0) << "a check that ended well starts the backoff over";
  EXPECT_NEAR(scheduledIn(), 7'200, 120) << "the check asked for leaves the next one where it was";
  EXPECT_EQ(run("card list"), "card-c default\ncard-d");
}

// The payment service says, through the watch, that cards changed: the agent downloads in
// the background every card the service keeps for the device, with its images at the
// phone's scale and at the watch's, except one whose deletion is still outstanding. A
// garbled list keeps what is stored and tries again an hour later.
TEST_F(TolmeraPaymentIntegrationTest, ABackgroundDownloadLandsTheServicesCardsAtBothScales) {
  // card-9 was deleted on the phone; the watch has not yet heard of it.
  ASSERT_NO_FATAL_FAILURE(noteOutstandingDeletion("msg-9", "card-9"));
  server_->answer("/passes", 200, "{\"passes\": [\"card-7\", 12]}");
  ASSERT_NO_FATAL_FAILURE(answerAssets("card-7"));
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("card register DEV-7"), "");
  const pid_t pid = tolmera();
  auto task = [] { return platform::launch::ZQDCopyBackgroundTask("ZQBRmoteAdminConnectionServiceAgent", "BackgroundDownload"); };

  ASSERT_EQ(wrist_.command("passes se download-request"), "ok");
  ASSERT_TRUE(eventually([&] { return logOf("Tolmera").find("the payment service's list names an invalid card") !=
                                      std::string::npos; }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return task() && task()->startDate - platform::Date::now().unixTime() > 3'000; }, kWait));
  EXPECT_TRUE(task()->networkRequired && task()->cellularAllowed);
  EXPECT_EQ(run("card list"), "");

  server_->answer("/passes", 200, "{\"passes\": [\"card-7\", \"card-9\"]}");
  ASSERT_EQ(wrist_.command("passes se download-request pass.example.card"), "ok");
  ASSERT_TRUE(eventually([&] { return run("card list") == "card-7 default"; }, kWait)) << dump();
  EXPECT_EQ(requestsTo("/passes/card-9"), 0u) << "a card deleted on the phone does not come back";
  EXPECT_EQ(requestsTo("/passes/card-7/assets/3x"), 1u);
  std::size_t wristScale = 0;
  for (const char* n : {"1x", "2x", "3x", "4x"}) wristScale += requestsTo(std::string("/passes/card-7/assets/") + n + "_kivra");
  EXPECT_EQ(wristScale, 1u);
  // The listing is followed by the reconciliation's rewrite of the folder: read once it settles.
  std::set<std::string> files;
  EXPECT_TRUE(eventually([&] {
    files = cardFiles("card-7");
    return files.contains("logo-3x.png") &&
           std::count_if(files.begin(), files.end(), [](const std::string& f) { return f.starts_with("logo_kivra-"); }) == 1;
  }, kWait)) << ::testing::PrintToString(files);
  EXPECT_TRUE(eventually([&] { return !task(); }, kWait)) << "the download is done";
  EXPECT_EQ(tolmera(), pid) << "the agent kept serving";
}

// What a background download still has to fetch is kept as the web service's background
// context, so Tolmera killed while it stores the first card takes the download up again at
// its next start; a context that does not read is set aside, never taken as nothing left,
// and every card is fetched again; unregistering takes the context away.
TEST_F(TolmeraPaymentIntegrationTest, ABackgroundDownloadCutShortIsTakenUpAgainFromItsKeptContext) {
  server_->answer("/passes", 200, "{\"passes\": [\"card-7\", \"card-9\"]}");
  ASSERT_NO_FATAL_FAILURE(answerAssets("card-7"));
  ASSERT_NO_FATAL_FAILURE(answerAssets("card-9"));
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("card register DEV-7"), "");
  const fs::path kept = pp::ZQBHomeDirectoryPath() / "PaymentWebServiceBackgroundContext.plist";
  const auto context = [&]() -> std::optional<platform::Dictionary> {
    auto bytes = platform::files::readFile(kept);
    auto value = bytes.ok() ? platform::plist::decode(*bytes) : platform::Result<platform::Value>(bytes.error());
    if (!value.ok() || !value->asDictionary()) return std::nullopt;
    return *value->asDictionary();
  };
  // The cards the context says are left, "?" when it says nothing readable.
  const auto pending = [&] {
    auto kept = context();
    const platform::Value* ids = kept ? kept->find("pendingPassUniqueIDs") : nullptr;
    std::set<std::string> left;
    if (!ids || !ids->asArray()) return std::set<std::string>{"?"};
    for (const auto& id : *ids->asArray()) left.insert(id.stringValue("?"));
    return left;
  };

  const fs::path once = platform::files::deviceRoot() / "kill-download-once";
  ASSERT_NO_FATAL_FAILURE(restartWithKillPoint("pass-bundle:staged", once));
  ASSERT_EQ(wrist_.command("passes se download-request"), "ok");
  ASSERT_TRUE(eventually([&] { return fs::exists(once) && tolmera() <= 0; }, kWait)) << dump();
  EXPECT_EQ(pending(), (std::set<std::string>{"card-7", "card-9"})) << "the card being stored did not land";
  EXPECT_FALSE(platform::launch::ZQDCopyBackgroundTask("ZQBRmoteAdminConnectionServiceAgent", "BackgroundDownload"))
      << "the task ran; only the context remembers the rest";

  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_TRUE(eventually([&] {
    const std::string cards = run("card list");
    return cards.find("card-7") != std::string::npos && cards.find("card-9") != std::string::npos;
  }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return pending().empty() && context()->contains("lastDownloadDate"); }, kWait)) << dump();
  const auto session = context();
  ASSERT_TRUE(session && session->find("sessionIdentifier"));
  EXPECT_EQ(session->find("sessionIdentifier")->stringValue(""), "com.orvek.Tolmera");

  // Damaged while the agent was away: set aside as it was, and the whole list fetched again.
  ::kill(tolmera(), SIGKILL);
  ASSERT_TRUE(eventually([&] { return tolmera() <= 0; }, kWait));
  std::ofstream(kept, std::ios::binary | std::ios::trunc) << "not a list";
  const std::size_t listings = requestsTo("/passes");
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_TRUE(eventually([&] { return requestsTo("/passes") > listings && pending().empty(); }, kWait)) << dump();
  auto aside = platform::files::readFile(kept.string() + ".damaged");
  ASSERT_TRUE(aside.ok());
  EXPECT_EQ(std::string(aside->begin(), aside->end()), "not a list");

  ASSERT_EQ(run("card unpair"), "");
  EXPECT_TRUE(eventually([&] { return !fs::exists(kept); }, kWait)) << "the context goes with the registration";
}

// A card added on the watch is stored as a downloaded one is: with the payment service's
// images at both scales, or with the watch's own when the service has none; one deleted on
// the phone whose deletion the watch has not heard of stays deleted. A stored card the
// service does not list for the device is asked for again by itself.
TEST_F(TolmeraPaymentIntegrationTest, AWristCardTakesTheDownloadPathAndAnUnlistedStoredCardIsFetchedAgain) {
  ASSERT_NO_FATAL_FAILURE(noteOutstandingDeletion("msg-g", "card-gone"));
  ASSERT_NO_FATAL_FAILURE(answerAssets("card-w2"));
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("card register DEV-8"), "");
  const pid_t pid = tolmera();
  auto stored = [&](const std::string& id) { return run("card list").find(id) != std::string::npos; };
  auto wristImages = [](const std::set<std::string>& files) {
    return std::count_if(files.begin(), files.end(), [](const std::string& f) { return f.starts_with("logo_kivra-"); });
  };

  ASSERT_EQ(wrist_.command("passes wrist-add card-w2 S21 payment 3"), "ok");
  ASSERT_EQ(wrist_.command("passes wrist-add card-gone S22 payment 1"), "ok");
  // The service has no images for this one (it answers 404): the watch's copy is kept as sent.
  ASSERT_EQ(wrist_.command("passes wrist-add card-w3 S23 payment 1"), "ok");
  ASSERT_TRUE(eventually([&] { return stored("card-w2") && stored("card-w3"); }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] {
    return logOf("Tolmera").find("card-gone is still pending deletion") != std::string::npos;
  }, kWait)) << dump();
  EXPECT_FALSE(stored("card-gone"));
  EXPECT_TRUE(cardFiles("card-w2").contains("logo-3x.png")) << ::testing::PrintToString(cardFiles("card-w2"));
  EXPECT_EQ(wristImages(cardFiles("card-w2")), 1);
  EXPECT_EQ(wristImages(cardFiles("card-w3")), 0);
  EXPECT_NE(logOf("Tolmera").find("Keeping the wrist's images of card card-w3"), std::string::npos);

  // The service lists card-7 only: the stored card-9 is fetched again, its images too, and
  // the watch's cards, which the service cannot serve, stay stored.
  ASSERT_NO_FATAL_FAILURE(answerAssets("card-7"));
  ASSERT_NO_FATAL_FAILURE(answerAssets("card-9"));
  ASSERT_EQ(run("card save card-9"), "card-9");
  server_->answer("/passes", 200, "{\"passes\": [\"card-7\"]}");
  ASSERT_EQ(wrist_.command("passes se download-request"), "ok");
  ASSERT_TRUE(eventually([&] { return stored("card-7") && requestsTo("/passes/card-9") == 1; }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return wristImages(cardFiles("card-9")) == 1; }, kWait)) << dump();
  EXPECT_NE(logOf("Tolmera").find("pass.example.card:card-9 not found in list of passes server expects"), std::string::npos);
  EXPECT_TRUE(stored("card-w2") && stored("card-w3"));
  auto task = [] { return platform::launch::ZQDCopyBackgroundTask("ZQBRmoteAdminConnectionServiceAgent", "BackgroundDownload"); };
  EXPECT_TRUE(eventually([&] { return !task(); }, kWait)) << "a card the service does not list is not tried hourly";
  EXPECT_EQ(tolmera(), pid) << "the agent kept serving";
}

// Tolmera killed in the middle of saving a card keeps the old card whole; killed in the
// middle of a card's removal, it keeps the deletion outstanding and tells the wrist once,
// at its next start.
TEST_F(TolmeraPaymentIntegrationTest, AKillMidSaveOrMidDeletionLeavesEachCardWholeAndADeletionSentOnce) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("card save card-k1 --description Old"), "card-k1");
  ASSERT_EQ(run("card save card-k2 --description Spare"), "card-k2");
  ASSERT_TRUE(eventually([&] { return inStep(2); }, kWait)) << dump();
  auto description = [&](const std::string& id) { return run("library content " + id); };

  const fs::path saveOnce = platform::files::deviceRoot() / "kill-save-once";
  ASSERT_NO_FATAL_FAILURE(restartWithKillPoint("pass-bundle:staged", saveOnce));
  run("card save card-k1 --description New");
  ASSERT_TRUE(eventually([&] { return fs::exists(saveOnce) && tolmera() <= 0; }, kWait)) << dump();
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  EXPECT_NE(description("card-k1").find("description=Old"), std::string::npos) << description("card-k1");
  ASSERT_TRUE(eventually([&] { return inStep(2); }, kWait)) << dump();

  const fs::path removeOnce = platform::files::deviceRoot() / "kill-remove-once";
  ASSERT_NO_FATAL_FAILURE(restartWithKillPoint("tolmera:card-removed", removeOnce));
  run("card remove card-k2");
  ASSERT_TRUE(eventually([&] { return fs::exists(removeOnce) && tolmera() <= 0; }, kWait)) << dump();
  // Gone from the phone, still on the wrist: the deletion is outstanding.
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize("com.orvek.VeskQuenby");
  EXPECT_NE(defaults.copyAppValue("PendingDeletions", "com.orvek.VeskQuenby").description().find("card-k2"),
            std::string::npos);
  EXPECT_NE(wristList().find("|card-k2"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_TRUE(eventually([&] { return inStep(1) && wristList().find("|card-k2") == std::string::npos; }, kWait)) << dump();
  const std::string log = wrist_.command("passes log");
  EXPECT_EQ(log.find("remove:card-k2"), log.rfind("remove:card-k2")) << "sent once: " << log;
  EXPECT_EQ(run("card save card-k3 --description Third"), "card-k3") << "the agent serves on";
  EXPECT_EQ(run("card list"), "card-k1 default\ncard-k3");
}

// The watch's payments with a card reach the phone's card once each: one reported again
// as it is stored is neither saved nor told again, a changed one replaces it, a removal
// takes it away; its transit applet's state follows the watch. A payment naming a path is
// refused whole, unacknowledged, and the agent serves on.
TEST_F(TolmeraPaymentIntegrationTest, TheWatchsPaymentsAndAppletStatesReachThePhonesCardOnceEach) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("card save card-p --aids A0000000041010"), "card-p");
  auto payments = [&] { return run("card transactions card-p"); };
  // A watch that missed an acknowledgement sends its payments again when asked; one that
  // did not is never asked.
  auto keptAll = [&] { return wrist_.command("passes se").find("unacknowledged=0 ") != std::string::npos; };
  auto keptAllResending = [&] {
    wrist_.command("passes se resend");
    return keptAll();
  };
  // A client of the agent told of each payment as it comes.
  ToolOutput watcher("card watch 4");
  ASSERT_TRUE(watcher);
  auto nextLine = [&] { return watcher.nextLine(); };
  ASSERT_EQ(nextLine(), "watching");
  // The watch does not hear the phone's acknowledgement: it sends the payment again.
  ASSERT_EQ(wrist_.command("passes se silent on"), "ok");
  ASSERT_EQ(wrist_.command("passes se pay card-p TX-1 1250 EUR Cafe Tallow"), "ok");
  ASSERT_TRUE(eventually([&] { return payments() == "TX-1 12.50 EUR Cafe Tallow"; }, kWait)) << dump();
  EXPECT_NE(wrist_.command("passes se").find("unacknowledged=1 "), std::string::npos);
  ASSERT_EQ(wrist_.command("passes se silent off"), "ok");
  ASSERT_TRUE(eventually(keptAllResending, kWait)) << wrist_.command("passes se") << dump();

  ASSERT_EQ(wrist_.command("passes se pay card-p TX-1 1300 EUR Cafe Tallow"), "ok");
  ASSERT_EQ(wrist_.command("passes se pay card-p TX-2 -250 EUR Refund Tallow"), "ok");
  ASSERT_TRUE(eventually([&] { return payments() == "TX-2 -2.50 EUR Refund Tallow\nTX-1 13.00 EUR Cafe Tallow"; }, kWait))
      << payments() << dump();
  EXPECT_EQ(run("card transactions card-p 1"), "TX-2 -2.50 EUR Refund Tallow");

  for (const char* state : {"suspended", "activated"}) {
    ASSERT_EQ(wrist_.command(std::string("passes se applet-state card-p ") + state), "ok");
    ASSERT_TRUE(eventually([&] { return run("card state card-p") == state; }, kWait)) << dump();
    EXPECT_NE(run("library content card-p").find(std::string("appletState=") + state), std::string::npos);
  }
  ASSERT_EQ(wrist_.command("passes se forget-payment TX-1"), "ok");
  ASSERT_TRUE(eventually([&] { return payments() == "TX-2 -2.50 EUR Refund Tallow"; }, kWait)) << dump();
  // Told once for the payment, not for it again unchanged, once for its change.
  for (const char* told : {"received card-p TX-1", "received card-p TX-1", "received card-p TX-2", "removed card-p TX-1"}) {
    EXPECT_EQ(nextLine(), told);
  }

  // The user deletes a payment on the phone: the watch hears of it; another pairing's is refused.
  int status = 0;
  EXPECT_NE(run("card delete-transaction card-p TX-2 --pairing 00000000-0000-0000-0000-0000000000AA", &status)
                .find("PairingID does not match current Pairing ID"),
            std::string::npos);
  EXPECT_NE(status, 0);
  EXPECT_EQ(payments(), "TX-2 -2.50 EUR Refund Tallow");
  ASSERT_EQ(run("card delete-transaction card-p TX-2"), "");
  EXPECT_EQ(payments(), "");
  ASSERT_TRUE(eventually([&] { return wrist_.command("passes se").find("deleted=TX-2 ") != std::string::npos; }, kWait))
      << wrist_.command("passes se");
  // A late report of the deleted payment (sent before the watch heard of the deletion) is
  // taken and acknowledged, and the payment stays deleted.
  ASSERT_EQ(wrist_.command("passes se pay card-p TX-2 -250 EUR Refund Tallow"), "ok");
  ASSERT_TRUE(eventually(keptAll, kWait)) << wrist_.command("passes se") << dump();
  EXPECT_EQ(payments(), "");

  // The watch counts the acknowledgements that name the refused message: other payments'
  // acknowledgements (a fetch of the card's payments answers with them) may land at any time.
  const pid_t pid = tolmera();
  ASSERT_EQ(wrist_.command("passes se bad-payment"), "ok");
  ASSERT_TRUE(eventually([&] { return logOf("Tolmera").find("Ignoring payment transactions that does not read") !=
                                      std::string::npos; }, kWait)) << dump();
  EXPECT_EQ(run("card transactions card-escape"), "");
  EXPECT_EQ(tolmera(), pid);
  EXPECT_EQ(run("card state card-p"), "activated") << "the agent serves on";
  EXPECT_EQ(quellind::testing::statusNumber(wrist_.command("passes se"), "refused-kept"), 0)
      << "nothing refused is acknowledged";

  // The card removed and set up again under its ID: none of the old card's payments or
  // applet state come back with it, and another card's stay.
  ASSERT_EQ(run("card save card-o --aids A0000000043060"), "card-o");
  ASSERT_EQ(wrist_.command("passes se pay card-o TX-O 400 CHF Baker Lune"), "ok");
  ASSERT_TRUE(eventually([&] { return run("card transactions card-o") == "TX-O 4.00 CHF Baker Lune"; }, kWait)) << dump();
  ASSERT_EQ(wrist_.command("passes se pay card-p TX-3 100 EUR Kiosk Marrow"), "ok");
  ASSERT_TRUE(eventually([&] { return payments() == "TX-3 1.00 EUR Kiosk Marrow"; }, kWait)) << dump();
  ASSERT_EQ(run("card remove card-p"), "");
  ASSERT_TRUE(eventually([&] { return payments().empty() && run("card state card-p") == "none"; }, kWait))
      << payments() << dump();
  // Gone from the watch too, and the watch asked once more after that: no answer of an
  // earlier question can bring the old payment back.
  ASSERT_TRUE(eventually([&] { return wristList().find("|card-p") == std::string::npos; }, kWait)) << dump();
  const auto asked = quellind::testing::statusNumber(wrist_.command("passes se"), "retrievals").value_or(0);
  EXPECT_EQ(payments(), "");
  ASSERT_TRUE(eventually([&] {
    return quellind::testing::statusNumber(wrist_.command("passes se"), "retrievals").value_or(0) > asked;
  }, kWait));
  ASSERT_EQ(run("card save card-p --aids A0000000041010"), "card-p");
  EXPECT_EQ(payments(), "");
  EXPECT_EQ(run("card state card-p"), "none");
  EXPECT_EQ(run("card transactions card-o"), "TX-O 4.00 CHF Baker Lune");
}

// Listing a card's payments asks the watch for them: one the phone missed arrives, once.
// The payment option defaults reach the watch when they change, never while the phone is
// locked: held back, they go at the next lock-status change once unlocked, and only then.
TEST_F(TolmeraPaymentIntegrationTest, TheWatchIsAskedForMissedPaymentsAndTakesThePaymentDefaultsOnlyUnlocked) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("card save card-r --aids A0000000041010"), "card-r");
  ASSERT_EQ(wrist_.command("passes se pay-offline card-r TX-9 700 EUR Baker Lune"), "ok");
  EXPECT_EQ(run("card transactions card-r"), "") << "answered from the phone's mirror at once";
  // The agent tells every client of the payment once the watch sent it, these too: each
  // answer is the mirror before or after it, never a word of the tool's on what it was told.
  std::vector<std::string> others;
  auto payments = [&] {
    std::string got = run("card transactions card-r");
    if (!got.empty() && got != "TX-9 7.00 EUR Baker Lune") others.push_back(got);
    return got;
  };
  ASSERT_TRUE(eventually([&] { return payments() == "TX-9 7.00 EUR Baker Lune"; }, kWait)) << dump();
  EXPECT_TRUE(others.empty()) << others.front();
  EXPECT_GE(quellind::testing::statusNumber(wrist_.command("passes se"), "retrievals").value_or(0), 1);
  ASSERT_TRUE(eventually([&] {
    return wrist_.command("passes se").find("unacknowledged=0 ") != std::string::npos;
  }, kWait)) << "kept, and the watch told so: " << wrist_.command("passes se");

  auto defaultsTaken = [&] { return quellind::testing::statusNumber(wrist_.command("passes se"), "payment-defaults"); };
  auto needed = [] {
    auto& defaults = platform::UserDefaults::shared();
    (void)defaults.synchronize("com.orvek.VeskQuenby");
    return defaults.copyAppValue("ZQBNeedsPaymentOptionsDefault", "com.orvek.VeskQuenby");
  };
  ASSERT_EQ(defaultsTaken(), 0);
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Locked).ok());
  platform::notify::post("com.orvek.quenby.paymentoptionsdefaultschanged");
  ASSERT_TRUE(eventually([&] { return needed() == platform::Value(true); }, kWait)) << dump();
  EXPECT_NE(logOf("Tolmera").find("Warning: Device is locked; not sending transaction defaults to watch"),
            std::string::npos);
  EXPECT_EQ(defaultsTaken(), 0);

  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Unlocked).ok());
  platform::notify::post(platform::keybag::kLockStatusNotification);
  ASSERT_TRUE(eventually([&] { return defaultsTaken() == 1; }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return needed() == platform::Value(false); }, kWait));
  // Nothing held back: a lock-status change sends nothing; a change sends at once. The agent
  // says when a lock status found nothing to send, and logs each send before it goes.
  const char* nothingHeld = "Notice: The lock status changed with no payment option defaults held back";
  const std::size_t decided = tolmeraLogCount(nothingHeld);
  platform::notify::post(platform::keybag::kLockStatusNotification);
  platform::notify::post("com.orvek.quenby.paymentoptionsdefaultschanged");
  ASSERT_TRUE(eventually([&] { return tolmeraLogCount(nothingHeld) == decided + 1; }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return defaultsTaken() == 2; }, kWait)) << dump();
  EXPECT_EQ(tolmeraLogCount("Notice: Sending the payment option defaults to the wrist device"), 2u) << dump();
  EXPECT_EQ(defaultsTaken(), 2);
}

// The phone registered for peer payments and the watch not: the watch is told, when the
// phone's registration changes and when the watch asks. Nothing is told while the phone is
// not registered (or its context does not read), once both are, while the user turned peer
// payments off, or in a region where they do not register; the agent serves on.
TEST_F(TolmeraPaymentIntegrationTest, APhoneRegisteredForPeerPaymentsTellsAWatchThatIsNot) {
  auto& defaults = platform::UserDefaults::shared();
  auto setDefault = [&](const char* key, platform::Value value, const char* domain) {
    ASSERT_TRUE(defaults.setAppValue(key, std::move(value), domain).ok());
    ASSERT_TRUE(defaults.synchronize(domain).ok());
  };
  ASSERT_NO_FATAL_FAILURE(setDefault("OrvekLocale", platform::Value("en_GB"), ".GlobalPreferences"));
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  const pid_t pid = tolmera();
  const fs::path phoneContext = platform::files::devicePath(pp::kQBPeerPaymentWebServiceContextPath);
  auto writePhoneContext = [&](const std::string& bytes) {
    fs::create_directories(phoneContext.parent_path());
    std::ofstream(phoneContext, std::ios::binary | std::ios::trunc) << bytes;
  };
  auto registeredContext = [] {
    auto bytes = platform::plist::encode(
        platform::Value(platform::Dictionary{{"registrationDate", platform::Value(platform::Date::now())}}),
        platform::plist::Format::Binary);
    return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
  };
  auto told = [&] { return quellind::testing::statusNumber(wrist_.command("passes se"), "peer-registrations"); };
  // The watch asks, and the agent's comparison ends with `outcome` once more.
  auto watchAsks = [&](const std::string& outcome) {
    const std::size_t before = tolmeraLogCount(outcome);
    ASSERT_EQ(wrist_.command("passes se peer-check"), "ok");
    ASSERT_TRUE(eventually([&] { return tolmeraLogCount(outcome) > before; }, kWait)) << outcome << "\n" << dump();
  };
  const std::string tellingTheWatch = "Notice: Telling the wrist device that the phone is registered for peer payments";

  ASSERT_NO_FATAL_FAILURE(watchAsks("Notice: Companion peer payment web service is not registered"));
  writePhoneContext("not a property list");
  ASSERT_NO_FATAL_FAILURE(watchAsks("Error: The phone's peer payment web service context does not read"));
  EXPECT_EQ(told(), 0);

  // The phone registers: the change reaches the watch, and so does its own question.
  writePhoneContext(registeredContext());
  platform::notify::post(pp::QDSharedPeerPaymentWebServiceDidChangeNotification);
  ASSERT_TRUE(eventually([&] { return told() == 1; }, kWait)) << dump();
  EXPECT_NE(logOf("Tolmera").find("Notice: Companion peer payment web service context changed"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(watchAsks(tellingTheWatch));
  ASSERT_TRUE(eventually([&] { return told() == 2; }, kWait)) << dump();

  // Registered on both sides: nothing to tell; a context without a date is none.
  ASSERT_EQ(run("card peer-context registered"), "");
  EXPECT_EQ(run("card peer-context"), "registered");
  ASSERT_NO_FATAL_FAILURE(watchAsks("Notice: Companion and watch are both registered."));
  ASSERT_EQ(run("card peer-context unregistered"), "");
  ASSERT_NO_FATAL_FAILURE(watchAsks(tellingTheWatch));
  ASSERT_TRUE(eventually([&] { return told() == 3; }, kWait)) << dump();

  // Turned off by the user, or a region where peer payments do not register: no comparison.
  const std::string notComparing = "Notice: Not comparing the peer payment registrations";
  ASSERT_NO_FATAL_FAILURE(setDefault(pp::QBUserHasDisabledPeerPaymentKey, platform::Value(true), ".GlobalPreferences"));
  ASSERT_NO_FATAL_FAILURE(watchAsks(notComparing));
  ASSERT_NO_FATAL_FAILURE(setDefault(pp::QBUserHasDisabledPeerPaymentKey, platform::Value(false), ".GlobalPreferences"));
  ASSERT_NO_FATAL_FAILURE(setDefault(pp::kZQBPeerPaymentRegionsKey, platform::Value(platform::Array{platform::Value("US")}),
                                     pp::kZQBSettingsDomain));
  ASSERT_NO_FATAL_FAILURE(watchAsks(notComparing));
  EXPECT_EQ(told(), 3);
  EXPECT_EQ(tolmera(), pid) << "the agent kept serving";
}

// The watch's secure element no longer meets its cards' conditions: the phone forgets them
// only when the report names every card it holds, and unregisters only when asked to.
TEST_F(TolmeraPaymentIntegrationTest, CardsWhoseConditionsTheWatchLostGoOnlyWhenTheyAreAllTheCards) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  const pid_t pid = tolmera();
  ASSERT_EQ(run("card save card-1"), "card-1");
  ASSERT_EQ(run("card save card-2 --description Travel"), "card-2");
  ASSERT_EQ(run("card register DEV-1"), "");
  auto reports = [] { return tolmeraLogCount("Notice: Preconditions not met for"); };
  auto watchReports = [&](const std::string& words) {
    const std::size_t before = reports();
    ASSERT_EQ(wrist_.command("passes se conditions-lost " + words), "ok");
    ASSERT_TRUE(eventually([&] { return reports() > before; }, kWait)) << words << "\n" << dump();
  };

  // One card of two, even with the wish to unregister: both stay, and the registration.
  ASSERT_NO_FATAL_FAILURE(watchReports("--unregister card-1"));
  EXPECT_EQ(run("card list"), "card-1 default\ncard-2");
  EXPECT_NE(logOf("Tolmera").find("Notice: Keeping every card: 1 of them still meet their conditions"), std::string::npos);

  // Every card, without the wish: they go, the registration stays.
  ASSERT_NO_FATAL_FAILURE(watchReports("card-1 card-2 card-5"));
  // The report is logged as it comes; the cards go after it.
  EXPECT_TRUE(eventually([&] { return run("card list").empty(); }, kWait)) << run("card list") << "\n" << dump();
  EXPECT_EQ(requestsTo("/unregister"), 0u);

  // With it: the card goes and the payment service forgets the watch, once.
  ASSERT_EQ(run("card save card-3"), "card-3");
  ASSERT_NO_FATAL_FAILURE(watchReports("--unregister card-3"));
  EXPECT_TRUE(eventually([&] { return run("card list").empty(); }, kWait)) << run("card list") << "\n" << dump();
  ASSERT_TRUE(eventually([&] { return requestsTo("/unregister") == 1; }, kWait)) << dump();
  // Nothing held and nothing named: the wish alone unregisters, and there is nothing left to.
  ASSERT_NO_FATAL_FAILURE(watchReports("--unregister"));
  ASSERT_TRUE(eventually([&] { return logOf("Tolmera").find("Notice: Unregister of web service not needed.") != std::string::npos; },
                         kWait)) << dump();
  EXPECT_EQ(requestsTo("/unregister"), 1u);
  EXPECT_EQ(tolmera(), pid) << "the agent kept serving";
}

// A card becomes the watch's express card of its mode only when the watch can take one
// (transit: a secure element for contactless transit cards; access: express access cards)
// and no other card the watch holds has that mode; a refusal still answers, without a mode.
TEST_F(TolmeraPaymentIntegrationTest, ACardBecomesTheWatchsExpressCardOnlyWhenTheWatchCanAndNoOtherHasTheMode) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  auto capabilities = [&](std::vector<const char*> uuids) {
    platform::Array list;
    for (const char* uuid : uuids) list.push_back(platform::Value(*platform::Uuid::parse(uuid)));
    reg::ZRDevicePropertyDiffs diffs;
    diffs["capabilities"] = reg::ZRDevicePropertyDiffType::set(platform::Value(std::move(list)));
    const platform::Value archive = reg::encodeDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{wrist_.pairingID, reg::ZRDeviceDiffType::set(std::move(diffs), reg::ZRChangeTypeUpdate)}}));
    ASSERT_TRUE(archive.asData());
    auto service = registry_->privateService();
    service.setTimeout(std::chrono::seconds(60));
    ASSERT_TRUE(service.call(reg::ZRPrivateService::kApplyDiff, *archive.asData()).ok());
  };
  const char* transit = "6C4614A2-1ECC-4405-9FEE-B5F0A5666961";
  const char* access = "3D0F2A61-7C4B-4E59-9A8E-52C1B7D04F13";
  // Each card with its applet on the watch: ID, applet, what else the card says.
  auto save = [&](const std::string& id, const std::string& aid, const std::string& more) {
    ASSERT_EQ(run("card save " + id + " --aids " + aid + " " + more), id);
    ASSERT_EQ(wrist_.command("passes se add " + aid + " " + id), "ok");
  };
  ASSERT_NO_FATAL_FAILURE(save("card-t", "A0000000041010", "--express-modes felica-transit"));
  ASSERT_NO_FATAL_FAILURE(save("card-a", "A0000000043060", "--access"));
  ASSERT_NO_FATAL_FAILURE(save("card-n", "A0000000044040", ""));
  ASSERT_TRUE(eventually([&] { return inStep(3); }, kWait)) << dump();
  auto express = [&](const char* id) { return run(std::string("card express ") + id); };
  auto taken = [&] {
    const std::string list = wrist_.command("passes se");
    std::string out;
    for (auto at = list.find("|express:"); at != std::string::npos; at = list.find("|express:", at + 1)) {
      out += list.substr(at + 9, list.find('|', at + 1) - at - 9);
    }
    return out;
  };

  EXPECT_EQ(express("card-t"), "not express") << "the watch takes no transit card";
  EXPECT_EQ(taken(), "");
  ASSERT_NO_FATAL_FAILURE(capabilities({transit}));
  EXPECT_EQ(express("card-t"), "express felica-transit");
  EXPECT_EQ(taken(), "felica-transit=card-t");
  ASSERT_NO_FATAL_FAILURE(save("card-u", "A0000000042020", "--express-modes felica-transit"));
  ASSERT_TRUE(eventually([&] { return inStep(4); }, kWait)) << dump();
  EXPECT_EQ(express("card-u"), "not express") << "card-t has the mode";
  EXPECT_NE(logOf("Tolmera").find("Notice: Found existing pass"), std::string::npos);
  EXPECT_EQ(express("card-a"), "not express") << "the watch takes no express access card";
  EXPECT_EQ(express("card-n"), "not express") << "a card of no mode";
  EXPECT_EQ(express("card-9"), "not express") << "a card not kept";

  ASSERT_NO_FATAL_FAILURE(capabilities({transit, access}));
  ASSERT_EQ(wrist_.command("passes se express-refuses on"), "ok");
  EXPECT_EQ(express("card-a"), "not express") << "refused by the watch";
  ASSERT_EQ(wrist_.command("passes se express-refuses off"), "ok");
  EXPECT_EQ(express("card-a"), "express access");
  EXPECT_EQ(taken(), "access=card-afelica-transit=card-t");
}

// The watch's secure element may take a new authorization random only while the phone
// keeps no card for it.
TEST_F(TolmeraPaymentIntegrationTest, ANewAuthorizationRandomIsAllowedOnlyWhileNoCardIsKept) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  auto answer = [&] {
    std::string heard;
    eventually([&] {
      const std::string listing = wrist_.command("passes se");
      const auto at = listing.find("auth-random=");
      heard = at == std::string::npos ? "" : listing.substr(at + 12, listing.find(' ', at) - at - 12);
      if (heard == "asked" || heard == "none") wrist_.command("passes se auth-random");
      return heard == "yes" || heard == "no";
    }, kWait);
    return heard;
  };
  EXPECT_EQ(answer(), "yes");
  ASSERT_EQ(run("card save card-a"), "card-a");
  ASSERT_EQ(wrist_.command("passes se auth-random"), "ok");
  EXPECT_EQ(answer(), "no") << dump();
}

// The user chooses on the watch which applet of a card pays: the phone's card keeps it; an
// applet the card does not have leaves it with none; a card the phone does not keep
// changes nothing.
TEST_F(TolmeraPaymentIntegrationTest, TheWatchsChoiceOfACardsPaymentApplicationIsKept) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("card save card-d --aids A0000000041010,A0000000043060"), "card-d");
  struct Case {
    const char* choice;
    const char* kept;
  } cases[] = {{"A0000000043060 card-d", "A0000000043060"},
               {"A0000000041010 card-gone", "A0000000043060"},
               {"A0000000049999 card-d", "none"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    ASSERT_EQ(wrist_.command(std::string("passes se prefer ") + c.choice), "ok");
    ASSERT_TRUE(eventually([&] { return run("card aid card-d") == c.kept; }, kWait)) << run("card aid card-d") << dump();
  }
}

// Tolmera killed after a payment arrived, before or after it was on disk but before the
// watch heard so: the watch sends it again and the phone keeps it once.
TEST_F(TolmeraPaymentIntegrationTest, AKillBetweenAPaymentsArrivalAndItsAcknowledgementLosesNothingAndKeepsItOnce) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("card save card-q --aids A0000000041010"), "card-q");
  struct Case {
    const char* point;
    const char* id;
  } cases[] = {{"tolmera:transactions-received", "TX-R"}, {"tolmera:transactions-stored", "TX-S"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    const fs::path once = platform::files::deviceRoot() / (std::string("kill-") + c.id);
    ASSERT_NO_FATAL_FAILURE(restartWithKillPoint(c.point, once));
    ASSERT_EQ(wrist_.command(std::string("passes se pay card-q ") + c.id + " 700 EUR Baker Lune"), "ok");
    // Sent again (unchanged) until the agent, set up, takes it and dies at the point.
    ASSERT_TRUE(eventually([&] {
      if (fs::exists(once) && tolmera() <= 0) return true;
      wrist_.command("passes se resend");
      return false;
    }, kWait)) << dump();
    EXPECT_NE(wrist_.command("passes se").find("unacknowledged=1 "), std::string::npos) << wrist_.command("passes se");
    ASSERT_NO_FATAL_FAILURE(startTolmera());
    ASSERT_TRUE(eventually([&] {
      wrist_.command("passes se resend");
      return wrist_.command("passes se").find("unacknowledged=0 ") != std::string::npos;
    }, kWait)) << wrist_.command("passes se") << dump();
    const std::string told = std::string("Received transaction ") + c.id + " ";
    ASSERT_TRUE(eventually([&] { return logOf("Tolmera").find(told) != std::string::npos; }, kWait)) << dump();
    const std::string log = logOf("Tolmera");
    EXPECT_EQ(log.find(told), log.rfind(told)) << "told once";
  }
  EXPECT_EQ(run("card transactions card-q"), "TX-S 7.00 EUR Baker Lune\nTX-R 7.00 EUR Baker Lune");
}

// A wrist device registered with the payment service registers again once: a refusal is
// tried again a day later, a success is kept and never repeated.
// The watch's push token is kept in the web service's context; a new one registers a
// registered device again with it, the same one or an unreadable one changes nothing, and
// a refusal of the payment service still keeps the token for the next registration.
TEST_F(TolmeraPaymentIntegrationTest, AWristPushTokenIsKeptAndANewOneRegistersTheDeviceAgain) {
  server_->answer("/register", 200, "{\"result\": 1}");
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  auto storedToken = [] {
    auto bytes = platform::files::readFile(
        platform::files::devicePath("/var/mobile/Library/VeskQuenby/PaymentWebServiceContext.plist"));
    auto context = bytes.ok() ? platform::plist::decode(*bytes) : platform::Result<platform::Value>(bytes.error());
    const platform::Value* token = context.ok() && context->asDictionary() ? context->asDictionary()->find("pushToken") : nullptr;
    return token && token->asString() ? *token->asString() : std::string("none");
  };
  auto registrations = [&] {
    std::vector<std::string> bodies;
    for (const auto& request : server_->requests()) {
      if (request.path == "/register") bodies.push_back(request.body);
    }
    return bodies;
  };

  // Not registered: the token is kept, nothing is sent.
  ASSERT_EQ(wrist_.command("passes se push-token tok0"), "ok");
  ASSERT_TRUE(eventually([&] { return storedToken() == "tok0"; }, kWait)) << dump();
  EXPECT_TRUE(registrations().empty());

  ASSERT_EQ(run("card register DEV-P"), "");
  ASSERT_EQ(wrist_.command("passes se push-token tok1"), "ok");
  ASSERT_TRUE(eventually([&] { return registrations().size() == 1 && storedToken() == "tok1"; }, kWait)) << dump();
  EXPECT_NE(registrations()[0].find("\"pushToken\":\"tok1\""), std::string::npos) << registrations()[0];
  EXPECT_NE(registrations()[0].find("DEV-P"), std::string::npos);

  ASSERT_EQ(wrist_.command("passes se push-token tok1"), "ok");
  ASSERT_EQ(wrist_.command("passes se push-token bad-token"), "ok");
  ASSERT_TRUE(eventually([&] { return logOf("Tolmera").find("Ignoring a push token that does not read") != std::string::npos; },
                         kWait)) << dump();
  server_->answer("/register", 500);
  ASSERT_EQ(wrist_.command("passes se push-token tok2"), "ok");
  ASSERT_TRUE(eventually([&] { return registrations().size() == 2 && storedToken() == "tok2"; }, kWait)) << dump();
  EXPECT_NE(registrations()[1].find("tok2"), std::string::npos) << "the same token again sent nothing";
  EXPECT_EQ(run("card list"), "") << "the agent kept serving";
}

// The watch hands over its own web service context: taken while the phone is not registered,
// or when the offered one is; announced each time, and at the unregistration that follows.
// Asked, the phone hands the watch the context it holds.
TEST_F(TolmeraPaymentIntegrationTest, TheWatchsWebServiceContextIsTakenUnlessOnlyThePhoneIsRegisteredAndTheWatchMayAskForThePhones) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  const pid_t pid = tolmera();
  auto changed = platform::notify::registerCheck(pp::ZQBSharedPaymentWebServiceChangedKarstNotification);
  ASSERT_TRUE(changed.ok());
  (void)platform::notify::check(changed.token);
  auto stored = [] {
    auto bytes = platform::files::readFile(
        platform::files::devicePath("/var/mobile/Library/VeskQuenby/PaymentWebServiceContext.plist"));
    auto context = bytes.ok() ? platform::plist::decode(*bytes) : platform::Result<platform::Value>(bytes.error());
    if (!context.ok() || !context->asDictionary()) return std::string("none");
    const platform::Value* id = context->asDictionary()->find("deviceID");
    const platform::Value* token = context->asDictionary()->find("pushToken");
    return (id && id->asString() ? *id->asString() : std::string("-")) +
           (context->asDictionary()->find("registrationDate") ? " registered" : " unregistered") +
           (token && token->asString() ? " " + *token->asString() : std::string());
  };

  // Nothing registered on the phone: even an unregistered context is taken.
  ASSERT_EQ(wrist_.command("passes se web-context DEV-W1 unregistered tokA"), "ok");
  ASSERT_TRUE(eventually([&] { return stored() == "DEV-W1 unregistered tokA"; }, kWait)) << dump();
  EXPECT_TRUE(eventually([&] { return platform::notify::check(changed.token); }, kWait));

  // The phone registered: an unregistered context is ignored, a registered one taken.
  ASSERT_EQ(run("card register DEV-P"), "");
  ASSERT_EQ(wrist_.command("passes se web-context DEV-W2 unregistered"), "ok");
  ASSERT_TRUE(eventually([&] {
    return logOf("Tolmera").find("Notice: Ignoring web service from watch because we are already registered and it is not") !=
           std::string::npos;
  }, kWait)) << dump();
  EXPECT_EQ(stored().rfind("DEV-P registered", 0), 0u) << stored();
  EXPECT_FALSE(platform::notify::check(changed.token));
  ASSERT_EQ(wrist_.command("passes se web-context DEV-W3 registered tokB"), "ok");
  ASSERT_TRUE(eventually([&] { return stored() == "DEV-W3 registered tokB"; }, kWait)) << dump();
  EXPECT_TRUE(eventually([&] { return platform::notify::check(changed.token); }, kWait));

  // One that does not read changes nothing, and the agent serves on.
  ASSERT_EQ(wrist_.command("passes se web-context-garbage"), "ok");
  ASSERT_TRUE(eventually([&] {
    return logOf("Tolmera").find("Ignoring a web service context that does not read") != std::string::npos;
  }, kWait)) << dump();
  EXPECT_EQ(stored(), "DEV-W3 registered tokB");

  // Asked, the phone tells the watch the context it now holds.
  auto phoneContext = [&] {
    const std::string list = wrist_.command("passes se");
    const auto at = list.find(" phone-context=");
    return at == std::string::npos ? std::string() : list.substr(at + 15, list.find(' ', at + 1) - at - 15);
  };
  EXPECT_EQ(phoneContext(), "unasked");
  ASSERT_EQ(wrist_.command("passes se web-context-ask"), "ok");
  ASSERT_TRUE(eventually([&] { return phoneContext() == "DEV-W3,registered"; }, kWait)) << phoneContext() << "\n" << dump();

  // The unregistration names the device the watch's context registered, and is announced.
  ASSERT_EQ(run("card unpair"), "");
  EXPECT_EQ(requestsTo("/unregister"), 1u);
  EXPECT_EQ(stored(), "none");
  EXPECT_TRUE(eventually([&] { return platform::notify::check(changed.token); }, kWait));
  bool namesTheWatchsDevice = false;
  for (const auto& request : server_->requests()) {
    if (request.path == "/unregister") namesTheWatchsDevice = request.body.find("DEV-W3") != std::string::npos;
  }
  EXPECT_TRUE(namesTheWatchsDevice);
  ASSERT_EQ(wrist_.command("passes se web-context-ask"), "ok");
  ASSERT_TRUE(eventually([&] { return phoneContext() == "none"; }, kWait)) << phoneContext();
  platform::notify::cancel(changed.token);
  EXPECT_EQ(tolmera(), pid) << "the agent kept serving";
}

TEST_F(TolmeraPaymentIntegrationTest, ARegisteredWristRegistersAgainOnceAndARefusalIsTriedADayLater) {
  server_->answer("/register", 500);
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("card register DEV-R"), "");
  auto restart = [&] {
    ::kill(tolmera(), SIGKILL);
    ASSERT_TRUE(eventually([&] { return tolmera() <= 0; }, kWait));
    ASSERT_NO_FATAL_FAILURE(startTolmera());
    // Answered once the agent's set-up is done.
    ASSERT_TRUE(eventually([&] { return run("card list").empty(); }, kWait));
  };
  auto task = [] {
    return platform::launch::ZQDCopyBackgroundTask("ZQBRmoteAdminConnectionServiceAgent", "FernduskReregister");
  };
  auto done = [] {
    auto& defaults = platform::UserDefaults::shared();
    (void)defaults.synchronize("com.orvek.VeskQuenby");
    return defaults.getAppBooleanValue("PerformedFernduskRegistrationIfNeeded", "com.orvek.VeskQuenby");
  };
  // The start marks it once its set-up has looked, which may come after its first answer.
  EXPECT_TRUE(eventually(done, kWait)) << "the start before the registration had nothing to register again";
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue("PerformedFernduskRegistrationIfNeeded", platform::Value(), "com.orvek.VeskQuenby")
                  .ok());
  ASSERT_TRUE(platform::UserDefaults::shared().synchronize("com.orvek.VeskQuenby").ok());

  ASSERT_NO_FATAL_FAILURE(restart());
  const double now = platform::Date::now().unixTime();
  ASSERT_TRUE(eventually([&] { return requestsTo("/register") == 1 && task() && task()->startDate - now > 80'000; }, kWait))
      << dump();
  EXPECT_FALSE(done());

  server_->answer("/register", 200, R"({"result": 1})");
  ASSERT_NO_FATAL_FAILURE(restart());
  ASSERT_TRUE(eventually([&] { return done() && requestsTo("/register") == 2; }, kWait)) << dump();
  ASSERT_NO_FATAL_FAILURE(restart());
  const std::string log = logOf("Tolmera");
  std::size_t starts = 0;
  for (auto at = log.find("Performing initialization"); at != std::string::npos; at = log.find("Performing initialization", at + 1)) {
    ++starts;
  }
  EXPECT_GE(starts, 4u);
  EXPECT_EQ(requestsTo("/register"), 2u) << "done once, never again";
  EXPECT_FALSE(task());
}

// Each paired-sync session asks the payment service whether devices register in the
// phone's region; the answer changes nothing, a locale without a region asks nothing, and
// an answer that does not read leaves the agent serving.
TEST_F(TolmeraPaymentIntegrationTest, EachSyncSessionAsksThePaymentServiceAboutThePhonesRegion) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("card save card-g"), "card-g");
  const pid_t pid = tolmera();
  auto session = [&](const char* locale) {
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue("OrvekLocale", platform::Value(locale), ".GlobalPreferences").ok());
    ASSERT_TRUE(defaults.synchronize(".GlobalPreferences").ok());
    ASSERT_TRUE(startSyncSessionWhenFree(ps::SyncSessionType::Reunion)) << logOf("gorvand");
  };
  server_->answer("/regions/CH", 200, R"({"supported": true})");
  server_->answer("/regions/NZ", 200, "not an answer");
  ASSERT_NO_FATAL_FAILURE(session("de_CH"));
  ASSERT_TRUE(eventually([&] { return requestsTo("/regions/CH") == 1; }, kWait)) << dump();
  ASSERT_NO_FATAL_FAILURE(session("en"));
  ASSERT_TRUE(eventually([&] {
    return logOf("Tolmera").find("Notice: Updating region support (region none)") != std::string::npos;
  }, kWait)) << dump();
  ASSERT_NO_FATAL_FAILURE(session("mi_NZ"));
  ASSERT_TRUE(eventually([&] {
    return logOf("Tolmera").find("Error: Could not ask about region support") != std::string::npos;
  }, kWait)) << dump();
  EXPECT_EQ(requestsTo("/regions/CH"), 1u);
  EXPECT_EQ(requestsTo("/regions/NZ"), 1u);
  EXPECT_EQ(run("card list"), "card-g default") << "the answers change no card";
  EXPECT_EQ(tolmera(), pid);
}

// A paired-sync session of the migration type has the wrist device register again: a
// refusal is tried again a day later (the need kept across a restart), a success stores the
// new registration and downloads the cards the secure element holds, the first becoming the
// default card, and runs only once.
TEST_F(TolmeraPaymentIntegrationTest, AMigrationsReregistrationRunsOnceAndDownloadsTheCardsAgain) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("card register DEV-M"), "");
  ASSERT_EQ(wrist_.command("passes se add A0000000041010 card-7"), "ok");
  ASSERT_EQ(wrist_.command("passes se migration-fails on"), "ok");
  auto migrate = [&] { startSyncSession(ps::SyncSessionType::Migration); };
  auto task = [] {
    return platform::launch::ZQDCopyBackgroundTask("ZQBRmoteAdminConnectionServiceAgent", "MigrationReregister");
  };
  auto migrations = [&] { return quellind::testing::statusNumber(wrist_.command("passes se"), "migrations").value_or(0); };
  migrate();
  const double now = platform::Date::now().unixTime();
  ASSERT_TRUE(eventually([&] { return migrations() == 1 && task() && task()->startDate - now > 80'000; }, kWait))
      << wrist_.command("passes se") << "\n" << dump();
  EXPECT_EQ(run("card list"), "") << "nothing downloaded after a refusal";

  // The need outlives the agent; its next start finds the task (here made one of the past)
  // and runs it at once, and this time the wrist device registers.
  ASSERT_EQ(wrist_.command("passes se migration-fails off"), "ok");
  ::kill(tolmera(), SIGKILL);
  ASSERT_TRUE(eventually([&] { return tolmera() <= 0; }, kWait));
  platform::launch::ZQDBackgroundTask due(now - 10);
  due.setEndDateForMaximumWindow();
  ASSERT_TRUE(platform::launch::ZQDAddBackgroundTask("ZQBRmoteAdminConnectionServiceAgent", "MigrationReregister", due));
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_TRUE(eventually([&] { return migrations() == 2 && run("card list").rfind("card-7", 0) == 0; }, kWait)) << dump();
  EXPECT_EQ(requestsTo("/passes/card-7"), 1u);
  // The only card, downloaded into a store without a default card, becomes the default.
  EXPECT_TRUE(eventually([&] { return run("card list") == "card-7 default"; }, kWait)) << run("card list");
  auto context = platform::files::readFile(platform::files::devicePath("/var/mobile/Library/VeskQuenby/PaymentWebServiceContext.plist"));
  ASSERT_TRUE(context.ok());
  EXPECT_NE(std::string(context->begin(), context->end()).find("DEV-MIGRATED-2"), std::string::npos);
  EXPECT_FALSE(task()) << "done: no task left";

  // Done once: a restart does not register again.
  ::kill(tolmera(), SIGKILL);
  ASSERT_TRUE(eventually([&] { return tolmera() <= 0; }, kWait));
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_TRUE(eventually([&] { return run("card list").rfind("card-7", 0) == 0; }, kWait));
  EXPECT_FALSE(task());
  EXPECT_EQ(migrations(), 2);
}

// An app on the wrist device that asks to set up payments becomes a bulletin of the
// companion app, named when it gave its name; a request that does not read changes nothing.
TEST_F(TolmeraPaymentIntegrationTest, AWristAppsPaymentSetupRequestBecomesABulletin) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_TRUE(eventually([&] { return run("card list").empty(); }, kWait));
  ASSERT_EQ(wrist_.command("passes se setup-request Tally Shop"), "ok");
  ASSERT_EQ(wrist_.command("passes se setup-request"), "ok");
  const std::string named = "Set Up Payments on Your Watch | \u201cTally Shop\u201d on your watch asks for a card. Add one in "
                            "the Orvek Watch app. | -";
  const std::string unnamed = "Set Up Payments on Your Watch | An app on your watch asks for a card. Add one in the Orvek "
                              "Watch app. | -";
  ASSERT_TRUE(eventually([&] {
    const std::string shown = run("bulletins");
    return shown.find(named) != std::string::npos && shown.find(unnamed) != std::string::npos;
  }, kWait)) << run("bulletins") << "\n" << dump();

  // The user clears the companion app's section on the notification centre: the agent
  // forgets both, for good, and a later request is a bulletin of its own.
  ASSERT_TRUE(platform::pairingsupport::ZSKBulletinBoardClearSection("com.orvek.Vazuda").ok());
  ASSERT_TRUE(eventually([&] { return run("bulletins").empty(); }, kWait)) << run("bulletins") << "\n" << dump();
  ::kill(tolmera(), SIGKILL);
  ASSERT_TRUE(eventually([] { return tolmera() <= 0; }, kWait));
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(wrist_.command("passes se setup-request Tally Shop"), "ok");
  ASSERT_TRUE(eventually([&] { return run("bulletins") == named; }, kWait)) << run("bulletins") << "\n" << dump();
}

// A request the link held while the agent was down is handed over as soon as the agent's
// service opens, before the agent has said where such requests go: it still becomes the
// bulletin.
TEST_F(TolmeraPaymentIntegrationTest, ASetupRequestHeldWhileTheAgentWasDownBecomesABulletinWhenItStarts) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_TRUE(eventually([&] { return run("card list").empty(); }, kWait));
  ::kill(tolmera(), SIGKILL);
  ASSERT_TRUE(eventually([] { return tolmera() <= 0; }, kWait));
  ASSERT_EQ(wrist_.command("passes se setup-request Tally Shop"), "ok");
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  const std::string named = "Set Up Payments on Your Watch | \u201cTally Shop\u201d on your watch asks for a card. Add one in "
                            "the Orvek Watch app. | -";
  ASSERT_TRUE(eventually([&] { return run("bulletins") == named; }, kWait)) << run("bulletins") << "\n" << dump();
}

// A phone card the wrist lacks and a wrist card that needs verification get reminders that
// outlive the agent; fired, they post their bulletins; they go with their cards.
TEST_F(TolmeraPaymentIntegrationTest, CardSetupRemindersAreKeptFireAfterARestartAndGoWithTheirCards) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("card register DEV-5"), "");
  auto reminder = [](const std::string& name) {
    return platform::launch::ZQDCopyBackgroundTask("ZQDSetupReminders", name);
  };
  ASSERT_EQ(run("add card-phone --style payment --description Everyday"), "card-phone");
  ASSERT_EQ(run("card save card-wrist --description Travel --needs-verification"), "card-wrist");
  ASSERT_TRUE(eventually([&] { return reminder("companion-card-phone") && reminder("2nd-watch-card-wrist"); }, kWait))
      << dump();
  const double now = platform::Date::now().unixTime();
  // An active card the wrist lacks is reminded of in 5 minutes, the verification in an hour.
  EXPECT_NEAR(reminder("companion-card-phone")->startDate - now, 300, 120);
  EXPECT_NEAR(reminder("watch-card-wrist")->startDate - now, 3'600, 120);
  EXPECT_EQ(run("bulletins"), "");

  // The agent is gone while the reminders come due; the next start posts them.
  const pid_t first = tolmera();
  ASSERT_GT(first, 0);
  ::kill(first, SIGKILL);
  ASSERT_TRUE(eventually([&] { return tolmera() != first; }, kWait));
  for (const char* name : {"companion-card-phone", "watch-card-wrist"}) {
    platform::launch::ZQDBackgroundTask due(now - 10);
    due.setEndDateForMaximumWindow();
    ASSERT_TRUE(platform::launch::ZQDAddBackgroundTask("ZQDSetupReminders", name, due));
  }
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  const std::string add = "Orvek Watch | Add \u201cEveryday\u201d to your watch to pay with it there. | " +
                          pp::ZQBWatchProvisioningURLForPaymentPass("card-phone");
  const std::string verify = "Orvek Watch | Finish verifying \u201cTravel\u201d to pay with it on your watch. | " +
                             pp::ZQBWatchProvisioningURLForPaymentPass("card-wrist");
  auto shows = [&](const std::string& bulletin) { return run("bulletins").find(bulletin) != std::string::npos; };
  ASSERT_TRUE(eventually([&] { return shows(add) && shows(verify); }, kWait)) << run("bulletins") << "\n" << dump();
  // The notification centre shows both in the companion app's section.
  auto centre = [] {
    auto board = platform::pairingsupport::ZSKBulletinBoardBulletins();
    if (!board.ok()) return std::string("unreadable: ") + board.error().description();
    std::string shown;
    for (const auto& bulletin : *board) {
      if (bulletin.section == "com.orvek.Vazuda") shown += bulletin.title + " | " + bulletin.message + "\n";
    }
    return shown;
  };
  EXPECT_NE(centre().find("Orvek Watch | Add \u201cEveryday\u201d to your watch to pay with it there.\n"), std::string::npos)
      << centre();
  EXPECT_NE(centre().find("Orvek Watch | Finish verifying \u201cTravel\u201d to pay with it on your watch.\n"),
            std::string::npos)
      << centre();
  EXPECT_FALSE(reminder("companion-card-phone")) << "a reminder that fired is done";
  EXPECT_TRUE(reminder("2nd-watch-card-wrist"));

  // The cards go: so do their reminders and bulletins.
  ASSERT_EQ(run("card remove card-wrist"), "") << dump();
  ASSERT_EQ(run("remove card-phone"), "");
  ASSERT_TRUE(eventually([&] { return run("bulletins").empty() && !reminder("2nd-watch-card-wrist"); }, kWait))
      << run("bulletins") << "\n" << dump();
  EXPECT_FALSE(reminder("watch-card-wrist"));
  EXPECT_EQ(centre(), "");
}

// A card is found by its account or by the account of one of its applications on the
// watch, but only once the watch reports its secure element.
TEST_F(TolmeraIntegrationTest, CardsAreFoundByTheirAccountsOnceTheWatchReportsItsSecureElement) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_TRUE(eventually([&] {
    auto device = registry_->getActivePairedDevice();
    return device.ok() && *device;
  }, kWait));
  ASSERT_EQ(run("card save card-1 --description Everyday --aids A0000000041010,A0000000042020 --fpan F-77 "
                "--dpan A0000000042020=D-12"),
            "card-1");
  ASSERT_EQ(run("card save card-2 --description Travel --aids A0000000043030 --fpan F-77"), "card-2");
  ASSERT_EQ(run("card save card-3 --description Commute --aids A0000000044040 --fpan F-88 --dpan A0000000044040=D-34"),
            "card-3");
  EXPECT_EQ(run("card by-account F-77"), "");
  EXPECT_EQ(run("card by-device-account D-12"), "none");

  ASSERT_EQ(wrist_.command("set-property secureElementIdentifier SE-0451").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return run("card by-account F-77") == "card-1\ncard-2"; }, kWait))
      << "[" << run("card by-account F-77") << "]\n" << dump();
  struct Case {
    const char* query;
    const char* found;
  };
  const Case cases[] = {
      {"card by-account F-88", "card-3"},
      {"card by-account F-99", ""},
      {"card by-device-account D-12", "card-1"},
      {"card by-device-account D-34", "card-3"},
      {"card by-device-account F-77", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.query), c.found) << c.query;
}

// A phone that shows its screens only sends the wrist device nothing about its passes, while
// it keeps track of them: once it is a plain phone again, a full resync the wrist device asks
// for brings it in step, the pass added meanwhile there and the one removed gone.
TEST_F(TolmeraIntegrationTest, InDemoModeNothingAboutThePassesIsSentAndAResyncCatchesUpAfterwards) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("add ticket-1 --description Concert"), "ticket-1");
  ASSERT_TRUE(eventually([&] { return inStep(1); }, kWait)) << dump();
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue("QBUIOnlyDemoModeEnabled", platform::Value(true), ".GlobalPreferences").ok());
  ASSERT_EQ(run("add ticket-2 --description Museum"), "ticket-2");
  ASSERT_EQ(run("remove ticket-1"), "");
  ASSERT_TRUE(eventually([&] {
    return tolmeraLogCount("Notice: Demo mode; not sending pass ticket-2") > 0 &&
           tolmeraLogCount("Notice: Demo mode; not sending the removal of pass ticket-1") > 0;
  }, kWait)) << dump();
  // A resync the wrist device asks for meanwhile sends nothing either.
  ASSERT_EQ(wrist_.command("passes resync full").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return tolmeraLogCount("Notice: Demo mode; not resyncing the wrist device") > 0; }, kWait))
      << dump();
  EXPECT_EQ(wrist_.command("passes counter ticket-1").rfind("ok", 0), 0u) << dump();
  EXPECT_NE(wrist_.command("passes counter ticket-2").rfind("ok", 0), 0u) << dump();

  ASSERT_TRUE(defaults.setAppValue("QBUIOnlyDemoModeEnabled", platform::Value(), ".GlobalPreferences").ok());
  ASSERT_EQ(wrist_.command("passes resync full").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return inStep(1); }, kWait)) << dump();
  EXPECT_EQ(wrist_.command("passes counter ticket-2").rfind("ok", 0), 0u) << dump();
  EXPECT_NE(wrist_.command("passes counter ticket-1").rfind("ok", 0), 0u) << dump();
}

// The phone's payment settings reach the wrist device when their notice says they changed:
// a key set is copied, a key the phone no longer has goes there too.
TEST_F(TolmeraIntegrationTest, ThePaymentSettingsFollowTheirChangesToTheWatch) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_TRUE(eventually([&] {
    auto device = registry_->getActivePairedDevice();
    return device.ok() && *device;
  }, kWait));
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue("EnvironmentName", platform::Value("Staging-North"), "com.orvek.passd.marnis").ok());
  ASSERT_TRUE(defaults.setAppValue("QBUIOnlyDemoModeEnabled", platform::Value(true), ".GlobalPreferences").ok());
  ASSERT_TRUE(defaults.setAppValue("QBNFCPassKeyOptional", platform::Value(true), "com.orvek.passd").ok());
  ASSERT_TRUE(defaults.setAppValue("QBCPLogLevel", platform::Value(std::int64_t{3}), "com.orvek.passd.managed").ok());
  // Tolmera's full start has run once its companion server answers.
  ASSERT_EQ(run("card list"), "");
  struct Case {
    const char* notice;
    const char* domain;
    const char* shown;
  };
  const Case cases[] = {
      {"com.orvek.passd.marnis-preferences-changed", "com.orvek.passd.marnis", "EnvironmentName=\"Staging-North\""},
      {"com.orvek.passd.global-preferences-changed", ".GlobalPreferences", "QBUIOnlyDemoModeEnabled=true"},
      {"com.orvek.passd.global-preferences-changed", "com.orvek.passd", "QBNFCPassKeyOptional=true"},
      {"com.orvek.Tessary.loggingDefaultsChanged", "com.orvek.passd.managed", "QBCPLogLevel=3"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(platform::notify::post(c.notice), platform::notify::StatusCode::Ok);
    EXPECT_TRUE(eventually([&] { return wrist_.command(std::string("prefs ") + c.domain).find(c.shown) != std::string::npos; },
                           kWait))
        << c.domain << ": " << wrist_.command(std::string("prefs ") + c.domain) << "\n" << dump();
  }
  ASSERT_TRUE(defaults.setAppValue("EnvironmentName", platform::Value(), "com.orvek.passd.marnis").ok());
  ASSERT_EQ(platform::notify::post("com.orvek.passd.marnis-preferences-changed"), platform::notify::StatusCode::Ok);
  EXPECT_TRUE(eventually([&] { return wrist_.command("prefs com.orvek.passd.marnis").find("EnvironmentName") == std::string::npos; },
                         kWait))
      << wrist_.command("prefs com.orvek.passd.marnis");
}

// The companion app's word that the watch's set-up ended sends everything to the watch
// again; the test notice counts every card the phone keeps for the watch as offered, so
// their reminders to add them go.
TEST_F(TolmeraPaymentIntegrationTest, TheSetUpsEndSyncsInFullAndTheOffersNoticeEndsTheReminders) {
  auto resumed = platform::notify::registerCheck("com.orvek.Tolmera.listener-resumed");
  ASSERT_TRUE(resumed.ok());
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  EXPECT_TRUE(eventually([&] { return platform::notify::check(resumed.token); }, kWait))
      << "the agent's listener came up unannounced";
  (void)platform::notify::cancel(resumed.token);

  ASSERT_EQ(run("card save card-9 --description Harbour"), "card-9");
  auto reminder = [] { return platform::launch::ZQDCopyBackgroundTask("ZQDSetupReminders", "companion-card-9"); };
  ASSERT_TRUE(platform::launch::ZQDAddBackgroundTask("ZQDSetupReminders", "companion-card-9",
                                                     platform::launch::ZQDBackgroundTask(platform::Date::now().unixTime() + 600)));
  ASSERT_TRUE(reminder());
  // The agent syncs in full of its own accord too (once paired sync allows it), so the sync
  // that counts is the one after the notice was heard.
  const std::string heard = "Notice: Received the watch's set-up complete notification";
  ASSERT_EQ(platform::notify::post("com.orvek.veskovari.setupcomplete"), platform::notify::StatusCode::Ok);
  ASSERT_TRUE(eventually([&] {
    const std::string log = logOf("Tolmera");
    const auto at = log.find(heard);
    return at != std::string::npos && log.find("Notice: Full sync (resync ID none)", at) != std::string::npos;
  }, kWait)) << dump();
  EXPECT_EQ(tolmeraLogCount(heard), 1u);

  ASSERT_EQ(platform::notify::post("halverntest"), platform::notify::StatusCode::Ok);
  ASSERT_TRUE(eventually([&] { return !reminder(); }, kWait)) << dump();
}

// A card's payment application is what the wrist device's secure element takes; a choice
// it does not take keeps the old one and the user is told; removing the default card makes
// the earliest other card that is not private label the default, and the user is told.
TEST_F(TolmeraPaymentIntegrationTest, APaymentApplicationIsTheWristsChoiceAndANewDefaultIsNeverPrivateLabel) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  auto alertShown = [](const std::string& header, const std::string& part) {
    for (const auto& lines : platform::alerts::alertsOnScreen()) {
      if (lines.size() >= 2 && lines[0] == header && lines[1].find(part) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_EQ(run("card save card-5 --description Dual --aids A0000000041010,A0000000043060"), "card-5");
  ASSERT_EQ(run("card save store-6 --description Store --aids A0000000045050 --private-label"), "store-6");
  ASSERT_EQ(run("card save card-8 --description Travel --aids A0000000048080"), "card-8");
  ASSERT_EQ(run("card list"), "card-5 default\ncard-8\nstore-6");
  ASSERT_EQ(wrist_.command("passes se add A0000000041010 card-5"), "ok");
  ASSERT_EQ(wrist_.command("passes se add A0000000043060 card-5"), "ok");

  EXPECT_EQ(run("card aid card-5"), "none");
  EXPECT_EQ(run("card aid card-5 A0000000043060"), "A0000000043060") << dump();
  EXPECT_NE(wrist_.command("passes se").find("|preferred:card-5=A0000000043060"), std::string::npos);

  // The applet is gone from the wrist device: refused there, the phone keeps the old choice.
  ASSERT_EQ(wrist_.command("passes se remove A0000000041010"), "ok");
  EXPECT_EQ(run("card aid card-5 A0000000041010"), "A0000000043060") << dump();
  EXPECT_TRUE(eventually([&] { return alertShown("Payment Network Not Changed", "\u201cDual\u201d"); }, kWait))
      << dump();
  // Not one of the card's applications: the wrist device is not even asked.
  EXPECT_EQ(run("card aid card-5 A0000000049999"), "A0000000043060");
  EXPECT_EQ(wrist_.command("passes se").find("A0000000049999"), std::string::npos);

  // The store card was saved before the travel card, but it pays at one merchant only.
  ASSERT_EQ(run("card remove card-5"), "") << dump();
  EXPECT_EQ(run("card list"), "card-8 default\nstore-6");
  EXPECT_TRUE(eventually([&] { return alertShown("\u201cTravel\u201d Is Now Your Default Card", "Orvek Watch app"); }, kWait))
      << dump();
}

// The registry's unpair of a wrist device paired over the radio (its pairing puts the
// payment step on the undo list) asks the agent only when the pairing's card folder holds
// cards; the agent answers an unpairing that needs no registration before the phone's
// first unlock.
class TolmeraUnpairIntegrationTest : public TolmeraIntegrationTest {
 protected:
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    registry_ = reg::ZRPairedDeviceRegistry::create();
    constexpr const char* kName = "Kestrel-v1";
    constexpr const char* kKeyHex = "00112233445566778899aabbccddeeff";
    ASSERT_TRUE(radioWrist_.start({WRIST_SIM_PATH, "--host-name", "kestrel", "--name", "Kestrel", "--advertise-name", kName}));
    ASSERT_TRUE(wristsim::sendControlCommand(radioWrist_.readyField("control"), std::string("oob-key ") + kKeyHex).ok());
    platform::Data key;
    for (std::size_t i = 0; i + 1 < std::string(kKeyHex).size(); i += 2) {
      key.push_back(static_cast<std::uint8_t>(std::stoi(std::string(kKeyHex).substr(i, 2), nullptr, 16)));
    }
    auto paired = registry_->service().call(reg::ZRPublicService::kCompanionOOBPair, std::string(kName), key, reg::ZROptions());
    ASSERT_TRUE(paired.ok()) << paired.error().description();
    ASSERT_NO_FATAL_FAILURE(
        quellind::testing::finishAsThePairingClient(*registry_, platform::files::deviceRoot(), [] { return logOf("quellind"); }));
    auto device = registry_->getActivePairedDevice();
    ASSERT_TRUE(device.ok() && *device && (*device)->pairingID());
    pairingID_ = *(*device)->pairingID();
  }
  void TearDown() override {
    if (radioWrist_.running()) radioWrist_.stop();
    TolmeraIntegrationTest::TearDown();
  }
  void unpair() {
    auto unpaired = registry_->service().call(reg::ZRPublicService::kUnpair, pairingID_, reg::ZROptions());
    ASSERT_TRUE(unpaired.ok()) << unpaired.error().description();
  }
  static bool quellindSaid(const char* line) { return logOf("quellind").find(line) != std::string::npos; }

  platform::testing::ChildProcess radioWrist_;
  platform::Uuid pairingID_;
};

TEST_F(TolmeraUnpairIntegrationTest, AnUnpairWithoutCardsLeavesTheAgentAlone) {
  ASSERT_NO_FATAL_FAILURE(unpair());
  ASSERT_TRUE(eventually([] { return quellindSaid("the payment-pass agent is not asked"); }, kWait)) << logOf("quellind");
  EXPECT_LE(tolmera(), 0) << "nothing started the agent";
}

TEST_F(TolmeraUnpairIntegrationTest, WithCardsTheAgentIsAskedAndAnswersBeforeTheFirstUnlock) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("card save card-1"), "card-1");
  ASSERT_TRUE(fs::exists(platform::files::devicePath(pp::kZQBPaymentPassesPhonePath) / pairingID_.string() /
                         "card-1.qbpass"));
  const auto initializations = [] {
    const std::string log = logOf("Tolmera");
    const std::string line = "Performing initialization after first unlock";
    std::size_t count = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
  };
  const std::size_t before = initializations();
  ::kill(tolmera(), SIGKILL);
  ASSERT_TRUE(eventually([] { return tolmera() <= 0; }, kWait));
  ASSERT_TRUE(platform::keybag::setState({platform::keybag::LockState::Locked, false}).ok());

  ASSERT_NO_FATAL_FAILURE(unpair());
  ASSERT_TRUE(eventually([] { return quellindSaid("Nimbra card deletion complete"); }, kWait)) << logOf("quellind")
                                                                                                << dump();
  EXPECT_NE(logOf("Tolmera").find("Unregister of web service not needed."), std::string::npos);
  EXPECT_EQ(initializations(), before) << "answered before the first unlock";
  EXPECT_FALSE(quellindSaid("the payment-pass agent is not asked"));
  // Everything else waits for the unlock.
  EXPECT_NE(run("card list").find("has not been unlocked since it started"), std::string::npos);
  ASSERT_TRUE(platform::keybag::setState({platform::keybag::LockState::Unlocked, true}).ok());
}

// At its set-up after the first unlock the agent logs the active pairing; only an internal
// build adds the wrist device's secure element identifiers and the phone's own.
TEST_F(TolmeraIntegrationTest, TheSetUpLogsThePairingAndOnInternalBuildsOnlyTheSecureElements) {
  ASSERT_EQ(wrist_.command("set-property secureElementIdentifier SE-0451").rfind("ok", 0), 0u);
  ASSERT_EQ(wrist_.command("set-property additionalSecureElementIdentifiers SE-0452,SE-0453").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] {
    auto device = registry_->getActivePairedDevice();
    if (!device.ok() || !*device) return false;
    auto value = registry_->resolvedProperty(**device, platform::registry::ZRDevicePropertyAdditionalSecureElementIdentifiers);
    return value.ok() && *value && (*value)->asString();
  }, kWait)) << "the registry never held the watch's secure element";
  ASSERT_TRUE(quellind::testing::setBusActivationEnvironment("LOG_PRIVATE", "1"));
  struct Case {
    bool internal;
    std::vector<std::string> said;
    std::vector<std::string> unsaid;
  };
  const std::string pairing = "Notice: Current pairing ID: " + wrist_.pairingID.string();
  const Case cases[] = {
      {false, {pairing}, {"SEID"}},
      {true,
       {pairing, "Notice: Current SEIDs: SE-0451, SE-0452, SE-0453", "Notice: Companion SEIDs: PH-0101, PH-0102"},
       {"Other pairing IDs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.internal ? "internal build" : "user build");
    ASSERT_TRUE(platform::device::setBoolAnswer(platform::device::kPropertyInternalBuild, c.internal).ok());
    ASSERT_TRUE(platform::device::setStringAnswer(platform::device::kPropertySecureElementIdentifiers, "PH-0101,PH-0102").ok());
    if (auto pid = tolmera(); pid > 0) {
      ::kill(pid, SIGKILL);
      ASSERT_TRUE(eventually([] { return tolmera() <= 0; }, kWait));
    }
    std::error_code ec;
    fs::remove(platform::files::devicePath("/var/log/Tolmera.log"), ec);
    ASSERT_NO_FATAL_FAILURE(startTolmera());
    // The set-up goes on to its first sync (the library is empty): by then the debug lines
    // are all written.
    ASSERT_TRUE(eventually([] { return logOf("Tolmera").find("doing full sync") != std::string::npos; }, kWait))
        << logOf("Tolmera");
    const std::string log = logOf("Tolmera");
    for (const auto& line : c.said) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    for (const auto& text : c.unsaid) EXPECT_EQ(log.find(text), std::string::npos) << text << "\n" << log;
  }
}

// The wrist device's copy of the relevant passes: the library's list reaches it; one that
// holds nothing waits for a check (here the resync's) that finds candidates; a wrist device
// that asks, or a bulletin on its way, gets the notice and then the list again.
TEST_F(TolmeraIntegrationTest, TheRelevantPassesReachTheWristOnChangeOnRequestAndBeforeABulletin) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("add boarding-4 --type pass.example.skylane"), "boarding-4");
  ASSERT_TRUE(eventually([&] { return inStep(1); }, kWait)) << dump();
  auto relevant = [&] { return wrist_.command("passes relevant"); };
  auto count = [&](const char* field) { return quellind::testing::statusNumber(relevant(), field); };

  // Candidates but nothing relevant yet: nothing is sent until a check learns of the
  // candidates (the resync's; the start's own may already have).
  ASSERT_EQ(run("relevant --candidates yes"), "");
  ASSERT_NE(wrist_.command("passes resync").find("ok"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return count("lists") == 1; }, kWait)) << relevant() << "\n" << dump();
  EXPECT_EQ(relevant(), "ok lists=1 pending=0 rejected=0 ");

  ASSERT_EQ(run("relevant --candidates yes boarding-4=\"Gate 21\" ticket-8=\"Doors open\""), "");
  ASSERT_TRUE(eventually([&] { return count("lists") == 2; }, kWait)) << relevant() << "\n" << dump();
  EXPECT_NE(relevant().find("|boarding-4=Gate 21|ticket-8=Doors open"), std::string::npos) << relevant();

  // Asked by the wrist: the notice, then the same list again for the waiting wrist.
  ASSERT_EQ(wrist_.command("passes relevant ask"), "ok");
  ASSERT_TRUE(eventually([&] { return count("pending") == 1 && count("lists") == 3; }, kWait)) << relevant() << "\n"
                                                                                              << dump();
  // A bulletin on its way asks again once ten seconds have passed since the last notice.
  auto lastPost = std::chrono::steady_clock::now() - std::chrono::hours(1);
  ASSERT_TRUE(eventually([&] {
    if (std::chrono::steady_clock::now() - lastPost > std::chrono::milliseconds(500)) {
      platform::notify::post("BLTWillSendBulletinToKivraNotification");
      lastPost = std::chrono::steady_clock::now();
    }
    return count("pending") == 2;
  }, kWait)) << relevant() << "\n" << dump();
  ASSERT_TRUE(eventually([&] { return count("lists") == 4; }, kWait)) << relevant() << "\n" << dump();
  EXPECT_NE(relevant().find("|boarding-4=Gate 21|ticket-8=Doors open"), std::string::npos) << relevant();
  EXPECT_EQ(count("rejected"), 0);
}

// The wrist device's wish to accept the peer-payment terms becomes a bulletin that opens the
// companion app's terms page; bulletins outlive the agent.
TEST_F(TolmeraIntegrationTest, TheWristsTermsRequestBecomesABulletinThatOutlivesTheAgent) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("add boarding-5 --type pass.example.skylane"), "boarding-5");
  ASSERT_TRUE(eventually([&] { return inStep(1); }, kWait)) << dump();
  const std::string bulletin =
      "Orvek Watch | To send and receive money with your watch, accept the terms and conditions on your phone. | "
      "vazuda:root=com.orvek.VeskOvariVazudaSettings&path=ACCEPT_PP_TC";
  ASSERT_EQ(wrist_.command("passes terms"), "ok");
  ASSERT_TRUE(eventually([&] { return run("bulletins") == bulletin; }, kWait)) << run("bulletins") << "\n" << dump();

  const pid_t first = tolmera();
  ASSERT_GT(first, 0);
  ::kill(first, SIGKILL);
  ASSERT_TRUE(eventually([&] { return tolmera() != first; }, kWait));
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  auto servicesMade = [] { return tolmeraLogCount("Creating general service"); };
  ASSERT_TRUE(eventually([&] { return servicesMade() >= 2; }, kWait)) << dump();
  EXPECT_EQ(run("bulletins"), bulletin);
  ASSERT_EQ(wrist_.command("passes terms"), "ok");
  ASSERT_TRUE(eventually([&] { return run("bulletins") == bulletin + "\n" + bulletin; }, kWait))
      << run("bulletins") << "\n" << dump();
}

// The watch's cards are kept on what the phone cannot read. The phone keeps card-1 and
// card-2 for the watch, whose secure element also holds an applet of card-3 (which the
// loopback payment service keeps for the device, the phone not) and one of a card nobody
// knows. With the fault of each row in place the agent starts again with the daily check
// due: every card stays on the watch, card-3 is downloaded, and only the stray applet goes.
enum class CardFault { UnlistableDirectory, DamagedBundle, ServiceCardThePhoneLacks };
struct CardFaultCase {
  const char* name;
  CardFault fault;
};

class TolmeraCardsKeptIntegrationTest : public TolmeraIntegrationTest,
                                        public ::testing::WithParamInterface<CardFaultCase> {
 protected:
  void SetUp() override {
    TolmeraIntegrationTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(service_.start({PAYMENT_SERVICE_PATH, "--configure", "--card", "card-1=Everyday", "--card",
                                "card-2=Travel", "--card", "card-3=Commute"},
                               kWait))
        << service_.readyLine();
    ASSERT_TRUE(eventually([&] {
      auto device = registry_->getActivePairedDevice();
      return device.ok() && *device;
    }, kWait));
    ASSERT_NO_FATAL_FAILURE(reportSecureElement());
  }
  void TearDown() override {
    TolmeraIntegrationTest::TearDown();
    service_.stop();
  }
  // Registered with the payment service, whose trusted service managers push on two topics.
  static void writeContext() {
    auto bytes = platform::plist::encode(
        platform::Value(platform::Dictionary{
            {"deviceID", platform::Value("DEV-1")},
            {"registrationDate", platform::Value(platform::Date::now())},
            {"TSMPushTopics", platform::Value(platform::Array{platform::Value("topic.a"), platform::Value("topic.b")})}}),
        platform::plist::Format::Binary);
    ASSERT_TRUE(bytes.ok());
    fs::create_directories(pp::ZQBHomeDirectoryPath());
    ASSERT_TRUE(platform::files::writeAtomically(pp::ZQBHomeDirectoryPath() / "PaymentWebServiceContext.plist", *bytes,
                                                 platform::files::DataProtection::None).ok());
  }
  // The directory of the watch's cards on the phone.
  static fs::path cardDirectory() {
    for (const auto& entry : fs::directory_iterator(platform::files::devicePath(pp::kZQBPaymentPassesPhonePath))) {
      if (fs::exists(entry.path() / "card-1.qbpass")) return entry.path();
    }
    return {};
  }
  bool wristHolds(const std::string& id) { return wrist_.command("passes counter " + id).rfind("ok", 0) == 0; }

  platform::testing::ChildProcess service_;
};

TEST_P(TolmeraCardsKeptIntegrationTest, EveryCardStaysOnTheWatchAndOnlyAStrayAppletGoes) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_NO_FATAL_FAILURE(writeContext());
  ASSERT_EQ(run("card save card-1 --description Everyday --aids A0000000041010"), "card-1");
  ASSERT_EQ(run("card save card-2 --description Travel --aids A0000000042020"), "card-2");
  for (const char* applet : {"A0000000041010 card-1", "A0000000042020 card-2", "A0000000043030 card-3",
                             "A0000000049999 stray-9"}) {
    ASSERT_EQ(wrist_.command(std::string("passes se add ") + applet), "ok");
  }
  ASSERT_TRUE(eventually([&] { return wristHolds("card-1") && wristHolds("card-2"); }, kWait)) << dump();
  const fs::path cards = cardDirectory();
  ASSERT_FALSE(cards.empty());

  ::kill(tolmera(), SIGKILL);
  ASSERT_TRUE(eventually([&] { return tolmera() <= 0; }, kWait));
  const fs::path away = cards.string() + ".away";
  switch (GetParam().fault) {
    case CardFault::UnlistableDirectory:
      fs::rename(cards, away);
      std::ofstream(cards) << "not a directory";
      break;
    case CardFault::DamagedBundle:
      std::ofstream(cards / "card-2.qbpass" / "pass.json", std::ios::trunc) << "{\"uniqueID\": ";
      break;
    case CardFault::ServiceCardThePhoneLacks:
      // One trusted service manager fails as well: the other is still asked, and the
      // applets are read again all the same.
      ASSERT_EQ(wrist_.command("passes se tsm-fails topic.a on"), "ok");
      break;
  }
  const std::size_t logAt = logOf("Tolmera").size();
  auto logSince = [&] { return logOf("Tolmera").substr(std::min(logAt, logOf("Tolmera").size())); };
  platform::launch::ZQDBackgroundTask due(platform::Date::now().unixTime() - 10);
  due.setEndDateForMaximumWindow();
  ASSERT_TRUE(platform::launch::ZQDAddBackgroundTask("ZQBRmoteAdminConnectionServiceAgent", "ConsistencyCheck", due));
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  // The start's reconciliation and the check have both ended.
  ASSERT_TRUE(eventually([&] {
    const std::string log = logSince();
    const bool reconciled = log.find("Reconciling with the payment pass directory:") != std::string::npos ||
                            log.find("Not reconciling with the payment pass directory") != std::string::npos;
    const bool checked = log.find("Scheduled consistency check:") != std::string::npos ||
                         log.find("The scheduled consistency check did not run") != std::string::npos;
    return reconciled && checked;
  }, kWait)) << dump();

  if (GetParam().fault != CardFault::ServiceCardThePhoneLacks) {
    // A full resync the watch asks for meanwhile keeps the cards in the phone's mirror, so
    // the watch ends in step without a removal.
    ASSERT_EQ(wrist_.command("passes resync full").rfind("ok", 0), 0u);
    ASSERT_TRUE(eventually([&] {
      const std::string events = wrist_.command("passes log");
      const auto asked = events.rfind("full-resync-request");
      return asked != std::string::npos && events.find(" match", asked) != std::string::npos;
    }, kWait)) << dump();
  }
  if (GetParam().fault == CardFault::UnlistableDirectory) {
    // Nothing changed while the cards could not be seen, not even the stray applet.
    EXPECT_NE(logSince().find("The scheduled consistency check did not run"), std::string::npos);
    EXPECT_NE(wrist_.command("passes se").find("A0000000049999=stray-9"), std::string::npos);
    EXPECT_TRUE(wristHolds("card-1") && wristHolds("card-2")) << dump();
    fs::remove(cards);
    fs::rename(away, cards);
    EXPECT_EQ(run("card check"), "in-step=card-1,card-2,card-3 missing=none removed=A0000000049999") << dump();
  }

  const std::string element = wrist_.command("passes se");
  EXPECT_NE(element.find("|A0000000041010=card-1"), std::string::npos) << element;
  EXPECT_NE(element.find("|A0000000042020=card-2"), std::string::npos) << element;
  EXPECT_NE(element.find("|A0000000043030=card-3"), std::string::npos) << element;
  EXPECT_EQ(element.find("stray-9"), std::string::npos) << element;
  const bool tsmFails = GetParam().fault == CardFault::ServiceCardThePhoneLacks;
  EXPECT_NE(element.find(tsmFails ? " tsm=topic.a:failed,topic.b " : " tsm=topic.a,topic.b "), std::string::npos) << element;
  EXPECT_EQ(logOf("Tolmera").find("overall TSM sync success 0") != std::string::npos, tsmFails);
  EXPECT_TRUE(fs::exists(cards / "card-3.qbpass"));
  ASSERT_TRUE(eventually([&] { return wristHolds("card-1") && wristHolds("card-2") && wristHolds("card-3"); }, kWait))
      << dump();
  EXPECT_EQ(wrist_.command("passes log").find("remove:card-"), std::string::npos) << dump();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TolmeraCardsKeptIntegrationTest,
    ::testing::Values(CardFaultCase{"UnlistableDirectory", CardFault::UnlistableDirectory},
                      CardFaultCase{"DamagedBundle", CardFault::DamagedBundle},
                      CardFaultCase{"ServiceCardThePhoneLacks", CardFault::ServiceCardThePhoneLacks}),
    [](const ::testing::TestParamInfo<CardFaultCase>& info) { return std::string(info.param.name); });

// The user picks another language: the agent ends, and the next request for it starts it
// again, with every card still there.
TEST_F(TolmeraIntegrationTest, ALocaleChangeEndsTheAgentAndTheNextRequestStartsItAgain) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_TRUE(eventually([&] {
    auto device = registry_->getActivePairedDevice();
    return device.ok() && *device;
  }, kWait));
  ASSERT_EQ(run("card save card-1 --description Everyday"), "card-1");
  const pid_t first = tolmera();
  ASSERT_GT(first, 0);
  const std::size_t logAt = logOf("Tolmera").size();
  ASSERT_EQ(platform::notify::post(platform::bundle::kCurrentLocaleDidChangeNotification), platform::notify::StatusCode::Ok);
  ASSERT_TRUE(eventually([&] { return tolmera() != first; }, kWait)) << "the agent outlived the locale change";
  EXPECT_NE(logOf("Tolmera").find("Notice: The locale changed; exiting", logAt), std::string::npos) << dump();
  int status = -1;
  EXPECT_EQ(run("card list", &status), "card-1 default");
  EXPECT_EQ(status, 0);
  EXPECT_GT(tolmera(), 0);
  EXPECT_NE(tolmera(), first);
}

// A pass whose fields cannot be written (a description that is no UTF-8) has no complete
// hash: the library refuses it and the watch never holds it, while the others go on.
TEST_F(TolmeraIntegrationTest, APassWithoutACompleteHashStaysOffTheWatch) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("add ticket-1 --description Concert"), "ticket-1");
  int status = 0;
  EXPECT_NE(run("add ticket-2 --description \"$(printf 'Row \\377')\"", &status), "ticket-2");
  EXPECT_NE(status, 0);
  ASSERT_EQ(run("add ticket-3 --description Museum"), "ticket-3");
  ASSERT_TRUE(eventually([&] { return inStep(2); }, kWait)) << dump();
  EXPECT_NE(wrist_.command("passes counter ticket-2").rfind("error", 0), std::string::npos);
  EXPECT_EQ(wristCount("rejected"), 0);
}

}  // namespace
