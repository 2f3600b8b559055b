// The recommended apps of a category or display type as one row: a horizontal strip of
// apps, each with its icon, name and price (or a note that it is installed). Tapping an
// app asks the row's delegate to show its store page.
//
// Contract:
// - Mode 0 (a category) has no header; mode 1 (a display type) has a header label above
//   the strip, whose baseline sits 48 points (scaled for the user's text size) below the
//   row's top and follows a new text size.
// - The row shows at most the first 20 items; setting the list it shows already changes
//   nothing. It takes the provider's new items for its own type identifier only.
// - Each app cell shows the default icon until its own picture arrives; a picture that
//   arrives after the cell was given another app is dropped.
// - Main queue only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "apps/Viduva/Models/Data/QMStoreDataProvider.h"
#include "platform/healthui/SMAppImageManager.h"
#include "platform/storeclient/SSLookupRequest.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

namespace viduva {

class QMAppSwooshTableViewCell;

class QMAppSwooshTableViewCellDelegate {
 public:
  virtual ~QMAppSwooshTableViewCellDelegate() = default;
  virtual void appsCellShowStorePageWithStoreID(QMAppSwooshTableViewCell& cell, std::int64_t storeID) = 0;
};

// An app's store page, presented over `presenter` without its store button; the delegate
// is told when the user is done with it.
std::shared_ptr<platform::storeclient::SKStoreProductViewController> QMPresentStorePage(
    platform::ui::UIViewController& presenter, std::weak_ptr<platform::storeclient::SKStoreProductViewControllerDelegate> delegate,
    std::int64_t storeID);
// The apps as a row shows them: "A ($0.99); B (free); C (installed)".
std::string QMStoreItemsLine(const QMStoreItems& items);

class QMAppCollectionViewCell : public platform::ui::UICollectionViewCell {
 public:
  explicit QMAppCollectionViewCell(platform::ui::CGRect frame = {});
  std::string className() const override { return "QMAppCollectionViewCell"; }
  static const char* reuseIdentifier() { return "QMDisplayTypeDetailAppCollectionViewCellIdentifier"; }
  static double heightWithIconSize(platform::ui::CGSize iconSize, unsigned long displayMode);
  static double topToIconHeightWithDisplayMode(unsigned long mode) { return mode == 1 ? 16 : 8; }
  static double priceToBottomHeightWithDisplayMode(unsigned long mode) { return mode == 1 ? 16 : 0; }

  void prepareForReuse() override;
  void setDisplayMode(unsigned long mode);
  unsigned long displayMode() const { return displayMode_; }
  void setStoreData(const std::optional<platform::Dictionary>& item);
  const std::optional<platform::Dictionary>& storeData() const { return storeData_; }
  void setImage(const std::shared_ptr<platform::ui::UIImage>& image, bool animated);
  bool lastImageWasAnimated() const { return lastImageAnimated_; }
  const platform::ui::UILabel& titleLabel() const { return *title_; }
  const platform::ui::UILabel& priceLabel() const { return *price_; }
  const platform::ui::UIImageView& icon() const { return *icon_; }
  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::ui::UILabel> title_, price_;
  std::shared_ptr<platform::ui::UIImageView> icon_;
  unsigned long displayMode_ = 1;
  double iconTop_ = 16, priceToBottom_ = 16;
  std::optional<platform::Dictionary> storeData_;
  bool lastImageAnimated_ = false;
};

class QMAppSwooshTableViewCell : public platform::ui::UITableViewCell {
 public:
  QMAppSwooshTableViewCell(platform::healthui::SMDisplayCategory category, const std::string& reuseIdentifier);
  QMAppSwooshTableViewCell(platform::healthui::SMDisplayType type, const std::string& reuseIdentifier);
  ~QMAppSwooshTableViewCell() override;
  std::string className() const override { return "QMAppSwooshTableViewCell"; }
  static const char* defaultReuseIdentifier() { return "QMAppSwooshTableViewCell"; }
  static const char* reuseIdentifierString() { return "QMAppSwooshTableViewCellIdentifier"; }
  static constexpr std::size_t kMaximumNumberOfAppsToShow = 20;
  // The icon size of every row: the home screen's app icon, 60 points.
  static platform::ui::CGSize iconSize();

  void setDisplayType(const platform::healthui::SMDisplayType& type);
  const std::optional<platform::healthui::SMDisplayType>& displayType() const { return displayType_; }
  unsigned long displayMode() const { return displayMode_; }
  void setHeaderText(const std::string& text);
  const std::string& headerText() const { return headerText_; }
  const platform::ui::UILabel* headerLabel() const { return header_.get(); }
  double headerBaselineOffset() const;
  void setDelegate(std::weak_ptr<QMAppSwooshTableViewCellDelegate> delegate) { delegate_ = std::move(delegate); }
  void setStoreItems(const QMStoreItems& items);
  const QMStoreItems& storeItems() const { return storeItems_; }
  std::size_t stripReloads() const { return reloads_; }
  void updateStoreData(const platform::ui::NSNotification& notification);
  void contentSizeDidChange();
  double contentHeight() const;
  platform::ui::UICollectionView& collectionView() const { return *collection_; }
  void layoutSubviews() override;
  void layoutMarginsDidChange();
  // The strip takes the touches on it, as a scroll view does; the rest make the row the target.
  platform::ui::UIView* hitTest(platform::ui::CGPoint p) override;

 private:
  class Strip;
  void setUpAfterInit();
  std::optional<std::string> storeDetailIdentifier() const;
  std::shared_ptr<platform::ui::UICollectionViewCell> cellForItem(platform::ui::NSIndexPath p);
  void didSelectItem(platform::ui::NSIndexPath p);

  unsigned long displayMode_ = 0;
  std::optional<platform::healthui::SMDisplayCategory> category_;
  std::optional<platform::healthui::SMDisplayType> displayType_;
  std::string headerText_;
  std::weak_ptr<QMAppSwooshTableViewCellDelegate> delegate_;
  QMStoreItems storeItems_;
  std::shared_ptr<platform::ui::UILabel> header_;
  std::shared_ptr<platform::healthui::SMHorizontalFlowLayout> flowLayout_;
  std::shared_ptr<platform::ui::UICollectionView> collection_;
  std::shared_ptr<Strip> strip_;
  platform::ui::NSNotificationCenter::Token storeObserver_ = 0, textSizeObserver_ = 0;
  std::size_t reloads_ = 0;
};

}  // namespace viduva
