// The registry daemon's device records and messaging-service upkeep, and the daemon's own
// part in them.
#include "daemons/registry/core/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/records/ZRAbsentRVXLocalPairingService.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/core/records/ZRRVXPairedDeviceUpkeep.h"
#include "daemons/registry/watchdog/ZRWatchdog.h"

namespace quellind {

// The daemon's own part in recording a pairing: the initial-sync switch assertion it holds
// (also released at the end of the first paired sync and at the start of a recovery) and
// the signal-strength floor a client set; held weakly by the records.
class ZRRegistryDaemon::RecordsDelegate final : public ZRDeviceRecordsDelegate {
 public:
  explicit RecordsDelegate(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  std::optional<std::string> pairingInitialSyncSwitchAssertion() override {
    auto self = daemon_.lock();
    return self ? self->pairingInitialSyncSwitchAssertion_ : std::nullopt;
  }
  void setPairingInitialSyncSwitchAssertion(std::optional<std::string> identifier) override {
    if (auto self = daemon_.lock()) self->pairingInitialSyncSwitchAssertion_ = std::move(identifier);
  }
  std::int64_t rssiValue() override {
    auto self = daemon_.lock();
    return self ? self->rssiValue_ : 0;
  }

 private:
  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

void ZRRegistryDaemon::makeRecords() {
  if (context_->records) return;
  recordsDelegate_ = std::make_shared<RecordsDelegate>(weak_from_this());
  std::shared_ptr<ZRRVXLocalPairingService> service = env_.rvxLocalPairing;
  // Without the messaging service every call fails at once.
  if (!service) service = std::make_shared<ZRAbsentRVXLocalPairingService>();
  context_->rvxUpkeep = ZRRVXPairedDeviceUpkeep::create(context_, std::move(service));
  context_->records =
      ZRDeviceRecords::create(context_, recordsDelegate_, context_->rvxUpkeep, ZRWatchdog::sharedInstance());
}

}  // namespace quellind
