// The requests the daemon answers from the state it owns: the device collection, its
// diffs and history, the secure properties, the clients, the signal-strength floor and a
// tool's diff.
#include "daemons/registry/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace quellind {

using platform::Array;
using platform::Value;
namespace reg = platform::registry;

namespace {
std::optional<platform::Data> archive(const Value& value) {
  const platform::Data* data = value.asData();
  return data ? std::optional<platform::Data>(*data) : std::nullopt;
}
}  // namespace

void ZRRegistryDaemon::bindOwnRequests() {
  using P = reg::ZRPublicService;
  using Private = reg::ZRPrivateService;
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  auto with = [weak](auto body) { return ZRHandlerOf(weak, std::move(body)); };

  services_.on(P::kGetDeviceCollection,
               with([](ZRRegistryDaemon& self, const ZRRequestFor<P::kGetDeviceCollection>& request) {
                 self.hlnGetDeviceCollectionWithNoEntitlementBlock(
                     [&](const reg::ZRMutableDeviceCollection& collection, std::uint64_t nextIndex) {
                       request.context().setLastIndexCheckin(nextIndex);
                       bool entitled = request.context().isEntitled();
                       // Secure values go only to entitled clients.
                       request.reply(archive(reg::encodeCollection(collection)), nextIndex, entitled,
                                     entitled ? archive(self.securePropertiesWire()) : std::nullopt);
                     });
               }));
  services_.on(P::kGetDiffSinceIndex, with([](ZRRegistryDaemon& self, const ZRRequestFor<P::kGetDiffSinceIndex>& request,
                                              reg::ZRCount index) {
                 self.hlnGetDiffSinceIndexWithNoEntitlementBlock(
                     index.value,
                     [&](const std::shared_ptr<const reg::ZRDeviceCollectionDiff>& diff, bool full, std::uint64_t next) {
                       request.context().setLastIndexCheckin(next);
                       request.reply(archive(reg::encodeDiff(diff)), full, next, request.context().isEntitled(),
                                     self.isSecureDataAvailable());
                     });
               }));
  services_.on(P::kGetChangeHistory,
               with([](ZRRegistryDaemon& self, const ZRRequestFor<P::kGetChangeHistory>& request) {
                 request.reply(archive(reg::encodeHistory(self.context_->history)));
               }));
  services_.on(P::kRetrieveSecureProperties,
               with([](ZRRegistryDaemon& self, const ZRRequestFor<P::kRetrieveSecureProperties>& request,
                       std::vector<std::string> ids) { request.reply(self.hlnRetrieveSecureProperties(ids)); }));
  services_.on(P::kClientInfo, with([](ZRRegistryDaemon& self, const ZRRequestFor<P::kClientInfo>& request) {
                 std::vector<platform::Dictionary> records;
                 for (const auto& record : self.hlnClientInfo()) {
                   if (const auto* dictionary = record.asDictionary()) records.push_back(*dictionary);
                 }
                 request.reply(std::move(records));
               }));
  // The records read the client's floor from the same field.
  services_.on(P::kOverrideSignalStrengthLimit,
               with([](ZRRegistryDaemon& self, const ZRRequestFor<P::kOverrideSignalStrengthLimit>& request,
                       reg::ZRSignedNumber value) {
                 self.rssiValue_ = value.value;
                 request.reply();
               }));
  services_.on(Private::kApplyDiff, with([](ZRRegistryDaemon& self, const ZRRequestFor<Private::kApplyDiff>& request,
                                            platform::Data archive) {
                 auto diff = reg::decodeDiff(Value(std::move(archive)));
                 if (!diff.ok()) {
                   ZRDaemonLog().error("%{public}@ sent a collection diff that cannot be read: %@",
                                       request.context().appPath(), diff.error());
                   return request.replyFailure(diff.error());
                 }
                 // A change that is not on disk must not be answered like one that is.
                 if (auto failed = self.hlnApplyDiff(diff.value())) return request.replyFailure(*failed);
                 request.reply();
               }));
}

}  // namespace quellind
