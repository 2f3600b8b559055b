// appcatalog: installs (--system: as an app that ships with the phone), removes (uninstall:
// after the app's removal service has cleaned up), trusts and
// lists the phone's apps in the catalogue under DEVICE_ROOT, as the platform's installer would;
// `make-app` writes a signed bundle of the given size for tests and benchmarks, and
// `trust-team` gives or withdraws the user's trust of a provisioning profile's developer.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/appcatalog/LSAppRemoval.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "platform/base/UserDefaults.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/dispatch/Queue.h"

using namespace platform;
using namespace platform::appcatalog;

namespace {

// The team of the profile `make-app --profile` signs under.
constexpr const char* kTrustedFixtureTeam = "EXAMPLETM1";

int usage() {
  std::fprintf(stderr,
               "usage: appcatalog install [--system] BUNDLE | remove ID | uninstall ID | list | trust ID yes|no\n"
               "       appcatalog trust-team TEAM yes|no\n"
               "       appcatalog make-app DIR ID WRIST_ID BYTES [--beta] [--profile] [--profile-team TEAM]\n"
               "           [--undeletable] [--incompatible] [--source APP_ID]\n");
  return 2;
}

int fail(const Error& error) {
  std::fprintf(stderr, "appcatalog: %s\n", error.localizedDescription().c_str());
  return 1;
}

void writePlist(const std::filesystem::path& path, const std::string& identifier, const std::string& more = "") {
  std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                      << "\t<key>CFBundleIdentifier</key>\n\t<string>" << identifier << "</string>\n"
                      << more << "</dict>\n</plist>\n";
}

// Carries out the verb the arguments name; the tool's exit status.
int run(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  const std::string& verb = args[0];
  if (verb == "install" && (args.size() == 2 || (args.size() == 3 && args[1] == "--system"))) {
    auto proxy = LSApplicationCatalog::registerBundle(args.back(),
                                                      args.size() == 3 ? kLSSystemApplicationType : kLSUserApplicationType);
    if (!proxy) return fail(proxy.error());
    std::printf("installed %s wrist=%s sequence=%llu\n", proxy->bundleIdentifier.c_str(),
                proxy->counterpartIdentifiers.empty() ? "none" : proxy->counterpartIdentifiers[0].c_str(),
                static_cast<unsigned long long>(proxy->sequenceNumber));
    return 0;
  }
  if (verb == "remove" && args.size() == 2) {
    Status removed = LSApplicationCatalog::unregister(args[1]);
    if (!removed) return fail(removed.error());
    std::printf("removed %s\n", args[1].c_str());
    return 0;
  }
  // As the user deleting the app: its removal service cleans up first.
  if (verb == "uninstall" && args.size() == 2) {
    Status removed = LSUninstallApplication(args[1]);
    if (!removed) return fail(removed.error());
    std::printf("uninstalled %s\n", args[1].c_str());
    return 0;
  }
  if (verb == "list" && args.size() == 1) {
    for (const auto& app : LSApplicationCatalog::enumerateApplications()) {
      std::printf("%s wrist=%s sequence=%llu type=%s trusted=%s\n", app.bundleIdentifier.c_str(),
                  app.counterpartIdentifiers.empty() ? "none" : app.counterpartIdentifiers[0].c_str(),
                  static_cast<unsigned long long>(app.sequenceNumber), app.applicationType.c_str(),
                  LSApplicationCatalog::isTrusted(app.bundleIdentifier) ? "yes" : "no");
    }
    return 0;
  }
  if (verb == "trust" && args.size() == 3 && (args[2] == "yes" || args[2] == "no")) {
    Value listed = UserDefaults::shared().copyAppValue(kLSUntrustedAppsKey, kLSSettingsDomain);
    Array untrusted;
    if (const Array* old = listed.asArray()) {
      for (const Value& v : *old) {
        if (v.stringValue() != args[1]) untrusted.push_back(v);
      }
    }
    if (args[2] == "no") untrusted.push_back(Value(args[1]));
    Status set = UserDefaults::shared().setAppValue(kLSUntrustedAppsKey, Value(untrusted), kLSSettingsDomain);
    if (!set) return fail(set.error());
    return 0;
  }
  // The user trusts (or stops trusting) the developer of the apps signed under a team's
  // provisioning profiles; the code-signing service tells whoever listens.
  if (verb == "trust-team" && args.size() == 3 && (args[2] == "yes" || args[2] == "no")) {
    Status set = codesign::setProfileTeamTrusted(args[1], args[2] == "yes");
    if (!set) return fail(set.error());
    return 0;
  }
  if (verb == "make-app" && args.size() >= 5) {
    std::filesystem::path bundle(args[1]);
    char* end = nullptr;
    unsigned long long bytes = std::strtoull(args[4].c_str(), &end, 10);
    if (!end || *end) return usage();
    std::string flags;
    std::optional<std::string> profileTeam;
    bool trustTeam = false;
    for (std::size_t i = 5; i < args.size(); ++i) {
      if (args[i] == "--beta") {
        flags += std::string("\t<key>") + kLSBetaAppKey + "</key>\n\t<true/>\n";
      } else if (args[i] == "--profile") {
        // Signed under a profile of a team the user already trusts.
        flags += std::string("\t<key>") + kLSProfileValidatedKey + "</key>\n\t<true/>\n";
        profileTeam = kTrustedFixtureTeam;
        trustTeam = true;
      } else if (args[i] == "--profile-team" && i + 1 < args.size()) {
        // Signed under a profile of the given team, whose trust is left as it is.
        flags += std::string("\t<key>") + kLSProfileValidatedKey + "</key>\n\t<true/>\n";
        profileTeam = args[++i];
        trustTeam = false;
      } else if (args[i] == "--undeletable") {
        flags += std::string("\t<key>") + kLSDeletableKey + "</key>\n\t<false/>\n";
      } else if (args[i] == "--incompatible") {
        flags += std::string("\t<key>") + kLSCompatibilityStateKey + "</key>\n\t<integer>1</integer>\n";
      } else if (args[i] == "--source" && i + 1 < args.size() && isSafeBundleIdentifier(args[i + 1])) {
        flags += std::string("\t<key>") + kLSSourceAppIdentifierKey + "</key>\n\t<string>" + args[++i] + "</string>\n";
      } else {
        return usage();
      }
    }
    std::filesystem::create_directories(bundle / "Watch/Wrist.app/PlugIns/Extension.appex");
    writePlist(bundle / "Info.plist", args[2], flags);
    writePlist(bundle / "Watch/Wrist.app/Info.plist", args[3]);
    // A wrist app carries its extension.
    writePlist(bundle / "Watch/Wrist.app/PlugIns/Extension.appex/Info.plist", args[3] + ".extension",
               "\t<key>YSExtension</key>\n\t<dict>\n\t\t<key>YSExtensionPointIdentifier</key>\n"
               "\t\t<string>com.orvek.tivolen</string>\n\t</dict>\n");
    std::ofstream out(bundle / "Watch/Wrist.app/payload.bin", std::ios::binary);
    std::mt19937_64 random(bytes);
    std::vector<char> chunk(64 * 1024);
    for (unsigned long long left = bytes; left > 0;) {
      for (std::size_t i = 0; i < chunk.size(); i += 8) {
        std::uint64_t r = random();
        for (std::size_t k = 0; k < 8; ++k) chunk[i + k] = static_cast<char>(r >> (8 * k));
      }
      std::size_t n = static_cast<std::size_t>(std::min<unsigned long long>(left, chunk.size()));
      out.write(chunk.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    out.close();
    if (!out) return 1;
    // The bundle is signed as it is now: a later change breaks its signature.
    Status sealed = codesign::sealBundle(bundle, profileTeam);
    if (!sealed) return fail(sealed.error());
    if (trustTeam && !codesign::isProfileTeamTrusted(*profileTeam)) {
      Status trusted = codesign::setProfileTeamTrusted(*profileTeam, true);
      if (!trusted) return fail(trusted.error());
    }
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  const int status = run(std::vector<std::string>(argv + 1, argv + argc));
  // A change is told through the notification center, whose connection has a queue: none
  // of its blocks may run while the exit handlers destroy the statics they use.
  dispatch::endWorkBeforeExit();
  return status;
}
