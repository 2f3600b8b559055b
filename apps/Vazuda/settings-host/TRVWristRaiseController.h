// The wake screen pane: how the watch wakes its display (wrist raise, crown up, the media
// app's automatic launch), what it shows on a wrist raise, and how long a tap keeps the
// display on. Each choice is one key of one of the watch's synced domains, written and
// sent to the watch alone; the pane keeps nothing of its own.
//
// The rows come from TRVWristRaiseDataSource, which the General row names as its data
// source class. The capabilities that decide which rows exist are those of the watch that
// is active when a pane opens on the data source.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apps/Vazuda/common/TRVDarkListController.h"
#include "platform/notify/Notify.h"
#include "apps/Vazuda/registry/TRVAppServices.h"
#include "platform/settings/PSSpecifierDataSource.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

inline constexpr const char* kTRVWristRaiseSpecifierID = "WAKE_SCREEN_LINK";
inline constexpr const char* kTRVWendrilDomain = "com.orvek.Wendril";
inline constexpr const char* kTRVSystemPrefsDomain = "com.orvek.system.prefs";
inline constexpr const char* kTRVDisallowWakeGestureKey = "kDisallowWakeGestureSetting";
inline constexpr const char* kTRVEnableRotateToWakeKey = "enableRotateToWake";
inline constexpr const char* kTRVMediaAutoLaunchKey = "mediaAutoLaunch";
inline constexpr const char* kTRVViewOnWakeDisabledKey = "viewOnWakeDisabled";
inline constexpr const char* kTRVOnWakeTimeoutSecondsKey = "OnWakeTimeoutSeconds";
inline constexpr const char* kTRVAutoScreenOffSecondsKey = "AutoScreenOffSeconds";
inline constexpr const char* kTRVRotateToWakeCapability = "B81E9BEF-B19B-4468-8887-44BE181472C0";
inline constexpr const char* kTRVMediaAutoLaunchCapability = "410B4A76-885F-4715-83AF-E23513740668";

class TRVWristRaiseDataSource : public platform::settings::PSSpecifierDataSource {
 public:
  TRVWristRaiseDataSource();
  ~TRVWristRaiseDataSource() override;
  static void registerClass();

  platform::Value activateOnWristRaiseValue(const platform::settings::PSSpecifier&);
  platform::Value activateOnCrownUpValue(const platform::settings::PSSpecifier&);
  platform::Value mediaAutoLaunchValue(const platform::settings::PSSpecifier&);
  void setActivateOnWristRaiseValue(const platform::Value& value, platform::settings::PSSpecifier&);
  void setActivateOnCrownUpValue(const platform::Value& value, platform::settings::PSSpecifier&);
  void setMediaAutoLaunch(const platform::Value& value, platform::settings::PSSpecifier&);

  void setViewOnWakeDisabled(bool disabled);
  void setAppStickiness(std::int64_t seconds);
  void setBacklightExtendValue(std::int64_t seconds);
  bool isWakeSetToShort();
  void handleDidUnpair();

  // The watch's capabilities, read again for the watch active now.
  void readCapabilities();

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;
  void specifiersForSpecifier(const std::shared_ptr<platform::settings::PSSpecifier>&,
                              platform::settings::PSSpecifierDataSourceObserver&) override;

 private:
  platform::settings::ZPSDomainAccessor& viewOnWake();
  platform::settings::ZPSDomainAccessor& wakeGesture();
  platform::settings::ZPSDomainAccessor& backlightExtend();
  void write(platform::settings::ZPSDomainAccessor& domain, const char* key, platform::Value value);
  platform::settings::PSSpecifierArray onWristRaiseGroup();
  platform::settings::PSSpecifierArray onTapGroup();
  std::shared_ptr<platform::settings::PSSpecifier> switchRow(const std::string& title, const std::string& identifier,
                                                             platform::Value (TRVWristRaiseDataSource::*getter)(const platform::settings::PSSpecifier&),
                                                             void (TRVWristRaiseDataSource::*setter)(const platform::Value&, platform::settings::PSSpecifier&));
  void check(const char* group, const std::string& item, const std::string& footer, bool animated);

  // The services of the pane last opened on the rows: its watch decides the rows.
  TRVAppServices services_;
  std::unique_ptr<platform::settings::ZPSDomainAccessor> viewOnWake_, wakeGesture_, backlightExtend_;
  bool hasBacklightExtendCapability_ = false;
  bool hasRotateToWakeCapability_ = false;
  bool hasAutoLaunchCapability_ = false;
  std::vector<platform::notify::Token> tokens_;
  platform::ui::NSNotificationCenter::Token unpairObserver_ = 0;
};

class TRVWristRaiseController : public TRVDarkListController {
 public:
  std::string className() const override { return "TRVWristRaiseController"; }
  static void registerClass();
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;
};

}  // namespace vazuda
