// Server-described pages and views hosted for another program.
//
// Described pages: a page description is an XML property list (a dictionary):
//   "action"      "push" (2), "pop" (4) or "none"; the signal handed to the delegate
//   "clientInfo"  a dictionary of strings
//   "postback"    a string, sent back by the caller when a link asks for POST
//   "pages"       an array of dictionaries: "title", "sections" (array of dictionaries
//                 with "header", "footer" and "rows"); a row is a dictionary with "text"
//                 and, optionally, "link" (with "method", default "GET") or "button"
//                 (a name, with any other keys as its attributes). A page with
//                 "default" false is not a default page; every page is one otherwise.
// Anything that does not fit this shape is refused as a whole with an error.
//
// Hosted views: an app extension registered by identifier makes the remote side's view
// controller; the container asks for it and hands it over on the main queue.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/ui/Table.h"

namespace platform::ui {

inline constexpr const char* kRUIErrorDomain = "platform.ui.remote";
enum RUIErrorCode : std::int64_t { kRUIErrorBadPage = 1, kRUIErrorUnreadable = 2, kRUIErrorUnsupportedURL = 3 };

enum RUIActionSignal : int { RUIActionSignalNone = 0, RUIActionSignalPush = 2, RUIActionSignalPop = 4 };

class RUIObjectModel;

struct RUIRow {
  std::string text;
  std::optional<std::string> link;
  std::string method = "GET";
  std::optional<std::string> button;
  std::map<std::string, std::string> attributes;
};
struct RUISection {
  std::optional<std::string> header, footer;
  std::vector<RUIRow> rows;
};

// One described page: a grouped table of its sections, with a loading indicator in the
// navigation bar.
class RUIPage : public UITableViewController {
 public:
  RUIPage(std::string title, std::vector<RUISection> sections, bool isDefault);
  std::string className() const override { return "RUIPage"; }
  const std::vector<RUISection>& sections() const { return sections_; }
  bool isDefaultPage() const { return default_; }
  RUIObjectModel* objectModel() const { return model_; }

  void startActivityIndicator();
  void stopActivityIndicator();
  bool isShowingActivityIndicator() const;
  UIActivityIndicatorView& activityIndicator() { return *spinner_; }

  long numberOfSectionsInTableView(UITableView&) override { return static_cast<long>(sections_.size()); }
  long tableViewNumberOfRowsInSection(UITableView&, long section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& table, NSIndexPath p) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(UITableView&, long section) override;
  std::optional<std::string> tableViewTitleForFooterInSection(UITableView&, long section) override;
  void tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath p) override;
  void viewDidLoad() override;
  void viewDidDisappear(bool animated) override;

 private:
  friend class RUIObjectModel;
  std::vector<RUISection> sections_;
  bool default_;
  RUIObjectModel* model_ = nullptr;
  std::shared_ptr<UIActivityIndicatorView> spinner_;
};

class RUIObjectModelDelegate {
 public:
  virtual ~RUIObjectModelDelegate() = default;
  virtual UIViewController* parentViewControllerForObjectModel(RUIObjectModel&) { return nullptr; }
  virtual void objectModelPressedButton(RUIObjectModel&, const std::string& /*name*/,
                                        const std::map<std::string, std::string>& /*attributes*/) {}
  virtual void objectModelPressedLink(RUIObjectModel&, const std::string& /*url*/, const std::string& /*httpMethod*/) {}
  virtual void objectModelDidNavigateBackFromController(RUIObjectModel&, UIViewController&, bool /*withGesture*/) {}
};

class RUIObjectModel : public std::enable_shared_from_this<RUIObjectModel> {
 public:
  // Reads a page description (see the top of the file).
  static Result<std::shared_ptr<RUIObjectModel>> fromDescription(const Data& bytes, RUIActionSignal* signal = nullptr);

  const std::vector<std::shared_ptr<RUIPage>>& allPages() const { return pages_; }
  std::vector<std::shared_ptr<RUIPage>> defaultPages() const;
  // The pages pushed by presentInParentViewController and still on the navigation stack.
  std::vector<std::shared_ptr<RUIPage>> displayedPages() const;
  // The last displayed page, or the first default page before the model is shown.
  std::shared_ptr<RUIPage> visiblePage() const;
  std::map<std::string, std::string> clientInfo;
  std::optional<std::string> postbackData;
  std::optional<std::string> sourceURL;

  void setDelegate(std::weak_ptr<RUIObjectModelDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<RUIObjectModelDelegate> delegate() const { return delegate_.lock(); }

  // Pushes the default pages onto the parent's navigation controller (the parent itself
  // when it is one), or presents the first of them from the parent; the completion runs
  // once they are shown. Without a parent nothing is shown and the completion runs.
  void presentInParentViewController(bool animated, std::function<void()> completion = {});

 private:
  friend class RUIPage;
  void rowTapped(RUIPage& page, const RUIRow& row);
  void pageLeft(RUIPage& page);
  std::vector<std::shared_ptr<RUIPage>> pages_;
  std::vector<std::weak_ptr<RUIPage>> displayed_;
  std::weak_ptr<RUIObjectModelDelegate> delegate_;
};

// Applied to each model a loader receives, before its delegate sees it.
class RUIStyle {
 public:
  virtual ~RUIStyle() = default;
  virtual void applyToObjectModel(RUIObjectModel&) {}
};

class RUILoader;
class RUILoaderDelegate {
 public:
  virtual ~RUILoaderDelegate() = default;
  virtual void loaderReceivedObjectModel(RUILoader&, std::shared_ptr<RUIObjectModel> model, RUIActionSignal signal) = 0;
  virtual void loaderDidFailWithError(RUILoader&, const Error& error) = 0;
};

struct RUIRequest {
  std::string url;
  std::string method = "GET";
  std::optional<std::string> body;
  std::vector<std::pair<std::string, std::string>> headers;
  double timeoutSeconds = 60;
};

// Reads page descriptions from data, from a "file://" URL (or an absolute path) or over
// HTTP ("http://", "https://": the request's method, body, headers and time-out; a
// status outside 2xx fails with kRUIErrorUnreadable) and hands the models to the
// delegate: on the main queue's next turn, or at once with `synchronous` (which also
// makes an HTTP transfer block the caller; otherwise it runs off the main queue).
// Redirects go only to http or https, and from https only to https. Other URL schemes
// fail with kRUIErrorUnsupportedURL.
class RUILoader : public std::enable_shared_from_this<RUILoader> {
 public:
  explicit RUILoader(std::shared_ptr<RUIStyle> style = nullptr) : style_(std::move(style)) {}
  void setDelegate(std::weak_ptr<RUILoaderDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<RUILoaderDelegate> delegate() const { return delegate_.lock(); }
  bool synchronous = false;

  void loadXMLUIWithData(const Data& bytes, std::optional<std::string> baseURL = std::nullopt);
  void loadXMLUIWithRequest(const RUIRequest& request);
  // Nothing already asked for reaches the delegate afterwards.
  void cancel();
  const std::optional<std::string>& url() const { return url_; }
  std::optional<RUIRequest> lastRequest() const { return request_; }

 private:
  void deliver(Result<std::shared_ptr<RUIObjectModel>> model, RUIActionSignal signal);
  void synchronousDelivery(Result<std::shared_ptr<RUIObjectModel>> model, RUIActionSignal signal);
  std::shared_ptr<RUIStyle> style_;
  std::weak_ptr<RUILoaderDelegate> delegate_;
  std::optional<std::string> url_;
  std::optional<RUIRequest> request_;
  std::uint64_t generation_ = 0;
};

// ---- hosted views

class UIRemoteViewController;

// What the hosted side calls on its host.
class UIRemoteViewControllerDelegate {
 public:
  virtual ~UIRemoteViewControllerDelegate() = default;
  virtual void remoteViewControllerNeedsTabSelection(UIRemoteViewController&) {}
  virtual void remoteViewControllerSetPreferredStatusBarStyle(UIRemoteViewController&, UIStatusBarStyle) {}
  virtual void remoteViewControllerPresentRequestedViewController(UIRemoteViewController&, const std::string&) {}
  virtual void remoteViewControllerTerminatedWithError(UIRemoteViewController&, const Error&) {}
};

// What the host sends to the hosted side.
class UIRemoteServiceProxy {
 public:
  virtual ~UIRemoteServiceProxy() = default;
  virtual void setTabIdentifier(const std::string&) {}
  virtual void setRequestedIdentifier(const std::string&) {}
  virtual void openURL(const std::string& /*url*/, const std::string& /*sourceApplication*/, const Value& /*annotation*/) {}
};

// The host's handle on the hosted side's view.
class UIRemoteViewController : public UIViewController {
 public:
  explicit UIRemoteViewController(std::shared_ptr<UIRemoteServiceProxy> proxy) : proxy_(std::move(proxy)) {}
  std::string className() const override { return "UIRemoteViewController"; }
  UIRemoteServiceProxy& serviceProxy() { return *proxy_; }
  void setDelegate(std::weak_ptr<UIRemoteViewControllerDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<UIRemoteViewControllerDelegate> delegate() const { return delegate_.lock(); }
  // The hosted side's calls.
  void requestTabSelection();
  void requestPreferredStatusBarStyle(UIStatusBarStyle style);
  void requestPresentation(const std::string& identifier);
  void terminate(const Error& error);
  bool isTerminated() const { return terminated_; }

 private:
  std::shared_ptr<UIRemoteServiceProxy> proxy_;
  std::weak_ptr<UIRemoteViewControllerDelegate> delegate_;
  bool terminated_ = false;
};

// An app extension, found by identifier. Its factory makes the hosted side, or nothing
// when it cannot be started. An extension in a process of its own makes it asynchronously:
// the hosted side is handed over once the process answered (nothing when it could not be
// started), on any queue.
class UIAppExtension {
 public:
  using Factory = std::function<std::shared_ptr<UIRemoteViewController>()>;
  using Delivery = std::function<void(std::shared_ptr<UIRemoteViewController>)>;
  using AsynchronousFactory = std::function<void(Delivery)>;
  UIAppExtension(std::string identifier, Factory factory) : identifier_(std::move(identifier)), factory_(std::move(factory)) {}
  UIAppExtension(std::string identifier, AsynchronousFactory factory)
      : identifier_(std::move(identifier)), asynchronous_(std::move(factory)) {}
  const std::string& identifier() const { return identifier_; }
  std::shared_ptr<UIRemoteViewController> instantiate() const { return factory_ ? factory_() : nullptr; }
  // Either kind of factory; the delivery runs once.
  void instantiate(Delivery delivery) const;

  static void registerExtension(std::shared_ptr<UIAppExtension> e);
  static std::shared_ptr<UIAppExtension> extensionWithIdentifier(const std::string& identifier);
  static void resetRegistry();

 private:
  std::string identifier_;
  Factory factory_;
  AsynchronousFactory asynchronous_;
};

// Hosts an extension's view: asks for the hosted side on the main queue's next turn,
// shows it as a child filling this controller's view, and hands it to the completion
// (nothing with an error when the extension could not start). The completion is not
// called once the container is gone.
class UIRemoteViewContainerViewController : public UIViewController {
 public:
  using Completion = std::function<void(std::shared_ptr<UIRemoteViewController>, std::optional<Error>)>;
  UIRemoteViewContainerViewController(std::shared_ptr<UIAppExtension> extension, Completion completion);
  std::string className() const override { return "UIRemoteViewContainerViewController"; }
  std::shared_ptr<UIRemoteViewController> remoteViewController() const { return remote_; }
  void viewDidLoad() override;
  UIViewController* childViewControllerForStatusBarStyle() const override { return remote_.get(); }

 private:
  void received(std::shared_ptr<UIRemoteViewController> remote);
  std::shared_ptr<UIAppExtension> extension_;
  Completion completion_;
  std::shared_ptr<UIRemoteViewController> remote_;
  bool requested_ = false;
};

}  // namespace platform::ui
