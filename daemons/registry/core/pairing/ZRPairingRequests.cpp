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
  namespace m = reg::method;
  std::weak_ptr<ZRPairingEntryPoints> weak = weak_from_this();
  auto with = [weak](auto body) { return ZRHandlerOf(weak, std::move(body)); };
  // The error-first answer of a pairing request. The caller is the pairing client from the
  // request on; a request that fails leaves it not being one.
  auto pairingReply = [](const ZRRequest& request) -> Reply {
    request.caller().setPairing(true);
    return [request](const std::optional<Error>& error) {
      if (error) request.caller().setPairing(false);
      request.replyError(error);
    };
  };
  // The phone-side requests are refused at once while a pairing is under way.
  auto busy = [](ZRPairingEntryPoints& self, const ZRRequest& request) {
    auto machine = self.activeMachine();
    if (!machine || !machine->isBusy()) return false;
    request.replyError(reg::zrGetPairingError(reg::kZRPairingErrorBusy));
    return true;
  };

  table.on<std::string, platform::Data, std::optional<platform::Dictionary>>(
      m::kCompanionOOBPair, with([pairingReply, busy](ZRPairingEntryPoints& self, const ZRRequest& request,
                                                      std::string name, platform::Data key,
                                                      std::optional<platform::Dictionary> options) {
        if (busy(self, request)) return;
        self.hlnCompanionOOBDiscoverAndPairWithName(name, key, options.value_or(platform::Dictionary{}),
                                                    pairingReply(request));
      }));
  table.on<Uuid, std::optional<platform::Dictionary>>(
      m::kCompanionPasscodePair,
      with([pairingReply, busy](ZRPairingEntryPoints& self, const ZRRequest& request, Uuid pairingID,
                                std::optional<platform::Dictionary> options) {
        if (busy(self, request)) return;
        self.hlnCompanionPasscodePairWithDeviceID(pairingID, options.value_or(platform::Dictionary{}),
                                                  pairingReply(request));
      }));
  table.on<std::string>(m::kKivraOOBAdvertiseAndPair,
                        with([pairingReply](ZRPairingEntryPoints& self, const ZRRequest& request, std::string name) {
                          self.hlnKivraOOBAdvertiseAndPairWithName(name, pairingReply(request));
                        }));
  table.on<std::string>(m::kKivraPasscodeAdvertiseAndPair,
                        with([pairingReply](ZRPairingEntryPoints& self, const ZRRequest& request, std::string name) {
                          self.hlnKivraPasscodeAdvertiseAndPairWithName(name, pairingReply(request));
                        }));

  table.on<std::optional<Uuid>, platform::Value>(
      m::kUnpair, with([](ZRPairingEntryPoints& self, const ZRRequest& request, std::optional<Uuid> deviceID,
                          platform::Value options) {
        const ZRCaller& caller = request.caller();
        ZRDaemonLog().log("%{public}@ %{public}@ deviceID=%@ options=%@", caller.appPath(),
                          std::string(m::kUnpair), deviceID ? deviceID->string() : std::string("(null)"),
                          options.isNull() ? std::string("(null)") : options.description());
        ZRUnpairEntitlements entitled;
        entitled.brick = caller.isGranted(reg::kZREntitlementBrick);
        entitled.preserveESim = caller.isGranted(reg::kZREntitlementPreserveESim);
        auto flags = ZRUnpairFlagsFromOptions(options, entitled, caller.appPath());
        // A client's unpair requests a recovery: a cached "nothing to unpair" no longer holds.
        self.clearNothingNeedsToBeUnpaired();
        self.unpairWithDeviceID(deviceID, flags.obliterate, flags.brick, flags.preserveESim,
                                lastPathComponent(caller.appPath()),
                                [request](const std::optional<Error>& error) { request.replyError(error); });
      }));
  table.on<>(m::kRetriggerUnpairInfoDialog, with([](ZRPairingEntryPoints& self, const ZRRequest& request) {
               self.hlnRetriggerUnpairInfoDialog([request] { request.reply(); });
             }));
  table.on<std::optional<std::string>>(
      m::kAbortPairing,
      with([](ZRPairingEntryPoints& self, const ZRRequest& request, std::optional<std::string> reason) {
        self.hlnAbortPairingWithReason(reason, request.caller());
        request.reply();
      }));

  // One way: nothing is answered.
  table.on<std::uint64_t, std::optional<Uuid>>(
      m::kEnterCompatibilityState,
      with([](ZRPairingEntryPoints& self, const ZRRequest& request, std::uint64_t state, std::optional<Uuid> id) {
        auto machine = self.activeMachine();
        if (machine && machine->isBusy()) request.caller().setPairing(true);
        // A value beyond 16 bits names no state.
        self.hlnEnterCompatibilityState(state > 0xFFFF ? 0 : static_cast<std::uint16_t>(state), id);
      }));
  table.on<std::int64_t, std::optional<Uuid>>(
      m::kNotifyPasscode,
      with([](ZRPairingEntryPoints& self, const ZRRequest&, std::int64_t passcode, std::optional<Uuid> id) {
        self.hlnNotifyPasscode(passcode, id);
      }));
  table.on<>(m::kPairingShouldContinue,
             with([](ZRPairingEntryPoints& self, const ZRRequest&) { self.hlnPairingShouldContinue(); }));

  // The caller stops (or starts again) being watched as the pairing client.
  table.on<>(m::kSuspendPairingClientCrashMonitoring, [](const ZRRequest& request) {
    request.caller().setPairing(false);
    request.reply();
  });
  table.on<>(m::kResumePairingClientCrashMonitoring, with([](ZRPairingEntryPoints& self, const ZRRequest& request) {
               auto machine = self.activeMachine();
               if (machine && machine->isBusy()) {
                 request.caller().setPairing(true);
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
