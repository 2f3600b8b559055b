// One device row of the paired-device list: a round checkmark for the active watch, the
// watch's picture and up to five lines (name, material, edition, size, migration message).
//
// Contract:
// - Below the accessibility extra-large text size the row reads checkmark, picture, labels
//   from left to right; from that size on the picture stands above the labels and the
//   checkmark stands left of the whole stack. A change of text size moves them at once.
// - Rows of the only watch and of watches that wait for migration (states 3, 4, 5) have
//   no checkmark and a leading space of 18 points; a switchable row (state 1) shows it with
//   16 points.
// - The two checkmark images are drawn once per process and shared by every row.
#pragma once

#include <memory>

#include "apps/Vazuda/devices/TRVWatchView.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

inline constexpr const char* kTRVPairedDeviceListTableCellClass = "TRVPairedDeviceListTableCell";

class TRVPairedDeviceListCheckmark : public platform::ui::UIImageView {
 public:
  TRVPairedDeviceListCheckmark();
  std::string className() const override { return "TRVPairedDeviceListCheckmark"; }
  void setChecked(bool checked);
  bool isChecked() const { return checked_; }
  platform::ui::CGSize intrinsicContentSize() const override { return {32, 32}; }
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize) const override { return {32, 32}; }

  static const std::shared_ptr<platform::ui::UIImage>& _checkedImage();
  static const std::shared_ptr<platform::ui::UIImage>& _uncheckedImage();
  static std::shared_ptr<platform::ui::UIImage> _checkedImageEnabled(bool enabled);

 private:
  bool checked_ = false;
};

class TRVPairedDeviceListTableCell : public platform::settings::PSTableCell {
 public:
  TRVPairedDeviceListTableCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier,
                               std::shared_ptr<platform::settings::PSSpecifier> specifier);
  ~TRVPairedDeviceListTableCell() override;
  std::string className() const override { return kTRVPairedDeviceListTableCellClass; }
  static void registerClass();

  void refreshCellContentsWithSpecifier(const std::shared_ptr<platform::settings::PSSpecifier>& specifier) override;
  void layoutSubviews() override;
  void setChecked(bool checked) override;
  bool canBeChecked() const override { return true; }
  void setHighlighted(bool highlighted, bool animated = false) override;
  void updateStackSpacing();
  void updateFaceLocation();
  void updateActiveWatchForFaceChange();
  void contentSizeCategoryDidChangeNotification();

  bool enabled() const { return enabled_; }
  std::int64_t deviceState() const { return deviceState_; }
  platform::ui::UIView& selectedBackGroundView() { return *selectedBackGroundView_; }
  platform::ui::UIStackView& horizontalStack() { return *horizontalStack_; }
  platform::ui::UIStackView& labelStack() { return *labelStack_; }
  platform::ui::NSLayoutConstraint& leadingSpaceConstraint() { return *leadingSpaceConstraint_; }
  TRVWatchView& watchView() { return *watchView_; }
  platform::ui::UILabel& watchName() { return *watchName_; }
  platform::ui::UILabel& watchBehavior() { return *watchBehavior_; }
  platform::ui::UILabel& watchMaterial() { return *watchMaterial_; }
  platform::ui::UILabel& watchSize() { return *watchSize_; }
  platform::ui::UILabel& watchMessage() { return *watchMessage_; }
  TRVPairedDeviceListCheckmark& checkmark() { return *checkmark_; }

 private:
  void activate(const std::string& format, const std::map<std::string, double>& metrics = {});

  bool enabled_ = false;
  std::shared_ptr<platform::ui::UIView> selectedBackGroundView_;
  std::shared_ptr<platform::ui::UIStackView> horizontalStack_;
  std::shared_ptr<platform::ui::UIStackView> labelStack_;
  std::shared_ptr<platform::ui::NSLayoutConstraint> leadingSpaceConstraint_;
  std::shared_ptr<TRVWatchView> watchView_;
  std::shared_ptr<platform::ui::UILabel> watchName_, watchBehavior_, watchMaterial_, watchSize_, watchMessage_;
  std::shared_ptr<TRVPairedDeviceListCheckmark> checkmark_;
  std::int64_t deviceState_ = 0;
  // The constraints that place the picture and the checkmark where the text size wants
  // them; replaced whenever they move.
  std::vector<std::shared_ptr<platform::ui::NSLayoutConstraint>> placement_;
  std::vector<platform::ui::NSNotificationCenter::Token> observers_;
};

}  // namespace vazuda
