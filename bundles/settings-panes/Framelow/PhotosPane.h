// The photos pane: which album of the phone's photo library goes to the wrist device and
// how many of its photos, with the notification-mirroring rows of the phone's photos app.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/ZPTOPreferences.h"
#include "platform/settings/companion/BPSNotificationAppController.h"
#include "platform/settings/list/PSListController.h"

namespace framelow {

inline constexpr const char* kPhotosApplicationIdentifier = "com.orvek.picturel";
inline constexpr std::uint64_t kAmounts[] = {25, 100, 250, 500};

std::string text(const std::string& key);

class ZPTOVazudaSettingsController : public platform::settings::BPSNotificationAppController {
 public:
  std::string className() const override { return "ZPTOVazudaSettingsController"; }
  std::string applicationBundleIdentifier() override { return kPhotosApplicationIdentifier; }
  std::string localizedPaneTitle() override { return text("PANE_TITLE"); }
  platform::settings::PSSpecifierArray applicationGroupSpecifiers() override;
  std::string localizedMirroringDetailFooter() override;
  bool suppressAllMirrorSpecifiers() override { return !companionShowsAlerts(); }
  void reloadSpecifiers() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  platform::Value albumTitle();
  platform::Value amount();
  void syncedAlbumChanged() { reloadSpecifiers(); }
  bool companionShowsAlerts();

 private:
  platform::settings::PSSpecifierArray extraRows_;
  bool built_ = false;
  std::shared_ptr<platform::settings::PSSpecifier> amountGroup_;
  std::shared_ptr<platform::photos::ZPTONotificationObserver> albumObserver_;
};

// The albums: Favorites, the whole library and recently added (those the library has),
// then every album of the user; the synced one checked.
class ZPTOVazudaAlbumChooser : public platform::settings::PSListController,
                               public platform::photos::PHPhotoLibraryChangeObserver {
 public:
  ZPTOVazudaAlbumChooser();
  ~ZPTOVazudaAlbumChooser() override;
  std::string className() const override { return "ZPTOVazudaAlbumChooser"; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                                platform::ui::NSIndexPath path) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;
  void photoLibraryDidChange(const platform::photos::PHChange& change) override;

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  void syncedAlbumIdentifierPreferenceChanged();
  void markVisibleRows(const std::optional<std::string>& identifier);

  std::shared_ptr<platform::photos::PHPhotoLibrary> library_;
  std::vector<platform::photos::PHAssetCollection> albums_;
  std::shared_ptr<platform::photos::ZPTONotificationObserver> albumObserver_;
  bool registered_ = false;
};

// The four amounts, the synced one checked.
class ZPTOVazudaAmountChooser : public platform::settings::PSListController {
 public:
  std::string className() const override { return "ZPTOVazudaAmountChooser"; }
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                                platform::ui::NSIndexPath path) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;
};

}  // namespace framelow

// How many images the album holds (hidden ones too), and what syncing up to `limit` of
// them would take: 153600 bytes each. No album gives 0 and 0.
extern "C" std::uint64_t _zpto_albumCount(const platform::photos::PHAssetCollection* album);
extern "C" void _estimateSpace(const platform::photos::PHAssetCollection* album, std::uint64_t limit,
                               std::uint64_t* count, std::uint64_t* bytes);
