// The contacts pane: how the wrist device sorts and shows contact names. The sort order
// lives in the synced "com.orvek.Kendrowe", the name preferences in the synced
// person-name domain; a wrist device older than 2.0 reads the legacy form of the name
// preferences in "com.orvek.Kendrowe", which the pane writes as well.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/companion/BPSNotificationAppController.h"

namespace namora {

inline constexpr const char* kKendroweDomain = "com.orvek.Kendrowe";
inline constexpr const char* kContactsSortOrderKey = "contactsSortOrder";
inline constexpr const char* kContactsStoreDidChangeNotification = "CNContactStoreDidChangeNotification";

const std::set<std::string>& kendroweKeys();
const std::set<std::string>& foundationKeys();
// Whether the active watch runs a system older than 2.0 (no active watch: no).
bool activePairedWatchRequiresLegacyKeys();
// The legacy form of the preferences, written to "com.orvek.Kendrowe" and sent.
void mapFoundationPreferenceKeysAndValues(const platform::Dictionary& preferences,
                                          platform::settings::ZPSDomainAccessor& legacy);

class ZCDQSettingsController : public platform::settings::BPSNotificationAppController {
 public:
  std::string className() const override { return "ZCDQSettingsController"; }
  ZCDQSettingsController();
  ~ZCDQSettingsController() override;
  std::string applicationBundleIdentifier() override { return kKendroweDomain; }
  std::string localizedPaneTitle() override;
  bool suppressAlertSpecifiers() override { return true; }
  platform::settings::PSSpecifierArray mirroredApplicationGroupSpecifiers() override;
  std::string localizedMirroringDetailFooter() override;
  void mirrorSettingsChanged(bool mirror) override;
  void viewDidLoad() override;

  void synchronizeContactsSettings(bool custom);
  platform::Dictionary foundationKeysAndValuesUsingDomainAccessor(bool useStored);
  bool requiresLegacyKeys() const { return legacy_; }

 private:

  std::weak_ptr<platform::settings::PSSpecifier> sortOrderSpecifier_, displayOrderSpecifier_;
  platform::settings::ZPSManager manager_;
  platform::settings::ZPSDomainAccessor kendrowe_;
  platform::settings::ZPSDomainAccessor personName_;
  bool legacy_;
  std::vector<std::uint64_t> observers_;
  std::vector<int> tokens_;
};

class ZCDQSettingsShortNameController : public platform::settings::PSListController {
 public:
  std::string className() const override { return "ZCDQSettingsShortNameController"; }
  ZCDQSettingsShortNameController();
  bool shortNameEnabled();
  void setShortNameEnabled(bool enabled);
  std::int64_t shortNameFormat();
  void setShortNameFormat(std::int64_t format);
  bool preferNicknames();
  void setPreferNicknames(bool prefer);
  void viewDidLoad() override;

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  platform::Value valueForKey(const std::string& key);
  void setValue(platform::Value value, const std::string& key);

  std::shared_ptr<platform::settings::PSSpecifier> switch_;
  platform::settings::PSSpecifierArray formats_;  // the radio group, then its four rows
  platform::settings::ZPSDomainAccessor personName_;
  std::unique_ptr<platform::settings::ZPSDomainAccessor> kendrowe_;
  bool legacy_;
};

}  // namespace namora
