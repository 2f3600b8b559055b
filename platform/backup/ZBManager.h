// The wrist-device backup and settings service as the companion app reaches it: the
// backups of wrist devices kept on the phone, and restores onto a newly paired device.
//
// Backups are property lists under the device root, one per file, in
// devicePath(kZBBackupsDirectory): "<anything>.plist" holding a dictionary with the keys
// "identifier", "name", "systemVersion", "productName" (optional), "lastModificationDate"
// (a date) and "deviceClass" (optional). A file that is not such a dictionary is left out
// with a log line. Each restore that succeeds is added to "Restores.plist" there (an array
// of {"source", "target"}).
//
// Every answer comes on the queue given at creation, never on the caller's thread, and
// exactly once per request unless the service is told to stay silent. Device settings
// (domain kZBSettingsDomain) make it misbehave, as a service that is busy or broken would:
//   "ListBehavior" / "RestoreBehavior": "fail" (an error), "silent" (no answer at all),
//                                       anything else a normal answer
//   "LagSeconds": the answers come that much later on the dispatch clock
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::backup {

inline constexpr const char* kZBBackupsDirectory = "/var/mobile/Library/VeskBackups";
inline constexpr const char* kZBSettingsDomain = "com.orvek.VeskBackup";
inline constexpr const char* kZBErrorDomain = "com.orvek.VeskBackup";
enum ZBErrorCode : std::int64_t { kZBErrorServiceFailed = 1, kZBErrorNoSuchBackup = 2 };

struct ZBBackup {
  std::string identifier;
  std::string name;
  std::string systemVersion;
  std::optional<std::string> productName;
  Date lastModificationDate;
  std::string deviceClass;
  std::string filePath;  // where the backup lies
};

class ZBManager : public std::enable_shared_from_this<ZBManager> {
 public:
  using ListCompletion = std::function<void(std::vector<ZBBackup> backups, std::optional<Error> error)>;
  using RestoreCompletion = std::function<void(std::optional<Error> error)>;

  static std::shared_ptr<ZBManager> initWithQueue(std::shared_ptr<dispatch::Queue> queue);

  void listBackupsWithCompletionHandler(ListCompletion completion);
  void restoreFromBackup(const ZBBackup& backup, const std::string& targetPairingID, RestoreCompletion completion);
  void restoreFromDevice(const std::string& sourcePairingID, const std::string& targetPairingID,
                         RestoreCompletion completion);

  struct Private {};
  ZBManager(Private, std::shared_ptr<dispatch::Queue> queue) : queue_(std::move(queue)) {}

 private:
  void answer(const char* behaviorKey, std::function<void(bool fail)> body);
  void recordRestore(const std::string& source, const std::string& target);
  std::shared_ptr<dispatch::Queue> queue_;
};

}  // namespace platform::backup
