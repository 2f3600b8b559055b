// Asks vorlind's backup service for its list as a process the manifest grants nothing, and
// prints the answer as its ready line: "ready backups=<ok|refused>".
#include <cstdio>

#include "platform/backup/ZBManager.h"
#include "platform/dispatch/Semaphore.h"

int main() {
  auto backups = platform::backup::ZBManager::initWithQueue(platform::dispatch::Queue::serial("unentitled"));
  platform::dispatch::Semaphore done;
  bool answered = false;
  backups->listBackupsWithCompletionHandler([&](std::vector<platform::backup::ZBBackup>, std::optional<platform::Error> error) {
    answered = !error;
    done.signal();
  });
  const bool came = done.wait(60);
  std::printf("ready backups=%s\n", came && answered ? "ok" : "refused");
  std::fflush(stdout);
  return 0;
}
