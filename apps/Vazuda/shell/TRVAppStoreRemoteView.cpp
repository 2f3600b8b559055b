/*
 * Runs the store extension's view over an ipc connection to its own process. Each run of the
 * factory makes a connection, a client on it and a remote view controller, and delivers the
 * controller once the begin call is answered. Outgoing calls pass from the page through the proxy
 * to the client; incoming calls and the connection's end hop to the main queue and act on the
 * controller if it still exists. Host service and handlers are set up before the connection
 * resumes, and the first call follows after that.
 */
#include "apps/Vazuda/shell/TRVAppStoreRemoteView.h"

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Errors.h"
#include "platform/ipc/Service.h"

namespace vazuda {

namespace ipc = platform::ipc;
namespace ui = platform::ui;
using I = stallara::StoreRemoteViewInterface;
using H = stallara::StoreRemoteViewHostInterface;

namespace {

// The page's calls over the connection; their answers matter to nobody.
class StoreRemoteProxy : public ui::UIRemoteServiceProxy {
 public:
  explicit StoreRemoteProxy(TRVStoreRemoteViewController::Client client) : client_(std::move(client)) {}
  void setTabIdentifier(const std::string& identifier) override {
    client_.call(I::kSetTabIdentifier, identifier, [](platform::Status) {});
  }
  void setRequestedIdentifier(const std::string& identifier) override {
    client_.call(I::kSetRequestedIdentifier, identifier, [](platform::Status) {});
  }
  void openURL(const std::string& url, const std::string& sourceApplication, const platform::Value& annotation) override {
    client_.call(I::kOpenURL, url, sourceApplication, annotation, [](platform::Status) {});
  }

 private:
  TRVStoreRemoteViewController::Client client_;
};

// The weak pointer is locked when the work runs, not when it is queued, so a controller that went
// away in between is skipped. The downcast requires callers to pass a pointer taken from a
// TRVStoreRemoteViewController.
void onMain(std::weak_ptr<ui::UIViewController> weak, std::function<void(TRVStoreRemoteViewController&)> work) {
  platform::dispatch::Queue::main()->async([weak, work] {
    auto self = std::static_pointer_cast<TRVStoreRemoteViewController>(weak.lock());
    if (self) work(*self);
  });
}

}  // namespace

// The proxy and the vended view are both built on the client of this one connection, so
// invalidating it in the destructor ends the page's calls and the vended view together.
TRVStoreRemoteViewController::TRVStoreRemoteViewController(std::shared_ptr<ipc::Connection> connection, Client client)
    : UIRemoteViewController(std::make_shared<StoreRemoteProxy>(client)), connection_(std::move(connection)) {
  vended_ = std::make_shared<ui::UIRemoteProcessViewController>(ui::viewServiceCalls(client));
}

TRVStoreRemoteViewController::~TRVStoreRemoteViewController() {
  // Should the invalidation handler run because of this, its weak pointer has already expired and
  // extensionEnded isn't called on a dying object.
  if (connection_) connection_->invalidate();
}

void TRVStoreRemoteViewController::viewDidLoad() {
  UIRemoteViewController::viewDidLoad();
  // The vended view's own view only, not the controller as a child: a store tab's page goes
  // out of sight whenever another tab is chosen, and the vended view would take that for
  // the end of its session. It is presented once it is laid out, and goes with this
  // controller's connection. Its appearance is passed on, which presents it.
  vended_->view()->setFrame(view()->bounds());
  vended_->view()->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  view()->addSubview(vended_->view());
}

void TRVStoreRemoteViewController::viewDidAppear(bool animated) {
  UIRemoteViewController::viewDidAppear(animated);
  vended_->viewDidAppear(animated);
}

void TRVStoreRemoteViewController::extensionEnded(const platform::Error& error) {
  // One ending can be reported twice, first as interrupted and then as invalidated. The first
  // report terminates the controller and later ones stop here, so the page asks for one
  // replacement, not two.
  if (isTerminated()) return;
  mgb_vazuda_log().log("The store extension's process ended: %{public}@", error.description());
  terminate(error);
}

std::shared_ptr<ui::UIAppExtension> TRVMakeStoreProcessExtension(const std::string& identifier) {
  return std::make_shared<ui::UIAppExtension>(
      identifier, ui::UIAppExtension::AsynchronousFactory([identifier](ui::UIAppExtension::Delivery deliver) {
        auto connection = ipc::Connection::create(identifier);
        TRVStoreRemoteViewController::Client client(connection);
        auto remote = std::make_shared<TRVStoreRemoteViewController>(connection, client);
        // The controller owns the connection, and the connection carries the host service and the
        // handlers. A strong capture in any of those would keep the controller alive and its
        // destructor from ever ending the connection.
        std::weak_ptr<ui::UIViewController> weak = remote;
        auto host = std::make_shared<ipc::Service<H>>();
        host->on(H::kNeedsTabSelection, [weak] { onMain(weak, [](TRVStoreRemoteViewController& r) { r.requestTabSelection(); }); });
        host->on(H::kSetPreferredStatusBarStyle, [weak](std::int64_t style) {
          onMain(weak, [style](TRVStoreRemoteViewController& r) {
            r.requestPreferredStatusBarStyle(static_cast<ui::UIStatusBarStyle>(style));
          });
        });
        host->on(H::kPresentRequestedViewController, [weak](const std::string& page) {
          onMain(weak, [page](TRVStoreRemoteViewController& r) { r.requestPresentation(page); });
        });
        host->on(H::kViewDidChange, [weak] {
          onMain(weak, [](TRVStoreRemoteViewController& r) {
            if (r.vendedView()) r.vendedView()->viewDidChange();
          });
        });
        ipc::Service<H>::exportOn(*connection, host);
        // Builds one handler per kind of ending. The text picks the error code, "interrupted"
        // giving ConnectionInterrupted and anything else ConnectionInvalid, and also ends the
        // message. It is kept as a bare pointer across the queue hop, so pass string literals
        // only.
        auto ended = [weak](const char* how) {
          return [weak, how] {
            const auto code = std::string(how) == "interrupted" ? ipc::ErrorCode::ConnectionInterrupted : ipc::ErrorCode::ConnectionInvalid;
            onMain(weak, [code, how](TRVStoreRemoteViewController& r) {
              r.extensionEnded(platform::Error::withDescription(ipc::kErrorDomain, static_cast<std::int64_t>(code),
                                                                std::string("the store extension's connection was ") + how));
            });
          };
        };
        connection->setInterruptionHandler(ended("interrupted"));
        connection->setInvalidationHandler(ended("invalidated"));
        // Resumed last, so that no message or ending can arrive before there is something to take
        // it.
        connection->resume();
        // Handed over once the extension answered; held until then by the call alone.
        client.call(I::kBegin, [remote, deliver](platform::Status status) {
          platform::dispatch::Queue::main()->async([remote, deliver, status] {
            // Until this point the reply's capture is what keeps the controller alive; from here
            // the receiver must hold it.
            if (status.ok()) return deliver(remote);
            mgb_vazuda_log().error("The store extension did not start: %{public}@", status.error().description());
            // Null is delivered so that the requester hears of the failure instead of waiting on.
            // Once the captures are released, the controller is destroyed and its destructor
            // closes the connection.
            deliver(nullptr);
          });
        });
      }));
}

}  // namespace vazuda
