// The watch's language and region: its language, region, calendar and numbering system,
// written into the watch's synced ".GlobalPreferences" as "OrvekLanguages" and
// "OrvekLocale", each write sent to the watch as the keys written and announced.
//
// What the watch can take comes from the watch: its locales info (languages, accepted
// locale identifiers, numbering systems, calendars) is asked of its settings service when
// the page is made. Until it arrives a tapped row shows a spinner and opens when it comes;
// a failure shows the watch-unreachable alert, leaves every list empty and asks again on
// the next tap.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/settings-host/TRVRowSpinner.h"
#include "apps/Vazuda/common/TRVDarkListController.h"
#include "platform/bundle/LocaleIdentifier.h"
#include "platform/settings/PSInternational.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/list/PSInternationalControllers.h"
#include "platform/ui/Notifications.h"
#include "platform/watchsettings/ZSSManager.h"

namespace vazuda {

inline constexpr const char* kTRVInternationalSpecifierID = "INTERNATIONAL_LINK";
inline constexpr const char* kTRVGlobalDomain = ".GlobalPreferences";
inline constexpr const char* kTRVOrvekLanguagesKey = "OrvekLanguages";
inline constexpr const char* kTRVOrvekLocaleKey = "OrvekLocale";
inline constexpr const char* kTRVForce12HourKey = "OrvekICUForce12HourTime";
inline constexpr const char* kTRVForce24HourKey = "OrvekICUForce24HourTime";
inline constexpr const char* kTRVWatchLanguageChangedNotification = "com.orvek.vesk.watchlanguagechanged";
inline constexpr const char* kTRVWatchLocaleChangedNotification = "com.orvek.vesk.watchlocalechanged";
inline constexpr const char* kTRVGregorianCalendar = "gregorian";

class TRVInternationalController;

// The watch's copy of ".GlobalPreferences", as both selectors write it.
class TRVKivraGlobalDomain {
 public:
  platform::settings::ZPSDomainAccessor& domain();
  // Writes the values (a null one removes its key) as the watch's settings: kept, written
  // and exactly they are sent to the watch.
  platform::Status set(const std::vector<std::pair<std::string, platform::Value>>& values);
  void drop() { domain_.reset(); }

 private:
  std::unique_ptr<platform::settings::ZPSDomainAccessor> domain_;
};

class TRVLanguageSelector : public platform::settings::PSLanguageSelector {
 public:
  explicit TRVLanguageSelector(TRVInternationalController& pane) : pane_(pane) {}

  // The stored "OrvekLanguages"; "en" when absent or not an array.
  std::vector<std::string> orvekLanguages() const;
  std::vector<std::string> preferredLanguages() const override { return orvekLanguages(); }
  std::vector<std::string> systemLanguages() const override;
  std::string deviceLanguageIdentifier() const;
  std::vector<std::string> effectiveSystemLanguagesWithUnsupportedVariant(bool keepVariant,
                                                                         const std::vector<std::string>& preferred) const;
  // With the fallback chosen from the phone's preferred languages.
  platform::Status setLanguage(const std::string& language) override;
  void setLanguage(const std::string& language, const std::optional<std::string>& fallback);

 private:
  TRVInternationalController& pane_;
};

class TRVLocaleSelector : public platform::settings::PSLocaleSelector {
 public:
  explicit TRVLocaleSelector(TRVInternationalController& pane) : pane_(pane) {}

  // The stored "OrvekLocale"; "en_US" when absent, empty when it is not a string.
  std::string currentLocaleIdentifier() const override;
  std::string currentRegionCode() const override;
  std::vector<std::string> availableLocaleIdentifiers() const override;
  // The regions of the identifiers the watch accepts, sorted.
  std::vector<std::string> availableRegionCodes() const override;

  void setLocale(const std::string& identifier);
  void setLocaleOnly(const std::string& identifier);
  void updateLocale(const std::string& identifier);
  void resetTimeFormat();
  void postLocaleChangedNotification();
  void setLocaleFromLanguageIdentifier(const std::string& language);
  platform::Status setLocaleFromRegionCode(const std::string& region) override;
  void setLocaleFromCalendarID(const std::string& calendar);

 private:
  TRVInternationalController& pane_;
};

class TRVInternationalController : public TRVDarkListController {
 public:
  TRVInternationalController();
  ~TRVInternationalController() override;
  std::string className() const override { return "TRVInternationalController"; }
  static void registerClass();

  void viewDidLoad() override;
  bool shouldReloadSpecifiersOnResume() const override { return false; }
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;
  std::shared_ptr<platform::ui::UIViewController> controllerForSpecifier(
      const std::shared_ptr<platform::settings::PSSpecifier>& specifier) override;

  void queryKivraForLocalesInfo();
  void handleLocalesInfo(const std::optional<platform::Dictionary>& info, const std::optional<platform::Error>& error);

  // Row callbacks.
  std::string kivraLanguage() const;
  void setKivraLanguage(const std::string& language);
  void showLanguageSheet(const std::shared_ptr<platform::settings::PSSpecifier>& row);
  std::string countryForCurrentLocale() const;
  std::string calendar() const;
  void setCalendar(const std::string& calendar);
  std::string numberingSystem() const;
  void setNumberingSystem(const std::string& system);
  std::vector<std::string> numberingSystemsTitles() const;
  std::vector<std::string> numberingSystemsValues() const;

  std::string validateLocale(const std::string& identifier) const;
  std::string defaultCalendarForLocaleID(const std::string& identifier) const;
  std::string canonicalLocaleIdentifierWithValidCalendarForComponents(platform::bundle::LocaleComponents& components) const;
  void setLanguageWithNewRegion(const std::string& region);
  void reloadNumberingSystemSpecifier();
  static bool capitalizeLanguageNames();
  // The flag's rule, from the table's value and the app's own language name.
  static bool capitalizeLanguageNamesFor(const std::string& tableValue, const std::string& ownLanguageName);

  bool hasFetchedLocalesInfo() const { return hasFetchedLocalesInfo_; }
  bool errorHasOccurred() const { return errorHasOccurred_; }
  const std::vector<std::string>& systemLanguages() const { return systemLanguages_; }
  const std::vector<std::string>& availableLocaleIdentifiers() const { return availableLocaleIdentifiers_; }
  const std::vector<std::string>& supportedCalendars() const { return supportedCalendars_; }
  const std::map<std::string, std::string>& defaultCalendars() const { return defaultCalendars_; }
  std::map<std::string, std::vector<std::string>> numberingSystems() const;
  TRVLanguageSelector& languageSelector() { return languageSelector_; }
  TRVLocaleSelector& localeSelector() { return localeSelector_; }
  TRVKivraGlobalDomain& kivraGlobalDomain() { return globalDomain_; }
  const std::shared_ptr<platform::settings::PSSpecifier>& remoteLoadingSpecifier() const { return spinner_.row(); }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  std::shared_ptr<platform::settings::PSSpecifier> numberingSystemSpecifier();

  bool hasFetchedLocalesInfo_ = false, errorHasOccurred_ = false, asked_ = false;
  std::vector<std::string> systemLanguages_, availableLocaleIdentifiers_, supportedCalendars_;
  std::map<std::string, std::string> defaultCalendars_;
  mutable std::mutex numberingMutex_;
  std::map<std::string, std::vector<std::string>> numberingSystems_;
  TRVKivraGlobalDomain globalDomain_;
  TRVLanguageSelector languageSelector_;
  TRVLocaleSelector localeSelector_;
  std::shared_ptr<platform::watchsettings::ZSSManager> nssManager_;
  TRVRowSpinner spinner_;
  std::shared_ptr<platform::settings::PSSpecifier> numberingRow_;
  platform::ui::NSNotificationCenter::Token unpairObserver_ = 0;
};

// The region list over the pane's region selector.
class TRVLocaleController : public platform::settings::PSLocaleController {
 public:
  explicit TRVLocaleController(TRVLocaleSelector& selector) : PSLocaleController(selector) {}
  std::string className() const override { return "TRVLocaleController"; }
};

// The language list of the sheet: the watch's languages; a choice is held until commit,
// which hands it to the row's setter on the pane.
class TRVInternationalLanguageController : public platform::settings::PSInternationalLanguageController {
 public:
  TRVInternationalLanguageController(TRVInternationalController& pane, std::shared_ptr<platform::settings::PSSpecifier> row);
  std::string className() const override { return "TRVInternationalLanguageController"; }
  platform::Status commit() override;
  void cancel();
  TRVInternationalController* internationalController() const { return pane_.lock().get(); }
  const std::optional<std::string>& languageToSet() const { return pendingLanguage(); }

 private:
  std::weak_ptr<TRVInternationalController> pane_;
  std::shared_ptr<platform::settings::PSSpecifier> row_;
};

// The sheet the language list is shown in.
class TRVInternationalLanguageSetupController : public platform::ui::UINavigationController {
 public:
  explicit TRVInternationalLanguageSetupController(std::shared_ptr<TRVInternationalLanguageController> root);
  std::string className() const override { return "TRVInternationalLanguageSetupController"; }
  bool useOfficialLanguages() const { return true; }
  const std::shared_ptr<TRVInternationalLanguageController>& languageList() const { return list_; }

 private:
  std::shared_ptr<TRVInternationalLanguageController> list_;
};

}  // namespace vazuda
