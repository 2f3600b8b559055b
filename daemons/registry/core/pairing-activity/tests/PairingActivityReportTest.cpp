#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/pairing-activity/tests/PairingActivityFixtures.h"
#include "daemons/registry/core/pairing-activity/ZRUlmaroPairingReporter.h"
#include "daemons/registry/core/reports/OWDVeskRegistryRequestReport.h"
#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/log/CaptureSink.h"
#include "platform/metrics/Metrics.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::testing {
namespace pairing_activity_report_test {
namespace {

namespace reg = platform::registry;
using platform::Data;
using platform::Value;

constexpr const char* kCAPhonePath = "/var/mobile/Library/DeviceRegistry/test-anchors.pem";
constexpr const char* kIdentityPhonePath = "/var/mobile/Library/DeviceRegistry/identity.pem";

bool verifySignature(const Data& signed_, const Data& signature, const std::string& certificatePem) {
  BIO* bio = BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size()));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_PKEY* key = X509_get_pubkey(certificate);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool ok = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(context, signature.data(), signature.size(), signed_.data(), signed_.size()) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  X509_free(certificate);
  return ok;
}

class PairingActivityReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeTextFile(platform::files::devicePath(kIdentityPhonePath),
              phoneIdentity().certificatePem + phoneIdentity().privateKeyPem);
    ASSERT_TRUE(loopbackCertificate().writeAnchor(platform::files::devicePath(kCAPhonePath)).ok());
    secure_ = std::make_shared<reg::ZRSecureDevicePropertyStore>();
    const auto serialID = *secure_->storeSecureProperty(Value("WATCH-SERIAL-7"));
    watch_ = std::make_shared<reg::ZRMutableDevice>(reg::ZRDeviceProperties{
        {ZRDevicePropertyUDID, Value("watch-udid-0001")},
        {reg::ZRDevicePropertySerialNumber, serialID.value()},
        {reg::ZRDevicePropertySystemVersion, Value("9.1")},
        {reg::ZRDevicePropertySystemBuildVersion, Value("20A100")},
        {reg::ZRDevicePropertyHWModelString, Value("Wrist9,1")}});
  }
  static void setSetting(const char* key, std::optional<std::string> value) {
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue(key, value ? Value(*value) : Value(), kZRUlmaroDefaultsDomain).ok());
  }
  std::string endpoint(const HttpsServer& server) const {
    return "https://127.0.0.1:" + std::to_string(server.port()) + "/deviceservices/activity/pairing";
  }
  std::shared_ptr<ZRUlmaroPairingReporter> makeReporter() {
    return ZRUlmaroPairingReporter::create(
        std::make_shared<ZRPemFileDeviceIdentity>(platform::files::devicePath(kIdentityPhonePath)), [] {
          ZRUlmaroLocalDeviceInfo local;
          local.properties.set(ZRDevicePropertyUDID, Value("phone-udid-0002"));
          local.properties.set(reg::ZRDevicePropertySerialNumber, Value("PHONE-SERIAL-3"));
          local.properties.set(ZRDevicePropertyIMEI, Value("350000000000001"));
          local.systemVersion = "17.0";
          return local;
        });
  }
  struct Result {
    std::optional<ZRUlmaroUploadOutcome> outcome;
    long status = -1;
  };
  Result submit(ZRUlmaroPairingReporter& reporter, std::shared_ptr<const reg::ZRMutableDevice> device) {
    Result result;
    reporter.submitPairingReportWithDevice(device, secure_, [&result](ZRUlmaroUploadOutcome outcome, long status) {
      result.outcome = outcome;
      result.status = status;
    });
    clock_.runUntilIdle();
    return result;
  }

  platform::testing::TemporaryDeviceRoot root_{"pairingactivity"};
  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
  std::shared_ptr<reg::ZRSecureDevicePropertyStore> secure_;
  std::shared_ptr<reg::ZRMutableDevice> watch_;
};

TEST_F(PairingActivityReportTest, ASignedReportReachesTheServerAndIsMeasured) {
  HttpsServer server(loopbackCertificate(), 200);
  setSetting(kZRUlmaroURLKey, endpoint(server));
  setSetting(kZRUlmaroCAFileKey, kCAPhonePath);
  auto reporter = makeReporter();
  const auto result = submit(*reporter, watch_);
  EXPECT_EQ(result.outcome, ZRUlmaroUploadOutcome::Sent);
  EXPECT_EQ(result.status, 200);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/deviceservices/activity/pairing");
  auto outer = platform::plist::decode(Data(requests[0].body.begin(), requests[0].body.end()));
  ASSERT_TRUE(outer.ok());
  const Data* xml = outer.value()["PairingInfoXML"].asData();
  const Data* certificate = outer.value()["CompanionDeviceCertificate"].asData();
  const Data* signature = outer.value()["CompanionDeviceSignature"].asData();
  ASSERT_TRUE(xml && certificate && signature);
  EXPECT_TRUE(verifySignature(*xml, *signature, phoneIdentity().certificatePem));
  auto inner = platform::plist::decode(*xml);
  ASSERT_TRUE(inner.ok());
  const auto& facts = *inner.value().asDictionary();
  EXPECT_EQ(facts.keys(), (std::vector<std::string>{"UniqueDeviceID", "SerialNumber", "SystemVersion",
                                                    "CompanionUniqueDeviceID", "CompanionSerialNumber",
                                                    "CompanionInternationalMobileEquipmentIdentity",
                                                    "CompanionSystemVersion"}));
  EXPECT_EQ(facts["SerialNumber"].stringValue(), "WATCH-SERIAL-7");
  EXPECT_EQ(facts["CompanionUniqueDeviceID"].stringValue(), "phone-udid-0002");

  const auto metrics = requestMetrics();
  ASSERT_EQ(metrics.size(), 1u);
  ASSERT_NE(metrics[0], nullptr);
  EXPECT_EQ(metrics[0]->requestType(), "ulmaroPairingReport");
  EXPECT_EQ(metrics[0]->requestResponseCode(), 200u);
  EXPECT_EQ(metrics[0]->kivraBuild(), "20A100");
}

TEST_F(PairingActivityReportTest, AServerErrorIsARefusalNotASuccess) {
  for (const int status : {500, 404, 302}) {
    SCOPED_TRACE(status);
    HttpsServer server(loopbackCertificate(), status);
    setSetting(kZRUlmaroURLKey, endpoint(server));
    setSetting(kZRUlmaroCAFileKey, kCAPhonePath);
    platform::log::CaptureSink logs;
    const auto result = submit(*makeReporter(), watch_);
    EXPECT_EQ(result.outcome, ZRUlmaroUploadOutcome::Refused);
    EXPECT_EQ(result.status, status);
    EXPECT_FALSE(logs.containsFormat("Ulmaro pairing report successfully sent with response code %ld"));
    EXPECT_EQ(requestMetrics().back()->requestResponseCode(), static_cast<std::uint32_t>(status));
  }
}

TEST_F(PairingActivityReportTest, AnUntrustedServerOrAnotherHostFailsWithoutAMetric) {
  {
    // The system's anchors do not know the test server.
    HttpsServer server(loopbackCertificate(), 200);
    setSetting(kZRUlmaroURLKey, endpoint(server));
    setSetting(kZRUlmaroCAFileKey, std::nullopt);
    EXPECT_EQ(submit(*makeReporter(), watch_).outcome, ZRUlmaroUploadOutcome::Failed);
    EXPECT_TRUE(server.requests().empty());
  }
  {
    // Trusted, but issued to another host.
    const auto other = TestCertificate::selfSigned("DNS:other.sample", false, kZRExtendedValidationPolicy);
    ASSERT_TRUE(other.writeAnchor(platform::files::devicePath(kCAPhonePath)).ok());
    HttpsServer server(other, 200);
    setSetting(kZRUlmaroURLKey, endpoint(server));
    setSetting(kZRUlmaroCAFileKey, kCAPhonePath);
    EXPECT_EQ(submit(*makeReporter(), watch_).outcome, ZRUlmaroUploadOutcome::Failed);
    EXPECT_TRUE(server.requests().empty());
  }
  // Trusted and issued to the host, but not extended validation (no policy, or another).
  for (const char* policies : {"", "2.23.140.1.2.1"}) {
    SCOPED_TRACE(policies);
    const auto plain = TestCertificate::selfSigned("IP:127.0.0.1", false, policies);
    ASSERT_TRUE(plain.writeAnchor(platform::files::devicePath(kCAPhonePath)).ok());
    HttpsServer server(plain, 200);
    setSetting(kZRUlmaroURLKey, endpoint(server));
    setSetting(kZRUlmaroCAFileKey, kCAPhonePath);
    platform::log::CaptureSink logs;
    EXPECT_EQ(submit(*makeReporter(), watch_).outcome, ZRUlmaroUploadOutcome::Failed);
    EXPECT_TRUE(server.requests().empty()) << "the report reached a server that is not extended validation";
    EXPECT_TRUE(logs.containsFormat("Not an Extended Validation certificate"));
    EXPECT_TRUE(logs.containsFormat("Refusing suspicious server connection to %{public}@"));
  }
  EXPECT_TRUE(requestMetrics().empty());
}

// A phone without a device identity makes one at its first report and signs with it from
// then on; an identity file that is there but damaged is not replaced, and nothing is sent.
TEST_F(PairingActivityReportTest, APhoneWithoutAnIdentityMakesOneAndKeepsADamagedOne) {
  HttpsServer server(loopbackCertificate(), 200);
  setSetting(kZRUlmaroURLKey, endpoint(server));
  setSetting(kZRUlmaroCAFileKey, kCAPhonePath);
  const auto path = platform::files::devicePath(kIdentityPhonePath);
  std::filesystem::remove(path);
  auto reporterMaking = [&] {
    return ZRUlmaroPairingReporter::create(std::make_shared<ZRPemFileDeviceIdentity>(path, /*makeWhenMissing=*/true),
                                           [] { return ZRUlmaroLocalDeviceInfo{}; });
  };
  auto certificateSent = [&](std::size_t request) -> std::optional<Data> {
    const auto requests = server.requests();
    if (requests.size() <= request) return std::nullopt;
    auto outer = platform::plist::decode(Data(requests[request].body.begin(), requests[request].body.end()));
    if (!outer.ok()) return std::nullopt;
    const Data* xml = outer.value()["PairingInfoXML"].asData();
    const Data* certificate = outer.value()["CompanionDeviceCertificate"].asData();
    const Data* signature = outer.value()["CompanionDeviceSignature"].asData();
    if (!xml || !certificate || !signature) return std::nullopt;
    // The signature is the made key's: it checks against the certificate sent with it.
    const unsigned char* der = certificate->data();
    X509* parsed = d2i_X509(nullptr, &der, static_cast<long>(certificate->size()));
    if (!parsed) return std::nullopt;
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, parsed);
    char* text = nullptr;
    const long length = BIO_get_mem_data(bio, &text);
    const std::string pem(text, static_cast<std::size_t>(length));
    BIO_free(bio);
    X509_free(parsed);
    if (!verifySignature(*xml, *signature, pem)) return std::nullopt;
    return *certificate;
  };

  EXPECT_EQ(submit(*reporterMaking(), watch_).outcome, ZRUlmaroUploadOutcome::Sent);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_read, std::filesystem::perms::none);
  const auto first = certificateSent(0);
  ASSERT_TRUE(first) << "the first report was not signed by an identity of its own";
  EXPECT_EQ(submit(*reporterMaking(), watch_).outcome, ZRUlmaroUploadOutcome::Sent);
  EXPECT_EQ(certificateSent(1), first) << "a second identity was made";

  writeTextFile(path, "not an identity");
  platform::log::CaptureSink logs;
  EXPECT_EQ(submit(*reporterMaking(), watch_).outcome, ZRUlmaroUploadOutcome::NotSent);
  EXPECT_FALSE(logs.containsFormat("Made a device identity for this phone"));
  EXPECT_EQ(platform::files::readFile(path).value(), Data(std::string_view("not an identity").begin(),
                                                          std::string_view("not an identity").end()));
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(PairingActivityReportTest, TheEndpointMustBeAnHttpsAddressWithAHost) {
  struct Case {
    const char* url;
    bool acceptable;
  } cases[] = {{"https://deviceservices.sample/deviceservices/activity/pairing", true},
               {"HTTPS://127.0.0.1:4443/x", true},
               {"https://[::1]:4443/x", true},
               {"http://deviceservices.sample/deviceservices/activity/pairing", false},
               {"ftp://deviceservices.sample/x", false},
               {"https:///x", false},
               {"https://", false},
               {"https://user:secret@elsewhere.sample/x", false},
               {"https://deviceservices.sample/a b", false},
               {"deviceservices.sample/x", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ZRUlmaroPairingReporter::isAcceptableEndpoint(c.url), c.acceptable);
  }

  setSetting(kZRUlmaroURLKey, "");
  EXPECT_EQ(makeReporter()->submissionURL(), kZRUlmaroDefaultURL);
  platform::log::CaptureSink logs;
  setSetting(kZRUlmaroURLKey, "http://127.0.0.1:8080/deviceservices/activity/pairing");
  EXPECT_EQ(makeReporter()->submissionURL(), kZRUlmaroDefaultURL);
  EXPECT_TRUE(logs.containsFormat("Ignoring the pairing report address %@: it is not an https address with a host"));
}

TEST_F(PairingActivityReportTest, EachUploadIsMeasuredForItsOwnDevice) {
  HttpsServer server(loopbackCertificate(), 200);
  setSetting(kZRUlmaroURLKey, endpoint(server));
  setSetting(kZRUlmaroCAFileKey, kCAPhonePath);
  auto second = std::make_shared<reg::ZRMutableDevice>(reg::ZRDeviceProperties{
      {reg::ZRDevicePropertySystemBuildVersion, Value("21B200")}});
  auto reporter = makeReporter();
  // Both uploads are queued before either runs.
  reporter->submitPairingReportWithDevice(watch_, secure_);
  reporter->submitPairingReportWithDevice(second, secure_);
  clock_.runUntilIdle();
  const auto metrics = requestMetrics();
  ASSERT_EQ(metrics.size(), 2u);
  std::vector<std::string> builds{metrics[0]->kivraBuild().value_or(""), metrics[1]->kivraBuild().value_or("")};
  std::sort(builds.begin(), builds.end());
  EXPECT_EQ(builds, (std::vector<std::string>{"20A100", "21B200"}));
}

TEST_F(PairingActivityReportTest, NothingIsSentWithoutADeviceOrAnIdentity) {
  HttpsServer server(loopbackCertificate(), 200);
  setSetting(kZRUlmaroURLKey, endpoint(server));
  setSetting(kZRUlmaroCAFileKey, kCAPhonePath);
  platform::log::CaptureSink logs;
  EXPECT_EQ(submit(*makeReporter(), nullptr).outcome, ZRUlmaroUploadOutcome::NotSent);
  EXPECT_TRUE(logs.containsFormat("Pairing reporter asked to submit with a nil device"));

  std::filesystem::remove(platform::files::devicePath(kIdentityPhonePath));
  EXPECT_EQ(submit(*makeReporter(), watch_).outcome, ZRUlmaroUploadOutcome::NotSent);
  EXPECT_TRUE(logs.containsFormat("Could not retrieve device identity"));
  EXPECT_TRUE(logs.containsFormat("Ulmaro pairing report is not properly signed- failing to init"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PairingActivityReportTest, TheReportArchivesButIsNeverReadBack) {
  ZRUlmaroLocalDeviceInfo local;
  auto data = ZRUlmaroPairingReportData::initWithDevice(*watch_, secure_, local);
  auto archived = platform::archive::KeyedArchiver::archivedData(*data);
  ASSERT_TRUE(archived.ok());
  EXPECT_FALSE(
      platform::archive::KeyedUnarchiver::unarchiveObjectOfClass<ZRUlmaroPairingReportData>(archived.value()).ok());

  // A serial held as a reference the store does not have is left out, not sent as the
  // reference.
  auto empty = std::make_shared<reg::ZRSecureDevicePropertyStore>();
  auto unresolved = ZRUlmaroPairingReportData::initWithDevice(*watch_, empty, local);
  EXPECT_FALSE(unresolved->watchSerial.has_value());
  EXPECT_EQ(unresolved->watchUDID, "watch-udid-0001");
}

}  // namespace
}  // namespace pairing_activity_report_test
}  // namespace quellind::testing
