// phone-storage: the phone settings' General > Storage screen with the usage bundles'
// reporters (the watch's backups, voice memos, voicemail):
//
//   phone-storage <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//
// The options are the runner's (platform/ui/testing/Runner.h). Each time the list loads it
// prints "storage: APP: CATEGORY SIZE" per category; a deletion prints "storage: deleted ..."
// or why it failed.
#include <cstdlib>

#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/ui/testing/Runner.h"
#include "tools/phone-storage/screen/StorageAppDelegate.h"

int main(int argc, char** argv) {
  phonestorage::StorageAppDelegate::registerClass();
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) platform::notify::useInProcess();
  const int status = platform::ui::testing::runApplication(argc, argv, [] {
    static char name[] = "phone-storage";
    char* launchArguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, launchArguments, "", phonestorage::kStorageAppDelegateClass);
  });
  platform::dispatch::endWorkBeforeExit();
  return status;
}
