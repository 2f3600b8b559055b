// The wrist apps at the end of the root list: asked of the install service whenever the
// list builds its rows or the service reports a changed state, swapped into the shown list
// in place of the rows shown before (a spinner until the first answer), and the install
// progress passed on to the rows.
//
// Contract:
// - An answer that shows the same apps in the same states changes nothing.
// - An error is logged (outside the set-up) and the apps that came with it, perhaps none,
//   are shown as any answer.
// - In the app's complex top-level mode 100 made-up apps stand in, at once.
// - Everything that touches the list runs on the main queue; answers for a list that is
//   gone are dropped.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "apps/Vazuda/registry/TRVAppServices.h"
#include "apps/Vazuda/registry/TRVInstallService.h"
#include "platform/settings/list/PSListController.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

class TRVRootListApps : public TRVInstallServiceObserver, public std::enable_shared_from_this<TRVRootListApps> {
 public:
  explicit TRVRootListApps(std::weak_ptr<platform::settings::PSListController> list);
  ~TRVRootListApps() override;
  // The rows to put at the list's end now; starts a reload.
  platform::settings::PSSpecifierArray marionelApps();
  void kickOffTivolenAppReload();
  bool hasRowsPendingInstallation() const { return pending_; }
  // How many answers of the service the list has taken.
  std::size_t answersTaken() const { return answers_; }
  // The apps of the last answer that got rows (the notification list reads them).
  static platform::Dictionary lastFilteredApps();
  // The 100 apps of the complex top-level mode.
  static platform::Dictionary syntheticApps();

  void updateInstallStateForApplication(const std::string& appID, std::int64_t state) override;
  void updateInstallProgressForApplication(const std::string& appID, double percent, std::int64_t phase) override;

 private:
  // The services of the list the rows belong to (the root list's).
  TRVAppServices services() const;
  void start();
  void apply(const platform::Dictionary& apps);

  std::weak_ptr<platform::settings::PSListController> list_;
  std::shared_ptr<TRVInstallService> installService_;
  bool started_ = false;
  bool building_ = false;
  platform::settings::PSSpecifierArray spinner_;
  std::optional<platform::settings::PSSpecifierArray> stashed_;
  std::optional<platform::settings::PSSpecifierArray> stashedState_;
  bool pending_ = false;
  std::size_t answers_ = 0;
  platform::ui::NSNotificationCenter::Token foregroundObserver_ = 0;
};

}  // namespace vazuda
