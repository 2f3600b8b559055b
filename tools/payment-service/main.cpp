// payment-service: the payment service's web service on loopback, for the demo run. It hands
// out the payment cards it provisioned and takes deprovisioning and unregistration.
//
//   payment-service [--configure] [--card ID=DESCRIPTION]...
//
// It listens on https://127.0.0.1:<port>, prints "ready URL" and serves until it is ended
// (SIGTERM or SIGINT). GET /passes lists the cards, GET /passes/<ID> answers the card's pass
// archive and GET /passes/<ID>/assets/<N>x[_kivra] its logo at scale N; POST /unregister
// and POST /deprovision answer 200, POST /register that the device is registered. With --configure it points this device root's
// settings (platform/passes/ZQBPaymentWebService.h) at itself, with its certificate as the
// trust anchor "/var/anchors/payment-service.pem".
#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/Json.h"
#include "platform/base/PropertyList.h"
#include "platform/passes/ZQBCompanionAgentConnection.h"
#include "platform/passes/ZQBKivraPassPreparation.h"
#include "platform/passes/ZQBPass.h"
#include "platform/passes/ZQBPaymentWebService.h"
#include "platform/testing/HttpsServer.h"

namespace {

namespace pp = platform::passes;

// A one-pixel logo: enough for a card's images at every scale.
const platform::Data kLogo = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
    0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x50, 0x48, 0x58, 0xF0, 0x1F, 0x00, 0x03, 0xE4, 0x02, 0x20,
    0x7B, 0x86, 0x0E, 0xDC, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

int fail(const std::string& why) {
  std::fprintf(stderr, "payment-service: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool configure = false;
  std::vector<std::pair<std::string, std::string>> cards;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--configure") {
      configure = true;
    } else if (arg == "--card" && i + 1 < argc) {
      const std::string card = argv[++i];
      const auto eq = card.find('=');
      const std::string id = card.substr(0, eq);
      if (!pp::ZQBIsValidUniqueID(id)) return fail("\"" + id + "\" is no valid card ID");
      cards.emplace_back(id, eq == std::string::npos ? id : card.substr(eq + 1));
    } else {
      return fail("usage: payment-service [--configure] [--card ID=DESCRIPTION]...");
    }
  }
  const sigset_t ending = platform::testing::blockEndingSignals();

  const auto certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  platform::testing::HttpsServer server(certificate);
  platform::Array listed;
  for (const auto& [id, description] : cards) {
    auto card = pp::ZQBPass::make(id, "pass.example.card", "S-" + id, pp::ZQBPassStyle::Payment, description);
    const platform::Data archive = card->archive();
    server.answer("/passes/" + id, 200, std::string(archive.begin(), archive.end()));
    for (int scale = 1; scale <= 4; ++scale) {
      for (const std::string suffix : {"", pp::ZQBWatchSpecificAssetSuffix}) {
        const std::string n = std::to_string(scale) + "x";
        auto images = platform::plist::encode(
            platform::Value(platform::Dictionary{{"logo" + suffix + "-" + n + ".png", platform::Value(kLogo)}}),
            platform::plist::Format::Binary);
        if (!images.ok()) return fail("cannot encode a card's images");
        server.answer("/passes/" + id + "/assets/" + n + suffix, 200, std::string(images->begin(), images->end()));
      }
    }
    listed.push_back(platform::Value(id));
  }
  auto list = platform::json::encode(platform::Value(platform::Dictionary{{"passes", platform::Value(std::move(listed))}}));
  if (!list.ok()) return fail("cannot encode the list of cards");
  server.answer("/passes", 200, *list);
  server.answer("/unregister", 200);
  server.answer("/register", 200, R"({"result": 1})");
  server.answer("/deprovision", 200);
  if (configure) {
    auto configured = platform::testing::configureClient(certificate, server.url("/"), "/var/anchors/payment-service.pem",
                                                         pp::kZQBSettingsDomain, pp::kZQBPaymentServiceURLKey,
                                                         pp::kZQBPaymentServiceTrustAnchorsKey);
    if (!configured.ok()) return fail("cannot write the payment service settings: " + configured.error().description());
  }
  platform::testing::serveUntilEnded(server.url("/"), ending);
  return 0;
}
