// The sports edition's partner app in the companion app as a process of its own: My Watch's
// partner row opens its page, whose Get button buys the app from the store service (which
// the bus starts on demand) and shows it installed once the phone's catalogue has it; the
// next launch shows it installed at once and buys nothing again.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "apps/Vazuda/tests/integration/PairedAppProcessTest.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/storeclient/install/SSStoreCatalogue.h"

namespace vazuda {
namespace {

using platform::Dictionary;
using platform::Value;
using quellind::testing::eventually;
using testing::kAppWait;

// This build's partner app (the app's own identifiers for it).
constexpr const char* kPartnerApp = "com.example.korvane.stride";
constexpr std::int64_t kPartnerItem = 604118520;
constexpr const char* kOpenPartnerPage =
    "await text:Wren 120\n" VAZUDA_RADIOS_ON_SCRIPT
    "url vazuda:root=KORVANE_ROW_ID\n"
    "finish\n";
// On the partner page: Get, and the row says the app is installed.
constexpr const char* kInstallFromPartnerPage =
    "await id:korvane.get 60\n"
    "await text:INSTALL 60\n"
    "tap id:korvane.get\n"
    "await text:INSTALLED 120\n";

class PartnerAppProcessTest : public testing::PairedAppProcessTest {
 protected:
  PartnerAppProcessTest() : PairedAppProcessTest({}) { busStartedServices_ = {STORE_SERVICE_PATH}; }

  void stock() {
    Dictionary item;
    item.set("id", Value(kPartnerItem));
    item.set("bundleId", Value(kPartnerApp));
    item.set("name", Value("Stride Club"));
    item.set("version", Value("5.2"));
    Dictionary catalogue;
    catalogue.set("Items", Value(platform::Array{Value(std::move(item))}));
    const auto path = platform::files::devicePath(platform::storeclient::kSSStoreCataloguePath);
    std::filesystem::create_directories(path.parent_path());
    auto bytes = platform::plist::encode(Value(std::move(catalogue)), platform::plist::Format::Xml);
    ASSERT_TRUE(bytes.ok());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }
  static std::vector<std::string> linesOf(const std::string& file) {
    std::ifstream in(platform::files::devicePath("/var/mobile/Library/StoreServices/" + file));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string diagnostics(const std::string& errors) const {
    return errorsOf(errors) + "\n--- Vazuda\n" + logOf("Vazuda");
  }
};

TEST_F(PartnerAppProcessTest, MyWatchsPartnerRowInstallsThePartnerAppOnceAndTheNextLaunchShowsItInstalled) {
  ASSERT_NO_FATAL_FAILURE(stock());
  first_ = launch(writeScript("install.txt", std::string(kOpenPartnerPage) + kInstallFromPartnerPage), "install.err");
  ASSERT_GT(first_.pid, 0);
  ASSERT_NO_FATAL_FAILURE(expectFinished(first_, diagnostics("install.err")));
  auto app = platform::appcatalog::LSApplicationCatalog::applicationProxyForIdentifier(kPartnerApp);
  ASSERT_TRUE(app) << diagnostics("install.err");
  EXPECT_EQ(app->infoDictionary.get("CFBundleShortVersionString").stringValue(), "5.2");
  EXPECT_EQ(linesOf("purchases.txt"), std::vector<std::string>{std::to_string(kPartnerItem)});
  // The store records the install once the catalogue has the app, and the row shows it
  // installed on the catalogue's notice: the record can come a moment after the row.
  EXPECT_TRUE(eventually([&] { return !linesOf("installs.txt").empty(); }));
  EXPECT_EQ(linesOf("installs.txt"), std::vector<std::string>{kPartnerApp});
  EXPECT_NE(logOf("Vazuda").find("Did Complete Installing Korvane"), std::string::npos) << logOf("Vazuda");

  // Launched again: the row shows the app installed from the start, and the store is not
  // asked for it again.
  second_ = launch(writeScript("look.txt", std::string(kOpenPartnerPage) + "await text:INSTALLED 60\n"), "look.err");
  ASSERT_GT(second_.pid, 0);
  ASSERT_NO_FATAL_FAILURE(expectFinished(second_, diagnostics("look.err")));
  EXPECT_EQ(linesOf("purchases.txt").size(), 1u);
  EXPECT_EQ(linesOf("installs.txt").size(), 1u);
}

// The app opened just as the watch's pairing lands, quellind making the watch active a moment
// later. A change of the active watch takes the settings back to their top level, where the
// rows are built again for the new watch: a page opened before it is gone, and the partner
// row opened again buys and installs the app as it does for a watch active from the start.
class PartnerAppLaunchedBeforeActiveWatchTest : public PartnerAppProcessTest {
 protected:
  PartnerAppLaunchedBeforeActiveWatchTest() { pairBeforeLaunch_ = false; }
};

TEST_F(PartnerAppLaunchedBeforeActiveWatchTest, ThePartnerRowOpenedAgainOnceTheWatchIsActiveInstallsTheApp) {
  ASSERT_NO_FATAL_FAILURE(stock());
  // A pairing that lands before the launch has read the registry makes the launch ask to turn
  // the phone's radios on, and that alert would take the taps meant for the partner page;
  // one that lands after asks nothing. Which comes first is not what this test is about.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("DisableGetConnectedAlert", Value(true), "com.orvek.Vazuda").ok());
  ASSERT_TRUE(platform::UserDefaults::shared().synchronize("com.orvek.Vazuda").ok());
  const std::filesystem::path active = work_ / "watch-active";
  first_ = launch(writeScript("install.txt", "await text:Wren 120\n"
                                             "url vazuda:root=KORVANE_ROW_ID\n"
                                             "finish\n"
                                             "awaitfile " + active.string() + " 120\n"
                                             "url vazuda:root=KORVANE_ROW_ID\n"
                                             "finish\n" +
                                             std::string(kInstallFromPartnerPage)),
                  "install.err");
  ASSERT_GT(first_.pid, 0);
  ASSERT_NO_FATAL_FAILURE(pairWatch());
  // The app has taken the change up (its settings domain now follows the watch).
  ASSERT_TRUE(eventually([&] { return logOf("Vazuda").find("Updated Active Watch") != std::string::npos; }))
      << diagnostics("install.err");
  std::ofstream(active) << "1";
  ASSERT_NO_FATAL_FAILURE(expectFinished(first_, diagnostics("install.err")));
  EXPECT_TRUE(platform::appcatalog::LSApplicationCatalog::applicationProxyForIdentifier(kPartnerApp))
      << diagnostics("install.err");
  EXPECT_EQ(linesOf("purchases.txt"), std::vector<std::string>{std::to_string(kPartnerItem)});
  EXPECT_TRUE(eventually([&] { return !linesOf("installs.txt").empty(); })) << diagnostics("install.err");
}

}  // namespace
}  // namespace vazuda
