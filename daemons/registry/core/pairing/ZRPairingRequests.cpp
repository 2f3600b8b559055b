// The requests of the public registry service that the pairing operations serve.
#include <filesystem>
#include <utility>

#include "daemons/registry/core/pairing/ZRPairingEntryPoints.h"
#include "daemons/registry/core/unpair/ZRUnpairOptions.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/registry/Support.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace quellind {

using platform::Uuid;
using platform::Error;
using platform::Value;
namespace reg = platform::registry;

namespace {

std::string lastPathComponent(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

void ZRPairingEntryPoints::registerRequests(ZRServiceTable& table) {
  using P = reg::ZRPublicService;
  std::weak_ptr<ZRPairingEntryPoints> weak = weak_from_this();
  auto with = [weak](auto body) { return ZRHandlerOf(weak, std::move(body)); };
  // The error-first answer of a pairing request. The caller is the pairing client from the
  // request on; a request that fails leaves it not being one.
  auto pairingReply = [](const auto& request) -> Reply {
    request.context().setPairing(true);
    return [request](const std::optional<Error>& error) {
      if (error) request.context().setPairing(false);
      request.replyError(error);
    };
  };
  // The phone-side requests are refused at once while a pairing is under way.
  auto busy = [](ZRPairingEntryPoints& self, const auto& request) {
    auto machine = self.activeMachine();
    if (!machine || !machine->isBusy()) return false;
    request.replyError(reg::zrGetPairingError(reg::kZRPairingErrorBusy));
    return true;
  };

  table.on(P::kCompanionOOBPair,
           with([pairingReply, busy](ZRPairingEntryPoints& self, const ZRRequestFor<P::kCompanionOOBPair>& request,
                                     std::string name, platform::Data key, reg::ZROptions options) {
             if (busy(self, request)) return;
             self.hlnCompanionOOBDiscoverAndPairWithName(name, key, options.dictionary().value_or(platform::Dictionary{}),
                                                         pairingReply(request));
           }));
  table.on(P::kCompanionPasscodePair,
           with([pairingReply, busy](ZRPairingEntryPoints& self, const ZRRequestFor<P::kCompanionPasscodePair>& request,
                                     Uuid pairingID, reg::ZROptions options) {
             if (busy(self, request)) return;
             self.hlnCompanionPasscodePairWithDeviceID(
                 pairingID, options.dictionary().value_or(platform::Dictionary{}), pairingReply(request));
           }));
  table.on(P::kKivraOOBAdvertiseAndPair,
           with([pairingReply](ZRPairingEntryPoints& self, const ZRRequestFor<P::kKivraOOBAdvertiseAndPair>& request,
                               std::string name) {
             self.hlnKivraOOBAdvertiseAndPairWithName(name, pairingReply(request));
           }));
  table.on(P::kKivraPasscodeAdvertiseAndPair,
           with([pairingReply](ZRPairingEntryPoints& self,
                               const ZRRequestFor<P::kKivraPasscodeAdvertiseAndPair>& request, std::string name) {
             self.hlnKivraPasscodeAdvertiseAndPairWithName(name, pairingReply(request));
           }));

  table.on(P::kUnpair, with([](ZRPairingEntryPoints& self, const ZRRequestFor<P::kUnpair>& request,
                               std::optional<Uuid> deviceID, reg::ZROptions options) {
             const ZRCaller& caller = request.context();
             ZRDaemonLog().log("%{public}@ %{public}@ deviceID=%@ options=%@", caller.appPath(),
                               std::string(P::kUnpair.name), deviceID ? deviceID->string() : std::string("(null)"),
                               options.value.isNull() ? std::string("(null)") : options.value.description());
             ZRUnpairEntitlements entitled;
             entitled.brick = caller.isGranted(reg::kZREntitlementBrick);
             entitled.preserveESim = caller.isGranted(reg::kZREntitlementPreserveESim);
             auto flags = ZRUnpairFlagsFromOptions(options.value, entitled, caller.appPath());
             // A client's unpair requests a recovery: a cached "nothing to unpair" no longer holds.
             self.clearNothingNeedsToBeUnpaired();
             self.unpairWithDeviceID(deviceID, flags.obliterate, flags.brick, flags.preserveESim,
                                     lastPathComponent(caller.appPath()),
                                     [request](const std::optional<Error>& error) { request.replyError(error); });
           }));
  table.on(P::kRetriggerUnpairInfoDialog,
           with([](ZRPairingEntryPoints& self, const ZRRequestFor<P::kRetriggerUnpairInfoDialog>& request) {
             self.hlnRetriggerUnpairInfoDialog([request] { request.reply(); });
           }));
  table.on(P::kAbortPairing, with([](ZRPairingEntryPoints& self, const ZRRequestFor<P::kAbortPairing>& request,
                                     std::optional<std::string> reason) {
             self.hlnAbortPairingWithReason(reason, request.context());
             request.reply();
           }));

  // One way: nothing is answered.
  table.on(P::kEnterCompatibilityState,
           with([](ZRPairingEntryPoints& self, const ZRRequestFor<P::kEnterCompatibilityState>& request,
                   reg::ZRCount state, std::optional<Uuid> id) {
             auto machine = self.activeMachine();
             if (machine && machine->isBusy()) request.context().setPairing(true);
             // A value beyond 16 bits names no state.
             self.hlnEnterCompatibilityState(state.value > 0xFFFF ? 0 : static_cast<std::uint16_t>(state.value), id);
           }));
  table.on(P::kNotifyPasscode, with([](ZRPairingEntryPoints& self, const ZRRequestFor<P::kNotifyPasscode>&,
                                       reg::ZRPasscodeNumber passcode, std::optional<Uuid> id) {
             self.hlnNotifyPasscode(passcode.value, id);
           }));
  table.on(P::kPairingShouldContinue,
           with([](ZRPairingEntryPoints& self, const ZRRequestFor<P::kPairingShouldContinue>&) {
             self.hlnPairingShouldContinue();
           }));

  // The caller stops (or starts again) being watched as the pairing client.
  table.on(P::kSuspendPairingClientCrashMonitoring,
           [](const ZRRequestFor<P::kSuspendPairingClientCrashMonitoring>& request) {
             request.context().setPairing(false);
             request.reply();
           });
  table.on(P::kResumePairingClientCrashMonitoring,
           with([](ZRPairingEntryPoints& self, const ZRRequestFor<P::kResumePairingClientCrashMonitoring>& request) {
             auto machine = self.activeMachine();
             if (machine && machine->isBusy()) {
               request.context().setPairing(true);
             } else {
               ZRDaemonLog().error("ignoring pairing client crash monitoring resume request when not pairing");
             }
             request.reply();
           }));
}

void ZRPairingEntryPoints::hlnAbortPairingWithReason(const std::optional<std::string>& reason, ZRCaller& caller) {
  const std::string& appPath = caller.appPath();
  const std::string reasonText = reason.value_or("");
  bool ignoreDovrand = platform::UserDefaults::shared().getAppBooleanValue("ignoreDovrandRequestsToAbortPairing",
                                                                            reg::ZRDiagnosticsDefaultsDomain);
  if (ignoreDovrand && reasonText.rfind("com.orvek.dovrand.", 0) == 0) {
    ZRDaemonLog().log("Ignoring request to abort pairing from %{public}@ because of ignoreDovrandRequestsToAbortPairing",
                      appPath);
    return;
  }
  caller.setPairing(false);
  ZRDaemonLog().log("Abort pairing requested by %{public}@ reason %{public}@", appPath, reasonText);
  auto delegate = delegate_.lock();
  if (!delegate) return;
  auto machine = activeMachine();
  if (!machine || machine->isPaired() || machine->isUnpaired()) {
    ZRDaemonLog().log("_abortPairing called: ignoring because already paired or unpaired");
    return;
  }
  auto recovery = activeRecoveryManager();
  if (recovery && recovery->isRecoveryActive()) {
    ZRDaemonLog().log("_abortPairing called: ignoring because recovery is already in progress");
    return;
  }
  recordClientAbortWithReason(reason, appPath);
  if (recovery && recovery->containsSteps()) {
    delegate->startRecovery();
  } else {
    machine->processEvent("HLNAbortPairing");
  }
}

}  // namespace quellind
