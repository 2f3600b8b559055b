// The first row of the My Watch settings: the picture of the watch the app shows, its
// name and a line with its edition and size. The row opens the paired-device list.
//
// Contract:
// - A refresh without a device keeps the picture and texts the row had.
// - The name takes one line below the accessibility medium text size, two up to the
//   accessibility extra-extra-large size and three from there on; on more than one line
//   the picture's top stands at the capitals of the name's first line.
#pragma once

#include <memory>

#include "apps/Vazuda/devices/TRVWatchView.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

inline constexpr const char* kTRVActiveWatchCellClass = "TRVActiveWatchCell";
inline constexpr const char* kTRVActiveWatchDetail = "TRVActiveWatchDetail";

// Lines of the name at a text size.
std::size_t TRVActiveWatchNameLinesForCategory(platform::ui::UIContentSizeCategory category);

class TRVActiveWatchCell : public platform::settings::PSTableCell {
 public:
  TRVActiveWatchCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier,
                     std::shared_ptr<platform::settings::PSSpecifier> specifier);
  ~TRVActiveWatchCell() override;
  std::string className() const override { return kTRVActiveWatchCellClass; }
  static void registerClass();

  void refreshCellContentsWithSpecifier(const std::shared_ptr<platform::settings::PSSpecifier>& specifier) override;
  void layoutSubviews() override;
  void updateWatchForFaceChange();
  // The picture as the small icon of the row in the settings search.
  std::shared_ptr<platform::ui::UIImage> searchIconImage();

  TRVWatchView& watchView() { return *watchView_; }
  platform::ui::UILabel& watchName() { return *watchName_; }
  platform::ui::UILabel& watchDetails() { return *watchDetails_; }
  // Whether the picture's top follows the capitals of the name's first line (a name of
  // more than one line).
  bool alignsPictureToCapitals() const { return watchName_->numberOfLines() > 1; }

 private:
  std::shared_ptr<TRVWatchView> watchView_;
  std::shared_ptr<platform::ui::UILabel> watchName_;
  std::shared_ptr<platform::ui::UILabel> watchDetails_;
  std::shared_ptr<platform::ui::UIStackView> horizontalStack_;
  std::shared_ptr<platform::ui::UIStackView> labelStack_;
  platform::ui::NSNotificationCenter::Token faceObserver_ = 0;
};

}  // namespace vazuda
