// Each daemon's central object made from an Environment of stand-ins, started in this
// process on a private bus, asked one thing, and stopped: what main builds from
// Environment::production() runs the same way on what a test hands it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/icons/daemon/ZRGDaemon.h"
#include "platform/appcatalog/LSIcons.h"
#include "platform/appcatalog/ZRGIconService.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry-client/ZRPairingStore.h"

namespace {

namespace fs = std::filesystem;
namespace ac = platform::appcatalog;
namespace reg = platform::registry;
using platform::Data;

const platform::Uuid kPairing = *platform::Uuid::parse("6D1F0C3A-2B84-4E57-9A60-7C2E5B1D8F43");

// A pairing source that always names this folder.
reg::ZRPairingStoreSource pairingAt(fs::path folder) {
  return [folder = std::move(folder)] { return std::optional<reg::ZRPairingStore>(reg::ZRPairingStore{kPairing, folder}); };
}

Data png(std::uint8_t mark) { return Data{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', mark}; }

// trogand: a lookup answers from the icon cache of the pairing its environment names.
void trogand(const fs::path& root) {
  const fs::path pairing = root / "pairings" / "one";
  ASSERT_TRUE(ac::LSPairedDeviceIconCache::storeIcon(png(7), 2, "com.example.wrist.Teapot", pairing).ok());
  auto daemon = icons::ZRGDaemon::create({pairingAt(pairing)});
  daemon->start();
  {
    ac::ZRGWristAppIconClient icons;
    auto answer = icons.iconForBundleID("com.example.wrist.Teapot", 2, 5);
    ASSERT_TRUE(answer.ok()) << answer.error().description();
    EXPECT_EQ(answer.value(), png(7));
  }
  daemon.reset();
}

struct DaemonRow {
  const char* name;
  std::function<void(const fs::path& deviceRoot)> run;
};

void PrintTo(const DaemonRow& row, std::ostream* out) { *out << row.name; }

class DaemonEnvironmentTest : public platform::ipc::testing::PrivateBusTest,
                              public ::testing::WithParamInterface<DaemonRow> {};

TEST_P(DaemonEnvironmentTest, StartsOnStandInsAnswersAndStops) { GetParam().run(bus_.deviceRoot()); }

INSTANTIATE_TEST_SUITE_P(Daemons, DaemonEnvironmentTest, ::testing::Values(DaemonRow{"trogand", trogand}),
                         [](const ::testing::TestParamInfo<DaemonRow>& info) { return std::string(info.param.name); });

}  // namespace
