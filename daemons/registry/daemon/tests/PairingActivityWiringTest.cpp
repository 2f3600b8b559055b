// The device-services pairing-activity report as the daemon files it: a tool's request and
// a device that becomes paired each upload the report of the device to the endpoint the
// settings name, and each answer is measured for that device.
#include "daemons/registry/core/pairing-activity/ZRUlmaroPairingReporter.h"
#include "daemons/registry/core/pairing-activity/tests/PairingActivityFixtures.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/daemon/tests/Fixture.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/log/CaptureSink.h"

namespace quellind::testing::pairing_activity_wiring {
namespace {

namespace reg = platform::registry;
using platform::Data;
using platform::Uuid;
using platform::Value;

const Uuid kWatch = *Uuid::parse("5A5A5A5A-0000-4000-8000-0000000000B1");
constexpr const char* kAnchorsPhonePath = "/var/mobile/Library/DeviceRegistry/test-anchors.pem";

class PairingActivityWiringTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    writeTextFile(platform::files::devicePath(kZRDeviceIdentityPhonePath),
              phoneIdentity().certificatePem + phoneIdentity().privateKeyPem);
    ASSERT_TRUE(loopbackCertificate().writeAnchor(platform::files::devicePath(kAnchorsPhonePath)).ok());
    configure_ = [](ZRRegistryDaemonEnvironment& env) {
      env.deviceIdentity =
          std::make_shared<ZRPemFileDeviceIdentity>(platform::files::devicePath(kZRDeviceIdentityPhonePath));
      // The daemon's own messaging, so the phone's facts come from its property monitor.
      env.seams.links = nullptr;
    };
  }
  void serveWith(const HttpsServer& server) {
    auto& defaults = platform::UserDefaults::shared();
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/deviceservices/activity/pairing";
    ASSERT_TRUE(defaults.setAppValue(kZRUlmaroURLKey, Value(url), kZRUlmaroDefaultsDomain).ok());
    ASSERT_TRUE(defaults.setAppValue(kZRUlmaroCAFileKey, Value(kAnchorsPhonePath), kZRUlmaroDefaultsDomain).ok());
  }
  void recordWatch(bool paired) {
    onQueue([&] {
      daemon_->hlnApplyDiff(setDevice(kWatch, props({{reg::ZRDevicePropertyIsPaired, Value(paired)},
                                                     {reg::ZRDevicePropertyIsActive, Value(true)},
                                                     {ZRDevicePropertyUDID, Value("watch-udid-0077")},
                                                     {reg::ZRDevicePropertySystemVersion, Value("9.4")},
                                                     {reg::ZRDevicePropertySystemBuildVersion, Value("22C300")}})));
    });
  }
  void submitForActiveDevice() {
    bool replied = false;
    onQueue([&] { daemon_->pairingReports()->hlnSubmitUlmaroPairingReport([&] { replied = true; }); });
    EXPECT_TRUE(replied);
  }
  static platform::Dictionary factsOf(const HttpsServer::Request& request) {
    auto outer = platform::plist::decode(Data(request.body.begin(), request.body.end()));
    if (!outer.ok() || !outer.value()["PairingInfoXML"].asData()) return {};
    auto inner = platform::plist::decode(*outer.value()["PairingInfoXML"].asData());
    return inner.ok() && inner.value().asDictionary() ? *inner.value().asDictionary() : platform::Dictionary{};
  }

  platform::testing::TemporaryDeviceRoot root_{"pairingactivitywiring"};
};

TEST_F(PairingActivityWiringTest, AToolsRequestUploadsTheActiveDevicesReportAndMeasuresTheAnswer) {
  for (const int status : {200, 500}) {
    SCOPED_TRACE(status);
    HttpsServer server(loopbackCertificate(), status);
    serveWith(server);
    startAndSettle();
    recordWatch(/*paired=*/false);
    const std::size_t metricsBefore = requestMetrics().size();
    platform::log::CaptureSink logs;
    submitForActiveDevice();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/deviceservices/activity/pairing");
    const auto facts = factsOf(requests[0]);
    EXPECT_EQ(facts["UniqueDeviceID"].stringValue(), "watch-udid-0077");
    EXPECT_EQ(facts["SystemVersion"].stringValue(), "9.4");
    EXPECT_TRUE(facts.contains("CompanionUniqueDeviceID")) << "the phone's facts come from its property monitor";

    const auto metrics = requestMetrics();
    ASSERT_EQ(metrics.size(), metricsBefore + 1);
    ASSERT_NE(metrics.back(), nullptr);
    EXPECT_EQ(metrics.back()->requestType(), kZRUlmaroRequestType);
    EXPECT_EQ(metrics.back()->requestResponseCode(), static_cast<std::uint32_t>(status));
    EXPECT_EQ(metrics.back()->kivraBuild(), "22C300");
    // A server error is a refusal, never logged as sent.
    EXPECT_EQ(logs.containsFormat("Ulmaro pairing report successfully sent with response code %ld"), status == 200);
    daemon_.reset();
    clock_.runUntilIdle();
    std::filesystem::remove_all(stateDirectory());
  }
}

TEST_F(PairingActivityWiringTest, ADeviceThatBecomesPairedIsReported) {
  HttpsServer server(loopbackCertificate(), 200);
  serveWith(server);
  startAndSettle();
  recordWatch(/*paired=*/false);
  ASSERT_TRUE(server.requests().empty());
  onQueue([&] { daemon_->records()->setIsPaired(true, kWatch); });
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(factsOf(requests[0])["UniqueDeviceID"].stringValue(), "watch-udid-0077");
}

TEST_F(PairingActivityWiringTest, WithoutADeviceIdentityNothingIsUploaded) {
  HttpsServer server(loopbackCertificate(), 200);
  serveWith(server);
  configure_ = nullptr;
  startAndSettle();
  recordWatch(/*paired=*/true);
  platform::log::CaptureSink logs;
  submitForActiveDevice();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(logs.containsFormat(
      "Device-services pairing report of %{public}@ not filed: the phone has no device identity"));
}

}  // namespace
}  // namespace quellind::testing::pairing_activity_wiring
