// Pulls a log archive from a wrist device over Bluetooth low energy, outside the paired
// link: scans for the problem-report service, connects, pairs by the passkey the wrist
// shows and the user types, listens on the "trakleReporterEndpoint" pipe and unpacks the
// streamed zip into `filePath`. The temporary pairing is removed again by cleanup().
//
// Everything runs on the main queue, the extractor's completions included, so a transfer
// ends exactly once: in transferDone or in transferFailed, whichever comes first.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/PairingAgent.h"
#include "platform/bluetooth/ScalablePipeManager.h"
#include "platform/dispatch/Source.h"
#include "platform/zip/SZExtractor.h"

namespace vazuda {

// Registration and cleanup both use this name, so the endpoint taken down is the one that was put
// up.
inline constexpr const char* kTRVTrakleReporterEndpoint = "trakleReporterEndpoint";
// Answered on timeout and cancel: the wrist rejects it and ends its pairing.
inline constexpr std::int64_t kTRVWrongPasskey = 424242;
// Time from a pairing request until the wrong passkey is sent in the user's place. Each new
// request starts it again in full.
inline constexpr double kTRVPasskeyWaitSeconds = 35.0;

// Receives the events on the main queue. pairingFailed, didUnpair and transferDone are called
// directly from inside the controller's own callbacks, the others are queued, so the order of
// arrival can differ from the order of the calls in the code. The controller holds the delegate
// weakly; its owner must keep it alive.
class TRVFileTransferControllerDelegate {
 public:
  virtual ~TRVFileTransferControllerDelegate() = default;
  virtual void beganAwaitingPasskey() = 0;
  virtual void timeoutAwaitingPasskey() = 0;
  // Sent for each failed pairing, whether or not another attempt follows. It does not mark the end
  // of the transfer; transferFailed does.
  virtual void pairingFailed() = 0;
  // Sent when another attempt is allowed. That includes a pairing that timed out, not just a wrong
  // passkey.
  virtual void pairingFailedWithIncorrectPasskey() = 0;
  virtual void didCompletePairing() = 0;
  virtual void didConnectPeripheral() = 0;
  // Also sent for the disconnect that precedes a reconnect, so it is not by itself the end of the
  // transfer.
  virtual void didDisconnectPeripheral() = 0;
  // Followed by transferFailed, unless the outcome was already settled.
  virtual void didUnpair() = 0;
  virtual void transferDone() = 0;
  virtual void transferFailed() = 0;
  virtual void extractionProgressChanged(double fraction) = 0;
};

// One object serves one transfer: the outcome flags and the count of failed attempts are not
// reset, so another transfer needs a new controller. It must be owned by a shared_ptr, because it
// hands itself to the managers, the pairing agent and the extractor through weak_from_this.
class TRVFileTransferController : public std::enable_shared_from_this<TRVFileTransferController>,
                                  public platform::bluetooth::SJCentralManagerDelegate,
                                  public platform::bluetooth::SJPairingAgentDelegate,
                                  public platform::bluetooth::SJScalablePipeManagerDelegate,
                                  public platform::zip::SZExtractorDelegate {
 public:
  // `host`: the device whose stack is used; the process's own when none.
  static std::shared_ptr<TRVFileTransferController> create(
      std::string serviceUuidString, std::shared_ptr<platform::dispatch::Queue> queue = nullptr,
      bool acceptFirstDiscoveredPeer = true, std::shared_ptr<platform::bluetooth::Host> host = nullptr);

  bool acceptsFirstDiscoveredPeer() const { return acceptsFirstDiscoveredPeer_; }
  bool pairingCompleted() const { return pairingCompleted_; }
  bool didFinishTransfer() const { return didFinishTransfer_; }
  bool didFailTransfer() const { return didFailTransfer_; }
  bool watchDidRequestPair() const { return watchDidRequestPair_; }
  const std::string& errorTitle() const { return errorTitle_; }
  // Events already queued still go to the previous delegate, since each carries its own copy of
  // the weak pointer.
  void setDelegate(std::weak_ptr<TRVFileTransferControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  // Run by beginAwaitingTransfer, not by cleanup.
  void setFileCleanupHandler(std::function<void()> handler) { fileCleanupHandler_ = std::move(handler); }
  // Takes effect only before beginAwaitingTransfer; the extractor keeps the path it was created
  // with.
  void setFilePath(std::string path) { filePath_ = std::move(path); }
  const std::string& filePath() const { return filePath_; }

  void beginAwaitingTransfer();
  void connectWithPasskey(std::int64_t passkey);
  void cancel();
  void cancelTimer();
  void cleanup();

  // Has entries only when the first discovered peer is not accepted automatically, and is empty
  // again after cleanup.
  std::vector<std::shared_ptr<platform::bluetooth::SJPeripheral>> discoveredDevices() const;
  void attemptPairingWith(const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral);

  // Stack callbacks.
  void centralManagerDidUpdateState(platform::bluetooth::SJCentralManager& manager) override;
  void centralManagerDidDiscoverPeripheral(platform::bluetooth::SJCentralManager&,
                                           const std::shared_ptr<platform::bluetooth::SJPeripheral>&,
                                           const platform::Dictionary&, std::int64_t) override;
  void centralManagerDidConnectPeripheral(platform::bluetooth::SJCentralManager&,
                                          const std::shared_ptr<platform::bluetooth::SJPeripheral>&) override;
  void centralManagerDidDisconnectPeripheral(platform::bluetooth::SJCentralManager&,
                                             const std::shared_ptr<platform::bluetooth::SJPeripheral>&,
                                             const std::optional<platform::Error>&) override;
  void pairingAgentPeerDidRequestPairing(platform::bluetooth::SJPairingAgent&,
                                         const std::shared_ptr<platform::bluetooth::SJPeer>&, std::int64_t type,
                                         std::optional<std::int64_t> passkey) override;
  void pairingAgentPeerDidCompletePairing(platform::bluetooth::SJPairingAgent&,
                                          const std::shared_ptr<platform::bluetooth::SJPeer>&) override;
  void pairingAgentPeerDidFailToCompletePairing(platform::bluetooth::SJPairingAgent&,
                                                const std::shared_ptr<platform::bluetooth::SJPeer>&,
                                                const std::optional<platform::Error>&) override;
  void pairingAgentPeerDidUnpair(platform::bluetooth::SJPairingAgent&,
                                 const std::shared_ptr<platform::bluetooth::SJPeer>&) override;
  void scalablePipeManagerDidUpdateState(platform::bluetooth::SJScalablePipeManager& manager) override;
  void scalablePipeManagerDidRegisterEndpoint(platform::bluetooth::SJScalablePipeManager&, const std::string&,
                                              const std::optional<platform::Error>&) override;
  void scalablePipeManagerDidUnregisterEndpoint(platform::bluetooth::SJScalablePipeManager&,
                                                const std::string&) override;
  void scalablePipeManagerPipeDidConnect(platform::bluetooth::SJScalablePipeManager&,
                                         const std::shared_ptr<platform::bluetooth::SJPipe>&) override;
  void scalablePipeManagerPipeDidDisconnect(platform::bluetooth::SJScalablePipeManager&,
                                            const std::shared_ptr<platform::bluetooth::SJPipe>&,
                                            const std::optional<platform::Error>&) override;
  void extractorDidReportProgress(double fraction) override;

  // Tag for the constructor, which has to be public for std::make_shared. Objects are meant to
  // come from create, so that weak_from_this works.
  struct Private {};
  TRVFileTransferController(Private, std::string serviceUuidString, std::shared_ptr<platform::dispatch::Queue> queue,
                            bool acceptFirstDiscoveredPeer, std::shared_ptr<platform::bluetooth::Host> host)
      : serviceString_(std::move(serviceUuidString)),
        queue_(std::move(queue)),
        acceptsFirstDiscoveredPeer_(acceptFirstDiscoveredPeer),
        host_(std::move(host)) {}

 private:
  void setupExtractor();
  void attemptConnection();
  void answerPairing(std::int64_t passkey);
  void pipeReceived(const platform::Data& data);
  void reportError(const std::string& title, const std::string& message);
  void transferDoneStep();
  void transferFailedStep();
  // Defined in the source file, so it can be used only there.
  template <typename F>
  void toDelegate(F f);

  std::string serviceString_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  bool acceptsFirstDiscoveredPeer_;
  std::shared_ptr<platform::bluetooth::Host> host_;
  std::weak_ptr<TRVFileTransferControllerDelegate> delegate_;
  std::function<void()> fileCleanupHandler_;
  std::string filePath_;

  std::shared_ptr<platform::bluetooth::SJCentralManager> centralManager_;
  std::shared_ptr<platform::bluetooth::SJPairingAgent> pairingAgent_;
  // The chosen peer, set by discovery or by attemptPairingWith. Passkey answers, the reconnect and
  // the unpairing all go to it.
  std::shared_ptr<platform::bluetooth::SJPeripheral> watchPeer_;
  // Keyed by the identifier string, so repeated reports of one peripheral make one entry.
  std::map<std::string, std::shared_ptr<platform::bluetooth::SJPeripheral>> discoveredDevicesByIdentifier_;
  std::shared_ptr<platform::bluetooth::SJScalablePipeManager> pipeManager_;
  std::shared_ptr<platform::bluetooth::SJPipe> transportPipe_;
  // True from the first pipe's connection until the stream ends or cleanup runs. Received bytes
  // are dropped while it is false.
  bool streamOpen_ = false;
  std::shared_ptr<platform::zip::SZExtractor> extractor_;
  // Exists from a pairing request until the pairing completes or fails, the wait runs out or the
  // timer is cancelled.
  std::shared_ptr<platform::dispatch::TimerSource> timeoutSource_;

  bool pipeRegistered_ = false;
  bool pairingCompleted_ = false;
  // At most one of this flag and didFailTransfer_ becomes true, and it then stays true.
  bool didFinishTransfer_ = false;
  bool didFailTransfer_ = false;
  bool watchDidRequestPair_ = false;
  // Links two callbacks: set on a retryable pairing failure, read and cleared on the next
  // disconnect.
  bool attemptingReconnect_ = false;
  // Counts only retryable pairing failures. Two are allowed and the third ends the transfer.
  std::int64_t failedAttempts_ = 0;
  // Title of the error that ended the transfer; empty before that and after a success.
  std::string errorTitle_;
};

}  // namespace vazuda
