// The registry's messaging links as the saga transactions reach them: the cloud link for
// the migration request and the migrated-away notice, the class-D link for the completion
// record. The owner of the slip registers these under the links' service names.
#pragma once

#include <memory>

#include "daemons/registry/links/ZRRemoteObjectClassD.h"
#include "daemons/registry/links/ZRRemoteObjectCloud.h"
#include "daemons/registry/workflows/KXSagaTransactions.h"

namespace quellind::workflows {

class KXCloudLinkSender final : public KXCloudMigrationSender {
 public:
  explicit KXCloudLinkSender(std::shared_ptr<ZRRemoteObjectCloud> link) : link_(std::move(link)) {}
  void sendMigrationRequestToDestinations(const std::set<std::string>& destinations, bool shouldCancel,
                                          SentBlock sentBlock) override {
    link_->sendMigrationRequestToDestinations(destinations, shouldCancel, std::move(sentBlock), nullptr);
  }
  void sendMigratedAwayToDestination(const std::string& destination, const std::string& advertisedName,
                                     SentBlock sentBlock) override {
    link_->sendMigratedAwayToDestination(destination, advertisedName, std::move(sentBlock));
  }

 private:
  std::shared_ptr<ZRRemoteObjectCloud> link_;
};

class KXClassDLinkSender final : public KXMigrationCompletionSender {
 public:
  explicit KXClassDLinkSender(std::shared_ptr<ZRRemoteObjectClassD> link) : link_(std::move(link)) {}
  void sendMigrationCompletionWithStatus(std::uint64_t status, const platform::Uuid& toRVXBTUUID,
                                         std::function<void(bool sent)> done) override {
    link_->sendMigrationCompletionWithStatus(status, toRVXBTUUID, std::move(done));
  }
  void redeliverMessages() override { link_->redeliverMessages(); }

 private:
  std::shared_ptr<ZRRemoteObjectClassD> link_;
};

}  // namespace quellind::workflows
