/*
 * Runs the update asset catalogue end to end against an HTTPS server on the local host that serves
 * a folder filled by AssetServerFixture. The fixture class points the catalogue's device settings
 * at that server, so a query reads a real catalogue and a download fetches a real archive. Queries
 * go through find(), and downloads report into a Reports object whose end() blocks until the
 * closing report. Each test has to call writeCatalogue() before it queries the server, because
 * addDocumentation() and addEntry() only collect entries in memory.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/softwareupdate/SUAssetCatalogue.h"
#include "platform/softwareupdate/testing/AssetServerFixture.h"
#include "platform/testing/HttpsServer.h"
#include "platform/base/testing/WaitUntil.h"

namespace platform::softwareupdate {
namespace {

namespace fs = std::filesystem;

// Members are built in the order they are declared: root_ comes before assets_, which asks
// files::devicePath for its folder, and certificate_ before server_, which is built from it.
class SUAssetCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The anchor is written through files::devicePath, while the setting below holds the bare
    // device path. The two have to name the same file.
    ASSERT_TRUE(certificate_.writeAnchor(files::devicePath("/var/anchors/assets.pem")).ok());
    auto& defaults = UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue(kSUAssetServerCAFileKey, Value("/var/anchors/assets.pem"), kSUSettingsDomain).ok());
    ASSERT_TRUE(defaults.synchronize(kSUSettingsDomain).ok());
    ASSERT_TRUE(SUAssetCatalogue::setDefaultAssetServerURL(kSUDocumentationAssetType, server_.url("/")).ok());
    server_.serveDirectory("/", assets_.root());
  }

  // Asks for bundles matching both the documentation ID and the device "Testwrist". With localOnly
  // the answer covers what is on the phone; without it the server's catalogue is consulted, so the
  // result can be an error and not just an empty list.
  static Result<std::vector<std::shared_ptr<SUAsset>>> find(const std::string& id, bool localOnly) {
    SUAssetQuery query(kSUDocumentationAssetType);
    query.addEquals("SUDocumentationID", id);
    query.addEquals("Device", "Testwrist");
    query.setLocalInformationOnly(localOnly);
    return query.runQuery();
  }
  // The reports of one download, state information first, and its end.
  struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SUDownloadReport> all;
    // The returned handler keeps a bare pointer to this object, so the Reports must outlive the
    // last report of the download it was given to.
    SUAsset::ProgressHandler handler() {
      return [this](const SUDownloadReport& r) {
        std::lock_guard lock(mutex);
        all.push_back(r);
        changed.notify_all();
      };
    }
    // The end's error (none when completed), once it came.
    std::optional<Error> end(double seconds = 60) {
      std::unique_lock lock(mutex);
      // The condition looks at the stored reports, so an end that arrived before this call is
      // found at once and no notification can be missed.
      if (!changed.wait_for(lock, std::chrono::duration<double>(seconds),
                            [&] { return !all.empty() && !all.back().isStateInformation(); })) {
        // A time-out must come back as an error, since an empty result means the download
        // completed.
        return Error::withDescription("test", 1, "no end was reported");
      }
      return all.back().error;
    }
  };
  static std::optional<Error> download(const std::shared_ptr<SUAsset>& asset) {
    Reports reports;
    asset->beginDownload(reports.handler());
    return reports.end();
  }

  platform::testing::TemporaryDeviceRoot root_{"asset-catalogue"};
  platform::testing::TestCertificate certificate_ = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  platform::testing::HttpsServer server_{certificate_};
  testing::AssetServerFixture assets_{files::devicePath("/srv/assets")};
};

TEST_F(SUAssetCatalogueTest, AServerAssetIsDownloadedInstalledFoundOnThePhoneAndPurged) {
  ASSERT_TRUE(assets_.addDocumentation("DOC-7", "Testwrist", "Kivra 7.1", "<p>Faster rings</p>"));
  // The second bundle differs in ID and device, so the single result expected below shows that the
  // query filters.
  ASSERT_TRUE(assets_.addDocumentation("DOC-8", "Otherwrist", "Kivra 8", "<p>Other</p>"));
  ASSERT_TRUE(assets_.writeCatalogue());

  EXPECT_TRUE(find("DOC-7", true)->empty()) << "nothing is on the phone yet";
  auto found = find("DOC-7", false);
  ASSERT_TRUE(found.ok()) << found.error().description();
  ASSERT_EQ(found->size(), 1u);
  auto asset = found->front();
  EXPECT_EQ(asset->state(), SUAssetState::Absent);
  EXPECT_EQ(download(asset), std::nullopt);
  ASSERT_EQ(asset->state(), SUAssetState::Installed);
  const auto url = asset->localURL();
  ASSERT_TRUE(url);
  // localURL() is a path as the phone sees it. The catalogue check takes it in that form, while
  // looking at the file itself needs files::devicePath.
  EXPECT_TRUE(SUAssetCatalogue::isInsideCatalogue(*url));
  EXPECT_TRUE(fs::exists(files::devicePath(*url) / "en.lproj" / "ReadMe.html"));

  auto local = find("DOC-7", true);
  ASSERT_TRUE(local.ok());
  ASSERT_EQ(local->size(), 1u);
  EXPECT_EQ(local->front()->state(), SUAssetState::Installed);
  EXPECT_TRUE(local->front()->purge().ok());
  EXPECT_TRUE(find("DOC-7", true)->empty());
  // The object outlives its files: a second purge on it answers with an error of its own, and so
  // does cancelling when no download is running.
  EXPECT_EQ(local->front()->purge().error().code(), kSUErrorNotInstalled);
  EXPECT_EQ(local->front()->cancelDownload().error().code(), kSUErrorNotDownloading);
}

TEST_F(SUAssetCatalogueTest, ADownloadReportsItsBytesOnTheWayAndAHalfDoneOneWaitsForItsResume) {
  ASSERT_TRUE(assets_.addDocumentation("DOC-7", "Testwrist", "Kivra 7.1", "<p>Faster rings</p>"));
  ASSERT_TRUE(assets_.writeCatalogue());
  auto asset = find("DOC-7", false)->front();
  {
    Reports reports;
    asset->beginDownload(reports.handler());
    ASSERT_EQ(reports.end(), std::nullopt);
    // Reports are added by the handler under this mutex, so reading the list directly needs it
    // too; end() has already let go of it.
    std::lock_guard lock(reports.mutex);
    ASSERT_GE(reports.all.size(), 2u);
    EXPECT_TRUE(reports.all.back().completed);
    // The closing report is last, so the final byte count is the one before it. With four reports,
    // index 3 is the end and index 2 is read here; the loop below then compares 1 with 0 and 2
    // with 1.
    const auto& last = reports.all[reports.all.size() - 2];
    ASSERT_TRUE(last.isStateInformation());
    EXPECT_GT(last.receivedBytes, 0u);
    EXPECT_EQ(last.receivedBytes, last.totalBytes) << "the whole archive came, as the server announced it";
    for (std::size_t i = 1; i + 1 < reports.all.size(); ++i) {
      EXPECT_GE(reports.all[i].receivedBytes, reports.all[i - 1].receivedBytes);
    }
  }

  // A process that died while unpacking left a partial folder: the asset has to be resumed,
  // a begin alone fetches nothing, and the resume installs it.
  const auto dir = SUAssetCatalogue::assetsDirectory(kSUDocumentationAssetType);
  // The finished copy has to go first, so that the partial folder alone decides the state. That
  // folder is named after the asset key, which the fixture makes from "doc-" and the ID.
  ASSERT_TRUE(asset->purge().ok());
  fs::create_directories(dir / "doc-DOC-7.partial" / "en.lproj");
  auto interrupted = find("DOC-7", false)->front();
  ASSERT_EQ(interrupted->state(), SUAssetState::ResumeNeeded);
  // Counted after the query, which itself contacts the server, so that a request made by
  // beginDownload would show as a difference.
  const std::size_t requests = server_.requests().size();
  Reports reports;
  // resumeDownload() takes no handler, so the one given here has to be kept and receive the
  // reports of the resumed download.
  interrupted->beginDownload(reports.handler());
  EXPECT_EQ(interrupted->state(), SUAssetState::ResumeNeeded);
  EXPECT_EQ(server_.requests().size(), requests);
  ASSERT_TRUE(interrupted->resumeDownload().ok());
  ASSERT_EQ(reports.end(), std::nullopt);
  EXPECT_EQ(interrupted->state(), SUAssetState::Installed);
  EXPECT_FALSE(fs::exists(dir / "doc-DOC-7.partial"));
}

TEST_F(SUAssetCatalogueTest, CatalogueEntriesThatWouldLeaveTheirFoldersAreLeftOut) {
  ASSERT_TRUE(assets_.addDocumentation("DOC-7", "Testwrist", "Kivra 7.1", "<p>Notes</p>"));
  // Each bad entry has one faulty field: here the key climbs out of its folder, in the next the
  // archive path does. Both carry the ID and device being asked for, so they would appear in the
  // result if they were kept. The query must still succeed with the good entry.
  assets_.addEntry({{"__AssetKey", Value("../escape")}, {"__RelativePath", Value("doc-DOC-7.zip")},
                    {"SUDocumentationID", Value("DOC-7")}, {"Device", Value("Testwrist")}});
  assets_.addEntry({{"__AssetKey", Value("fine")}, {"__RelativePath", Value("../../etc/passwd")},
                    {"SUDocumentationID", Value("DOC-7")}, {"Device", Value("Testwrist")}});
  ASSERT_TRUE(assets_.writeCatalogue());
  auto found = find("DOC-7", false);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front()->assetKey(), "doc-DOC-7");
}

TEST_F(SUAssetCatalogueTest, ServersThatAreNotTrustedOrNotHttpsAreNotUsed) {
  ASSERT_TRUE(assets_.writeCatalogue());
  // Without the test's anchor the server's certificate is refused.
  auto& defaults = UserDefaults::shared();
  // An empty Value takes the place of the anchor path that SetUp stored.
  ASSERT_TRUE(defaults.setAppValue(kSUAssetServerCAFileKey, Value(), kSUSettingsDomain).ok());
  ASSERT_TRUE(defaults.synchronize(kSUSettingsDomain).ok());
  auto refused = find("DOC-7", false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), kSUErrorServerUnavailable);
  // The client gives up as soon as it sees the refusal; the server counts it a moment later.
  platform::testing::waitUntil([&] { return server_.failedHandshakes() >= 1; }, 10);
  EXPECT_GE(server_.failedHandshakes(), 1);

  // In order: no TLS, a scheme that is not a web server, an empty host (the text after the third
  // slash is a path), and a user name in front of the host.
  for (const char* url : {"http://127.0.0.1/", "file:///etc/", "https:///nohost", "https://user@127.0.0.1/"}) {
    EXPECT_FALSE(SUAssetCatalogue::isAcceptableServerURL(url)) << url;
  }
  // Storing an unacceptable address succeeds; it is turned down when the server is looked up,
  // which then gives none.
  ASSERT_TRUE(SUAssetCatalogue::setDefaultAssetServerURL(kSUDocumentationAssetType, "http://127.0.0.1/").ok());
  EXPECT_EQ(SUAssetCatalogue::serverForType(kSUDocumentationAssetType), std::nullopt);
}

TEST_F(SUAssetCatalogueTest, OnlyPlacesInsideTheCatalogueCount) {
  fs::create_directories(SUAssetCatalogue::assetsDirectory(kSUDocumentationAssetType) / "a.asset");
  fs::create_directories(files::devicePath("/var/elsewhere"));
  fs::create_symlink(files::devicePath("/var/elsewhere"),
                     SUAssetCatalogue::assetsDirectory(kSUDocumentationAssetType) / "link.asset");
  const std::string root = SUAssetCatalogue::catalogueRootPhonePath();
  // The second path starts inside, but its four ".." steps lead to the type folder, the root, the
  // root's parent and the parent above that. The link lies inside by name and points elsewhere, so
  // comparing path text is not enough. The root itself does not count as inside.
  const struct {
    std::string path;
    bool inside;
  } cases[] = {
      {root + "/com_orvek_Hoardel_WatchSoftwareUpdateDocumentation/a.asset", true},
      {root + "/com_orvek_Hoardel_WatchSoftwareUpdateDocumentation/a.asset/../../../../etc", false},
      {root + "/com_orvek_Hoardel_WatchSoftwareUpdateDocumentation/link.asset", false},
      {"/var/mobile/Library", false},
      {root, false},
      {"relative/path", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SUAssetCatalogue::isInsideCatalogue(c.path), c.inside) << c.path;
}

}  // namespace
}  // namespace platform::softwareupdate
