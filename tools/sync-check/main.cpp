// sync-check: compares what the phone's stores say the paired wrist device should hold
// with what wrist-sim holds, kind by kind (contacts, favorites, events, reminders, photos
// and their sizes, faces and their order, passes, settings), and prints each difference.
//
//   sync-check (--control PATH | --wrist FILE) [--pairing-store DIR]
//
// --control asks the running wrist-sim for its holdings (`holdings FILE`); --wrist reads a
// holdings file it wrote. The pairing's data store (by default the active pairing's, from
// the registry) holds the calendar sync's window; the phone's faces are hostrand's library
// of the active paired watch. Prints "equal" with the count of each
// kind, or each difference and their number. Exit status 0 only when the two are equal; 1
// when they differ; 2 when the wrist's holdings cannot be had.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "tools/sync-check/PhoneHoldings.h"
#include "tools/sync-check/SyncHoldings.h"
#include "tools/wrist-sim/control/ControlSocket.h"

namespace {

namespace fs = std::filesystem;

int usage() {
  std::fprintf(stderr, "usage: sync-check (--control PATH | --wrist FILE) [--pairing-store DIR]\n");
  return 2;
}

std::optional<platform::Uuid> activePairingID() {
  auto watch = platform::registry::ZRPairedDeviceRegistry::create()->getActivePairedDevice();
  if (!watch.ok() || !*watch) return std::nullopt;
  return (*watch)->pairingID();
}

std::optional<fs::path> activePairingStore() {
  auto path = platform::registry::ZRPairedDeviceRegistry::create()->pairingStorePath();
  if (!path.ok() || !path.value()) return std::nullopt;
  return fs::path(*path.value());
}

int runCommand(int argc, char** argv) {
  std::optional<fs::path> control, wristFile, pairingStore;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (i + 1 >= argc) return usage();
    if (word == "--control") control = argv[++i];
    else if (word == "--wrist") wristFile = argv[++i];
    else if (word == "--pairing-store") pairingStore = argv[++i];
    else return usage();
  }
  if (control.has_value() == wristFile.has_value()) return usage();

  fs::path scratch;
  if (control) {
    std::string pattern = (fs::temp_directory_path() / "sync-check-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      std::fprintf(stderr, "sync-check: cannot make a folder for the wrist's holdings\n");
      return 2;
    }
    scratch = pattern;
    wristFile = scratch / "wrist-holdings";
    auto answer = wristsim::sendControlCommand(*control, "holdings " + wristFile->string());
    if (!answer.ok() || answer->rfind("ok", 0) != 0) {
      std::fprintf(stderr, "sync-check: wrist-sim gave no holdings: %s\n",
                   answer.ok() ? answer->c_str() : answer.error().localizedDescription().c_str());
      std::error_code ec;
      fs::remove_all(scratch, ec);
      return 2;
    }
  }
  auto bytes = platform::files::readFile(*wristFile);
  if (!scratch.empty()) {
    std::error_code ec;
    fs::remove_all(scratch, ec);
  }
  if (!bytes.ok()) {
    std::fprintf(stderr, "sync-check: cannot read %s: %s\n", wristFile->c_str(), bytes.error().localizedDescription().c_str());
    return 2;
  }
  auto wrist = syncholdings::parse(std::string(bytes->begin(), bytes->end()));
  if (!wrist.ok()) {
    std::fprintf(stderr, "sync-check: the wrist's holdings do not read: %s\n", wrist.error().localizedDescription().c_str());
    return 2;
  }
  if (!pairingStore) pairingStore = activePairingStore();
  const auto phone = syncholdings::phoneHoldings(pairingStore, activePairingID());
  const auto differences = syncholdings::differences(phone, *wrist);
  if (differences.empty()) {
    std::string counts;
    for (const auto& kind : syncholdings::kinds()) {
      auto it = phone.find(kind);
      counts += " " + kind + "=" + std::to_string(it == phone.end() ? 0 : it->second.size());
    }
    std::printf("equal:%s\n", counts.c_str());
    return 0;
  }
  for (const auto& line : differences) std::printf("%s\n", line.c_str());
  std::printf("differs: %zu difference%s\n", differences.size(), differences.size() == 1 ? "" : "s");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = runCommand(argc, argv);
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return status;
}
