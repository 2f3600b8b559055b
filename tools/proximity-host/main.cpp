// proximity-host: the platform's pairing-proximity host. Run without arguments, it loads
// its agent Nearlet at start (init_proximity_module) and serves until SIGTERM, on the
// caller's bus and device root; "ready pid=N" on stdout once the agent is made, or
// "ready pid=N agent=none" on hardware that pairs with no wrist device.
//   proximity-host bulletins
// prints the bulletins of the companion app's section on the notification centre's board,
// one "TITLE: MESSAGE" line each, oldest first.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bundles/plug-ins/Nearlet/PPEAEventAgentHelper.h"
#include "platform/launch/Daemon.h"
#include "platform/pairingsupport/ZSKNearbyWatchBulletinProvider.h"

namespace {

int printBulletins() {
  namespace ps = platform::pairingsupport;
  auto board = ps::ZSKBulletinBoardBulletins();
  if (!board) {
    std::fprintf(stderr, "proximity-host: cannot read the bulletin board: %s\n", board.error().description().c_str());
    return 1;
  }
  for (const auto& bulletin : *board) {
    if (bulletin.section == ps::kZSKCompanionAppSection) std::printf("%s: %s\n", bulletin.title.c_str(), bulletin.message.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "bulletins") return printBulletins();
  if (argc != 1) {
    std::fprintf(stderr, "usage: proximity-host [bulletins]\n");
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
