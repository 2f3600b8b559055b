/*
 * Runs the terms step of set-up while the flow holds on a wait screen. Once the paired device
 * reaches the configure state, it asks the watch for its warranty marker, then the server for
 * terms pages, and falls back to the watch's offline terms or a plain licence page. The first page
 * found releases the hold; its buttons and links report back to the step, which ends in acceptance
 * or a reset of the flow. Answers from outside hop to the main queue, where the step's flags are
 * read and changed, and hold the step weakly.
 */
#include "apps/Vazuda/accounts/TRVTermsConditionsController.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "apps/Vazuda/accounts/TRVAccountPages.h"
#include "apps/Vazuda/accounts/TRVOAGenericTermsUIRequest.h"
#include "apps/Vazuda/setup/MGBVazudaCompanionController.h"
#include "apps/Vazuda/setup/TRVBackupManager.h"
#include "apps/Vazuda/setup/TRVSetupController.h"
#include "apps/Vazuda/registry/TRVSyncedChoices.h"
#include "apps/Vazuda/setup/pages/TRVSetupPages.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/Json.h"
#include "platform/bundle/Localization.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/RegistryNames.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

using namespace platform::ui;
using platform::Value;

namespace {

auto& termsLog() { return mgb_vazuda_log(); }

// A lookup that returns the key itself means that no translation was found; the built-in English
// text is used then, and the bare key if the table lacks it too.
std::string termsText(const std::string& key) {
  static const std::map<std::string, std::string> texts = {
      {"TERMS_HOLD_DESCRIPTION", "Getting the terms and conditions\u2026"},
      {"TERMS_AND_CONDITIONS", "Terms and Conditions"},
      {"WARRANTY", "Warranty"},
      {"AGREE", "Agree"},
      {"DISAGREE", "Disagree"},
      {"CANCEL", "Cancel"},
      {"AGREE_DIALOG_TITLE", "Terms and Conditions"},
      {"AGREE_DIALOG_TEXT", "I agree to the terms and conditions."},
      {"TERMS_LINK_REFUSED", "This link cannot be opened here."},
      {"TERMS_LINK_FAILED", "The page could not be loaded."},
      {"OK", "OK"},
  };
  const std::string localized = TRVLocalizedString(key);
  if (localized != key) return localized;
  auto it = texts.find(key);
  return it == texts.end() ? key : it->second;
}

// "host[:port]" of an https URL; none for any other.
std::optional<std::string> httpsAuthority(const std::string& url) {
  // The whole string must match, so a URL with a user part before the host, or with a query
  // directly after the host, gives none. The port is kept as written: "Terms:443" becomes
  // "terms:443", which does not equal "terms".
  static const std::regex pattern(R"(^https://([A-Za-z0-9.\-]+(:[0-9]{1,5})?)(/[^\s]*)?$)", std::regex::icase);
  std::smatch match;
  if (!std::regex_match(url, match, pattern)) return std::nullopt;
  std::string authority = match[1].str();
  for (auto& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return authority;
}

// The document as plain text: tags go, entities of the five kinds are read.
std::string plainText(const std::string& html) {
  std::string out;
  bool inTag = false;
  for (char c : html) {
    // Tags are dropped before entities are read, so an escaped "&lt;b&gt;" survives as the visible
    // text "<b>". A '<' that is never closed swallows the rest of the document.
    if (c == '<') inTag = true;
    else if (c == '>') {
      inTag = false;
      // The space keeps words apart that only a tag separated: "a<br>b" becomes "a b". Surplus
      // spaces are squeezed out below.
      out += ' ';
    } else if (!inTag) out += c;
  }
  // "&amp;" has to come last: "&amp;lt;" then ends as the text "&lt;", whereas reading it first
  // would produce an "&lt;" that turns into "<". The search resumes after the inserted character,
  // so nothing is unescaped twice within one pass.
  for (const auto& [entity, character] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
    for (std::size_t at = out.find(entity); at != std::string::npos; at = out.find(entity, at + character.size())) {
      out.replace(at, entity.size(), character);
    }
  }
  std::string squeezed;
  for (char c : out) {
    // Only spaces are squeezed; line breaks in the source stay and keep their place in the shown
    // text.
    if (c == ' ' && (squeezed.empty() || squeezed.back() == ' ')) continue;
    squeezed += c;
  }
  while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
  return squeezed;
}

// Null when there is no flow or the flow is not the set-up engine. The pointer does not keep the
// engine alive, so callers use it at once and do not store it.
MGBVazudaCompanionController* companion(const std::shared_ptr<TRVGuidrelControllerDelegate>& flow) {
  auto engine = std::dynamic_pointer_cast<TRVSetupController>(flow);
  return engine ? &engine->vazudaController() : nullptr;
}

}  // namespace

// Takes the whole source or nothing: text that is not JSON, a missing or empty page list, or a
// single entry that is no dictionary gives nullopt. A parsed markup therefore has at least one
// page, which the callers of pages.front() rely on. Links, buttons and clientInfo may be missing.
std::optional<TRVTermsMarkup> TRVTermsMarkup::parse(const std::string& source) {
  auto decoded = platform::json::decode(source);
  if (!decoded.ok()) return std::nullopt;
  const platform::Array* pages = (*decoded)["pages"].asArray();
  if (!pages || pages->empty()) return std::nullopt;
  TRVTermsMarkup markup;
  for (const Value& entry : *pages) {
    if (!entry.asDictionary()) return std::nullopt;
    Page page{entry["title"].stringValue(), entry["text"].stringValue(), {}, {}};
    if (const platform::Array* links = entry["links"].asArray()) {
      for (const Value& link : *links) {
        page.links.push_back({link["title"].stringValue(), link["url"].stringValue(), link["method"].stringValue()});
      }
    }
    if (const platform::Array* buttons = entry["buttons"].asArray()) {
      for (const Value& button : *buttons) page.buttons.push_back({button["name"].stringValue(), button["title"].stringValue()});
    }
    markup.pages.push_back(std::move(page));
  }
  if (const platform::Dictionary* info = (*decoded)["clientInfo"].asDictionary()) markup.clientInfo = *info;
  return markup;
}

// ---- the pages

TRVTermsPageViewController::TRVTermsPageViewController(TRVTermsMarkup::Page page,
                                                       std::weak_ptr<TRVTermsConditionsController> step)
    : page_(std::move(page)), step_(std::move(step)) {}

void TRVTermsPageViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  view()->setBackgroundColor(UIColor::blackColor());
  setTitle(page_.title);
  view()->addSubview(TRVPageLabel(page_.title, {20, 80, 335, 40}, "terms.title"));
  view()->addSubview(TRVPageLabel(page_.text, {20, 125, 335, 220}, "terms.text"));
  // Links are stacked first and buttons follow from where they end. Two links sit at 350 and 390,
  // so the first button starts at 430.
  double y = 350;
  auto step = step_;
  for (std::size_t i = 0; i < page_.links.size(); ++i) {
    const auto link = page_.links[i];
    auto button = TRVPageButton(link.title, {20, y, 335, 36}, ("terms.link." + std::to_string(i)).c_str());
    // The closure owns a copy of the link and only a weak hold on the step, so a page that
    // outlives the step has buttons that do nothing.
    button->addTarget(this, [step, link](UIControl&) {
      if (auto self = step.lock()) self->pressedLink(link);
    }, UIControlEventTouchUpInside);
    view()->addSubview(button);
    y += 40;
  }
  for (const auto& named : page_.buttons) {
    auto button = TRVPageButton(named.title, {20, y, 335, 44}, ("terms." + named.name).c_str());
    const std::string name = named.name;
    button->addTarget(this, [step, name](UIControl&) {
      if (auto self = step.lock()) self->pressedButton(name);
    }, UIControlEventTouchUpInside);
    view()->addSubview(button);
    y += 48;
  }
}

// shown_ is built from content_, not from the parameter that was moved away. Members are
// initialised in declaration order, so content_ must stay declared before shown_.
GuidrelSimpleTCController::GuidrelSimpleTCController(std::string title, std::string content,
                                                     std::weak_ptr<TRVTermsConditionsController> step)
    : content_(std::move(content)), shown_(plainText(content_)), step_(std::move(step)) {
  setTitle(std::move(title));
  navigationItem().setHidesBackButton(false);
}

void GuidrelSimpleTCController::viewDidLoad() {
  UIViewController::viewDidLoad();
  view()->setBackgroundColor(UIColor::blackColor());
  view()->addSubview(TRVPageLabel(title(), {20, 70, 335, 40}, "terms.simple.title"));
  view()->addSubview(TRVPageLabel(shown_, {20, 115, 335, 380}, "terms.simple.text"));
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // Builds the handler for either button. The weak pointer is of the base class, hence the cast
  // back before agree() or disagree() can be called.
  auto choose = [weak](bool agree) {
    return [weak, agree](UIControl&) {
      auto self = std::dynamic_pointer_cast<GuidrelSimpleTCController>(weak.lock());
      if (!self) return;
      if (agree) self->agree();
      else self->disagree();
    };
  };
  auto disagreeButton = TRVPageButton(termsText("DISAGREE"), {20, 560, 150, 44}, "terms.simple.disagree");
  disagreeButton->addTarget(this, choose(false), UIControlEventTouchUpInside);
  view()->addSubview(disagreeButton);
  auto agreeButton = TRVPageButton(termsText("AGREE"), {205, 560, 150, 44}, "terms.simple.agree");
  agreeButton->addTarget(this, choose(true), UIControlEventTouchUpInside);
  view()->addSubview(agreeButton);
}

// Agreeing here accepts nothing yet: the step first asks for confirmation in an alert.
void GuidrelSimpleTCController::agree() {
  if (auto step = step_.lock()) step->simplePageFinished(true);
}

void GuidrelSimpleTCController::disagree() {
  if (auto step = step_.lock()) step->simplePageFinished(false);
}

// ---- the step

TRVTermsConditionsController::~TRVTermsConditionsController() {
  // A token of 0 means that no observer is registered.
  if (compatibilityToken_) NSNotificationCenter::defaultCenter().removeObserver(compatibilityToken_);
}

bool TRVTermsConditionsController::termsStepNeedsToRun() {
  const bool configured = platform::accounts::OAURLConfigurationGenericTermsURL().has_value();
  if (!configured) termsLog().log("Skipping the terms: no account service is set");
  return configured;
}

double TRVTermsConditionsController::waitScreenPushGracePeriod() {
  // The grace period is 3.0 when the initial exchange still has to run and 5.0 otherwise; an
  // unknown answer counts as not needed and gives 5.0.
  return TRVInitialProperyExchangeViewController::exchangeNeedsToRun(appServices()).value_or(false) ? 3.0 : 5.0;
}

std::string TRVTermsConditionsController::localizedDescription() { return termsText("TERMS_HOLD_DESCRIPTION"); }

// Every late answer passes this check before it changes what is shown. If the flow is gone or now
// holds for another controller, the answer is dropped, so a step the user has left cannot push its
// pages.
bool TRVTermsConditionsController::stillHeldForMe() const {
  auto flow = delegate();
  if (flow && flow->nextControllerAfterHold().get() == this) return true;
  termsLog().log("%d %s: Ignoring callback because no longer top controller", __LINE__, "TRVTermsConditionsController");
  return false;
}

// Being given a delegate is what starts the step. The base class must store it first, because the
// query reaches the watch through delegate(). Setting a delegate again changes nothing once the
// query has run or the observer is in place.
void TRVTermsConditionsController::setDelegate(std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> delegate) {
  TRVWaitScreenGuidrelController::setDelegate(std::move(delegate));
  if (queried_ || compatibilityToken_) return;
  // A device already in the configure state is queried at once; only otherwise does the step wait
  // for the notification of entering it.
  if (compatibilityStateOfTheActiveRecord(*appServices().registry()) == platform::registry::ZRCompatibilityStateConfigure) {
    queryKivraForShowWarrantySentinel();
    return;
  }
  termsLog().log("Terms Controller has begun observing for Compatibility State Changes");
  std::weak_ptr<TRVTermsConditionsController> weak = weak_from_this();
  compatibilityToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr, [weak](const NSNotification& n) {
        if (auto self = weak.lock()) {
          self->enteredCompatibilityState(
              static_cast<std::uint64_t>(n.userInfo.get(ZRPairedDeviceRegistryCompatibilityStateKey).int64Value()));
        }
      });
}

void TRVTermsConditionsController::enteredCompatibilityState(std::uint64_t state) {
  // Only the low 16 bits hold the state that is compared: 0x20001 is read as 1.
  const auto value = static_cast<std::uint16_t>(state & 0xFFFF);
  termsLog().log("Terms Controller: Entered Compatibility State: %d", value);
  if (value != platform::registry::ZRCompatibilityStateConfigure) return;
  // The observer goes before the query starts, and the token returns to 0 so that the destructor
  // does not remove it a second time.
  if (compatibilityToken_) NSNotificationCenter::defaultCenter().removeObserver(compatibilityToken_);
  compatibilityToken_ = 0;
  queryKivraForShowWarrantySentinel();
}

// Asks at most once per step, however often the state is entered. The answer and the timeout both
// lead to the online request, and whichever comes first wins.
void TRVTermsConditionsController::queryKivraForShowWarrantySentinel() {
  if (queried_) return;
  queried_ = true;
  auto* watch = companion(delegate());
  const std::string restoring = TRVBackupManager::sharedBackupManager().deviceNameToRestore().value_or("");
  std::weak_ptr<TRVTermsConditionsController> weak = weak_from_this();
  termsLog().log("Asking the watch for its warranty marker");
  // A watch the link cannot reach yet, or one that never answers, is not waited for.
  auto once = std::make_shared<bool>(false);
  // The timer and the answer share `once`. Both blocks run on the main queue, so a plain bool is
  // enough to let one of them through and turn the other away.
  platform::dispatch::Queue::main()->after(kTRVTermsWatchAnswerWait, [weak, once] {
    auto self = weak.lock();
    if (!self || *once) return;
    *once = true;
    termsLog().log("The watch did not say whether it has its warranty marker");
    if (self->stillHeldForMe()) self->requestOnlineTermsAndConditions();
  });
  auto answered = [weak, once](const std::optional<MGBVazudaCompanionController::WarrantySentinelAnswer>& answer) {
    platform::dispatch::Queue::main()->async([weak, answer, once] {
      auto self = weak.lock();
      if (!self || *once) return;
      *once = true;
      if (!self->stillHeldForMe()) return;
      // No answer counts as no marker. The value goes into the online request, and later decides
      // the warranty header on links and whether the marker is deleted.
      self->warrantySentinelExists_ = answer && answer->exists;
      // The language and locale choices are written only when the watch did answer, so a missing
      // answer leaves the earlier choices as they were.
      if (answer) {
        platform::Array languages;
        for (const auto& language : answer->languages) languages.push_back(Value(language));
        const TRVAppServices services = self->appServices();
        services.writeSyncedChoice(".GlobalPreferences", "OrvekLanguages", Value(std::move(languages)));
        services.writeSyncedChoice(".GlobalPreferences", "OrvekLocale", Value(answer->locale.value_or("en_US")));
      }
      self->requestOnlineTermsAndConditions();
    });
  };
  // Without a companion the same closure runs with no answer, so the step goes on at the next
  // main-queue turn instead of waiting for the timer.
  if (watch) watch->queryKivraForShowWarrantySentinelAndRestoreDeviceName(restoring, answered);
  else answered(std::nullopt);
}

void TRVTermsConditionsController::requestOnlineTermsAndConditions() {
  auto request = std::make_shared<TRVOAGenericTermsUIRequest>(TRVAccountsActiveWatch(appServices()), warrantySentinelExists_);
  termsLog().log("Requesting online T&Cs for device: (%@)", request->device() ? request->device()->description() : "(null)");
  std::weak_ptr<TRVTermsConditionsController> weak = weak_from_this();
  // The handler captures the request to keep it alive until the answer comes, and copies the body
  // and the failure flag out of the callback's arguments before hopping to the main queue.
  request->performRequestWithHandler(
      [weak, request](const std::optional<platform::accounts::OAGenericTermsUIResponse>& response,
                      const std::optional<platform::Error>& error) {
        termsLog().log("Online T&Cs request callback called with response (%lu bytes); error: (%@)",
                  response ? response->responseData.size() : 0, error ? error->description() : std::string("(null)"));
        const std::string body = response ? platform::stringFromData(response->responseData) : std::string();
        platform::dispatch::Queue::main()->async([weak, body, failed = error.has_value()] {
          auto self = weak.lock();
          if (!self || !self->stillHeldForMe()) return;
          auto markup = failed ? std::nullopt : TRVTermsMarkup::parse(body);
          if (!markup) {
            // Unreachable, refused, an error or markup that is no terms page: the watch's own.
            if (!failed) termsLog().log("The online terms are not terms pages; asking the watch for its own");
            self->retrieveOfflineTerms();
            return;
          }
          // Set only for terms that came from the server. pressedButton and pressedLink use it to
          // tell online pages from offline ones.
          self->online_ = *markup;
          self->showMarkup(*markup, true);
        });
      });
}

void TRVTermsConditionsController::retrieveOfflineTerms() {
  termsLog().log("Requesting offline terms");
  auto* watch = companion(delegate());
  std::weak_ptr<TRVTermsConditionsController> weak = weak_from_this();
  auto once = std::make_shared<bool>(false);
  // Without the watch's answer in time its licence cannot be shown: the step says so and
  // shows an empty licence page to agree or disagree to, never passing by itself.
  platform::dispatch::Queue::main()->after(kTRVTermsWatchAnswerWait, [weak, once] {
    auto self = weak.lock();
    if (!self || *once) return;
    *once = true;
    termsLog().log("The watch did not send its offline terms");
    if (self->stillHeldForMe()) self->showLicencePage();
  });
  auto answered = [weak, once](const std::optional<MGBVazudaCompanionController::OfflineTermsAnswer>& answer) {
    platform::dispatch::Queue::main()->async([weak, answer, once] {
      auto self = weak.lock();
      if (!self || *once) return;
      *once = true;
      if (!self->stillHeldForMe()) return;
      termsLog().log("Handling offline terms response");
      // Both texts must be stored before a page is made, since offlinePage copies them into the
      // page it then keeps. They are stored even when the multi-page terms are shown, because a
      // button there can open them.
      self->offlineLicense_ = answer ? answer->license : std::string();
      self->offlineWarranty_ = answer ? answer->warranty : std::string();
      auto markup = answer ? TRVTermsMarkup::parse(answer->multiterms) : std::nullopt;
      if (markup) {
        self->showMarkup(*markup, false);
      } else {
        self->showLicencePage();
      }
    });
  };
  if (watch) watch->queryKivraForOfflineTerms(answered);
  else answered(std::nullopt);
}

void TRVTermsConditionsController::showMarkup(const TRVTermsMarkup& markup, bool online) {
  termsLog().log("Showing %@ terms (%lu pages)", online ? "online" : "offline", markup.pages.size());
  // The page must exist before the hold is released, as releaseHold does nothing without one.
  // `online` affects only the log.
  viewController_ = std::make_shared<TRVTermsPageViewController>(markup.pages.front(), weak_from_this());
  shown_.push_back(viewController_);
  releaseHold();
}

void TRVTermsConditionsController::showLicencePage() {
  viewController_ = offlinePage(false);
  releaseHold();
}

// Makes each of the two pages on first request and returns the same one afterwards, with the text
// it had then. Each is entered in shown_ once, for removeFromNavHierarchyOf.
std::shared_ptr<UIViewController> TRVTermsConditionsController::offlinePage(bool warranty) {
  auto& page = warranty ? offlineWarrantyVC_ : offlineLicenseVC_;
  if (!page) {
    page = std::make_shared<GuidrelSimpleTCController>(termsText(warranty ? "WARRANTY" : "TERMS_AND_CONDITIONS"),
                                                       warranty ? offlineWarranty_ : offlineLicense_, weak_from_this());
    shown_.push_back(page);
  }
  return page;
}

// Releases the hold once; a call before there is a page to show has no effect and can be repeated
// later.
void TRVTermsConditionsController::releaseHold() {
  if (released_ || !viewController_) return;
  released_ = true;
  if (auto flow = delegate()) flow->guidrelControllerReleaseHold(*this);
}

// Alerts go on the topmost page of the stack, since a link or warranty page may cover the first
// one. The result is null before any page was made, which is why callers test it.
std::shared_ptr<UIViewController> TRVTermsConditionsController::presenter() const {
  if (viewController_ && viewController_->navigationController()) {
    const auto& stack = viewController_->navigationController()->viewControllers();
    if (!stack.empty()) return stack.back();
  }
  return viewController_;
}

// Offline pages confirm with the app's own words, online pages with those in clientInfo. The
// server's dialog needs its message and both button titles; if one of them is missing or not a
// string, agreeing accepts at once. Only the dialog title may be absent. Unknown names are
// ignored.
void TRVTermsConditionsController::pressedButton(const std::string& name) {
  if (name == "agree") {
    if (!online_) {
      simplePageFinished(true);
      return;
    }
    auto info = [&](const char* key) -> std::optional<std::string> {
      const Value* value = online_->clientInfo.find(key);
      return value && value->isString() ? std::optional<std::string>(value->stringValue()) : std::nullopt;
    };
    auto message = info("agreeDialogText"), ok = info("agreeDialogOK"), cancel = info("agreeDialogCancel");
    if (message && ok && cancel) {
      presentConfirmationAlert(info("agreeDialogTitle"), *message, *ok, *cancel);
    } else {
      // The server's pages ask for no confirmation; agreeing on a shown page is consent.
      termsLog().log("User agreed to terms with no confirmation");
      markTermsAsAccepted();
    }
  } else if (name == "disagree") {
    simplePageFinished(false);
  } else if (name == "TavrixTerms" || name == "TavrixWarranty") {
    auto page = offlinePage(name == "TavrixWarranty");
    if (viewController_ && viewController_->navigationController()) {
      viewController_->navigationController()->pushViewController(page, true);
    }
  }
}

void TRVAddTermsLocaleHeaders(platform::reachability::NSURLRequest& request) {
  const std::string country = TRVPhoneCountryCode();
  // The country falls back to "US" when the phone has none, so the header is present on every
  // request. Languages are added one by one in the order of preference.
  request.setValueForHTTPHeaderField(country.empty() ? "US" : country, "X-Crn-Country");
  for (const std::string& language : platform::bundle::preferredLanguages()) {
    // Only a language tag's characters reach the header, never a line break.
    const bool tag = !language.empty() && language.size() <= 35 &&
                     std::all_of(language.begin(), language.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
    if (tag) request.addValueForHTTPHeaderField(language, "X-Crn-Language");
  }
}

// Loads a linked terms page from the same host and port as the configured terms address, and
// pushes it over the current one. Links on offline pages are refused because online_ is unset.
// While one link is loading, further presses are ignored.
void TRVTermsConditionsController::pressedLink(const TRVTermsMarkup::Link& link) {
  if (linkLoading_) return;
  const auto server = platform::accounts::OAURLConfigurationGenericTermsURL();
  const auto terms = server ? httpsAuthority(*server) : std::nullopt;
  const auto target = httpsAuthority(link.url);
  if (!online_ || !terms || !target || *terms != *target) {
    termsLog().log("Refusing a terms link that leaves the terms server: %@", link.url);
    presentRefusal(termsText("TERMS_LINK_REFUSED"));
    return;
  }
  platform::reachability::NSURLRequest request;
  request.url = link.url;
  request.cachePolicy = platform::reachability::NSURLRequestCachePolicy::ReloadIgnoringLocalCacheData;
  request.timeoutInterval = 30;
  request.extraAnchorsFile = platform::accounts::OATermsTrustAnchorsFile();
  if (warrantySentinelExists_) request.setValueForHTTPHeaderField("true", "X-Crn-Show-Warranty");
  request.setValueForHTTPHeaderField(platform::accounts::OADeviceInfoClientInfoHeader(), "X-Crn-Client-Info");
  TRVAddTermsLocaleHeaders(request);
  const ZRDevice watch = TRVAccountsActiveWatch(appServices());
  request.addValueForHTTPHeaderField(TRVOAGenericTermsUIRequest::clientInfoHeaderForDevice(watch),
                                     TRVOAGenericTermsUIRequest::pairedClientInfoHeaderName());
  if (auto model = TRVOAGenericTermsUIRequest::modelNumberOfDevice(watch)) {
    request.addValueForHTTPHeaderField(*model, TRVOAGenericTermsUIRequest::deviceModelHeaderName());
  }
  // Set only after the refusals above, which return without clearing it; setting it earlier would
  // leave the links dead after one refused press.
  linkLoading_ = true;
  // One session is created on the first press and serves all later ones.
  static auto session = platform::reachability::NSURLSession::sessionWithConfiguration();
  std::weak_ptr<TRVTermsConditionsController> weak = weak_from_this();
  auto task = session->dataTaskWithRequest(
      request, [weak](const std::optional<platform::reachability::NSURLResponse>& response,
                      const std::optional<platform::Error>& error) {
        const bool ok = !error && response && response->statusCode >= 200 && response->statusCode < 300;
        const std::string body = ok ? platform::stringFromData(response->body) : std::string();
        platform::dispatch::Queue::main()->async([weak, body, ok] {
          auto self = weak.lock();
          if (!self) return;
          // Cleared before the body is examined, so the user can press a link again after a failed
          // load.
          self->linkLoading_ = false;
          auto markup = ok ? TRVTermsMarkup::parse(body) : std::nullopt;
          if (!markup) {
            self->presentRefusal(termsText("TERMS_LINK_FAILED"));
            return;
          }
          // online_ keeps the first answer, so agreeing on a linked page still uses the
          // confirmation texts of the original terms.
          auto page = std::make_shared<TRVTermsPageViewController>(markup->pages.front(), weak);
          self->shown_.push_back(page);
          if (self->viewController_ && self->viewController_->navigationController()) {
            self->viewController_->navigationController()->pushViewController(page, true);
          }
        });
      });
  task->resume();
}

void TRVTermsConditionsController::simplePageFinished(bool agree) {
  if (agree) {
    presentConfirmationAlert(termsText("AGREE_DIALOG_TITLE"), termsText("AGREE_DIALOG_TEXT"), termsText("AGREE"), termsText("CANCEL"));
    return;
  }
  termsLog().log("User disagreed to the terms");
  // Disagreeing resets the whole set-up flow instead of just closing this step.
  if (auto host = appServices().setupFlow) host->resetSetupFlowAnimated(true, 19, {});
}

void TRVTermsConditionsController::presentConfirmationAlert(std::optional<std::string> title, std::string message,
                                                            std::string ok, std::string cancel) {
  auto alert = UIAlertController::alertControllerWithTitle(std::move(title), std::move(message), UIAlertControllerStyle::Alert);
  // Cancel has no handler: the alert closes, the terms page stays and the user can choose again.
  alert->addAction(UIAlertAction::actionWithTitle(cancel, UIAlertActionStyle::Cancel));
  std::weak_ptr<TRVTermsConditionsController> weak = weak_from_this();
  alert->addAction(UIAlertAction::actionWithTitle(ok, UIAlertActionStyle::Default, [weak](UIAlertAction&) {
    if (auto self = weak.lock()) self->markTermsAsAccepted();
  }));
  termsLog().log("Presenting 'confirmation' alert");
  if (auto page = presenter()) page->presentViewController(alert, true);
}

void TRVTermsConditionsController::presentRefusal(const std::string& message) {
  auto alert = UIAlertController::alertControllerWithTitle(termsText("TERMS_AND_CONDITIONS"), message,
                                                           UIAlertControllerStyle::Alert);
  alert->addAction(UIAlertAction::actionWithTitle(termsText("OK"), UIAlertActionStyle::Cancel));
  if (auto page = presenter()) page->presentViewController(alert, true);
}

// The one place where the step completes. The flag lets a repeated agreement through only once,
// and the watch is told to delete its marker only if it reported one, before the flow moves on.
void TRVTermsConditionsController::markTermsAsAccepted() {
  if (accepted_) return;
  accepted_ = true;
  termsLog().log("The user agreed to the terms");
  if (warrantySentinelExists_) {
    if (auto* watch = companion(delegate())) watch->tellKivraToDeleteWarrantySentinel();
  }
  if (auto flow = delegate()) flow->guidrelControllerDone(*this);
}

bool TRVTermsConditionsController::removeFromNavHierarchyOf(UINavigationController& navigation) {
  auto stack = navigation.viewControllers();
  // Works on a copy of the stack and takes out the pages this step made, leaving the others in
  // order. shown_ holds weak pointers, so a page that is already gone matches nothing on the
  // stack.
  std::erase_if(stack, [&](const std::shared_ptr<UIViewController>& vc) {
    for (const auto& weak : shown_) {
      if (weak.lock() == vc) return true;
    }
    return false;
  });
  navigation.setViewControllers(stack, false);
  return true;
}

}  // namespace vazuda
