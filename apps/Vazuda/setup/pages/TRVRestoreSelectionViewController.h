// The list of what a newly paired watch can be restored from, shown when the user chose
// to restore rather than set it up as new: the other watches the registry knows first,
// then the backups on the phone, as the backup manager offers them (the list follows the
// manager's changes until a row is taken). A row starts the restore through the backup manager; success tells the wrist
// device the restored crown side and goes on (to the exchange hold), failure shows an
// alert and lets the user pick again. A watch whose pairing store does not exist yet
// restores once the registry reports it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/setup/TRVBackupManager.h"
#include "apps/Vazuda/setup/TRVGuidrelController.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Views.h"

namespace vazuda {

class TRVRestoreSelectionViewController : public TRVGuidrelPage {
 public:
  TRVRestoreSelectionViewController();
  ~TRVRestoreSelectionViewController() override;
  std::string className() const override { return "TRVRestoreSelectionViewController"; }
  std::optional<bool> controllerAllowsNavigatingBackTo() override { return false; }
  // Takes what it offers from its engine's registry once the engine adopts it.
  void setDelegate(std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> delegate) override;
  void viewDidLoad() override;

  std::size_t numberOfRows() const { return pairedDevices_.size() + backups_.size(); }
  // The row's title: the watch's or the backup's name.
  std::string titleForRow(std::size_t row) const;
  void selectRow(std::size_t row);
  // Off between a tap and the backup service's answer.
  bool acceptsTouches() const { return acceptsTouches_; }
  bool isWaitingForPairingDataStore() const { return storeToken_ != 0; }
  const ZRDevice& device() const { return device_; }

 private:
  void triggerRestoreFromIndex(std::size_t row);
  void restoreFailed(const platform::Error& error);
  void restoreCompleted();
  void setAcceptsTouches(bool accepts);
  void layoutRows();

  ZRDevice device_;
  std::vector<TRVBackupManager::Backup> backups_;
  std::vector<ZRDevice> pairedDevices_;
  std::size_t backupIndex_ = 0;
  platform::ui::NSNotificationCenter::Token storeToken_ = 0, backupsToken_ = 0;
  bool acceptsTouches_ = true;
  std::vector<std::shared_ptr<platform::ui::UIButton>> rows_;
};

}  // namespace vazuda
