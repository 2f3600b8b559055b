// The usage page of General: the paired watch's storage (used, available, per app, per
// data bundle, for music and photos) and battery (time in use and in standby, the eco-mode
// row), every figure from one question to the watch's settings service asked when the
// page is first shown. Until the answer the figures read as a dash and the size rows are
// one spinner row; a failed answer shows the watch-unreachable alert and closes the page.
//
// A purgeable bundle opens its detail page: its categories with their sizes and, for the
// watch settings bundle (whose purgeable data is the downloaded update), a delete button.
// A deletion the watch carries out removes the bundle's row without asking the watch again
// and clears the build the watch was updating from.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/common/TRVDarkListController.h"
#include "platform/settings/list/PSHeaderFooterView.h"
#include "platform/ui/UILabel.h"
#include "platform/watchsettings/ZSSManager.h"

namespace vazuda {

inline constexpr const char* kTRVUsageSpecifierID = "USAGE_LINK";
// The size of a size row, in bytes (unsigned 64-bit number).
inline constexpr const char* kTRVUsageTotalSizeKey = "TOTAL_SIZE";
// The watch settings bundle: its purgeable data is the downloaded software update.
inline constexpr const char* kTRVWatchSettingsBundleID = platform::watchsettings::kZSSWatchSettingsBundleID;

// "app." and the bundle identifier: the identifier of every app, bundle and media row.
std::string TRVUsageAppSpecifierID(const std::string& bundleIdentifier);
// A byte count as the usage rows show it; "NO_DATA" for none.
std::string TRVUsagePrettyString(double bytes);

// The two duration rows' texts: the full day-hour-minute texts when both fit their rows,
// else both abbreviated. `fits(row, text)` says whether a text shows whole in a row (0 the
// usage row, 1 the standby row).
std::pair<std::string, std::string> TRVUsageDurationTexts(double usageSeconds, double standbySeconds,
                                                          const std::function<bool(int row, const std::string&)>& fits);

struct TRVUsageCategory {
  std::string name;
  std::uint64_t size = 0;
};
struct TRVUsageRecord {
  std::string name, bundleIdentifier;
  std::uint64_t totalSize = 0;
  bool purgeable = false;
  std::vector<TRVUsageCategory> categories;
};

// The storage group's header: its title, then the available text on the left and the used
// text on the right.
class TRVUsageTotalUsedHeader : public platform::settings::PSHeaderFooterView {
 public:
  explicit TRVUsageTotalUsedHeader(std::shared_ptr<platform::settings::PSSpecifier> specifier);
  std::string className() const override { return "TRVUsageTotalUsedHeader"; }

  void setName(const std::string& name);
  void setAvailable(const std::string& available);
  void setUsed(const std::string& used);
  platform::ui::UILabel& titleLabel() { return *titleLabel_; }
  platform::ui::UILabel& availableLabel() { return *availableLabel_; }
  platform::ui::UILabel& usedLabel() { return *usedLabel_; }

  double preferredHeightForWidth(double) override { return height_; }
  void layoutSubviews() override;

 private:
  void recalcHeight();

  std::shared_ptr<platform::ui::UILabel> titleLabel_, availableLabel_, usedLabel_;
  double height_ = 0;
};

class TRVUsageController : public TRVDarkListController {
 public:
  TRVUsageController();
  std::string className() const override { return "TRVUsageController"; }
  static void registerClass();

  void viewDidLoad() override;
  bool shouldReloadSpecifiersOnResume() const override { return false; }
  std::shared_ptr<platform::ui::UIViewController> controllerForSpecifier(
      const std::shared_ptr<platform::settings::PSSpecifier>& specifier) override;

  void handleUsageResponse(const std::optional<platform::Dictionary>& usage, const std::optional<platform::Error>& error);

  bool hasFetchedUsage() const { return hasFetchedUsage_; }
  const std::vector<TRVUsageRecord>& bundleUsages() const { return bundleUsages_; }
  // The dash before the answer, then the byte count.
  std::string storageString(std::uint64_t bytes) const;
  const std::shared_ptr<platform::watchsettings::ZSSManager>& nssManager() const { return nssManager_; }

  // A purge the watch carried out: the bundle and its row are gone.
  void bundleWasPurged(const std::string& bundleIdentifier);

  // The storage group's header as shown (null before the table asked for it).
  std::shared_ptr<TRVUsageTotalUsedHeader> storageHeader();

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;
  std::shared_ptr<platform::settings::PSHeaderFooterView> customViewForSpecifier(
      const std::shared_ptr<platform::settings::PSSpecifier>& group, const std::string& className, bool isHeader) override;

 private:
  std::string usageTimeText(int row);
  bool textFitsRow(int row, const std::string& text);

  bool hasFetchedUsage_ = false;
  bool asked_ = false;
  std::vector<TRVUsageRecord> appUsages_, bundleUsages_;
  std::uint64_t usedStorage_ = 0, availableStorage_ = 0;
  double usageTime_ = 0, standbyTime_ = 0;
  bool trusted_ = false, partiallyCharged_ = false;
  // The media byte counts by their answer keys (the shown ones and the ones kept only).
  std::map<std::string, std::uint64_t> mediaUsage_;
  std::optional<double> cameraRollUsage_, photoLibraryUsage_, photoStreamUsage_;
  std::optional<std::string> musicBundleIdentifier_, photosBundleIdentifier_;
  std::shared_ptr<platform::settings::PSSpecifier> usageSpecifier_, standbySpecifier_, ecoModeSpecifier_;
  std::shared_ptr<platform::watchsettings::ZSSManager> nssManager_;
};

// A purgeable bundle's page: its categories and, for the watch settings bundle, a delete
// button. Acts through the usage page that opened it (its row's target).
class TRVUsageBundleDetailController : public TRVDarkListController {
 public:
  std::string className() const override { return "TRVUsageBundleDetailController"; }
  static void registerClass();

  const TRVUsageRecord* usageBundle() const;
  void confirmDeletion();
  void deleteBundle();
  bool isDeleting() const { return deleting_; }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  bool deleting_ = false;
};

}  // namespace vazuda
