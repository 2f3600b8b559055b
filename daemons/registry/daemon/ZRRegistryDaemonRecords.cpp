// The registry daemon's device records and messaging-service upkeep, and the daemon's own
// part in them.
#include "daemons/registry/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/records/ZRAbsentRVXLocalPairingService.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/core/records/ZRInitialSyncAssertion.h"
#include "daemons/registry/core/records/ZRRVXPairedDeviceUpkeep.h"
#include "daemons/registry/watchdog/ZRWatchdog.h"

namespace quellind {

// The daemon's own part in recording a pairing: the signal-strength floor a client set
// (the daemon's own request sets it); held weakly by the records.
class ZRRegistryDaemon::RecordsDelegate final : public ZRDeviceRecordsDelegate {
 public:
  explicit RecordsDelegate(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  std::int64_t rssiValue() override {
    auto self = daemon_.lock();
    return self ? self->rssiValue_ : 0;
  }

 private:
  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

void ZRRegistryDaemon::makeRecords() {
  if (components_.records) return;
  recordsDelegate_ = std::make_shared<RecordsDelegate>(weak_from_this());
  components_.initialSyncAssertion = std::make_shared<ZRInitialSyncAssertion>(context_);
  std::shared_ptr<ZRRVXLocalPairingService> service = env_.rvxLocalPairing;
  // Without the messaging service every call fails at once.
  if (!service) service = std::make_shared<ZRAbsentRVXLocalPairingService>();
  components_.rvxUpkeep = ZRRVXPairedDeviceUpkeep::create(context_, std::move(service));
  components_.records =
      ZRDeviceRecords::create(context_, recordsDelegate_, components_.rvxUpkeep, ZRWatchdog::sharedInstance());
}

std::optional<std::string> ZRRegistryDaemon::pairingInitialSyncSwitchAssertion() const {
  return components_.initialSyncAssertion ? components_.initialSyncAssertion->identifier() : std::nullopt;
}

}  // namespace quellind
