// A wrist device's own screen: the watch with its size and material, device finding for
// it (or unpairing it as missing), migration for a watch that waits to move to this
// phone, and unpairing, with the questions before the unpair request goes to the
// registry (cellular plans, stored-value cards, the account holder for the
// device-finding lock). The unpair buttons follow the registry's status, also after the
// app comes back.
#pragma once

#include "apps/Vazuda/common/TRVDarkListController.h"
#include <memory>
#include <optional>
#include <string>

#include "apps/Vazuda/registry/TRVAppServices.h"
#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "platform/settings/list/PSListController.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

inline constexpr const char* kTRVPairingTableCellClass = "TRVPairingTableCell";
inline constexpr const char* kTRVLeftAlignedDeleteButtonCellClass = "TRVLeftAlignedDeleteButtonCell";
inline constexpr const char* kTRVPairingCellDevice = "PairingCellDevice";
// Where the device-finding service shows one watch.
inline constexpr const char* kTRVSeekwellDeviceURLPrefix = "skwp1://vazudamissingdevice/device?id=";

class TRVPairingController : public TRVDarkListController {
 public:
  explicit TRVPairingController(TRVAppServices services);
  ~TRVPairingController() override;
  std::string className() const override { return "TRVPairingController"; }
  // The row that opened the screen gives its watch and whether it waits for migration.
  void setSpecifier(std::shared_ptr<platform::settings::PSSpecifier> specifier) override;
  ZRDevice device() const;
  // The watch's own identifier, by which device finding knows it (empty: not known).
  std::string udidOf(const ZRDevice& watch) const;
  bool allowsMarkAsMissing() const { return allowsMarkAsMissing_; }
  bool migrationDevice() const { return migrationDevice_; }
  // The unpair buttons may be used: the device is paired and the registry ready.
  bool unpairEnabled() const;
  // The unpair button's confirmation, and its answer.
  void unpairTapped();
  void unpairConfirmed();
  // The same for unpairing as missing.
  void confirmUnpairingMissing();
  void confirmedUnpairMissing();
  void confirmedUnpairAndMarkAsMissing(bool markAsMissing);
  void confirmMigration();
  void jumpToSeekwellApp();
  // The registry's status changed (none: read it now, as when the app comes back).
  void veskRegistryStatusChanged(std::optional<std::int64_t> status);

  // The cellular-plans question before an unpair: (cancelled, plans exist or may, keep).
  using PlansAnswer = std::function<void(bool cancelled, bool plans, bool keep)>;
  static void promptWhetherToPreserveCellPlansPriorToUnpairForWatch(const ZRDevice& watch,
                                                                    platform::ui::UIViewController* presenter,
                                                                    PlansAnswer completion);
  // Answers once on the main queue: (has plans, uncertain); a query that takes longer
  // than kPlanQueryTimeout is uncertain and its late answer is dropped.
  static void checkIfWatchHasPlan(const ZRDevice& watch, std::function<void(bool hasPlans, bool uncertain)> answer);
  static constexpr double kPlanQueryTimeout = 10;

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  void unpairKeepingPlans(const ZRDevice& watch, bool keepPlans, bool markAsMissing);
  void sendUnpair(const ZRDevice& watch, bool keepPlans);
  void enableDisableUnpairButton(std::int64_t status);
  void setUnpairRowsEnabled(bool enabled);
  std::shared_ptr<platform::settings::PSConfirmationSpecifier> unpairRow(const std::string& name, bool missing);
  TRVAppServices services_;
  std::uint64_t statusToken_ = 0, resumeToken_ = 0;
  ZRDevice device_;
  bool allowsMarkAsMissing_ = false, migrationDevice_ = false;
};

// The watch row: its name, and under it the case size and material.
class TRVPairingTableCell : public platform::settings::PSTableCell {
 public:
  TRVPairingTableCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier,
                      std::shared_ptr<platform::settings::PSSpecifier> specifier);
  std::string className() const override { return kTRVPairingTableCellClass; }
  void refreshCellContentsWithSpecifier(const std::shared_ptr<platform::settings::PSSpecifier>& specifier) override;
};

// A destructive button row, its title at the leading edge, in red.
class TRVLeftAlignedDeleteButtonCell : public platform::settings::PSButtonTableCell {
 public:
  TRVLeftAlignedDeleteButtonCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier,
                                 std::shared_ptr<platform::settings::PSSpecifier> specifier);
  std::string className() const override { return kTRVLeftAlignedDeleteButtonCellClass; }
  void layoutSubviews() override;
};

}  // namespace vazuda
