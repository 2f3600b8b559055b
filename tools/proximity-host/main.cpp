// proximity-host: the platform's pairing-proximity host. Run without arguments, it loads
// its agent Nearlet at start (init_proximity_module) and serves until SIGTERM, on the
// caller's bus and device root; "ready pid=N" on stdout once the agent is made, or
// "ready pid=N agent=none" on hardware that pairs with no wrist device.
//   proximity-host bulletins [--png FILE]
// prints the bulletins of the companion app's section on the notification centre's board,
// one "TITLE: MESSAGE" line each, oldest first; --png draws the newest as the banner the
// home screen shows into FILE.
//   proximity-host clear
// clears the companion app's section of the board, as the user does on the notification
// centre; its providers hear of it.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bundles/plug-ins/Nearlet/PPEAEventAgentHelper.h"
#include "tools/proximity-host/BulletinPicture.h"
#include "platform/launch/Daemon.h"
#include "platform/pairingsupport/ZSKNearbyWatchBulletinProvider.h"

namespace {

int printBulletins(const std::string& picture) {
  namespace ps = platform::pairingsupport;
  auto board = ps::ZSKBulletinBoardBulletins();
  if (!board) {
    std::fprintf(stderr, "proximity-host: cannot read the bulletin board: %s\n", board.error().description().c_str());
    return 1;
  }
  const ps::ZSKBulletin* newest = nullptr;
  for (const auto& bulletin : *board) {
    if (bulletin.section != ps::kZSKCompanionAppSection) continue;
    std::printf("%s: %s\n", bulletin.title.c_str(), bulletin.message.c_str());
    newest = &bulletin;
  }
  if (picture.empty()) return 0;
  if (!newest) {
    std::fprintf(stderr, "proximity-host: no bulletin to draw\n");
    return 1;
  }
  if (auto written = proximityhost::writeBulletinPicture(*newest, picture); !written) {
    std::fprintf(stderr, "proximity-host: %s\n", written.error().description().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "bulletins") return printBulletins({});
  if (argc == 4 && std::string(argv[1]) == "bulletins" && std::string(argv[2]) == "--png") return printBulletins(argv[3]);
  if (argc == 2 && std::string(argv[1]) == "clear") {
    if (auto cleared = platform::pairingsupport::ZSKBulletinBoardClearSection(platform::pairingsupport::kZSKCompanionAppSection);
        !cleared.ok()) {
      std::fprintf(stderr, "proximity-host: cannot clear the bulletin board: %s\n", cleared.error().description().c_str());
      return 1;
    }
    return 0;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: proximity-host [bulletins [--png FILE] | clear]\n");
    return 2;
  }
  platform::launch::DaemonSpec spec;
  spec.name = "proximity-host";
  spec.termination = platform::launch::TerminationPolicy::ExitAtOnce;
  spec.start = [](platform::launch::DaemonContext&) {
    init_proximity_module();
    return 0;
  };
  spec.readinessLine = [] {
    return "ready pid=" + std::to_string(::getpid()) + (nearlet::PPEASharedEventAgent() ? "" : " agent=none");
  };
  return platform::launch::runDaemon(std::move(spec));
}
