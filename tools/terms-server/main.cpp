// terms-server: the account service's terms server on loopback, for the demo run and the
// tests. It answers the phone's terms requests with server-described terms pages and
// prints each request it gets, with its headers, so a run shows what the phone sent.
//
//   terms-server [--configure] [--behaviour answer|error|garbage|slowly|never]
//
// It listens on https://127.0.0.1:<port>, prints "ready URL" and then one line per request:
//   request METHOD PATH NAME=VALUE|NAME=VALUE...
// followed, for each terms page it answers, by
//   served PATH TITLE: TEXT
// and serves until it is ended (SIGTERM or SIGINT). POST /terms answers the terms pages
// (a link to /terms/privacy on the same server, and agree and disagree); GET
// /terms/privacy answers the privacy page. --behaviour makes every answer an error (500),
// garbage, slow or none at all. With --configure it points this device root's account
// settings (platform/accounts/OAGenericTermsUIRequest.h) at itself, with its certificate as
// the trust anchor "/var/anchors/terms-server.pem".
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/accounts/ACAccountStore.h"
#include "platform/accounts/OAGenericTermsUIRequest.h"
#include "platform/testing/HttpsServer.h"

namespace {

using platform::testing::HttpsServer;

int fail(const std::string& why) {
  std::fprintf(stderr, "terms-server: %s\n", why.c_str());
  return 1;
}

constexpr const char* kTermsTitle = "Terms and Conditions";
constexpr const char* kTermsText =
    "Wren Watch Software Licence and Privacy: by agreeing you accept the licence of the watch's software.";

std::string termsPages(const std::string& privacyURL) {
  return std::string("{\"pages\": [{\"title\": \"") + kTermsTitle + "\", \"text\": \"" + kTermsText +
         "\", \"links\": [{\"title\": \"Privacy\", \"url\": \"" + privacyURL +
         "\", \"method\": \"get\"}], \"buttons\": [{\"name\": \"disagree\", \"title\": \"Disagree\"}, {\"name\": "
         "\"agree\", \"title\": \"Agree\"}]}], \"clientInfo\": {\"agreeDialogTitle\": \"Terms and Conditions\", "
         "\"agreeDialogText\": \"I have read and agree to the terms.\", \"agreeDialogOK\": \"Agree\", "
         "\"agreeDialogCancel\": \"Cancel\"}}";
}

const char* kPrivacyPage =
    "{\"pages\": [{\"title\": \"Privacy\", \"text\": \"What the watch keeps stays on the watch.\", \"buttons\": "
    "[{\"name\": \"agree\", \"title\": \"Agree\"}]}]}";

std::mutex printing;

void print(const HttpsServer::Request& request) {
  std::string line = "request " + request.method + " " + request.path + " ";
  bool first = true;
  for (const auto& [name, value] : request.headers) {
    line += (first ? "" : "|") + name + "=" + value;
    first = false;
  }
  std::lock_guard lock(printing);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void served(const HttpsServer::Request& request, const std::string& page) {
  std::lock_guard lock(printing);
  std::printf("served %s %s\n", request.path.c_str(), page.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool configure = false;
  HttpsServer::Behaviour behaviour = HttpsServer::Behaviour::Answer;
  bool errors = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--configure") {
      configure = true;
    } else if (arg == "--behaviour" && i + 1 < argc) {
      const std::string kind = argv[++i];
      if (kind == "answer") behaviour = HttpsServer::Behaviour::Answer;
      else if (kind == "error") errors = true;
      else if (kind == "garbage") behaviour = HttpsServer::Behaviour::Garbage;
      else if (kind == "slowly") behaviour = HttpsServer::Behaviour::Slowly;
      else if (kind == "never") behaviour = HttpsServer::Behaviour::Never;
      else return fail("no behaviour \"" + kind + "\"");
    } else {
      return fail("usage: terms-server [--configure] [--behaviour answer|error|garbage|slowly|never]");
    }
  }
  const sigset_t ending = platform::testing::blockEndingSignals();

  const auto certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  HttpsServer server(certificate);
  const std::string privacy = server.url("/terms/privacy");
  server.route("/terms", [errors, privacy](const HttpsServer::Request& request) {
    print(request);
    if (errors) return HttpsServer::Response{500, {}, "unavailable"};
    served(request, std::string(kTermsTitle) + ": " + kTermsText);
    return HttpsServer::Response{200, {{"Content-Type", "application/json"}}, termsPages(privacy)};
  });
  server.route("/terms/privacy", [errors](const HttpsServer::Request& request) {
    print(request);
    if (errors) return HttpsServer::Response{500, {}, "unavailable"};
    return HttpsServer::Response{200, {{"Content-Type", "application/json"}}, kPrivacyPage};
  });
  if (behaviour != HttpsServer::Behaviour::Answer) server.setBehaviour(behaviour);
  if (configure) {
    namespace pa = platform::accounts;
    auto configured = platform::testing::configureClient(certificate, server.url("/terms"), "/var/anchors/terms-server.pem",
                                                         pa::kAccountsSettingsDomain, pa::kGenericTermsURLKey,
                                                         pa::kTermsTrustAnchorsKey);
    if (!configured.ok()) return fail("cannot write the account settings: " + configured.error().description());
  }
  platform::testing::serveUntilEnded(server.url("/terms"), ending);
  return 0;
}
