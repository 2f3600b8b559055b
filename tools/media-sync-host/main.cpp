// media-sync-host: the computer and the phone's media-sync host, for the voice memos.
//
//   media-sync-host sync --computer DIR [--reset] [--xml] [--fail ID]... [--fail-code N]
//                        [--lag SECONDS] [--silent]
//   media-sync-host restore --computer DIR
//   media-sync-host metrics | clear
//
// Prints one line per step; exits 0 when the sync (or restore) ended well, 1 when not,
// 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bundles/plug-ins/Noctavel/RCSyncFolders.h"
#include "bundles/plug-ins/Noctavel/RecordelSyncClient.h"
#include "platform/dispatch/Queue.h"
#include "tools/media-sync-host/host/MediaSyncHost.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: media-sync-host sync --computer DIR [--reset] [--xml] [--fail ID]... [--fail-code N] [--lag SECONDS] [--silent]\n"
               "       media-sync-host restore --computer DIR\n"
               "       media-sync-host metrics | clear\n");
  return 2;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  std::string computerFolder;
  mediasynchost::SyncComputer::Options options;
  mediasynchost::SyncSettings settings;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--computer") {
      const char* v = next();
      if (!v) return usage();
      computerFolder = v;
    } else if (a == "--reset") {
      settings.reset = true;
    } else if (a == "--xml") {
      settings.commandFormat = platform::plist::Format::Xml;
    } else if (a == "--fail") {
      const char* v = next();
      if (!v) return usage();
      options.failIdentifiers.insert(v);
    } else if (a == "--fail-code") {
      const char* v = next();
      if (!v) return usage();
      options.failCode = std::atoll(v);
    } else if (a == "--lag") {
      const char* v = next();
      if (!v) return usage();
      options.lagSeconds = std::atof(v);
    } else if (a == "--silent") {
      options.silent = true;
    } else {
      return usage();
    }
  }
  settings.mediaRoot = noctavel::RCSyncFolders::absolutePathToFerriskRootFolder();
  settings.syncFolder = noctavel::RCSyncFolders::absolutePathToSyncPlistFolder();
  settings.manifest = noctavel::RCSyncFolders::absolutePathToLocalAssetManifest();

  int status = 0;
  {
    noctavel::RecordelSyncClient client;
    if (command == "metrics") {
      auto metrics = client.installedAssetMetrics();
      say("metrics: " + std::to_string(metrics["_Count"].uint64Value()) + " memos take " +
          std::to_string(metrics["_PhysicalSize"].int64Value()) + " bytes");
    } else if (command == "clear") {
      client.clearSyncData();
      say("cleared: the sync anchor and the computer's command files");
    } else if (command == "sync" || command == "restore") {
      if (computerFolder.empty()) return usage();
      mediasynchost::SyncComputer computer(computerFolder, options);
      bool ok;
      if (command == "sync") {
        ok = mediasynchost::runSync(client, computer, settings, [&] {
          client.waitUntilIdle();
          return client.lastApplySucceeded();
        }, say);
      } else {
        ok = mediasynchost::runRestore(client, computer, settings, say);
      }
      client.waitUntilIdle();
      auto metrics = client.installedAssetMetrics();
      say("metrics: " + std::to_string(metrics["_Count"].uint64Value()) + " memos take " +
          std::to_string(metrics["_PhysicalSize"].int64Value()) + " bytes");
      say(std::string(command == "sync" ? "sync" : "restore") + " ended: " + (ok ? "success" : "failed"));
      status = ok ? 0 : 1;
    } else {
      return usage();
    }
  }
  return status;
}
