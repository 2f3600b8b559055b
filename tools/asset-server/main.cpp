// asset-server: the update asset server on loopback, for the demo run. It serves the
// documentation bundle of one wrist-device update (its name and release notes), in the
// catalogue the update relay asks, and prints each request it gets, so a run shows what
// the phone fetched.
//
//   asset-server [--configure] [--health-apps PLIST] [--videos] DOC-ID DEVICE UPDATE-NAME RELEASE-NOTES
//
// It listens on https://127.0.0.1:<port>, prints "ready URL" and then one line per request:
//   request METHOD PATH
// and serves until it is ended (SIGTERM or SIGINT). DEVICE is the wrist device's name the
// catalogue entry is for. With --configure it points this device root's asset settings
// (platform/softwareupdate/SUAssetCatalogue.h) at itself, with its certificate as the
// trust anchor "/var/anchors/asset-server.pem". With --health-apps it also serves the health
// store's recommended-apps asset (compatibility version 4, content version 1, English)
// whose "AppsInHealth.plist" is the given property list (type identifier -> store item
// identifiers). With --videos it is the health app's video server too: below "/videos",
// "<id>/manifest.json" lists the languages of the activity and the introduction videos and
// "<id>/<lang>/stream.m3u8" is its 12-second playlist; --configure then also points the
// health app's video settings at it, with the same trust anchor.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/softwareupdate/SUAssetCatalogue.h"
#include "platform/softwareupdate/testing/AssetServerFixture.h"
#include "platform/testing/HttpsServer.h"

namespace {

namespace fs = std::filesystem;
namespace su = platform::softwareupdate;
using platform::testing::HttpsServer;

int fail(const std::string& why) {
  std::fprintf(stderr, "asset-server: %s\n", why.c_str());
  return 1;
}

std::mutex printing;

// The health app's video settings (its own domain, read at each lookup).
constexpr const char* kVideoDomain = "com.orvek.Viduva";
constexpr const char* kVideoServerKey = "SMInternalSettingsVideoPlaybackServerURL";
constexpr const char* kVideoAnchorKey = "SMInternalSettingsVideoPlaybackServerCAFile";

void print(const HttpsServer::Request& request) {
  std::lock_guard lock(printing);
  std::printf("request %s %s\n", request.method.c_str(), request.path.c_str());
  std::fflush(stdout);
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  bool configure = false;
  std::string healthApps;
  bool videos = false;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--configure") {
      configure = true;
    } else if (arg == "--videos") {
      videos = true;
    } else if (arg == "--health-apps" && i + 1 < argc) {
      healthApps = argv[++i];
    } else {
      words.push_back(arg);
    }
  }
  if (words.size() != 4) {
    return fail("usage: asset-server [--configure] [--health-apps PLIST] [--videos] DOC-ID DEVICE UPDATE-NAME RELEASE-NOTES");
  }
  const sigset_t ending = platform::testing::blockEndingSignals();

  // The bundle is laid out as the server serves it, in a folder of this device root.
  su::testing::AssetServerFixture assets(platform::files::devicePath("/srv/asset-server"));
  if (!assets.addDocumentation(words[0], words[1], words[2], words[3]) || !assets.writeCatalogue()) {
    return fail("cannot make the documentation bundle");
  }
  if (!healthApps.empty()) {
    auto bytes = platform::files::readFile(healthApps);
    auto apps = bytes.ok() ? platform::plist::decode(*bytes) : platform::Result<platform::Value>(bytes.error());
    if (!apps.ok() || !apps->asDictionary()) return fail("cannot read the recommended apps of " + healthApps);
    if (!assets.addHealthApps("apps-in-health-1", platform::Value(4), 1, std::vector<std::string>{"en"}, *apps)) {
      return fail("cannot make the recommended-apps asset");
    }
  }
  const auto certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  HttpsServer server(certificate);
  // One route per file, each read once now: the server prints what it serves.
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(assets.root(), error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    const std::string relative = fs::relative(it->path(), assets.root()).generic_string();
    if (relative.rfind(".staging/", 0) == 0) continue;
    const std::string body = readAll(it->path());
    server.route("/" + relative, [body](const HttpsServer::Request& request) {
      print(request);
      return HttpsServer::Response{200, {{"Content-Type", "application/octet-stream"}}, body};
    });
  }
  if (error) return fail("cannot read the assets: " + error.message());
  if (videos) {
    const std::string manifest = R"({"languages":["en","fr"]})";
    const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\nsegment0.ts\n#EXTINF:4.0,\nsegment1.ts\n"
                                 "#EXTINF:4.0,\nsegment2.ts\n#EXT-X-ENDLIST\n";
    for (const std::string id : {"activity", "onboarding"}) {
      server.route("/videos/" + id + "/manifest.json", [manifest](const HttpsServer::Request& request) {
        print(request);
        return HttpsServer::Response{200, {{"Content-Type", "application/json"}}, manifest};
      });
      for (const char* language : {"en", "fr"}) {
        server.route("/videos/" + id + "/" + language + "/stream.m3u8", [playlist](const HttpsServer::Request& request) {
          print(request);
          return HttpsServer::Response{200, {{"Content-Type", "application/x-mpegURL"}}, playlist};
        });
      }
    }
  }
  if (configure) {
    auto configured = platform::testing::configureClient(certificate, server.url("/"), "/var/anchors/asset-server.pem",
                                                         su::kSUSettingsDomain, su::kSUAssetServerURLKey,
                                                         su::kSUAssetServerCAFileKey);
    if (!configured.ok()) return fail("cannot write the asset settings: " + configured.error().description());
    if (videos) {
      auto& defaults = platform::UserDefaults::shared();
      if (!defaults.setAppValue(kVideoServerKey, platform::Value(server.url("/videos")), kVideoDomain).ok() ||
          !defaults.setAppValue(kVideoAnchorKey, platform::Value("/var/anchors/asset-server.pem"), kVideoDomain).ok() ||
          !defaults.synchronize(kVideoDomain).ok()) {
        return fail("cannot write the video settings");
      }
    }
  }
  platform::testing::serveUntilEnded(server.url("/"), ending);
  return 0;
}
