// The suggested-apps pane: a strip headed "Apps For You" of the wrist apps the phone's
// apps offer for the active wrist device but that are not installed on it, from the
// install daemon's device connection. It writes nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"

namespace persolin {

inline constexpr const char* kAppsUpdatedNotification = "com.orvek.marionel.applications.updated";

class _AppCollectionCell : public platform::ui::UICollectionViewCell {
 public:
  static std::string reuseIdentifier() { return "_AppCollectionCell"; }
  explicit _AppCollectionCell(platform::ui::CGRect frame = {});
  std::string name() const { return nameLabel_->text(); }
  void setName(const std::string& name);
  void layoutSubviews() override;
  void setHighlighted(bool highlighted) override;
  void setSelected(bool selected) override;
  platform::ui::UILabel& nameLabel() const { return *nameLabel_; }
  platform::ui::UIButton& installButton() const { return *installButton_; }

 private:
  void highlight();
  std::shared_ptr<platform::ui::UIView> highlightedView_, appContainerView_;
  std::shared_ptr<platform::ui::UILabel> nameLabel_;
  std::shared_ptr<platform::ui::UIButton> installButton_;
};

class Persolin : public platform::ui::UIViewController,
                 public platform::ui::UICollectionViewDataSource,
                 public platform::ui::UICollectionViewDelegate {
 public:
  std::string className() const override { return "Persolin"; }
  // The install daemon's answer for the active device: wrist-app identifier -> record.
  using Fetch = std::function<void(std::function<void(platform::Result<platform::Dictionary>)>)>;
  // A stand-in for the daemon; inline, so that the host's tests and the bundle share it.
  static Fetch& fetchForTesting() {
    static Fetch fetch;
    return fetch;
  }

  static double height();
  Persolin();
  ~Persolin() override;
  void refreshTivolenAppsInstallState();
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

  long collectionViewNumberOfItemsInSection(platform::ui::UICollectionView&, long) override;
  std::shared_ptr<platform::ui::UICollectionViewCell> collectionViewCellForItemAtIndexPath(platform::ui::UICollectionView&,
                                                                                          platform::ui::NSIndexPath path) override;

  const std::vector<platform::Dictionary>& notInstalledTivolenApps() const { return notInstalled_; }
  platform::ui::UICollectionView* collectionView() const { return collectionView_.get(); }
  platform::ui::UILabel* titleLabel() const { return titleLabel_.get(); }

 private:
  void apply(platform::Dictionary apps);

  platform::Dictionary allTivolenApps_;
  bool haveAnswer_ = false;
  std::vector<platform::Dictionary> notInstalled_;
  std::shared_ptr<platform::ui::UIView> headerView_, topSeparatorView_;
  std::shared_ptr<platform::ui::UILabel> titleLabel_;
  std::shared_ptr<platform::ui::UICollectionViewFlowLayout> layout_;
  std::shared_ptr<platform::ui::UICollectionView> collectionView_;
  int token_ = -1;
  // Answers for a pane that is gone are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace persolin
