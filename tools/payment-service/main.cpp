// payment-service: the payment service's web service on loopback, for the demo run. It hands
// out the payment cards it provisioned and takes deprovisioning and unregistration.
//
//   payment-service [--configure] [--card ID=DESCRIPTION]...
//
// It listens on https://127.0.0.1:<port>, prints "ready URL" and serves until it is ended
// (SIGTERM or SIGINT). GET /passes/<ID> answers the card's pass archive; POST /unregister
// and POST /deprovision answer 200, POST /register that the device is registered. With --configure it points this device root's
// settings (platform/passes/ZQBPaymentWebService.h) at itself, with its certificate as the
// trust anchor "/var/anchors/payment-service.pem".
#include <cstdio>
#include <string>
#include <vector>

#include "platform/passes/ZQBCompanionAgentConnection.h"
#include "platform/passes/ZQBPass.h"
#include "platform/passes/ZQBPaymentWebService.h"
#include "platform/testing/HttpsServer.h"

namespace {

namespace pp = platform::passes;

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
  for (const auto& [id, description] : cards) {
    auto card = pp::ZQBPass::make(id, "pass.example.card", "S-" + id, pp::ZQBPassStyle::Payment, description);
    const platform::Data archive = card->archive();
    server.answer("/passes/" + id, 200, std::string(archive.begin(), archive.end()));
  }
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
