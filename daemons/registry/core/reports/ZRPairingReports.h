// The registry daemon's pairing bookkeeping: what is recorded when a pairing attempt or
// a paired device's unpair ends (the device record, the pairing report of the state
// machine's state, stack-shot bursts, the internal failure dialog), the pairing attempt
// counter, the is-paired counters, and three small requests of the registry services.
//
// Contract:
// - Made and used only on the registry daemon queue (the context's queue).
// - Reads the history, the secure properties, the active machine and the dialogs from the
//   daemon's context when it acts, and the connectivity publisher's drop-outs from the peer
//   it is given; it holds both weakly. Stack-shot bursts go to the watchdog given.
// - The pairing attempt counter counts ended pairing attempts since the last successful
//   pairing. It is kept in "pairingAttemptCounter.plist" in the state directory, written
//   atomically at each change, so it survives restarts. A file that cannot be read as
//   such a counter is set aside ("<name>.damaged") and the count starts at 0.
// - The unpair of a device that was paired never files a report, never counts an attempt
//   and never takes stack shots.
// - A missing device record leaves the record unchanged; the report is still filed, with
//   empty facts.
// - The serial number goes into a report only when this phone and the wrist device are
//   both internal installs; a secure reference is resolved through the secure store.
// - The is-paired counters are set at the first call and every 12 hours after it, by a
//   repeating timer made once and kept for the life of the object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/seams/ZRServiceTable.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/registry/History.h"
#include "platform/registry/SecurePropertyStore.h"

namespace quellind {

class ZRConnectivityPublisher;

class ZRWatchdog;

inline constexpr const char* kZRIsPairedCounterKey = "com.orvek.VeskRegistry.isPaired";
inline constexpr const char* kZRPairedDeviceBuildCounterPrefix = "com.orvek.veskregistry.pairedDeviceBuild.";
inline constexpr const char* kZRNoPairedDeviceBuild = "none";
inline constexpr double kZRIsPairedCounterIntervalSeconds = 43200.0;
inline constexpr const char* kZRPairingErrorStackshotReason = "pairingError";
inline constexpr std::int64_t kZRPairingErrorExceptionNumber = 0xBAAAAAAD;
inline constexpr std::int64_t kZRSetupPhaseExceptionNumber = 0xBADCADFAD;
inline constexpr const char* kZRPairingAttemptCounterFileName = "pairingAttemptCounter.plist";
inline constexpr const char* kZRPairingAttemptCounterKey = "pairingAttemptCounter";
inline constexpr std::uint64_t kZRInternalPairingFailureDialogKind = 4;

// The state of the active pairing state machine, as the bookkeeping sees it.
class ZRPairingReportState {
 public:
  virtual ~ZRPairingReportState() = default;
  virtual std::optional<platform::Error> pairingError() const = 0;
  // Records the error only while pairing and only when the report holds no failure yet.
  virtual void setPairingError(const std::optional<platform::Error>& error) = 0;
  virtual bool didPairingReportRecordAFailure() const = 0;
  // The current attempt's pairing report is to be filed (pairingReport.shouldFilePairingReport).
  virtual bool shouldFilePairingReport() const = 0;
  // Messaging-link losses during pairing; -1 while not counting.
  virtual std::int64_t rvxDisconnectCounter() const = 0;
  virtual void setRvxDisconnectCounter(std::int64_t counter) = 0;
  virtual void setScreenName(const std::string& screenName) = 0;
  // Fills the report once and submits it.
  virtual void submitPairingReportWithPairingAttemptCounter(
      std::uint32_t pairingAttemptCounter, std::uint32_t switchCounter, std::uint32_t pairedDeviceCount,
      const std::optional<std::string>& kivraHardware, const std::optional<std::string>& kivraSerial,
      const std::optional<std::string>& buildType, std::uint32_t enclosureMaterial, bool shouldLogOnly) = 0;
};

// The bookkeeping's view of the state record of a machine; none for a machine without one
// (or none at all). Each view holds the machine it was made for.
using ZRPairingReportStateOf =
    std::function<std::shared_ptr<ZRPairingReportState>(const std::shared_ptr<ZRActiveMachine>& machine)>;
std::shared_ptr<ZRPairingReportState> ZRPairingReportViewOf(const std::shared_ptr<ZRActiveMachine>& machine);

// What only the registry daemon does (on the registry daemon queue).
class ZRPairingReportsDelegate {
 public:
  virtual ~ZRPairingReportsDelegate() = default;
  // Saves the daemon state (the history and the active state machine).
  virtual void saveZRState() = 0;
};

// The facts of a pairing report, gathered from the device record and the history.
struct ZRPairingReportFacts {
  std::uint32_t switchCounter = 0;
  std::uint32_t pairedDeviceCount = 0;
  std::optional<std::string> kivraHardware;
  std::optional<std::string> kivraSerial;
  std::optional<std::string> buildType;
  std::uint32_t enclosureMaterial = 0;
};

class ZRPairingReports : public std::enable_shared_from_this<ZRPairingReports> {
 public:
  static std::shared_ptr<ZRPairingReports> create(const std::shared_ptr<ZRDaemonContext>& context,
                                                  std::filesystem::path stateDirectory,
                                                  std::shared_ptr<ZRWatchdog> watchdog,
                                                  std::weak_ptr<ZRPairingReportsDelegate> delegate,
                                                  ZRPairingReportStateOf stateOf = ZRPairingReportViewOf);
  ~ZRPairingReports();
  ZRPairingReports(const ZRPairingReports&) = delete;

  // What a report reads beyond the context, held weakly or as a plain call: the daemon
  // owns them. One left empty is skipped.
  struct Peers {
    std::weak_ptr<ZRConnectivityPublisher> connectivity;  // the link's dropout count
    // Files the device-services pairing report of the active device.
    std::function<void(const std::shared_ptr<const platform::registry::ZRMutableDevice>&)> submitUlmaroPairingReport;
  };
  void setPeers(Peers peers) { peers_ = std::move(peers); }
  ZRPairingReports& operator=(const ZRPairingReports&) = delete;

  // A recovery (unpair) begins for the device; `unpairingFromPairedState`: it was paired.
  void sendUnpairMessage(const platform::Uuid& pairingID, bool unpairingFromPairedState);
  void sendRemoteUnpairingDidBeginNotification();
  // Sets the is-paired counters; the first call starts the 12-hour timer.
  void updateIsPairedTlmdKey();

  // Files the pairing report of the active state for the device (used when a pairing ends
  // in success, before the attempt counter is reset).
  void filePairingReportWithPairingID(const platform::Uuid& pairingID);
  // The same with the history's switch index and record count as the caller read them:
  // a pairing's report counts the records before its clean-up removed any.
  void filePairingReportWithPairingID(const platform::Uuid& pairingID, std::uint64_t switchIndex,
                                      std::uint64_t recordCount);
  ZRPairingReportFacts gatherReportFactsForPairingID(const platform::Uuid& pairingID) const;
  std::uint32_t pairingAttemptCounter() const { return pairingAttemptCounter_; }
  // A successful pairing.
  void resetPairingAttemptCounter();

  // ---- Requests of the registry services ----
  void hlnApplyDiff(const std::shared_ptr<const platform::registry::ZRDeviceCollectionDiff>& diff,
                    std::function<void()> block);
  // Binds the two requests above: the report submission and the pairing client's phase.
  void registerRequests(ZRServiceTable& table);
  void hlnSubmitUlmaroPairingReport(std::function<void()> block);
  void hlnPairingClientDidEnterPhase(const std::string& phase, std::function<void()> block);

  std::filesystem::path pairingAttemptCounterFile() const;
  bool isPairedCounterTimerStarted() const { return isPairedTimer_ != nullptr; }

  struct Private {};
  ZRPairingReports(Private, const std::shared_ptr<ZRDaemonContext>& context, std::filesystem::path stateDirectory,
                   std::shared_ptr<ZRWatchdog> watchdog, std::weak_ptr<ZRPairingReportsDelegate> delegate,
                   ZRPairingReportStateOf stateOf);

 private:
  std::shared_ptr<platform::registry::ZRDeviceCollectionHistory> history() const;
  std::shared_ptr<ZRPairingReportState> activeMachineState() const;
  void adjustDisconnectCounter(const std::shared_ptr<ZRPairingReportState>& state);
  void submitReport(const std::shared_ptr<ZRPairingReportState>& state, const ZRPairingReportFacts& facts);
  // The active state's report with these facts, its disconnect count brought up to date.
  void fileReport(const ZRPairingReportFacts& facts);
  void loadPairingAttemptCounter();
  void setPairingAttemptCounter(std::uint32_t counter);

  std::weak_ptr<ZRDaemonContext> context_;
  Peers peers_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::filesystem::path stateDirectory_;
  std::shared_ptr<ZRWatchdog> watchdog_;
  std::weak_ptr<ZRPairingReportsDelegate> delegate_;
  ZRPairingReportStateOf stateOf_;
  std::uint32_t pairingAttemptCounter_ = 0;
  std::shared_ptr<platform::dispatch::TimerSource> isPairedTimer_;
};

}  // namespace quellind
