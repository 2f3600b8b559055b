#include <gtest/gtest.h>

#include <fstream>

#include "daemons/relays/update-relay/Common/SUBRecords.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/softwareupdate/SUAssetCatalogue.h"

namespace updaterelay {
namespace {

namespace fs = std::filesystem;
using platform::Data;
using platform::Dictionary;
using platform::Value;

std::shared_ptr<SUBDescriptor> descriptor(std::string version, std::string build) {
  auto d = std::make_shared<SUBDescriptor>();
  d->productVersion = std::move(version);
  d->productBuildVersion = std::move(build);
  return d;
}

std::string text(const std::optional<Data>& data) { return data ? std::string(data->begin(), data->end()) : "<none>"; }

TEST(UpdateRecordsTest, ADescriptorTravelsWithEveryFieldAndItsKeyCase) {
  auto d = descriptor("7.1", "21S100");
  d->documentationID = "DOC-7";
  d->marketingVersion = "Kivra 7";
  d->publisher = "Orvek";
  d->productSystemName = "Kivra";
  d->denialReasons = platform::Error("SUBPrognelDenialDomain", 0x10001, {{"ChargerConnected", Value(true)}});
  d->downloadSize = 1 << 20;
  d->unarchivedSize = 300;
  d->qrvPrepareSize = 20;
  d->installationSize = 4000;
  d->totalRequiredFreeSpace = 5000;
  d->userDidAcceptTermsAndConditions = true;
  d->isAwaitingAdmissionControlForInstallation = true;
  auto progress = std::make_shared<SUBProgress>();
  progress->phase = SUBPhaseDownloading;
  progress->portionComplete = 0.25f;
  progress->estimatedTimeRemaining = 123.456789;
  const Dictionary message{{"Download", SUBArchiveObject(SUBDownload::downloadWithDescriptor(d, progress))},
                           {"Descriptor", SUBArchiveObject(d)}};

  auto back = SUBUnarchiveObjectForKey<SUBDownload>(message, "Download");
  ASSERT_TRUE(back && back->descriptor && back->progress);
  const SUBDescriptor& b = *back->descriptor;
  EXPECT_EQ(b.marketingVersion, "Kivra 7");
  EXPECT_EQ(b.totalRequiredFreeSpace, 5000);
  EXPECT_EQ(b.preparationSize(), 320);
  EXPECT_TRUE(b.userDidAcceptTermsAndConditions);
  EXPECT_FALSE(b.willProceedWithInstallation);
  EXPECT_TRUE(b.isAwaitingAdmissionControlForInstallation);
  ASSERT_TRUE(b.denialReasons);
  EXPECT_EQ(b.denialReasons->code(), 0x10001);
  EXPECT_EQ(back->progress->estimatedTimeRemaining, static_cast<double>(123.456789f));
  EXPECT_FLOAT_EQ(back->progress->portionComplete, 0.25f);
  // The archive's keys are the wire format: two of them differ in case from the fields.
  auto raw = platform::archive::KeyedUnarchiver::unarchiveObjectOfClass<SUBDescriptor>(*message.get("Descriptor").asData());
  ASSERT_TRUE(raw.ok());
  const std::string bytes(message.get("Descriptor").asData()->begin(), message.get("Descriptor").asData()->end());
  EXPECT_NE(bytes.find("MarketingVersion"), std::string::npos);
  EXPECT_NE(bytes.find("TotalRequiredFreeSpace"), std::string::npos);

  // A value of another class, garbage, or nothing decodes as absent.
  const Dictionary wrong{{"Descriptor", message.get("Download")}, {"Garbage", Value(Data{1, 2, 3})}};
  EXPECT_EQ(SUBUnarchiveObjectForKey<SUBDescriptor>(wrong, "Descriptor"), nullptr);
  EXPECT_EQ(SUBUnarchiveObjectForKey<SUBDescriptor>(wrong, "Garbage"), nullptr);
  EXPECT_EQ(SUBUnarchiveObjectForKey<SUBDescriptor>(wrong, "Missing"), nullptr);
  EXPECT_TRUE(SUBArchiveObject(nullptr).isNull());
}

TEST(UpdateRecordsTest, DescriptorsCompareByVersionThenBuildAndEqualByBoth) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"4.10/10A", "4.9/10A", 1}, {"4.9/10A", "4.10/10A", -1}, {"5.0/10A", "5.0/10A", 0},
      {"5.0/10A9", "5.0/10A10", -1}, {"5.0.1/1", "5.0/1", 1},
  };
  for (const auto& c : cases) {
    const std::string a = c.a, b = c.b;
    auto x = descriptor(a.substr(0, a.find('/')), a.substr(a.find('/') + 1));
    auto y = descriptor(b.substr(0, b.find('/')), b.substr(b.find('/') + 1));
    EXPECT_EQ(x->compare(y.get()), c.order) << c.a << " vs " << c.b;
  }
  auto x = descriptor("5.0", "10A");
  auto y = descriptor("5.0", "10A");
  y->downloadSize = 99;
  EXPECT_TRUE(x->isEqual(*y));
  EXPECT_EQ(x->hash(), y->hash());
  EXPECT_EQ(x->compare(nullptr), 1);
  EXPECT_EQ(std::make_shared<SUBDescriptor>()->humanReadableUpdateName(), "Software Update");
  x->productSystemName = "Kivra";
  EXPECT_EQ(x->humanReadableUpdateName(), "Kivra 5.0");
  EXPECT_EQ(SUBStringForManagerState(10), "UpdateInstalled");
  EXPECT_EQ(SUBStringForManagerState(11), "Unknown");
}

class DocumentationTest : public ::testing::Test {
 protected:
  std::string makeBundle(const std::string& phoneFolder, bool withNotes) {
    const fs::path dir = platform::files::devicePath(phoneFolder);
    fs::create_directories(dir / "en.lproj");
    std::ofstream(dir / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                         "<key>CFBundleIdentifier</key><string>com.orvek.doc</string>"
                                         "<key>CFBundleDevelopmentRegion</key><string>en</string></dict></plist>";
    std::ofstream(dir / "en.lproj" / "documentation.strings") << "\"HumanReadableUpdateName\" = \"Kivra 7.1\";\n";
    std::ofstream(dir / "en.lproj" / "ReadMeSummary.html") << "<p>Summary</p>";
    if (withNotes) std::ofstream(dir / "en.lproj" / "ReadMe.html") << "<p>Faster rings</p>";
    std::ofstream(dir / "en.lproj" / "License.html") << "<p>Terms</p>";
    return phoneFolder;
  }
  platform::testing::TemporaryDeviceRoot root_{"update-records"};
};

TEST_F(DocumentationTest, TextsLoadLazilyFromACatalogueBundleOnly) {
  const std::string catalogue = platform::softwareupdate::SUAssetCatalogue::catalogueRootPhonePath() +
                                "/com_orvek_Hoardel_WatchSoftwareUpdateDocumentation/";
  SUBDocumentation full(makeBundle(catalogue + "a.asset", true));
  EXPECT_EQ(text(full.releaseNotes()), "<p>Faster rings</p>");
  EXPECT_EQ(full.humanReadableUpdateName(), "Kivra 7.1");
  EXPECT_EQ(full.currentLanguage(), "en");

  SUBDocumentation noNotes(makeBundle(catalogue + "b.asset", false));
  EXPECT_EQ(noNotes.releaseNotes(), std::nullopt);
  EXPECT_EQ(text(noNotes.releaseNotesSummary()), "<p>Summary</p>");
  EXPECT_EQ(text(noNotes.licenseAgreement()), "<p>Terms</p>");

  // Archived unread, the record carries no texts; the receiver reads them from the bundle.
  auto unread = std::make_shared<SUBDocumentation>(catalogue + "a.asset");
  const Dictionary message{{"Documentation", SUBArchiveObject(unread)}};
  auto received = SUBUnarchiveObjectForKey<SUBDocumentation>(message, "Documentation");
  ASSERT_TRUE(received);
  EXPECT_EQ(text(received->releaseNotes()), "<p>Faster rings</p>");

  // A record that names a bundle anywhere else (as a peer may send) reads no file.
  auto foreign = std::make_shared<SUBDocumentation>(makeBundle("/var/mobile/Library/Secrets.bundle", true));
  foreign->setReleaseNotes(Data{'h', 'i'});
  auto sent = SUBUnarchiveObjectForKey<SUBDocumentation>({{"D", SUBArchiveObject(foreign)}}, "D");
  ASSERT_TRUE(sent);
  EXPECT_EQ(text(sent->releaseNotes()), "hi");
  EXPECT_EQ(sent->humanReadableUpdateName(), std::nullopt);
  auto climbing = std::make_shared<SUBDocumentation>(catalogue + "a.asset/../../../../mobile/Library/Secrets.bundle");
  EXPECT_EQ(climbing->releaseNotes(), std::nullopt);
}

}  // namespace
}  // namespace updaterelay
