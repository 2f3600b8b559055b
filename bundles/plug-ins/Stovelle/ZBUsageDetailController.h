// Stovelle's page of the watch's backups in General > Storage: one row per backup (its
// name; the case size, the enclosure material and the date of the backup; its size), the
// host's editing to delete single backups, and a remove-all button that asks first.
//
// Contract:
// - The rows are built once: the host's rows, the header renamed, each backup row drawn by
//   ZBUsageTableViewCell with the backup under kZBUsageBackupPropertyKey, then the button
//   group. While the list is in editing mode the remove-all button is disabled.
// - Remove all, once confirmed, lists the backups through a backup client of its own and
//   deletes each of them off the main queue (the screen stays responsive); once every
//   deletion has answered, the backups that went leave the reporter's list, the parent
//   list reloads and the page closes. Deletions that failed are not hidden: the parent
//   then shows how many backups stay and why, and a listing that failed is shown the same
//   way, with nothing deleted.
#pragma once

#include <memory>
#include <string>

#include "platform/backup/ZBBackup.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/storageusage/PSUsageBundleDetailController.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Layout.h"

namespace stovelle {

inline constexpr const char* kZBUsageBackupPropertyKey = "ZBBackup";
inline constexpr const char* kZBUsageDetailControllerClass = "ZBUsageDetailController";
inline constexpr const char* kZBUsageTableViewCellClass = "ZBUsageTableViewCell";
inline constexpr const char* kZBUsageDeleteButtonID = "DELETE_BUTTON";

// Stovelle's texts (its "Localization" table); the key itself for one it lacks.
std::string ZBLocalizedString(const std::string& key);
// The row's description: the case size, the material and the backup's date (short style).
std::string ZBUsageDescription(const platform::backup::ZBBackup& backup);

// The page's controller and row cell, by name, in the class registry.
void ZBUsageRegisterClasses();

class ZBUsageDetailController : public platform::storageusage::PSUsageBundleDetailController {
 public:
  std::string className() const override { return kZBUsageDetailControllerClass; }
  void loadView() override;
  platform::settings::PSSpecifierArray loadSpecifiers() override;
  void setEditing(bool editing, bool animated) override;

  void showDeleteAllAlert();
  void deleteAllBackups();
  const std::shared_ptr<platform::ui::UIAlertController>& deleteAllAlertController() const { return deleteAllAlert_; }

 private:
  void deleteAllEnded(std::vector<std::string> deleted, std::size_t failed, std::optional<platform::Error> error);
  std::shared_ptr<platform::ui::UIAlertController> deleteAllAlert_;
  platform::settings::PSSpecifierArray deleteButtonSpecifiers_;
  bool deletingAll_ = false;
};

class ZBUsageTableViewCell : public platform::settings::PSUsageBundleCell {
 public:
  ZBUsageTableViewCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier,
                       std::shared_ptr<platform::settings::PSSpecifier> specifier);
  std::string className() const override { return kZBUsageTableViewCellClass; }
  void refreshCellContentsWithSpecifier(const std::shared_ptr<platform::settings::PSSpecifier>& specifier) override;
  void reloadWithSpecifier(const std::shared_ptr<platform::settings::PSSpecifier>& specifier, bool animated);
  void prepareForReuse() override;
  // Places the name by the description: its baseline on the row's middle when there is a
  // description, its own middle when there is none.
  void updateConstraints();

  platform::ui::UILabel& nameLabel() { return *textLabel_; }
  platform::ui::UILabel& descriptionLabel() { return *detailTextLabel_; }
  platform::ui::UILabel& sizeLabel() { return *sizeLabel_; }
  const std::shared_ptr<platform::ui::NSLayoutConstraint>& textBottomConstraint() const { return textBottomConstraint_; }
  const std::shared_ptr<platform::ui::NSLayoutConstraint>& textLeadingConstraint() const { return textLeadingConstraint_; }

 private:
  std::shared_ptr<platform::ui::UILabel> textLabel_, detailTextLabel_, sizeLabel_;
  std::shared_ptr<platform::ui::NSLayoutConstraint> textBottomConstraint_, textLeadingConstraint_;
};

}  // namespace stovelle
