// The app-wide alerts of the active watch (0 Syncing, 1 Migrating, 2 Unpairing) as a screen
// follows them: the app decides which one is on screen and asks its observers to present
// or dismiss it, and tells them the sync's progress. The app hands its alerts to the
// screens it makes (TRVAppServices); a screen made without them follows none.
//
// Contract: used on the main queue only. Observers are held weakly; one added twice is
// asked twice.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/paired-sync/PairedSync.h"

namespace vazuda {

enum TRVGlobalAlertType : std::uint64_t {
  TRVGlobalAlertSyncing = 0,
  TRVGlobalAlertMigrating = 1,
  TRVGlobalAlertUnpairing = 2,
};

class TRVGlobalAlerts;

class TRVGlobalAlertPresentationCoordinatorObserver {
 public:
  virtual ~TRVGlobalAlertPresentationCoordinatorObserver() = default;
  // Each calls the completion when its alert is shown or gone; the defaults do at once.
  virtual void globalAlertPresentationCoordinatorPresentAlert(TRVGlobalAlerts&, std::uint64_t,
                                                              std::function<void()> completion) {
    completion();
  }
  virtual void globalAlertPresentationCoordinatorDismissAlert(TRVGlobalAlerts&, std::uint64_t,
                                                              std::function<void()> completion) {
    completion();
  }
  virtual void globalAlertPresentationCoordinatorSyncProgressDidUpdate(TRVGlobalAlerts&, double) {}
  // A session of the active watch ended without syncing everything, for the reason given;
  // `failed` holds its activities that ended with an error, each with that error.
  virtual void globalAlertPresentationCoordinatorSyncDidFail(
      TRVGlobalAlerts&, platform::pairedsync::PSYSyncFailureReason,
      const std::vector<platform::pairedsync::PSYSyncSessionActivity>& /*failed*/) {}
};

class TRVGlobalAlerts {
 public:
  virtual ~TRVGlobalAlerts() = default;
  virtual void addAlertPresenterObserver(std::weak_ptr<TRVGlobalAlertPresentationCoordinatorObserver> observer) = 0;
  virtual void removeAlertPresenterObserver(const TRVGlobalAlertPresentationCoordinatorObserver* observer) = 0;
  // A sync session of the active watch runs now, at this progress (0 to 1).
  virtual bool pairedSyncSaysSyncActive() const = 0;
  virtual double pairedSyncProgress() const = 0;
  static std::string stringForAlertType(std::uint64_t type);
};

}  // namespace vazuda
