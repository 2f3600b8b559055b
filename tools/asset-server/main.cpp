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
// health app's video settings at it, with the same trust anchor. With --device-assets NAME
// it serves the wrist devices' pictures too (the companion app's device-asset catalogue):
// for each case material 1 to 3, an asset named for the advertised NAME with that
// material's second pairing movie, small generated stand-ins (a file, its duration and its
// first and last stills); with --app-movies DIR it lays into DIR/DeviceAssets what the app's
// bundle carries of them: each material's first movie, the default material's second and
// the generic mask laid over it.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/softwareupdate/SUAssetCatalogue.h"
#include "platform/softwareupdate/testing/AssetServerFixture.h"
#include "platform/testing/HttpsServer.h"
#include "platform/ui/Graphics.h"

namespace {

namespace fs = std::filesystem;
namespace su = platform::softwareupdate;
using platform::Dictionary;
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

// The device asset catalogue of the companion app, and the case the pictures are for: the
// size the pairing code names and the phone's screen scales.
constexpr const char* kDeviceAssetType = "com.orvek.Hoardel.WatchDeviceAssets";
constexpr int kCaseSize = 44;
constexpr int kScales[] = {2, 3};

platform::ui::UIColor materialColor(int material) {
  switch (material) {
    case 1: return platform::ui::UIColor::colorWithRGBA(0.82, 0.83, 0.86);
    case 2: return platform::ui::UIColor::colorWithRGBA(0.36, 0.37, 0.40);
    default: return platform::ui::UIColor::colorWithRGBA(0.86, 0.71, 0.42);
  }
}

// A still of the watch's face the movie leaves behind: black, or with a ring of the case's
// colour when `ring` is given.
std::string faceStill(std::optional<platform::ui::UIColor> ring, int scale, bool opaque = true) {
  namespace ui = platform::ui;
  const ui::CGSize size{109, 136};
  ui::UIGraphicsBeginImageContextWithOptions(size, opaque, scale);
  auto* context = ui::UIGraphicsGetCurrentContext();
  if (opaque) {
    context->setFillColor(ui::UIColor::blackColor());
    context->fillRect({0, 0, size.width, size.height});
  }
  if (ring) {
    // The watch's face across its whole screen: a dial in the case's colour with its twelve
    // marks and hands at ten past ten.
    const ui::CGPoint centre{size.width / 2, size.height / 2};
    const double radius = size.width / 2 - 4;
    context->setFillColor(*ring);
    context->fillEllipseInRect({centre.x - radius, centre.y - radius, 2 * radius, 2 * radius});
    context->setFillColor(ui::UIColor::blackColor());
    context->fillEllipseInRect({centre.x - radius + 5, centre.y - radius + 5, 2 * radius - 10, 2 * radius - 10});
    context->setStrokeColor(*ring);
    auto line = [&](double angle, double from, double to, double width) {
      ui::UIBezierPath path;
      path.moveToPoint({centre.x + from * std::sin(angle), centre.y - from * std::cos(angle)});
      path.addLineToPoint({centre.x + to * std::sin(angle), centre.y - to * std::cos(angle)});
      path.setLineWidth(width);
      path.setLineCapStyle(ui::CGLineCap::Round);
      path.strokeInContext(*context);
    };
    const double pi = std::acos(-1.0);
    for (int hour = 0; hour < 12; ++hour) line(hour * pi / 6, radius - 16, radius - (hour % 3 == 0 ? 8 : 11), 3);
    line(10 * pi / 6 + pi / 36, 0, radius * 0.45, 5);
    line(pi / 3, 0, radius * 0.7, 3);
    context->setFillColor(*ring);
    context->fillEllipseInRect({centre.x - 5, centre.y - 5, 10, 10});
  } else if (!opaque) {
    // The generic mask: the face's edge darkened, the middle left clear.
    context->setFillColor(ui::UIColor::colorWithWhite(0, 0.5));
    context->fillRect({0, 0, size.width, 8});
    context->fillRect({0, size.height - 8, size.width, 8});
  }
  auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  return image ? image->pngData() : std::string();
}

std::string movieName(const std::string& base, int material, int attributes, int scale) {
  return base + "-" + std::to_string(material) + "-" + std::to_string(kCaseSize) + "-" + std::to_string(attributes) + "@" +
         std::to_string(scale) + "x";
}

// A movie stand-in as the media player reads it: the file, its length and its two stills.
void addMovie(std::map<std::string, std::string>& files, const std::string& name, std::optional<platform::ui::UIColor> ring,
              int scale) {
  files[name + ".mov"] = "movie " + name;
  files[name + ".mov.duration"] = "1.5";
  files[name + ".mov.first.png"] = faceStill(std::nullopt, scale);
  files[name + ".mov.last.png"] = faceStill(ring, scale);
}

bool writeFiles(const fs::path& folder, const std::map<std::string, std::string>& files) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (const auto& [name, bytes] : files) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) return false;
  }
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  bool configure = false;
  std::string healthApps;
  bool videos = false;
  std::string deviceAssetsName, appMovies;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--configure") {
      configure = true;
    } else if (arg == "--videos") {
      videos = true;
    } else if (arg == "--health-apps" && i + 1 < argc) {
      healthApps = argv[++i];
    } else if (arg == "--device-assets" && i + 1 < argc) {
      deviceAssetsName = argv[++i];
    } else if (arg == "--app-movies" && i + 1 < argc) {
      appMovies = argv[++i];
    } else {
      words.push_back(arg);
    }
  }
  if (words.size() != 4) {
    return fail("usage: asset-server [--configure] [--health-apps PLIST] [--videos] [--device-assets NAME] [--app-movies DIR] "
                "DOC-ID DEVICE UPDATE-NAME RELEASE-NOTES");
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
  if (!deviceAssetsName.empty()) {
    for (int material = 1; material <= 3; ++material) {
      std::map<std::string, std::string> files;
      for (int scale : kScales) addMovie(files, movieName("Outro2", material, 5, scale), materialColor(material), scale);
      const Dictionary attributes{{"AdvertisingName", platform::Value(deviceAssetsName)},
                                  {"Material", platform::Value(std::to_string(material))},
                                  {"Size", platform::Value(std::to_string(kCaseSize))},
                                  {"Branding", platform::Value("0")}};
      if (!assets.addAsset(kDeviceAssetType, "device-assets-" + std::to_string(material), attributes, files)) {
        return fail("cannot make the device assets");
      }
    }
  }
  if (!appMovies.empty()) {
    std::map<std::string, std::string> files;
    for (int scale : kScales) {
      for (int material = 1; material <= 3; ++material) {
        addMovie(files, movieName("Outro1", material, 4, scale), std::nullopt, scale);
        files[movieName("generic-mask", material, 4, scale) + ".png"] = faceStill(std::nullopt, scale, false);
      }
      addMovie(files, movieName("Outro2", 3, 5, scale), materialColor(3), scale);
    }
    if (!writeFiles(fs::path(appMovies) / "DeviceAssets", files)) return fail("cannot write the app's movies into " + appMovies);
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
