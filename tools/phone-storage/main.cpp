// phone-storage: the phone settings' General > Storage screen with the usage bundles'
// reporters (the watch's backups, the health data, voice memos, voicemail):
//
//   phone-storage <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//
// The options are the runner's (platform/ui/testing/Runner.h). Each time the list loads it
// prints "storage: APP: CATEGORY SIZE" per category; a deletion prints "storage: deleted ..."
// or why it failed. Besides the runner's verbs a script may say "backup PAIRING-ID FILE":
// vorlind is asked to back up that paired watch, and FILE is written once it answered (for
// "awaitfile"), with "storage: backed up NAME" or why not printed.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/backup/ZBManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/ui/testing/Runner.h"
#include "tools/phone-storage/screen/StorageAppDelegate.h"

int main(int argc, char** argv) {
  phonestorage::StorageAppDelegate::registerClass();
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) platform::notify::useInProcess();
  platform::ui::testing::addScriptVerb("backup", [](platform::ui::testing::AppDriver&, const std::vector<std::string>& words) {
    const auto pairing = words.size() == 2 ? platform::Uuid::parse(words[0]) : std::nullopt;
    if (!pairing) return platform::ui::testing::StepResult{false, "backup -> needs a pairing identifier and a file"};
    static auto queue = platform::dispatch::Queue::serial("phone-storage.backup");
    static auto manager = platform::backup::ZBManager::initWithQueue(queue);
    const std::string file = words[1];
    manager->createBackupForPairingID(*pairing, [file](std::optional<platform::backup::ZBBackup> backup, std::optional<platform::Error> error) {
      if (backup) std::printf("storage: backed up %s\n", backup->name.c_str());
      else std::printf("storage: no backup: %s\n", error ? error->description().c_str() : "no record");
      std::fflush(stdout);
      std::ofstream(file) << (backup ? "ok\n" : "failed\n");
    });
    return platform::ui::testing::StepResult{true, "backup " + words[0] + " -> asked"};
  });
  const int status = platform::ui::testing::runApplication(argc, argv, [] {
    static char name[] = "phone-storage";
    char* launchArguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, launchArguments, "", phonestorage::kStorageAppDelegateClass);
  });
  platform::dispatch::endWorkBeforeExit();
  return status;
}
