/*
 * Runs one transfer as a chain of callbacks. beginAwaitingTransfer creates the extractor and the
 * two Bluetooth managers, and the connection starts once the pipe endpoint is registered, the
 * central manager is powered on and a peer is chosen. A pairing request starts a timed wait for
 * the passkey; the bytes of the first connected pipe then go to the extractor until it completes
 * or an empty message ends the stream. Failures that end the transfer go through reportError, and
 * didFinishTransfer_ and didFailTransfer_ latch the first outcome. cleanup takes everything down
 * and unpairs the peer.
 */
#include "apps/Vazuda/pairing/TRVFileTransferController.h"

#include "apps/Vazuda/support/MGBVazudaSupport.h"

namespace vazuda {

using namespace platform::bluetooth;
using platform::Data;
using platform::Error;

namespace {

platform::log::Logger& transferLog() { return mgb_setup_log(); }

// The wrong passkey and the wait running out are worth another try with the wrist's next
// passkey; anything else ends the transfer.
std::optional<std::string> retryableReason(const std::optional<Error>& error) {
  // Codes are compared only within kSJErrorDomain, since the same number in another domain means
  // another error. A missing error counts as not retryable.
  if (!error || error->domain() != kSJErrorDomain) return std::nullopt;
  if (error->code() == kSJErrorPairingTimedOut) return std::string("Connection timeout");
  if (error->code() == kSJErrorPairingFailed) return std::string("Passcode incorrect");
  return std::nullopt;
}

std::string describe(const std::optional<Error>& error) { return error ? error->description() : std::string("(null)"); }

}  // namespace

std::shared_ptr<TRVFileTransferController> TRVFileTransferController::create(
    std::string serviceUuidString, std::shared_ptr<platform::dispatch::Queue> queue, bool acceptFirstDiscoveredPeer,
    std::shared_ptr<Host> host) {
  return std::make_shared<TRVFileTransferController>(Private{}, std::move(serviceUuidString), std::move(queue),
                                                     acceptFirstDiscoveredPeer, std::move(host));
}

// Queues the call on the main queue, so the delegate hears of the event after the current callback
// has returned. The weak pointer is copied when the event is queued: a delegate destroyed by then
// is skipped, and one set later does not receive it. A direct delegate call made in the same
// callback arrives before events queued here.
template <typename F>
void TRVFileTransferController::toDelegate(F f) {
  platform::dispatch::Queue::main()->async([weak = delegate_, f = std::move(f)] {
    if (auto delegate = weak.lock()) f(*delegate);
  });
}

// filePath_ must be set before this call, because the extractor is created from it. From here on
// the state callbacks of the two managers drive the scan and the endpoint registration.
void TRVFileTransferController::beginAwaitingTransfer() {
  setupExtractor();
  if (fileCleanupHandler_) fileCleanupHandler_();
  auto main = platform::dispatch::Queue::main();
  centralManager_ = SJCentralManager::create(weak_from_this(), main, host_);
  pipeManager_ = SJScalablePipeManager::create(weak_from_this(), main, host_);
}

void TRVFileTransferController::setupExtractor() {
  auto extractor = platform::zip::SZExtractor::create(filePath_);
  if (!extractor.ok()) {
    // extractor_ stays null on this path, and pipeReceived drops data while it is null.
    reportError("Transport Error", "Could not initialize SZExtractor object");
    return;
  }
  extractor_ = *extractor;
  extractor_->setDelegate(weak_from_this());
}

void TRVFileTransferController::centralManagerDidUpdateState(SJCentralManager& manager) {
  // Each report of a state other than PoweredOn fails the transfer, not just the first one.
  if (manager.state() != SJManagerState::PoweredOn) {
    reportError("Bluetooth Error", "Central manager could not power on");
    return;
  }
  pairingAgent_ = manager.sharedPairingAgent();
  pairingAgent_->setDelegate(weak_from_this());
  auto uuid = platform::Uuid::parse(serviceString_);
  std::vector<platform::Uuid> services;
  if (uuid) services.push_back(*uuid);
  SJScanOptions options;
  // One peripheral may now be reported many times, so the discovery callback has to tolerate
  // repeats: it returns once a peer is chosen and stashes an identifier only once.
  options.allowDuplicates = true;
  manager.scanForPeripheralsWithServices(services, options);
}

void TRVFileTransferController::scalablePipeManagerDidUpdateState(SJScalablePipeManager& manager) {
  if (manager.state() != SJManagerState::PoweredOn) {
    reportError("Bluetooth Error", "Pipe manager could not power on");
    return;
  }
  manager.registerEndpoint(kTRVTrakleReporterEndpoint, 1, 2);
}

void TRVFileTransferController::scalablePipeManagerDidRegisterEndpoint(SJScalablePipeManager&, const std::string&,
                                                                       const std::optional<Error>& error) {
  if (error) {
    reportError("Bluetooth Error", "Pipe manager could not register endpoint");
    return;
  }
  // Registration and discovery can finish in either order. Each of them calls attemptConnection,
  // and the one that comes last makes the connection.
  pipeRegistered_ = true;
  attemptConnection();
}

void TRVFileTransferController::scalablePipeManagerDidUnregisterEndpoint(SJScalablePipeManager&, const std::string&) {
  reportError("Bluetooth Error", "Pipe manager failure");
}

void TRVFileTransferController::centralManagerDidDiscoverPeripheral(SJCentralManager&,
                                                                    const std::shared_ptr<SJPeripheral>& peripheral,
                                                                    const platform::Dictionary&, std::int64_t) {
  // Both conditions are needed to pass a peripheral over: a connected one whose name has five
  // characters goes on to the checks below.
  if (peripheral->name().size() >= 6 && peripheral->state() == SJPeripheralState::Connected) {
    transferLog().log("Discovered already-paired Peripheral!");
    return;
  }
  // The first choice stands; later discoveries do not replace it.
  if (watchPeer_) return;
  if (acceptsFirstDiscoveredPeer_) {
    watchPeer_ = peripheral;
    attemptConnection();
    return;
  }
  // Without automatic acceptance the peripheral is only kept for discoveredDevices, and the
  // connection waits for attemptPairingWith.
  std::string identifier = peripheral->identifier().string();
  if (discoveredDevicesByIdentifier_.count(identifier)) return;
  transferLog().log("Stashing Peer with identifier: %@", identifier);
  discoveredDevicesByIdentifier_[identifier] = peripheral;
}

std::vector<std::shared_ptr<SJPeripheral>> TRVFileTransferController::discoveredDevices() const {
  std::vector<std::shared_ptr<SJPeripheral>> devices;
  // The map is sorted by key, so the list comes out in the order of the identifier strings and not
  // in the order of discovery.
  for (const auto& [identifier, peripheral] : discoveredDevicesByIdentifier_) devices.push_back(peripheral);
  return devices;
}

// Replaces a peer chosen before. If the endpoint is not registered yet the choice is kept, and the
// registration callback connects it.
void TRVFileTransferController::attemptPairingWith(const std::shared_ptr<SJPeripheral>& peripheral) {
  watchPeer_ = peripheral;
  attemptConnection();
}

// Goes ahead only when all four conditions hold and otherwise just logs, so callers may try it at
// each step without checking first.
void TRVFileTransferController::attemptConnection() {
  if (pipeRegistered_ && centralManager_ && centralManager_->state() == SJManagerState::PoweredOn && watchPeer_) {
    transferLog().log("Connecting peripheral");
    centralManager_->connectPeripheral(watchPeer_);
    return;
  }
  transferLog().log("Not ready to connect peripheral");
}

void TRVFileTransferController::centralManagerDidConnectPeripheral(SJCentralManager& manager,
                                                                   const std::shared_ptr<SJPeripheral>&) {
  toDelegate([](TRVFileTransferControllerDelegate& d) { d.didConnectPeripheral(); });
  // The scan runs on from the choice of the peer until here, which is why the discovery callback
  // can still be called with watchPeer_ set.
  manager.stopScan();
}

void TRVFileTransferController::centralManagerDidDisconnectPeripheral(SJCentralManager& manager,
                                                                      const std::shared_ptr<SJPeripheral>&,
                                                                      const std::optional<Error>& error) {
  toDelegate([](TRVFileTransferControllerDelegate& d) { d.didDisconnectPeripheral(); });
  // The flag comes from a retryable pairing failure and is used up here, so one such failure pays
  // for one reconnect. A disconnect without it ends the transfer.
  if (attemptingReconnect_) {
    attemptingReconnect_ = false;
    transferLog().log("Did disconnect peripheral attempting reconnect");
    if (watchPeer_) manager.connectPeripheral(watchPeer_);
    return;
  }
  // A disconnect after the transfer has ended also comes here, and reportError then drops it.
  reportError("Bluetooth Error", error ? error->localizedDescription() : std::string("Peripheral disconnected"));
}

void TRVFileTransferController::pairingAgentPeerDidRequestPairing(SJPairingAgent&, const std::shared_ptr<SJPeer>& peer,
                                                                  std::int64_t type, std::optional<std::int64_t>) {
  // The passkey stays out of the log.
  transferLog().log("Peer (%@) requested pairing of type %@", peer->identifier().string(), type);
  // answerPairing sends to watchPeer_, so a request that arrives before a peer is chosen could not
  // be answered.
  if (!watchPeer_) return;
  toDelegate([](TRVFileTransferControllerDelegate& d) { d.beganAwaitingPasskey(); });
  watchDidRequestPair_ = true;
  // A new request, such as the one after a reconnect, gets the full wait again instead of what was
  // left of the old one.
  cancelTimer();
  timeoutSource_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  // The controller owns the timer source, so the handler holds the controller weakly; a strong
  // reference would keep the two alive together.
  timeoutSource_->setEventHandler([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    transferLog().log("Timed out. Sending wrong code to watch");
    // The transfer is not failed here. What follows depends on how the pairing agent reports the
    // outcome of the wrong passkey.
    self->answerPairing(kTRVWrongPasskey);
    self->toDelegate([](TRVFileTransferControllerDelegate& d) { d.timeoutAwaitingPasskey(); });
    self->cancelTimer();
  });
  timeoutSource_->scheduleOnce(kTRVPasskeyWaitSeconds, kTRVPasskeyWaitSeconds / 10);
  timeoutSource_->start();
}

// Shared by the typed passkey, the cancel and the timeout. Without an agent or a peer it does
// nothing, so a cancel before a peer is chosen sends no answer.
void TRVFileTransferController::answerPairing(std::int64_t passkey) {
  if (!pairingAgent_ || !watchPeer_) return;
  pairingAgent_->respondToPairingRequest(watchPeer_, static_cast<std::int64_t>(SJPairingType::PasskeyEntry), true,
                                         {{kSJPairingDataPasskey, platform::Value(passkey)}});
}

void TRVFileTransferController::connectWithPasskey(std::int64_t passkey) {
  if (!watchPeer_) {
    transferLog().log("Watch Peer was nil!");
    return;
  }
  transferLog().log("Answering the pairing request of peer (%@)", watchPeer_->identifier().string());
  answerPairing(passkey);
}

// Only answers the pending request; releasing the managers and the pairing is left to cleanup.
void TRVFileTransferController::cancel() {
  transferLog().log("User requested cancel. Sending wrong code to watch");
  answerPairing(kTRVWrongPasskey);
}

// Does nothing without a timer, so each path that ends the wait can call it without checking.
void TRVFileTransferController::cancelTimer() {
  if (!timeoutSource_) return;
  timeoutSource_->cancel();
  timeoutSource_.reset();
}

void TRVFileTransferController::pairingAgentPeerDidCompletePairing(SJPairingAgent&, const std::shared_ptr<SJPeer>&) {
  transferLog().log("Pairing Agent peer did complete pairing. Beginning transfer.");
  cancelTimer();
  toDelegate([](TRVFileTransferControllerDelegate& d) { d.didCompletePairing(); });
  pairingCompleted_ = true;
}

void TRVFileTransferController::pairingAgentPeerDidFailToCompletePairing(SJPairingAgent&,
                                                                         const std::shared_ptr<SJPeer>& peer,
                                                                         const std::optional<Error>& error) {
  cancelTimer();
  // Called directly, so the delegate hears pairingFailed before the retry or failure event that is
  // queued below.
  if (auto delegate = delegate_.lock()) delegate->pairingFailed();
  if (auto reason = retryableReason(error)) {
    // The count is raised before the test: the first and second retryable failures (1 and 2) lead
    // to another attempt, the third (3) falls through to reportError.
    if (++failedAttempts_ <= 2) {
      transferLog().log("Peer (%@) did fail to connect because of error (%@), attempting connection again",
                        peer->identifier().string(), *reason);
      toDelegate([](TRVFileTransferControllerDelegate& d) { d.pairingFailedWithIncorrectPasskey(); });
      // Nothing is reconnected yet. The disconnect callback does it once the link has dropped.
      attemptingReconnect_ = true;
      return;
    }
  }
  reportError("Bluetooth Error", "Could not pair devices: " + describe(error));
}

void TRVFileTransferController::pairingAgentPeerDidUnpair(SJPairingAgent&, const std::shared_ptr<SJPeer>& peer) {
  transferLog().log("Pairing agent did unpair peer (%@)", peer->identifier().string());
  if (auto delegate = delegate_.lock()) delegate->didUnpair();
  reportError("Bluetooth Error", "Devices unpaired");
}

void TRVFileTransferController::scalablePipeManagerPipeDidConnect(SJScalablePipeManager&,
                                                                  const std::shared_ptr<SJPipe>& pipe) {
  // The first pipe carries the whole stream; another one that connects while it is held gets no
  // data handler.
  if (transportPipe_) return;
  transportPipe_ = pipe;
  streamOpen_ = true;
  pipe->setDataHandler([weak = weak_from_this()](const Data& data) {
    if (auto self = weak.lock()) self->pipeReceived(data);
  });
}

void TRVFileTransferController::scalablePipeManagerPipeDidDisconnect(SJScalablePipeManager&,
                                                                     const std::shared_ptr<SJPipe>&,
                                                                     const std::optional<Error>&) {
  reportError("Bluetooth Error", "Pipe manager disconnected pipe");
}

void TRVFileTransferController::pipeReceived(const Data& data) {
  if (!streamOpen_ || !extractor_) return;
  auto closeAndFinish = [this] {
    // The stream is marked closed before the outcome is reported, so bytes that arrive while the
    // delegate handles transferDone are dropped by the check at the top.
    streamOpen_ = false;
    if (transportPipe_) transportPipe_->setDataHandler(nullptr);
    transferDoneStep();
  };
  if (data.empty()) {
    // An empty message ends the stream.
    transferLog().log("Read an empty buffer");
    // The completion captures local objects by reference, so it must run before pipeReceived
    // returns. The same holds for the one passed to supplyBytes.
    extractor_->finishStream([&](const std::optional<Error>& error) {
      if (error) {
        reportError("Zip Extractor Error", "SZExtractor failed: " + error->description());
        return;
      }
      transferLog().log("Finished stream");
      closeAndFinish();
    });
    return;
  }
  extractor_->supplyBytes(data, [&](const std::optional<Error>& error, bool complete) {
    if (!complete) return;
    if (error) {
      reportError("Transport Error", "SZExtractor failed: " + error->description());
      return;
    }
    transferLog().log("Supplied bytes and did complete");
    closeAndFinish();
  });
}

void TRVFileTransferController::extractorDidReportProgress(double fraction) {
  toDelegate([fraction](TRVFileTransferControllerDelegate& d) { d.extractionProgressChanged(fraction); });
}

void TRVFileTransferController::transferDoneStep() {
  if (didFinishTransfer_ || didFailTransfer_) return;
  transferLog().log("Transfer done");
  // Already on the main queue: the flag and the event go together.
  didFinishTransfer_ = true;
  if (auto delegate = delegate_.lock()) delegate->transferDone();
}

// Does not check for an earlier outcome itself and relies on reportError for that. Called from
// anywhere else it could announce a failure after transferDone.
void TRVFileTransferController::transferFailedStep() {
  transferLog().log("Transfer failed");
  toDelegate([](TRVFileTransferControllerDelegate& d) { d.transferFailed(); });
  didFailTransfer_ = true;
}

// The first error wins: a later one, such as the disconnect after a failed pairing, neither
// changes errorTitle_ nor reaches the delegate. The message goes only to the log.
void TRVFileTransferController::reportError(const std::string& title, const std::string& message) {
  if (didFinishTransfer_ || didFailTransfer_) return;
  transferLog().log("Reporting error with title (%@) message (%@)", title, message);
  errorTitle_ = title;
  transferFailedStep();
}

// The stream is closed first, then the pipe, the pairing and the central manager. The outcome
// flags, errorTitle_ and failedAttempts_ are kept, so the result can still be read afterwards.
void TRVFileTransferController::cleanup() {
  transferLog().log("Cleaning up");
  if (extractor_) {
    extractor_->finishStream([](const std::optional<Error>& error) {
      if (error) transferLog().log("Error occurred suspending stream: %@", error->description());
      else transferLog().log("Successfully suspended stream");
    });
    extractor_->setDelegate({});
    extractor_.reset();
  }
  streamOpen_ = false;
  if (transportPipe_) transportPipe_->setDataHandler(nullptr);
  transportPipe_.reset();
  if (pipeManager_) {
    // The delegate is cleared before the endpoint is unregistered, because the unregister callback
    // would otherwise be reported as a pipe manager failure.
    pipeManager_->setDelegate({});
    pipeManager_->unregisterEndpoint(kTRVTrakleReporterEndpoint);
    pipeManager_.reset();
  }
  if (pairingAgent_) {
    // Unpairing needs the peer, so watchPeer_ is released only after this block.
    if (watchPeer_) pairingAgent_->unpairPeer(watchPeer_);
    pairingAgent_->setDelegate({});
    pairingAgent_.reset();
  }
  watchPeer_.reset();
  if (centralManager_) {
    if (centralManager_->isScanning()) centralManager_->stopScan();
    centralManager_->setDelegate({});
    centralManager_.reset();
  }
  cancelTimer();
  discoveredDevicesByIdentifier_.clear();
}

}  // namespace vazuda
