/*
 * Lists the legal pages of a paired watch and shows each one as HTML in a web view. The list asks
 * the watch for its documents once when it loads, keeps the markup, and holds back taps that need
 * it behind a spinner until the reply arrives. Pages do not receive the markup: they find the list
 * through a shared weak pointer to the newest one and read from it while rendering. The licence
 * and warranty pages can build their text without a list. Page navigation is refused throughout,
 * and clicked web links are passed to the application to open.
 */
#include "apps/Vazuda/settings-host/TRVLegalController.h"

#include <algorithm>
#include <cctype>

#include "apps/Vazuda/registry/TRVPaneServices.h"
#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/settings-host/TRVAboutDataSource.h"
#include "apps/Vazuda/devices/TRVWatchView.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/bundle/Localization.h"
#include "platform/log/Log.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/PSInternational.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/ui/Application.h"

namespace vazuda {

namespace ps = platform::settings;
namespace ui = platform::ui;
namespace zss = platform::watchsettings;
namespace reg = platform::registry;
using platform::Value;

namespace {

constexpr const char* kLegalTable = "Legal";
constexpr const char* kDefaultWebHost = "www.orvek.example";

platform::log::Logger& legalLog() { return platform::log::Logger::get("com.orvek.Vazuda", "legal"); }

std::string legalText(const std::string& key) { return TRVLocalizedString(key, kLegalTable); }

// Held weakly, so this does not keep a closed list alive; pages then get null from current() and
// have to handle it.
std::weak_ptr<TRVLegalController>& newest() {
  static std::weak_ptr<TRVLegalController> list;
  return list;
}

// A missing device, or a property that cannot be read as a string, ends up as text the callers can
// test with empty().
std::string legalDeviceString(const ZRDevice& device, const char* property) {
  return device ? device->property(property).valueOrNull().stringValue() : std::string();
}

std::string webHost() { return TRVLegalWebHost(); }

// A link whose target and text are both the address.
std::string link(const std::string& address) {
  const std::string escaped = TRVEscapeHTML(address);
  return "<a href=\"" + escaped + "\">" + escaped + "</a>";
}

// One path segment of an address: letters, digits, '-', '_', ',' and '.' only.
std::string pathSegment(const std::string& value) {
  std::string out;
  // The unsigned type matters, as std::isalnum is undefined for negative char values.
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == ',' || c == '.') out += static_cast<char>(c);
  }
  return out;
}

std::string legalLower(std::string value) {
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value;
}

}  // namespace

// The host comes from user defaults and ends up in links, so a value with a colon, slash or space,
// such as "host:8080", is rejected whole and the default host is used. An empty value is treated
// the same way.
std::string TRVLegalWebHost() {
  std::string host = platform::UserDefaults::shared().getAppStringValue(kTRVLegalWebHostKey, kVazudaDomain);
  // Only a plain host name goes into an address.
  const bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-';
  });
  return plain ? host : kDefaultWebHost;
}

// Packs up to three numeric parts into one integer so that versions compare with plain operators.
// "4.3.1" gives 4 * 65536 + 3 * 256 + 1 = 0x40301. Missing parts count as 0, and anything after
// the third part is ignored.
std::uint32_t TRVPackedVersion(const std::string& version) {
  std::uint32_t parts[3] = {0, 0, 0};
  std::size_t at = 0;
  for (int i = 0; i < 3 && at <= version.size(); ++i) {
    std::size_t end = version.find('.', at);
    const std::string part = version.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::uint32_t value = 0;
    for (char c : part) {
      // A part ends at its first character that is not a digit, so "2b3" counts as 2 and an empty
      // part as 0.
      if (c < '0' || c > '9') break;
      // Capping at 255 after each digit keeps a part within its 8 bits, so it cannot spill into
      // the next higher one, and it keeps long digit runs from overflowing.
      value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(c - '0'), 255);
    }
    parts[i] = value;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return parts[0] * 65536 + parts[1] * 256 + parts[2];
}

// Works character by character, so the '&' of an entity it has just written is not escaped again.
// Quotes are covered because link() puts the result inside an attribute as well as in the text.
std::string TRVEscapeHTML(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// ---- the list

TRVLegalController::TRVLegalController()
    : nssManager_(TRVMakeWatchSettings()) {
  setTitle(TRVLocalizedString("LEGAL", "General"));
}

void TRVLegalController::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<ui::UIViewController>("TRVLegalController", [] {
    auto list = std::make_shared<TRVLegalController>();
    // Recorded at creation, and again in viewDidLoad, so that a list made without this factory is
    // found too.
    newest() = list;
    return list;
  });
}

std::shared_ptr<TRVLegalController> TRVLegalController::current() { return newest().lock(); }

void TRVLegalController::viewDidLoad() {
  TRVDarkListController::viewDidLoad();
  newest() = std::dynamic_pointer_cast<TRVLegalController>(shared_from_this());
  // The flag limits the automatic request to one per list; later requests come from taps after an
  // error.
  if (asked_) return;
  asked_ = true;
  queryKivraForLegalDocuments();
}

void TRVLegalController::queryKivraForLegalDocuments() {
  // The reply may arrive after the list has closed. The weak pointer lets it be dropped then and
  // does not hold the list until the watch answers.
  std::weak_ptr<TRVLegalController> weak = std::dynamic_pointer_cast<TRVLegalController>(shared_from_this());
  nssManager_->getLegalDocuments([weak](std::optional<platform::Dictionary> documents, std::optional<platform::Error> error) {
    if (auto self = weak.lock()) self->handleLegalDocuments(documents, error);
  });
}

void TRVLegalController::handleLegalDocuments(const std::optional<platform::Dictionary>& documents,
                                              const std::optional<platform::Error>& error) {
  hasFetchedDocuments_ = true;
  // The waiting row is taken before the spinner is stopped, because it is still needed afterwards
  // to open the page the user tapped.
  auto waiting = spinner_.row();
  if (!documents || error) {
    errorHasOccurred_ = true;
    legalLog().log("Error has occured: %@", error ? error->description() : std::string("no documents"));
    legalNoticesMarkup_.clear();
    licenseMarkup_.clear();
    rfExposureMarkup_.clear();
    sarURLAdded_ = false;
    spinner_.stop(*this);
    // The licence has a text of its own to fall back on.
    if (waiting && waiting->identifier() == "LICENSE" && table()) {
      // Calls the base class directly. This class's own handler would see errorHasOccurred_, start
      // the spinner again and send another request instead of opening the page.
      if (auto path = indexPathForSpecifier(*waiting)) TRVDarkListController::tableViewDidSelectRowAtIndexPath(*table(), *path);
    }
    ps::BPSPresentKivraUnreachableAlertWithDismissalHandler({});
    return;
  }
  errorHasOccurred_ = false;
  // A missing key or a value that is not a string becomes empty text, so one absent document does
  // not spoil the others.
  auto string = [&](const char* key) {
    const Value* value = documents->find(key);
    return value && value->isString() ? value->stringValue() : std::string();
  };
  legalNoticesMarkup_ = string(zss::kZSSLegalDocumentsLegalNoticesKey);
  licenseMarkup_ = string(zss::kZSSLegalDocumentsLicenseKey);
  rfExposureMarkup_ = string(zss::kZSSLegalDocumentsSarStatementKey);
  builtinAppsMarkup_ = string(zss::kZSSLegalDocumentsBuiltinAppsKey);
  sarURLAdded_ = (*documents)[zss::kZSSLegalDocumentsSarUrlAddedKey].boolValue();
  spinner_.stop(*this);
  if (waiting && table()) {
    // With both flags now set for success, the list's own handler goes straight to opening the
    // page, as if the row were tapped again.
    if (auto path = indexPathForSpecifier(*waiting)) tableViewDidSelectRowAtIndexPath(*table(), *path);
  }
}

// 0x40000 is version 4.0.0 in packed form: "3.2.3" packs to 0x30203 and is left out, "4.0" is let
// in. An unknown version packs to 0 and hides the row too.
bool TRVLegalController::shouldShowBuiltinAppsPane() const {
  if (!device() || !device()->property(ZRDevicePropertyVerdalDevice).valueOrNull().boolValue()) return false;
  return TRVPackedVersion(legalDeviceString(device(), reg::ZRDevicePropertySystemVersion)) >= 0x40000;
}

// The first answer is kept for the life of the list, even a null one, so the rows and the pages
// that ask the list speak of the same watch.
const ZRDevice& TRVLegalController::device() const {
  if (!deviceTaken_) {
    device_ = TRVAppServicesForPane(this).registry()->getActivePairedDevice();
    deviceTaken_ = true;
  }
  return device_;
}

ps::PSSpecifierArray TRVLegalController::loadSpecifiers() {
  ps::PSSpecifierArray rows{ps::PSSpecifier::emptyGroupSpecifier()};
  auto row = [&](const char* key, const char* pageClass) {
    auto link = std::make_shared<ps::PSSpecifier>(legalText(key), ps::PSLinkCell);
    link->setIdentifier(key);
    // Only the class name is stored; controllerForSpecifier registers the classes before a page is
    // made from it.
    link->setDetailControllerClass(pageClass);
    rows.push_back(link);
  };
  row("LEGAL_NOTICES", "TRVLegalNoticesPane");
  row("LICENSE", "TRVLicensePane");
  row("WARRANTY_POINTER", "TRVWarrantyPointerPane");
  if (shouldShowBuiltinAppsPane()) row("BUILTIN_APPS", "TRVBuiltinAppsPane");
  row("RF_EXPOSURE", "TRVRFExposurePane");
  return rows;
}

void TRVLegalController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  auto row = specifierAtIndexPath(path);
  if (!row) return;
  // The warranty text comes from the app's own strings and needs no documents, so that row opens
  // at any time.
  if (row->identifier() == "WARRANTY_POINTER" || (hasFetchedDocuments_ && !errorHasOccurred_)) {
    spinner_.stop(*this);
    TRVDarkListController::tableViewDidSelectRowAtIndexPath(table, path);
    return;
  }
  table.deselectRowAtIndexPath(path, true);
  spinner_.start(*this, row);
  // While the first request is still under way there is no error, so a tap only shows the spinner
  // and waits for that reply. After a failure nothing is pending, and the tap has to ask again.
  if (errorHasOccurred_) queryKivraForLegalDocuments();
}

// The base class finds the page by the name in the row, so the factories have to be registered
// before it is called.
std::shared_ptr<ui::UIViewController> TRVLegalController::controllerForSpecifier(
    const std::shared_ptr<ps::PSSpecifier>& specifier) {
  auto& registry = platform::bundle::ClassRegistry::shared();
  registry.registerClass<ui::UIViewController>("TRVLegalNoticesPane", [] { return std::make_shared<TRVLegalNoticesPane>(); });
  registry.registerClass<ui::UIViewController>("TRVLicensePane", [] { return std::make_shared<TRVLicensePane>(); });
  registry.registerClass<ui::UIViewController>("TRVWarrantyPointerPane", [] { return std::make_shared<TRVWarrantyPointerPane>(); });
  registry.registerClass<ui::UIViewController>("TRVRFExposurePane", [] { return std::make_shared<TRVRFExposurePane>(); });
  registry.registerClass<ui::UIViewController>("TRVBuiltinAppsPane", [] { return std::make_shared<TRVBuiltinAppsPane>(); });
  return TRVDarkListController::controllerForSpecifier(specifier);
}

// ---- the pages

class TRVLegalMessagePane::Delegate : public ui::UIWebViewDelegate {
 public:
  explicit Delegate(TRVLegalMessagePane* pane) : pane_(pane) {}
  bool webViewShouldStartLoadWithRequest(ui::UIWebView&, const std::string& url, ui::UIWebViewNavigationType type) override {
    return pane_ && pane_->shouldStartLoad(url, type);
  }
  // A raw pointer, cleared by the pane's destructor. The web view shares the delegate and could
  // outlive the pane; after that, loads are simply refused.
  TRVLegalMessagePane* pane_;
};

TRVLegalMessagePane::TRVLegalMessagePane() : delegate_(std::make_shared<Delegate>(this)) {}

TRVLegalMessagePane::~TRVLegalMessagePane() { delegate_->pane_ = nullptr; }

// Each path returns false, so the web view stays on the page it was given; a clicked http or https
// link goes to the application instead.
bool TRVLegalMessagePane::shouldStartLoad(const std::string& url, ui::UIWebViewNavigationType type) {
  // The page itself is loaded from its markup; nothing the markup asks for loads here.
  if (type != ui::UIWebViewNavigationType::LinkClicked) {
    legalLog().log("Legal page: navigation of type %d to %@ not loaded", static_cast<int>(type), url);
    return false;
  }
  const std::string scheme = legalLower(url.substr(0, url.find(':')));
  // Without a colon, substr returns the whole address, so a bare "https" would pass as a scheme if
  // the colon were not checked separately. Lower-casing lets "HTTPS:" match.
  if (url.find(':') != std::string::npos && (scheme == "https" || scheme == "http")) {
    ui::UIApplication::sharedApplication().openURL(url);
  } else {
    legalLog().log("Legal page: link %@ not opened", url);
  }
  return false;
}

// webView_ is made by viewDidLoad, so the view is loaded first to have something to dereference.
ui::UIWebView& TRVLegalMessagePane::webView() {
  loadViewIfNeeded();
  return *webView_;
}

void TRVLegalMessagePane::viewDidLoad() {
  PSViewController::viewDidLoad();
  render();
  view()->addSubview(webView_);
  setTitle(pageTitle());
  navigationItem().setTitle(pageTitle());
}

void TRVLegalMessagePane::render() {
  // The markup is read once here, so a page already open does not pick up documents that arrive
  // later.
  const std::string markup = markupString();
  webView_ = std::make_shared<ui::UIWebView>(view()->bounds());
  webView_->setOpaque(false);
  webView_->setBackgroundColor(ps::BPSBackgroundColor());
  webView_->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  // The delegate and the style sheet are set before the markup is loaded, so they are in force
  // from the start of the load.
  webView_->setDelegate(delegate_);
  webView_->dataDetectorTypes = ui::UIDataDetectorTypeNone;
  webView_->suppressesIncrementalRendering = false;
  webView_->scrollView().indicatorStyle = ui::UIScrollViewIndicatorStyle::White;
  std::string sheet = "a:link {color: " + ps::BPSStyleStringForColor(ps::BPSVazudaTintColor()) + ";}\n" +
                      "body {font: 12px HelveticaNeue, sans-serif;}\n";
  if (adjustTextDirection() &&
      ui::UIApplication::sharedApplication().userInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft) {
    sheet += "body {direction: rtl !important; }\n";
  }
  webView_->userStyleSheet = sheet;
  webView_->loadHTMLString(markup, std::nullopt);
  // These scripts change the body of the document, so they come after the markup that creates it.
  webView_->stringByEvaluatingJavaScriptFromString("document.body.style.backgroundColor='" +
                                                   ps::BPSStyleStringForColor(ps::BPSBackgroundColor()) + "';");
  webView_->stringByEvaluatingJavaScriptFromString("document.body.style.color='" +
                                                   ps::BPSStyleStringForColor(ps::BPSTextColor()) + "';");
  webView_->stringByEvaluatingJavaScriptFromString(TRVTextColorScript());
}

void TRVLegalMessagePane::viewDidLayoutSubviews() {
  PSViewController::viewDidLayoutSubviews();
  // Layout can run before render has made the web view, hence the check.
  if (webView_) webView_->setFrame(view()->bounds());
}

void TRVLegalMessagePane::viewDidAppear(bool animated) {
  PSViewController::viewDidAppear(animated);
  if (webView_) webView_->scrollView().flashScrollIndicators();
}

std::string TRVLegalNoticesPane::pageTitle() const { return legalText("LEGAL_NOTICES"); }
std::string TRVLegalNoticesPane::markupString() const {
  auto list = TRVLegalController::current();
  return list ? list->legalNoticesMarkup() : std::string();
}

std::string TRVLicensePane::pageTitle() const { return legalText("LICENSE"); }
std::string TRVLicensePane::markupString() const {
  auto list = TRVLegalController::current();
  // Empty markup means the watch sent no licence or the request failed; the local text with the
  // version and a web link is used then.
  if (list && !list->licenseMarkup().empty()) return list->licenseMarkup();
  const ZRDevice device = list ? list->device() : TRVAppServicesForPane(this).registry()->getActivePairedDevice();
  std::string version = legalDeviceString(device, reg::ZRDevicePropertyMarketingVersion);
  if (version.empty()) version = legalDeviceString(device, reg::ZRDevicePropertySystemVersion);
  // The result is parsed as HTML, so the version is escaped, while link() returns finished markup
  // and must not be escaped again.
  return platform::bundle::formatString(legalText("LICENSE_FALLBACK"),
                                        {Value(TRVEscapeHTML(version)), Value(link("https://" + webHost() + "/legal/"))});
}

std::string TRVWarrantyPointerPane::pageTitle() const { return legalText("WARRANTY_POINTER"); }
std::string TRVWarrantyPointerPane::markupString() const {
  auto list = TRVLegalController::current();
  const ZRDevice device = list ? list->device() : TRVAppServicesForPane(this).registry()->getActivePairedDevice();
  // Only a value of exactly 2 selects the two-year text; no device or any other value gives the
  // one-year text.
  const bool twoYears = device && device->property(kTRVWatchWarrantyYearsProperty).valueOrNull().int64Value() == 2;
  return legalText(twoYears ? "WARRANTY_POINTER_DETAIL_2Y" : "WARRANTY_POINTER_DETAIL_1Y");
}

std::string TRVRFExposurePane::pageTitle() const { return legalText("RF_EXPOSURE"); }
std::string TRVRFExposurePane::markupString() const {
  auto list = TRVLegalController::current();
  if (!list) return {};
  std::string markup = list->rfExposureMarkup();
  // When the watch's statement does not already hold the web address, one is built from the host,
  // product type and language.
  if (!list->sarURLAdded()) {
    std::string language = platform::bundle::bestLocalization(ps::PSLanguageSelector::shared().systemLanguages(),
                                                               platform::bundle::preferredLanguages(), "");
    // An empty language would leave an empty path segment, so English stands in.
    if (language.empty()) language = "en";
    const std::string address = "https://" + webHost() + "/legal/rfexposure/" +
                                pathSegment(TRVProductTypeOfDevice(list->device())) + "/" + pathSegment(language) + "/";
    markup += platform::bundle::formatString(TRVLocalizedString("RF_URL_INFO"), {Value(link(address))});
  }
  // Added after the address part and independent of it, so a watch with cellular data gets this
  // text in either case.
  if (ps::BPSDeviceHasCapabilityForString(ps::BPSCellularDataCapabilityKey, list->device().get())) {
    markup += TRVLocalizedString("CELLULAR_INFO", "Tessaly");
  }
  return markup;
}

std::string TRVBuiltinAppsPane::pageTitle() const { return legalText("BUILTIN_APPS"); }
std::string TRVBuiltinAppsPane::markupString() const {
  auto list = TRVLegalController::current();
  return list ? list->builtinAppsMarkup() : std::string();
}

}  // namespace vazuda
