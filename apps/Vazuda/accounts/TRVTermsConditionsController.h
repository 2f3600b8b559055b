// The terms step of the set-up flow. Once the initial property exchange is over it asks
// the wrist device for its warranty marker (and its languages and locale, which it writes
// to the watch's global preferences), asks the terms server for the watch's documents with
// the paired-device headers, and shows them; when the server cannot be reached, is
// refused, answers an error, garbage or nothing within the time-out, the terms the watch
// carries are shown instead. Agree asks for confirmation and then ends the step (removing
// the warranty marker when there was one); disagree starts the set-up over.
//
// The step runs on a phone whose settings name an account service (the terms server).
// The hold ends only once there is a terms page to show: the step never passes as agreed
// because its pages did not load. Links inside the terms open only over https on the
// terms server's host; any other is refused with an alert. Terms pages are shown as text:
// markup from the watch names no local files and loads nothing by itself.
//
// Server-described pages are JSON: {"pages": [{"title", "text", "links": [{"title", "url",
// "method"}], "buttons": [{"name", "title"}]}], "clientInfo": {"agreeDialogTitle",
// "agreeDialogText", "agreeDialogOK", "agreeDialogCancel"}}. Buttons named "agree",
// "disagree", "TavrixTerms" (the watch's licence) and "TavrixWarranty" act; others do
// nothing. Main queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/setup/TRVGuidrelController.h"
#include "platform/base/Value.h"
#include "platform/reachability/NSURLSession.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Views.h"

namespace vazuda {

// How long the step waits for the watch's warranty marker or its offline terms.
inline constexpr double kTRVTermsWatchAnswerWait = 10;

struct TRVTermsMarkup {
  struct Link {
    std::string title, url, method;
  };
  struct Button {
    std::string name, title;
  };
  struct Page {
    std::string title, text;
    std::vector<Link> links;
    std::vector<Button> buttons;
  };
  std::vector<Page> pages;
  platform::Dictionary clientInfo;
  // None when the text is not such markup, or has no page.
  static std::optional<TRVTermsMarkup> parse(const std::string& text);
};

class TRVTermsConditionsController;

// A terms link's request asks in the phone's country ("US" when its locale names none) and
// in each of its preferred languages, in order.
void TRVAddTermsLocaleHeaders(platform::reachability::NSURLRequest& request);

// One page of terms: its text, its links and its buttons, reported to the step.
class TRVTermsPageViewController : public platform::ui::UIViewController {
 public:
  TRVTermsPageViewController(TRVTermsMarkup::Page page, std::weak_ptr<TRVTermsConditionsController> step);
  std::string className() const override { return "TRVTermsPageViewController"; }
  void viewDidLoad() override;
  const TRVTermsMarkup::Page& page() const { return page_; }

 private:
  TRVTermsMarkup::Page page_;
  std::weak_ptr<TRVTermsConditionsController> step_;
};

// The watch's licence or warranty document with Disagree and Agree.
class GuidrelSimpleTCController : public platform::ui::UIViewController {
 public:
  GuidrelSimpleTCController(std::string title, std::string content, std::weak_ptr<TRVTermsConditionsController> step);
  std::string className() const override { return "GuidrelSimpleTCController"; }
  void viewDidLoad() override;
  void agree();
  void disagree();
  // The document as shown: its text without markup.
  const std::string& shownText() const { return shown_; }

 private:
  std::string content_, shown_;
  std::weak_ptr<TRVTermsConditionsController> step_;
};

class TRVTermsConditionsController : public TRVWaitScreenGuidrelController,
                                     public std::enable_shared_from_this<TRVTermsConditionsController> {
 public:
  ~TRVTermsConditionsController() override;
  std::string className() const { return "TRVTermsConditionsController"; }
  // A phone whose settings name the account service's terms server runs the step (its
  // terms, or the watch's own when that server fails); one without an account service
  // has no terms to agree to.
  static bool termsStepNeedsToRun();
  void setDelegate(std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> delegate) override;
  std::shared_ptr<platform::ui::UIViewController> viewController() override { return viewController_; }
  std::optional<bool> holdBeforeDisplaying() override { return true; }
  std::optional<bool> controllerAllowsNavigatingBackTo() override { return false; }
  bool holdWithWaitScreen() override { return true; }
  double waitScreenPushGracePeriod() override;
  std::string localizedDescription() override;
  bool removeFromNavHierarchyOf(platform::ui::UINavigationController& navigation) override;

  void enteredCompatibilityState(std::uint64_t state);
  void queryKivraForShowWarrantySentinel();
  void requestOnlineTermsAndConditions();
  void retrieveOfflineTerms();
  // From the pages.
  void pressedButton(const std::string& name);
  void pressedLink(const TRVTermsMarkup::Link& link);
  void simplePageFinished(bool agree);
  void markTermsAsAccepted();

  bool warrantySentinelExists() const { return warrantySentinelExists_; }
  bool isOnline() const { return online_.has_value(); }
  bool accepted() const { return accepted_; }

 private:
  bool stillHeldForMe() const;
  void showMarkup(const TRVTermsMarkup& markup, bool online);
  void showLicencePage();
  void releaseHold();
  void presentConfirmationAlert(std::optional<std::string> title, std::string message, std::string ok, std::string cancel);
  void presentRefusal(const std::string& message);
  std::shared_ptr<platform::ui::UIViewController> presenter() const;
  std::shared_ptr<platform::ui::UIViewController> offlinePage(bool warranty);

  std::uint64_t compatibilityToken_ = 0;
  bool queried_ = false, released_ = false, accepted_ = false;
  bool warrantySentinelExists_ = false;
  std::optional<TRVTermsMarkup> online_;
  std::string offlineLicense_, offlineWarranty_;
  std::shared_ptr<platform::ui::UIViewController> viewController_;
  std::vector<std::weak_ptr<platform::ui::UIViewController>> shown_;
  std::shared_ptr<platform::ui::UIViewController> offlineLicenseVC_, offlineWarrantyVC_;
  bool linkLoading_ = false;
};

}  // namespace vazuda
