// Decides, for the whole app, which of three blocking conditions of the active watch is
// on screen (0 Syncing, 1 Migrating, 2 Unpairing; the highest wanted wins) and asks its
// observers to present or dismiss it, one transition at a time, and to show sync progress.
//
// Contract: used on the main queue only. Each transition ends when every observer has
// called its completion; the next one starts from that point, so changes that arrive
// meanwhile are applied then. Observers are held weakly; one added twice is asked twice.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Notifications.h"

namespace vazuda {

enum TRVGlobalAlertType : std::uint64_t {
  TRVGlobalAlertSyncing = 0,
  TRVGlobalAlertMigrating = 1,
  TRVGlobalAlertUnpairing = 2,
};

class TRVGlobalAlertPresentationCoordinator;

class TRVGlobalAlertPresentationCoordinatorObserver {
 public:
  virtual ~TRVGlobalAlertPresentationCoordinatorObserver() = default;
  // Each calls the completion when its alert is shown or gone; the defaults do at once.
  virtual void globalAlertPresentationCoordinatorPresentAlert(TRVGlobalAlertPresentationCoordinator&, std::uint64_t,
                                                              std::function<void()> completion) {
    completion();
  }
  virtual void globalAlertPresentationCoordinatorDismissAlert(TRVGlobalAlertPresentationCoordinator&, std::uint64_t,
                                                              std::function<void()> completion) {
    completion();
  }
  virtual void globalAlertPresentationCoordinatorSyncProgressDidUpdate(TRVGlobalAlertPresentationCoordinator&, double) {}
};

class TRVGlobalAlertPresentationCoordinator : public std::enable_shared_from_this<TRVGlobalAlertPresentationCoordinator> {
 public:
  static std::shared_ptr<TRVGlobalAlertPresentationCoordinator> sharedInstance();
  // A coordinator of its own (tests); it starts following the registry on the next turn.
  static std::shared_ptr<TRVGlobalAlertPresentationCoordinator> create();
  ~TRVGlobalAlertPresentationCoordinator();

  void addAlertPresenterObserver(std::weak_ptr<TRVGlobalAlertPresentationCoordinatorObserver> observer);
  void removeAlertPresenterObserver(const TRVGlobalAlertPresentationCoordinatorObserver* observer);
  static std::string stringForAlertType(std::uint64_t type);

  // Inputs. The paired-sync side: whether the active watch's initial sync is still
  // needed, and the running session (type 1 is a reunion, state 1 running).
  void setPairedSyncSaysSyncNeeded(bool needed);
  void setVeskRegistrySaysStartSync(bool advised);
  void setVeskRegistryStatus(std::uint64_t status);
  void syncSessionUpdated(std::int64_t type, std::int64_t state, double progress);
  void syncSessionInvalidated(std::int64_t type);

  bool isPresented() const { return presented_; }
  bool isPresenting() const { return presenting_; }
  std::uint64_t alertType() const { return alertType_; }
  std::int64_t activeGlobalAlerts() const { return active_; }
  double pairedSyncProgress() const { return progress_; }

  void update();

 private:
  TRVGlobalAlertPresentationCoordinator() = default;
  void start();
  void setPairedSyncSaysSyncActive(bool active);
  void setPairedSyncProgress(double progress);
  void updateAlerts();
  void updateSyncProgress(bool forced);
  void enumerate(const std::function<void(TRVGlobalAlertPresentationCoordinatorObserver&, std::function<void()>)>& step,
                 std::function<void()> completion);

  bool syncNeeded_ = false, syncAdvised_ = false, syncActive_ = false;
  bool presented_ = false, presenting_ = false;
  double progress_ = 0, lastDisplayedProgress_ = 0;
  std::uint64_t status_ = 0, alertType_ = 0;
  std::int64_t active_ = 0;
  std::vector<std::weak_ptr<TRVGlobalAlertPresentationCoordinatorObserver>> observers_;
  platform::ui::NSNotificationCenter::Token statusToken_ = 0;
};

}  // namespace vazuda
