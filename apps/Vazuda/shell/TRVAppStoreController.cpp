/*
 * Hosts the store extension's remote view inside tab pages and sub-pages, and makes the two tab
 * pages. When a page's view loads, the page takes an extension from its provider, wraps it in a
 * container child and waits for the container's callback to deliver the remote view controller.
 * That callback marks the page ready and sends over its identifier and any waiting URL; the remote
 * side's own requests come back as delegate calls. The provider owns the tab pages and caches one
 * extension, while pages hold the provider weakly, so the two don't keep each other alive.
 */
#include "apps/Vazuda/shell/TRVAppStoreController.h"

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Views.h"

namespace vazuda {

using platform::ui::UIAppExtension;
using platform::ui::UIColor;
using platform::ui::UIRemoteViewContainerViewController;
using platform::ui::UIRemoteViewController;
using platform::ui::UIViewController;

namespace {
// How long a page may hold its presentation for its remote view.
constexpr double kPresentationDelaySeconds = 3;
}  // namespace

// The two factories fill exactly one of tab and requested. Later code tests which one is set to
// choose the background, the name in the log and the identifier sent to the remote side.
TRVAppStoreViewController::TRVAppStoreViewController(std::weak_ptr<TRVAppStoreExtensionProvider> provider,
                                                     std::optional<std::string> tab, std::optional<std::string> requested)
    : provider_(std::move(provider)), tab_(std::move(tab)), requested_(std::move(requested)) {}

std::shared_ptr<TRVAppStoreViewController> TRVAppStoreViewController::withTabIdentifier(
    std::weak_ptr<TRVAppStoreExtensionProvider> provider, std::string tabIdentifier) {
  // A plain new, because std::make_shared can't reach the private constructor. The page must live
  // in a shared_ptr, as it later calls weak_from_this and shared_from_this.
  return std::shared_ptr<TRVAppStoreViewController>(
      new TRVAppStoreViewController(std::move(provider), std::move(tabIdentifier), std::nullopt));
}

std::shared_ptr<TRVAppStoreViewController> TRVAppStoreViewController::withRequestedViewControllerIdentifier(
    std::weak_ptr<TRVAppStoreExtensionProvider> provider, std::string identifier) {
  return std::shared_ptr<TRVAppStoreViewController>(
      new TRVAppStoreViewController(std::move(provider), std::nullopt, std::move(identifier)));
}

TRVAppStoreViewController::~TRVAppStoreViewController() { detachContainer(); }

void TRVAppStoreViewController::detachContainer() {
  if (!container_) return;
  // Emptying container_ first makes remoteViewController() answer null to anything called during
  // the removal, while the local keeps the container alive until the last step. A second call
  // finds nothing and returns.
  auto container = std::move(container_);
  container->willMoveToParentViewController(nullptr);
  if (container->isViewLoaded()) container->view()->removeFromSuperview();
  container->removeFromParentViewController();
}

void TRVAppStoreViewController::viewDidLoad() {
  SUStorePageViewController::viewDidLoad();
  // A sub-page lies over the page that asked for it; a tab is the store's white page.
  view()->setBackgroundColor(requested_ ? UIColor::clearColor() : UIColor::whiteColor());
  // Begun before the request, so that a remote view delivered while the request is still running
  // finds a delay to end. The block is empty because running out of time needs no further work
  // here.
  beginDelayingPresentation(kPresentationDelaySeconds, [] {});
  auto provider = provider_.lock();
  _requestViewControllerFromExtension(provider ? provider->extensionForAppStoreViewController(*this) : nullptr);
}

void TRVAppStoreViewController::_requestViewControllerFromExtension(const std::shared_ptr<UIAppExtension>& extension) {
  if (!extension) {
    mgb_vazuda_log().log("No store extension for the %{public}@ page", tab_.value_or(requested_.value_or("")));
    return;
  }
  // Cleared before the old container goes, so a URL that comes in from now on waits for the new
  // remote view.
  ready_ = false;
  detachContainer();
  // Weak, because the page owns the container and a strong reference in the container's handler
  // would close a cycle. It has the base type, hence the cast back in the handler.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  container_ = std::make_shared<UIRemoteViewContainerViewController>(
      extension, [weak](std::shared_ptr<UIRemoteViewController> remote, std::optional<platform::Error> error) {
        auto self = std::static_pointer_cast<TRVAppStoreViewController>(weak.lock());
        if (!self) return;
        // On failure ready_ stays false, a waiting URL stays stored, and the presentation delay
        // isn't ended early but runs its full 3 seconds.
        if (!remote) {
          mgb_vazuda_log().error("The store's remote view did not come: %{public}@", error ? error->description() : std::string());
          return;
        }
        self->_didReceiveRemoteViewController(std::move(remote));
      });
  _setupChildViewController(container_, false);
}

// Follows UIKit's containment order: add the child, place its view, then report the move.
// detachContainer mirrors it, announcing the move to no parent before taking the view and the
// child out. The bool is ignored.
void TRVAppStoreViewController::_setupChildViewController(const std::shared_ptr<UIViewController>& child, bool) {
  if (_viewControllerIsDescendent(child.get(), this)) return;
  addChildViewController(child);
  child->view()->setFrame(view()->bounds());
  child->view()->setAutoresizingMask(platform::ui::UIViewAutoresizingFlexibleWidth |
                                     platform::ui::UIViewAutoresizingFlexibleHeight);
  view()->addSubview(child->view());
  child->didMoveToParentViewController(this);
}

// Climbs from vc's parent, so a controller doesn't count as its own descendant and a null vc gives
// false. A container just made has no parent and gives false; one already added to the page finds
// it on the first step.
bool TRVAppStoreViewController::_viewControllerIsDescendent(const UIViewController* vc, const UIViewController* of) {
  for (const UIViewController* p = vc ? vc->parentViewController() : nullptr; p; p = p->parentViewController()) {
    if (p == of) return true;
  }
  return false;
}

void TRVAppStoreViewController::_didReceiveRemoteViewController(std::shared_ptr<UIRemoteViewController> remote) {
  auto self = std::static_pointer_cast<TRVAppStoreViewController>(shared_from_this());
  // Built from the shared pointer to this class, since weak_from_this gives a UIViewController
  // pointer, which doesn't convert to the delegate interface.
  remote->setDelegate(std::weak_ptr<platform::ui::UIRemoteViewControllerDelegate>(self));
  endDelayingPresentation();
  // A remote view that arrives while the page is on screen (after its remote side ended)
  // appears at once; otherwise it appears with the page.
  if (isViewLoaded() && view()->window()) {
    // Begin and end back to back make a complete, unanimated appearance.
    // TRVStoreRemoteViewController passes its viewDidAppear on to the vended view, which is what
    // presents it.
    remote->beginAppearanceTransition(true, false);
    remote->endAppearanceTransition();
  }
  ready_ = true;
  ++received_;
  mgb_vazuda_log().log("The store's remote view is ready for the %{public}@ page (%@)", tab_.value_or(requested_.value_or("")),
                       received_);
  auto& proxy = remote->serviceProxy();
  // The identifier goes over before any waiting URL, so the remote side knows which page it draws
  // when the URL arrives.
  if (tab_) proxy.setTabIdentifier(*tab_);
  if (requested_) proxy.setRequestedIdentifier(*requested_);
  if (openURL_ || sourceApplication_ || annotation_) {
    proxy.openURL(openURL_.value_or(""), sourceApplication_.value_or(""), annotation_.value_or(platform::Value()));
    // Emptied after sending, or the next remote view, received after this one ended, would be
    // handed the same URL again.
    openURL_.reset();
    sourceApplication_.reset();
    annotation_.reset();
  }
}

// The pointer is borrowed from the container and must not be kept across detachContainer.
UIRemoteViewController* TRVAppStoreViewController::remoteViewController() const {
  return container_ ? container_->remoteViewController().get() : nullptr;
}

void TRVAppStoreViewController::openURL(const std::string& url, const std::string& sourceApplication,
                                        const platform::Value& annotation) {
  SUStorePageViewController::openURL(url, sourceApplication, annotation);
  // Both are asked: after the remote side ended, the container can still hold the old controller
  // while ready_ is already false.
  if (ready_ && remoteViewController()) {
    remoteViewController()->serviceProxy().openURL(url, sourceApplication, annotation);
    return;
  }
  openURL_ = url;
  sourceApplication_ = sourceApplication;
  annotation_ = annotation;
  // The slots are filled before this call because loading the view may start the request that
  // empties them. With the view already loaded, the URL simply waits for the pending remote view.
  loadViewIfNeeded();
}

void TRVAppStoreViewController::resetTabIdentifier() {
  ++resets_;
  // Nothing is lost by skipping this before the page is ready, since the tab is sent when the
  // remote view arrives. A sub-page has no tab and sends nothing, though the reset is still
  // counted.
  if (ready_ && tab_ && remoteViewController()) remoteViewController()->serviceProxy().setTabIdentifier(*tab_);
}

UIViewController* TRVAppStoreViewController::childViewControllerForStatusBarStyle() const { return remoteViewController(); }

void TRVAppStoreViewController::remoteViewControllerNeedsTabSelection(UIRemoteViewController&) {
  auto* tabs = tabBarController();
  if (!tabs) return;
  const auto& all = tabs->viewControllers();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // As if the user had tapped the tab: the tab bar's delegate hears of it.
    if (all[i].get() == this) return tabs->userSelectedTab(i);
  }
}

void TRVAppStoreViewController::remoteViewControllerPresentRequestedViewController(UIRemoteViewController&,
                                                                                 const std::string& identifier) {
  auto page = withRequestedViewControllerIdentifier(provider_, identifier);
  // Over full screen keeps the asking page visible beneath the sub-page's clear background.
  page->modalPresentationStyle = platform::ui::UIModalPresentationStyle::OverFullScreen;
  auto shown = presentedViewController();
  if (!shown) return presentViewController(page, false);
  const bool storePage = dynamic_cast<TRVAppStoreViewController*>(shown.get()) != nullptr;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // A controller presents one other at a time, so the new page waits for the dismissal to finish.
  // An earlier store sub-page goes without animation, anything else with it. The block holds the
  // new page strongly, as nothing else owns it yet.
  dismissViewControllerAnimated(!storePage, [weak, page] {
    if (auto self = weak.lock()) self->presentViewController(page, false);
  });
}

void TRVAppStoreViewController::remoteViewControllerTerminatedWithError(UIRemoteViewController&, const platform::Error& error) {
  mgb_vazuda_log().log("The store's remote view for the %{public}@ page ended (%{public}@); asking a new extension",
                       tab_.value_or(requested_.value_or("")), error.description());
  ready_ = false;
  // The ended remote side is still answering this call: its container goes on the next turn.
  auto ended = container_;
  auto provider = provider_.lock();
  // Asking for a replacement matters: the plain request would answer the cached extension, the one
  // whose remote side just ended.
  _requestViewControllerFromExtension(provider ? provider->replaceExtensionForAppStoreViewController(*this) : nullptr);
  // The block does no work; its capture keeps the old container alive past this call, after the
  // request above has let go of container_.
  platform::dispatch::Queue::main()->async([ended] {});
}

// ---- the store tabs

std::optional<std::string> TRVAppStoreController::_tabIdentifierForTab(std::size_t tab) {
  if (tab == 0) return "featured";
  if (tab == 1) return "search";
  return std::nullopt;
}

std::shared_ptr<TRVAppStoreViewController> TRVAppStoreController::viewControllerForTab(std::size_t tab) {
  auto identifier = _tabIdentifierForTab(tab);
  if (!identifier) return nullptr;
  // Operator [] inserts an empty entry that is filled further down. Unknown tabs have returned by
  // then, which keeps null pages out of the map; openURL calls through each entry without a check.
  auto& page = mappedViewControllers_[*identifier];
  if (page) return page;
  // The controller must itself be owned by a shared_ptr. Otherwise weak_from_this is empty and the
  // page finds no provider to ask.
  page = TRVAppStoreViewController::withTabIdentifier(weak_from_this(), *identifier);
  const std::string title = TRVLocalizedString(tab == 0 ? "FEATURED_TAB_TITLE" : "SEARCH_TAB_TITLE", "TabBar");
  page->setTitle(title);
  auto& item = page->tabBarItem();
  if (tab == 0) {
    item.setTitle(title);
    item.setImage(TRVTabBarImageNamed("UITabBarAppStore"));
    item.setSelectedImage(TRVTabBarImageNamed("UITabBarAppStore"));
  } else {
    item.setInternalTitle(title);
    item.setImage(TRVTabBarImageNamed("UITabBarSearch"));
  }
  return page;
}

std::vector<std::shared_ptr<UIViewController>> TRVAppStoreController::viewControllers() {
  std::vector<std::shared_ptr<UIViewController>> out;
  for (std::size_t tab : {0u, 1u}) {
    if (auto page = viewControllerForTab(tab)) out.push_back(page);
  }
  return out;
}

void TRVAppStoreController::openURL(const std::string& url, const std::string& sourceApplication,
                                    const platform::Value& annotation) {
  // A page that isn't ready loads its view to take the URL, so a tab the user never opened asks
  // for its remote view too.
  for (auto& [id, page] : mappedViewControllers_) page->openURL(url, sourceApplication, annotation);
}

// Knows the tab pages only; a sub-page presented over one of them gives false.
bool TRVAppStoreController::contains(const UIViewController* vc) {
  for (auto& [id, page] : mappedViewControllers_) {
    if (page.get() == vc) return true;
  }
  return false;
}

// A failed lookup leaves extension_ null, so the next page that asks tries again. Failures count
// in lookups_ as well.
std::shared_ptr<UIAppExtension> TRVAppStoreController::lookUp() {
  ++lookups_;
  extension_ = UIAppExtension::extensionWithIdentifier(kTRVAppStoreExtensionIdentifier);
  if (!extension_) mgb_vazuda_log().error("No store extension %{public}@", kTRVAppStoreExtensionIdentifier);
  return extension_;
}

std::shared_ptr<UIAppExtension> TRVAppStoreController::extensionForAppStoreViewController(TRVAppStoreViewController&) {
  return extension_ ? extension_ : lookUp();
}

// Each call looks up anew, whichever page asks. If both tabs share the extension from lookup 1 and
// both remote sides end, lookups_ reaches 3 and the cache keeps the last one found.
std::shared_ptr<UIAppExtension> TRVAppStoreController::replaceExtensionForAppStoreViewController(TRVAppStoreViewController&) {
  extension_.reset();
  return lookUp();
}

}  // namespace vazuda
