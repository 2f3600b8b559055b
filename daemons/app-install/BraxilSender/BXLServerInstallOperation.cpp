#include "daemons/app-install/BraxilSender/BXLServerInstallOperation.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "daemons/app-install/Shared/BXLError.h"
#include "platform/appcatalog/LSApplicationCatalog.h"

namespace braxil {

using platform::Dictionary;
using platform::Error;
using platform::Status;
using platform::Value;
namespace fs = std::filesystem;

namespace {

enum MessageType : std::uint8_t {
  kHello = 1,
  kHelloResponse = 2,
  kTransferDone = 3,
  kInstallStart = 4,
  kInstallProgress = 5,
  kInstallDone = 6,
  kCancel = 7,
  kCancelConfirmed = 8,
  kReset = 9,
};

Error remoteError(std::int64_t code, std::string description) {
  return BXLCreateError(code, "receivedDictionaryOrData", __LINE__, std::move(description));
}

}  // namespace

std::shared_ptr<BXLServerInstallOperation> BXLServerInstallOperation::installOperationForCompanionAppBundleIdentifier(
    std::string companionAppBundleID, std::string watchAppBundleID, std::shared_ptr<BXLRVXSocketManager> socketManager) {
  static std::once_flag once;
  std::call_once(once, [] {
    std::error_code ec;
    fs::remove_all(BXLStagingDirectoryURL(), ec);
  });
  if (!socketManager) socketManager = BXLRVXSocketManager::sharedSocketManager();
  return std::make_shared<BXLServerInstallOperation>(Private{}, std::move(companionAppBundleID),
                                                     std::move(watchAppBundleID), std::move(socketManager));
}

BXLServerInstallOperation::BXLServerInstallOperation(Private, std::string companion, std::string watch,
                                                     std::shared_ptr<BXLRVXSocketManager> socketManager)
    : companion_(std::move(companion)), watch_(std::move(watch)), sockets_(std::move(socketManager)) {}

BXLServerInstallOperation::~BXLServerInstallOperation() {
  std::error_code ec;
  if (!tempDir_.empty()) fs::remove_all(tempDir_, ec);
  if (acquiredSocket_) sockets_->endUsingSocket();
  if (powerAssertion_) (void)platform::launch::releasePowerAssertion(*powerAssertion_);
}

void BXLServerInstallOperation::beginWithCompletionBlock(Completion completion) {
  queue_ = platform::dispatch::Queue::serial("com.orvek.Braxil.InstallOperationQ",
                                             isUserInitiated ? platform::dispatch::QoS::Default
                                                             : platform::dispatch::QoS::Utility);
  transaction_ = platform::launch::createTransaction("com.orvek.braxild.install_active." + companion_);
  auto assertion = platform::launch::createPowerAssertion(
      {{platform::launch::kAssertNameKey, Value("com.orvek.braxild.install." + companion_)},
       {platform::launch::kAssertTypeKey, Value(platform::launch::kPreventUserIdleSystemSleep)},
       {"Details", Value("Installation of a watch app with bundle ID " + companion_ + " is in progress.")}});
  if (assertion) powerAssertion_ = *assertion;
  completion_ = std::move(completion);
  if (!appSettingsDict) appSettingsDict = Dictionary{};
  if (!provisioningProfiles) provisioningProfiles = Dictionary{};
  auto self = shared_from_this();
  BXLDispatchAsyncInTransaction(queue_, [self] { self->prepForTransferAndInstall(); });
}

void BXLServerInstallOperation::cancel() {
  queue_->sync([this] { cancelled_ = true; });
}

void BXLServerInstallOperation::prepForTransferAndInstall() {
  callProgress(0, 0);
  // The identifier names the staging folder: one that could lead out of it is refused.
  if (!platform::appcatalog::isSafeBundleIdentifier(companion_)) {
    return callCompletion(BXL_ERROR(kBXLErrorSnapshotFailed,
                                    BXLFormat("Snapshot failed for bundle ID %s", companion_.c_str())));
  }
  std::error_code ec;
  fs::create_directories(BXLStagingDirectoryURL(), ec);
  std::string pattern = (BXLStagingDirectoryURL() / (companion_ + "_XXXXXX")).string();
  if (ec || !::mkdtemp(pattern.data())) {
    int saved = ec ? ec.value() : errno;
    return callCompletion(BXLCreateErrnoError(kBXLErrorSnapshotFailed, saved, __func__, __LINE__,
                                              "Could not make the staging folder"));
  }
  tempDir_ = pattern;
  fs::path destination = tempDir_ / "Transfer";
  auto info = platform::appcatalog::LSApplicationCatalog::installSnapshot(companion_, destination, installPlaceholder);
  if (!info) {
    return callCompletion(BXL_ERROR(kBXLErrorSnapshotFailed,
                                    BXLFormat("Snapshot failed for bundle ID %s", companion_.c_str()), info.error()));
  }
  snapshotURL_ = destination;
  if (cancelled_) return callCompletion(BXL_ERROR(kBXLErrorCancelled, "Operation cancelled."));
  auto size = (*info)[platform::appcatalog::kLSSnapshotDiskUsageKey].asUInt64();
  if (!size) {
    return callCompletion(BXL_ERROR(kBXLErrorSnapshotFailed,
                                    BXLFormat("Snapshot for bundle ID %s failed to return disk usage", companion_.c_str())));
  }
  const std::string* wristID = (*info)[platform::appcatalog::kLSBundleIdentifierKey].asString();
  if (!wristID) {
    return callCompletion(BXL_ERROR(kBXLErrorSnapshotFailed,
                                    BXLFormat("Snapshot for bundle ID %s failed to return watch app bundle ID",
                                              companion_.c_str())));
  }
  callProgress(0, 50);
  BXLLog().log("Acquiring socket for %@ (p = %s, ui = %s)", companion_, BXLYesNoChar(installPlaceholder),
               BXLYesNoChar(isUserInitiated));
  auto self = shared_from_this();
  std::string watch = *wristID;
  std::uint64_t bytes = *size;
  // A process whose daemon made no socket manager (or let it go) has no socket to lend.
  if (!sockets_) return callCompletion(BXL_ERROR(kBXLErrorNoSocket, "Failed to create socket: no socket manager"));
  // The take waits here, on the operation's queue, while another holder has the socket.
  sockets_->beginUsingSocketAsDelegate(self, queue_, bytes > kBXLWiFiThresholdBytes,
                                       [self, watch, bytes](const std::optional<Error>& error) {
                                         if (error) {
                                           return self->callCompletion(
                                               BXL_ERROR(kBXLErrorNoSocket, "Failed to create socket", *error));
                                         }
                                         self->acquiredSocket_ = true;
                                         self->sendHello(watch, bytes);
                                       });
}

void BXLServerInstallOperation::sendHello(const std::string& watchAppBundleID, std::uint64_t size) {
  if (!completion_) return;
  if (cancelled_) return callCompletion(BXL_ERROR(kBXLErrorCancelled, "Operation cancelled."));
  BXLLog().log("%@: Sending Hello", companion_);
  Dictionary hello{{"T", Value(std::uint64_t{kHello})},
                   {"SZ", Value(size)},
                   {"WI", Value(watchAppBundleID)},
                   {"CI", Value(companion_)},
                   {"P", Value(installPlaceholder)},
                   {"UI", Value(isUserInitiated)}};
  if (requiredDeviceCapabilities) hello.set("RC", Value(*requiredDeviceCapabilities));
  if (Status written = sockets_->writeDictionary(hello); !written) {
    return callCompletion(BXL_ERROR(kBXLErrorNotWritten, "Failed to send hello message", written.error()));
  }
  nextMessageType_ = kHelloResponse;
  armWatchdog();
}

void BXLServerInstallOperation::receivedDictionaryOrData(const Value& object) {
  if (!completion_) return;
  const Dictionary* message = object.asDictionary();
  if (!message) return callCompletion(BXL_ERROR(kBXLErrorMalformed, "Got non-dictionary message from receiver."));
  disarmWatchdog();
  auto typeValue = (*message)["T"];
  if (!typeValue.isNumber()) return callCompletion(BXL_ERROR(kBXLErrorMalformed, "Message did not have message type key set."));
  auto type = static_cast<std::uint8_t>(typeValue.uint64Value());
  std::int64_t er = (*message)["ER"].isNumber() ? (*message)["ER"].int64Value() : 0;
  auto wrongState = [&] {
    return BXL_ERROR(kBXLErrorUnexpectedType,
                     BXLFormat("Got unexpected message type %hhu when I was expecting %hhu", type, nextMessageType_));
  };
  switch (type) {
    case kHelloResponse: {
      if (er == kBXLErrorNotCompatible) {
        const Dictionary* missing = (*message)["RCF"].asDictionary();
        return callCompletion(remoteError(
            kBXLErrorNotCompatible,
            BXLFormat("Got capabilities mismatch error in hello response from remote side; mismatched capabilities: %s",
                      missing ? Value(*missing).description().c_str() : "(null)")));
      }
      if (er != 0) return callCompletion(remoteError(er, BXLFormat("Got error %ld in hello response from remote side", static_cast<long>(er))));
      if (nextMessageType_ != kHelloResponse) return callCompletion(wrongState());
      if (cancelled_) return sendCancelMessage();
      callProgress(0, 100);
      nextMessageType_ = kTransferDone;
      return startStream();
    }
    case kTransferDone: {
      auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - transferStart_).count();
      if (er != 0) {
        if (sender_) sender_->cancelSending();
        return callCompletion(remoteError(er, BXLFormat("Got error %ld in transfer done from remote side", static_cast<long>(er))));
      }
      if (nextMessageType_ != kTransferDone) return callCompletion(wrongState());
      if (sender_ && elapsed > 0) {
        double out = static_cast<double>(sender_->bytesOutput());
        BXLLog().log("%@: transferred %llu bytes in %.02f seconds (%.02f KiB/sec); %.02fx compression", companion_,
                     static_cast<unsigned long long>(sender_->bytesOutput()), elapsed, out / 1024 / elapsed,
                     out > 0 ? static_cast<double>(sender_->totalBytes()) / out : 0.0);
      }
      if (cancelled_) return sendCancelMessage();
      gotTransferDone_ = true;
      if (gotStreamingZipComplete_) return startInstall();
      BXLLog().log("%@: Got transfer done; waiting for the stream to complete", companion_);
      return;
    }
    case kInstallProgress: {
      if (er != 0) return callCompletion(remoteError(er, BXLFormat("Got error %ld in install progress from remote side", static_cast<long>(er))));
      if (nextMessageType_ != kInstallProgress) return callCompletion(wrongState());
      callProgress(2, (*message)["PG"].doubleValue(0));
      return armWatchdog();
    }
    case kInstallDone: {
      if (nextMessageType_ != kInstallProgress) return callCompletion(wrongState());
      if (er != 0) {
        return callCompletion(remoteError(
            er, BXLFormat("Got error %ld in install done from remote side (%s, 0x%llx, %s)", static_cast<long>(er),
                          (*message)["ME"].stringValue().c_str(),
                          static_cast<unsigned long long>((*message)["MEX"].uint64Value()),
                          (*message)["MED"].stringValue().c_str())));
      }
      BXLLog().log("%@: Got install done", companion_);
      return callCompletion(std::nullopt);
    }
    case kCancelConfirmed: {
      if (nextMessageType_ != kCancelConfirmed) return callCompletion(wrongState());
      BXLLog().log("%@: Got cancel confirmed", companion_);
      if (er == kBXLErrorCancelled) return callCompletion(remoteError(kBXLErrorCancelled, "Operation canceled."));
      if (er != 0) return callCompletion(remoteError(er, BXLFormat("Got error %ld in cancel confirmed from remote side", static_cast<long>(er))));
      return callCompletion(std::nullopt);
    }
    case kReset: {
      if (sender_) sender_->cancelSending();
      if (er != 0) return callCompletion(remoteError(er, BXLFormat("Got error %ld in reset from remote side", static_cast<long>(er))));
      return callCompletion(remoteError(kBXLErrorGeneral, "Got connection reset without a reason"));
    }
    default:
      return callCompletion(BXL_ERROR(kBXLErrorUnexpectedType, BXLFormat("Got unhandled message type %hhu", type)));
  }
}

void BXLServerInstallOperation::startStream() {
  std::weak_ptr<BXLServerInstallOperation> weak = weak_from_this();
  sender_ = BXLStreamingZipSocketSender::senderForURL(
      snapshotURL_, queue_, [weak](const std::uint8_t* bytes, std::size_t length) -> Status {
        auto self = weak.lock();
        if (!self || self->cancelled_) {
          return BXL_ERROR(kBXLErrorCancelled, "Operation cancelled.", BXLPosixError(ECANCELED));
        }
        return self->sockets_->writeBytes(bytes, length);
      });
  sender_->setProgressBlock([weak](double fraction) {
    if (auto self = weak.lock()) self->callProgress(1, fraction);
  });
  BXLLog().log("%@: Starting streaming zip stream", companion_);
  transferStart_ = std::chrono::steady_clock::now();
  auto self = shared_from_this();
  sender_->beginSendingWithCompletionBlock([self](const std::optional<Error>& error) {
    self->gotStreamingZipComplete_ = true;
    if (!self->completion_) return;
    if (error) {
      if (error->domain() == kBXLErrorDomain) return self->callCompletion(*error);
      return self->callCompletion(BXL_ERROR(kBXLErrorTransferFailed, "Transfer failed", *error));
    }
    if (self->gotTransferDone_) return self->startInstall();
    self->armWatchdog();
  });
}

void BXLServerInstallOperation::startInstall() {
  callProgress(2, 0);
  nextMessageType_ = kInstallProgress;
  BXLLog().log("%@: Sending install start", companion_);
  Dictionary start{{"T", Value(std::uint64_t{kInstallStart})}, {"SE", Value(*appSettingsDict)}, {"PD", Value(*provisioningProfiles)}};
  if (Status written = sockets_->writeDictionary(start); !written) {
    return callCompletion(BXL_ERROR(kBXLErrorNotWritten, "Failed to send do install message", written.error()));
  }
  armWatchdog();
}

void BXLServerInstallOperation::sendCancelMessage() {
  if (Status written = sockets_->writeDictionary({{"T", Value(std::uint64_t{kCancel})}}); !written) {
    BXLLog().error("Failed to send cancelled message: %@", written.error());
    return callCompletion(written.error());
  }
  nextMessageType_ = kCancelConfirmed;
}

void BXLServerInstallOperation::armWatchdog() {
  if (watchdog_ != 0) return;
  std::uint64_t generation = watchdog_ = ++watchdogGeneration_;
  std::weak_ptr<BXLServerInstallOperation> weak = weak_from_this();
  queue_->after(kBXLInstallWatchdogSeconds, [weak, generation] {
    auto self = weak.lock();
    if (!self || self->watchdog_ != generation) return;
    self->watchdog_ = 0;
    BXLLog().log("Didn't get expected message from watch after %llu seconds. Resetting socket.",
                 static_cast<unsigned long long>(kBXLInstallWatchdogSeconds));
    self->callCompletion(BXL_ERROR(kBXLErrorNoReply, BXLFormat("Didn't get reply from kivra after %lu seconds.",
                                                               static_cast<unsigned long>(kBXLInstallWatchdogSeconds))));
  });
}

void BXLServerInstallOperation::disarmWatchdog() { watchdog_ = 0; }

void BXLServerInstallOperation::callProgress(std::uint64_t phase, double percent) {
  // Progress never goes back: a lower report within a phase, or an earlier phase, is dropped.
  if (phase < lastPhase_ || (phase == lastPhase_ && percent < lastPercent_)) return;
  lastPhase_ = phase;
  lastPercent_ = percent;
  if (progressBlock) progressBlock(phase, std::min(percent, 1.0));
}

void BXLServerInstallOperation::callCompletion(const std::optional<Error>& error) {
  if (!completion_) {
    BXLLog().error("Completion called more than once! Not calling again.");
    return;
  }
  auto completion = std::move(completion_);
  completion_ = nullptr;
  completion(error);
  progressBlock = nullptr;
  if (sender_) sender_->cancelSending();
  sender_.reset();
  gotTransferDone_ = false;
  gotStreamingZipComplete_ = false;
  nextMessageType_ = 0;
  if (acquiredSocket_) {
    if (error) {
      BXLLog().log("Resetting socket because of error %@", *error);
      sockets_->resetSocket();
    } else if (Status reset = sockets_->writeDictionary({{"T", Value(std::uint64_t{kReset})}}); !reset) {
      BXLLog().error("Failed to send reset message: %@", reset.error());
    }
    sockets_->endUsingSocket();
    acquiredSocket_ = false;
  }
  transaction_.reset();
  if (powerAssertion_) {
    (void)platform::launch::releasePowerAssertion(*powerAssertion_);
    powerAssertion_.reset();
  }
  disarmWatchdog();
}

void BXLServerInstallOperation::socketDidCloseWithError(const Error& error) {
  if (completion_) callCompletion(error);
}

}  // namespace braxil
