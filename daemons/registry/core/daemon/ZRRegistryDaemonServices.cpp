// The requests the daemon answers from the state it owns: the device collection, its
// diffs and history, the secure properties, the clients, the signal-strength floor and a
// tool's diff.
#include "daemons/registry/core/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace quellind {

using platform::Array;
using platform::Value;
namespace reg = platform::registry;

void ZRRegistryDaemon::bindOwnRequests() {
  namespace m = reg::method;
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  auto with = [weak](auto body) { return ZRHandlerOf(weak, std::move(body)); };

  services_.on<>(m::kGetDeviceCollection, with([](ZRRegistryDaemon& self, const ZRRequest& request) {
                   self.hlnGetDeviceCollectionWithNoEntitlementBlock(
                       [&](const reg::ZRMutableDeviceCollection& collection, std::uint64_t nextIndex) {
                         request.caller().setLastIndexCheckin(nextIndex);
                         bool entitled = request.caller().isEntitled();
                         // Secure values go only to entitled clients.
                         request.reply({reg::encodeCollection(collection), Value(nextIndex), Value(entitled),
                                        entitled ? self.securePropertiesWire() : Value::null()});
                       });
                 }));
  services_.on<std::uint64_t>(
      m::kGetDiffSinceIndex, with([](ZRRegistryDaemon& self, const ZRRequest& request, std::uint64_t index) {
        self.hlnGetDiffSinceIndexWithNoEntitlementBlock(
            index, [&](const std::shared_ptr<const reg::ZRDeviceCollectionDiff>& diff, bool full, std::uint64_t next) {
              request.caller().setLastIndexCheckin(next);
              request.reply({reg::encodeDiff(diff), Value(full), Value(next), Value(request.caller().isEntitled()),
                             Value(self.isSecureDataAvailable())});
            });
      }));
  services_.on<>(m::kGetChangeHistory, with([](ZRRegistryDaemon& self, const ZRRequest& request) {
                   request.reply({reg::encodeHistory(self.context_->history)});
                 }));
  services_.on<std::vector<std::string>>(
      m::kRetrieveSecureProperties,
      with([](ZRRegistryDaemon& self, const ZRRequest& request, std::vector<std::string> ids) {
        auto values = self.hlnRetrieveSecureProperties(ids);
        request.reply({values ? Value(std::move(*values)) : Value::null()});
      }));
  services_.on<>(m::kClientInfo, with([](ZRRegistryDaemon& self, const ZRRequest& request) {
                   request.reply({Value(self.hlnClientInfo())});
                 }));
  // The records read the client's floor from the same field.
  services_.on<std::int64_t>(m::kOverrideSignalStrengthLimit,
                             with([](ZRRegistryDaemon& self, const ZRRequest& request, std::int64_t value) {
                               self.rssiValue_ = value;
                               request.reply();
                             }));
  services_.on<platform::Data>(
      m::kApplyDiff, with([](ZRRegistryDaemon& self, const ZRRequest& request, platform::Data archive) {
        auto diff = reg::decodeDiff(Value(std::move(archive)));
        if (!diff.ok()) {
          ZRDaemonLog().error("%{public}@ sent a collection diff that cannot be read: %@", request.caller().appPath(),
                              diff.error());
          return request.replyError(diff.error());
        }
        // A change that is not on disk must not be answered like one that is.
        if (auto failed = self.hlnApplyDiff(diff.value())) return request.reply({reg::encodeError(*failed)});
        request.reply();
      }));
}

}  // namespace quellind
