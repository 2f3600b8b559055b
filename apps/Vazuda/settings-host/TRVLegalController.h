// The watch's legal texts: legal notices, licence, warranty pointer, RF exposure and, for
// the regional edition from 4.0.0, the built-in apps. The documents live on the watch and
// are asked of its settings service once per list; until they arrive a tapped row shows a
// spinner and opens when they come. A failure shows the watch-unreachable alert, asks
// again on the next tap, and still opens the licence with its fallback text. The warranty
// pointer is made here and opens at once.
//
// A page shows its markup in a web view that navigates nowhere: the markup comes from the
// watch, so nothing it asks for is loaded in the page, and a tapped link is handed to the
// application only for a web address. Values put into markup here are escaped.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "apps/Vazuda/settings-host/TRVRowSpinner.h"
#include "apps/Vazuda/common/TRVDarkListController.h"
#include "platform/settings/list/PSController.h"
#include "platform/ui/Extras.h"
#include "platform/watchsettings/ZSSManager.h"

namespace vazuda {

inline constexpr const char* kTRVLegalSpecifierID = "LEGAL_LINK";
// The registry's regional-edition flag of a watch (a boolean).
inline constexpr const char* ZRDevicePropertyVerdalDevice = "verdalDevice";
// The watch's warranty in years as its attributes give it (an integer; absent: one year).
inline constexpr const char* kTRVWatchWarrantyYearsProperty = "warrantyYears";
// The app's setting naming the web host of the legal and RF-exposure pages.
inline constexpr const char* kTRVLegalWebHostKey = "LegalWebHost";
// The host of that setting when it is a plain host name, else the app's own.
std::string TRVLegalWebHost();

// "a.b.c" as major × 65536 + minor × 256 + patch; missing parts are 0.
std::uint32_t TRVPackedVersion(const std::string& version);
// Text for markup: &, <, >, " and ' as entities.
std::string TRVEscapeHTML(const std::string& text);

class TRVLegalController : public TRVDarkListController {
 public:
  TRVLegalController();
  std::string className() const override { return "TRVLegalController"; }
  static void registerClass();
  // The newest legal list (none when it is gone): the pages read their markup from it.
  static std::shared_ptr<TRVLegalController> current();

  void viewDidLoad() override;
  bool shouldReloadSpecifiersOnResume() const override { return false; }
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;
  std::shared_ptr<platform::ui::UIViewController> controllerForSpecifier(
      const std::shared_ptr<platform::settings::PSSpecifier>& specifier) override;

  void queryKivraForLegalDocuments();
  void handleLegalDocuments(const std::optional<platform::Dictionary>& documents, const std::optional<platform::Error>& error);
  bool shouldShowBuiltinAppsPane() const;

  bool hasFetchedDocuments() const { return hasFetchedDocuments_; }
  bool errorHasOccurred() const { return errorHasOccurred_; }
  const std::string& legalNoticesMarkup() const { return legalNoticesMarkup_; }
  const std::string& licenseMarkup() const { return licenseMarkup_; }
  const std::string& rfExposureMarkup() const { return rfExposureMarkup_; }
  const std::string& builtinAppsMarkup() const { return builtinAppsMarkup_; }
  bool sarURLAdded() const { return sarURLAdded_; }
  const std::shared_ptr<platform::settings::PSSpecifier>& remoteLoadingSpecifier() const { return spinner_.row(); }
  // The watch the page is for: the active one of the app's registry when the page first
  // asks, which is once it has the app's services up its parents.
  const ZRDevice& device() const;

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  void openRow(platform::ui::UITableView& table, platform::ui::NSIndexPath path);

  mutable ZRDevice device_;
  mutable bool deviceTaken_ = false;
  std::shared_ptr<platform::watchsettings::ZSSManager> nssManager_;
  bool asked_ = false;
  bool hasFetchedDocuments_ = false, errorHasOccurred_ = false, sarURLAdded_ = false;
  std::string legalNoticesMarkup_, licenseMarkup_, rfExposureMarkup_, builtinAppsMarkup_;
  TRVRowSpinner spinner_;
};

// A legal page: its markup in a web view, titled by pageTitle(). The base has no title of
// its own and is never shown.
class TRVLegalMessagePane : public platform::settings::PSViewController {
 public:
  TRVLegalMessagePane();
  ~TRVLegalMessagePane() override;
  std::string className() const override { return "TRVLegalMessagePane"; }
  virtual std::string pageTitle() const = 0;
  virtual std::string markupString() const { return {}; }
  virtual bool adjustTextDirection() const { return false; }
  bool canBeShownFromSuspendedState() const override { return false; }

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewDidAppear(bool animated) override;
  platform::ui::UIWebView& webView();

  // The web view's question before anything loads in the page.
  bool shouldStartLoad(const std::string& url, platform::ui::UIWebViewNavigationType type);

 private:
  class Delegate;
  void render();

  std::shared_ptr<platform::ui::UIWebView> webView_;
  std::shared_ptr<Delegate> delegate_;
};

class TRVLegalNoticesPane : public TRVLegalMessagePane {
 public:
  std::string className() const override { return "TRVLegalNoticesPane"; }
  std::string pageTitle() const override;
  std::string markupString() const override;
};
class TRVLicensePane : public TRVLegalMessagePane {
 public:
  std::string className() const override { return "TRVLicensePane"; }
  std::string pageTitle() const override;
  std::string markupString() const override;
};
class TRVWarrantyPointerPane : public TRVLegalMessagePane {
 public:
  std::string className() const override { return "TRVWarrantyPointerPane"; }
  std::string pageTitle() const override;
  std::string markupString() const override;
  bool adjustTextDirection() const override { return true; }
};
class TRVRFExposurePane : public TRVLegalMessagePane {
 public:
  std::string className() const override { return "TRVRFExposurePane"; }
  std::string pageTitle() const override;
  std::string markupString() const override;
};
class TRVBuiltinAppsPane : public TRVLegalMessagePane {
 public:
  std::string className() const override { return "TRVBuiltinAppsPane"; }
  std::string pageTitle() const override;
  std::string markupString() const override;
};

}  // namespace vazuda
