// The store tabs, "featured" and "search": each a container of the store extension's remote
// view, which draws the tab's content in the extension's own process. The store
// controller looks the extension up on first use and again after the remote side ended;
// each tab's controller hosts the remote view, hands it the tab, the sub-page and the
// URLs the app is asked to open, and presents the sub-pages the remote side asks for.
//
// Contract (main queue only):
// - A URL handed to a store page before its remote view is ready waits, loads the page's
//   view (which asks for the remote view), and reaches the remote side once, when it is
//   ready; afterwards URLs go over at once.
// - Without an extension a page stays empty and white; its presentation delay ends after
//   3 seconds at the latest.
// - When the remote side ends, the page asks for a new extension and a new remote view, each
//   time it happens.
// - Each page is also a page of the in-app store client, whose scripts get the paired-watch
//   bridge: every URL it is handed is loaded there too.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/storeclient/SUStorePageViewController.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/RemoteUI.h"

namespace vazuda {

// The identifier the store's extension for this app is looked up by.
inline constexpr const char* kTRVAppStoreExtensionIdentifier = "com.orvek.AppStore.VazudaStoreExtension";

class TRVAppStoreViewController;

class TRVAppStoreExtensionProvider {
 public:
  virtual ~TRVAppStoreExtensionProvider() = default;
  virtual std::shared_ptr<platform::ui::UIAppExtension> extensionForAppStoreViewController(TRVAppStoreViewController&) = 0;
  // Drops the extension in use and answers a newly looked-up one.
  virtual std::shared_ptr<platform::ui::UIAppExtension> replaceExtensionForAppStoreViewController(TRVAppStoreViewController&) = 0;
};

class TRVAppStoreViewController : public platform::storeclient::SUStorePageViewController,
                                  public platform::ui::UIRemoteViewControllerDelegate {
 public:
  // A tab's page, and a sub-page the remote side asked for.
  static std::shared_ptr<TRVAppStoreViewController> withTabIdentifier(std::weak_ptr<TRVAppStoreExtensionProvider> provider,
                                                                      std::string tabIdentifier);
  static std::shared_ptr<TRVAppStoreViewController> withRequestedViewControllerIdentifier(
      std::weak_ptr<TRVAppStoreExtensionProvider> provider, std::string identifier);
  ~TRVAppStoreViewController() override;
  std::string className() const override { return "TRVAppStoreViewController"; }
  void viewDidLoad() override;

  void openURL(const std::string& url, const std::string& sourceApplication, const platform::Value& annotation);
  // The tab was selected again: the remote side is told its tab anew.
  void resetTabIdentifier();
  std::size_t resetCount() const { return resets_; }
  platform::ui::UIViewController* childViewControllerForStatusBarStyle() const override;

  void remoteViewControllerNeedsTabSelection(platform::ui::UIRemoteViewController&) override;
  void remoteViewControllerSetPreferredStatusBarStyle(platform::ui::UIRemoteViewController&, platform::ui::UIStatusBarStyle) override {}
  void remoteViewControllerPresentRequestedViewController(platform::ui::UIRemoteViewController&, const std::string& identifier) override;
  void remoteViewControllerTerminatedWithError(platform::ui::UIRemoteViewController&, const platform::Error& error) override;

  platform::ui::UIRemoteViewContainerViewController* remoteContainerViewController() const { return container_.get(); }
  // The remote view controller in the container; none before it arrived.
  platform::ui::UIRemoteViewController* remoteViewController() const;
  bool isRemoteViewControllerReady() const { return ready_; }
  const std::optional<std::string>& tabIdentifier() const { return tab_; }
  const std::optional<std::string>& requestedIdentifier() const { return requested_; }
  // How many remote view controllers this page has received, the first one counting 1.
  std::size_t remoteViewControllerCount() const { return received_; }

 private:
  TRVAppStoreViewController(std::weak_ptr<TRVAppStoreExtensionProvider> provider, std::optional<std::string> tab,
                            std::optional<std::string> requested);
  void _requestViewControllerFromExtension(const std::shared_ptr<platform::ui::UIAppExtension>& extension);
  void _didReceiveRemoteViewController(std::shared_ptr<platform::ui::UIRemoteViewController> remote);
  void _setupChildViewController(const std::shared_ptr<platform::ui::UIViewController>& child, bool animated);
  static bool _viewControllerIsDescendent(const platform::ui::UIViewController* vc, const platform::ui::UIViewController* of);
  void detachContainer();

  std::weak_ptr<TRVAppStoreExtensionProvider> provider_;
  std::shared_ptr<platform::ui::UIRemoteViewContainerViewController> container_;
  bool ready_ = false;
  std::optional<std::string> tab_, requested_;
  std::optional<std::string> openURL_, sourceApplication_;
  std::optional<platform::Value> annotation_;
  std::size_t received_ = 0;
  std::size_t resets_ = 0;
};

class TRVAppStoreController : public TRVAppStoreExtensionProvider,
                              public std::enable_shared_from_this<TRVAppStoreController> {
 public:
  // The featured tab, then the search tab; made once each, leaving out any that cannot be made.
  std::vector<std::shared_ptr<platform::ui::UIViewController>> viewControllers();
  std::shared_ptr<TRVAppStoreViewController> viewControllerForTab(std::size_t tab);
  static std::optional<std::string> _tabIdentifierForTab(std::size_t tab);
  // Every tab made so far takes the URL.
  void openURL(const std::string& url, const std::string& sourceApplication, const platform::Value& annotation);
  bool contains(const platform::ui::UIViewController* vc);

  std::shared_ptr<platform::ui::UIAppExtension> extensionForAppStoreViewController(TRVAppStoreViewController&) override;
  std::shared_ptr<platform::ui::UIAppExtension> replaceExtensionForAppStoreViewController(TRVAppStoreViewController&) override;
  // How many times the extension was looked up.
  std::size_t lookupCount() const { return lookups_; }

 private:
  std::shared_ptr<platform::ui::UIAppExtension> lookUp();
  std::shared_ptr<platform::ui::UIAppExtension> extension_;
  std::map<std::string, std::shared_ptr<TRVAppStoreViewController>> mappedViewControllers_;
  std::size_t lookups_ = 0;
};

}  // namespace vazuda
