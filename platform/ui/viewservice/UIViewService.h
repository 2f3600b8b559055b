// Views vended by one process and shown in another's window: the view-service mechanism.
//
// The service process (a view service) makes one view controller per host connection,
// in a window of its own that is never on screen, at the size the host asks for. The host
// shows the latest picture of that window in a remote view controller of its own and
// forwards the taps on it; the service pushes viewDidChange when the picture changed on
// its own (an answer that arrived), so the host takes a new one.
//
// How a vended interface is written: the service's own definition (platform/ipc/Service.h)
// derives from UIViewServiceMethods and puts its methods in its table beside its own,
//
//     static constexpr auto kMethods = std::tuple_cat(std::tuple(kOwn), ui::UIViewServiceMethods::kViewServiceMethods);
//
// and the service binds them with bindViewServiceMethods(); the host's callback interface
// derives from UIViewServiceHostMethods and lists kViewServiceHostMethods likewise.
//
// Contract:
// - Everything of a session runs on the main queue: the bound handlers hop there before
//   they touch the view, and answer from there.
// - A session knows its host by the verified identity of the host's connection (its
//   signing identifier), never by what the host says; the host's state reaches the
//   session's observers: RHVApplicationStateTerminated (1) once the host's connection is
//   gone, after which nothing more is reported.
// - The view disappears once: on the host's dismiss or when the host is gone.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Service.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UIImageView.h"

namespace platform::ui {

inline constexpr const char* kUIViewServiceErrorDomain = "platform.ui.viewservice";
enum UIViewServiceErrorCode : std::int64_t {
  kUIViewServiceErrorNotPresented = 1,  // a call before present, or after the view went away
  kUIViewServiceErrorBadSize = 2,
  kUIViewServiceErrorNoSuchElement = 3,
};

// The host's state as the application-state monitor numbers it: terminated.
inline constexpr std::int64_t kUIViewServiceHostTerminated = 1;

struct UIViewServiceMethods {
  // (width, height in points) -> (error or none): lays the vended controller out at this
  // size and shows it (viewDidLoad, viewDidAppear) the first time
  static constexpr ipc::Method<ipc::ErrorFirst<>, double, double> kPresent{"viewServicePresent"};
  // () -> (error or none, the view as PNG at the service's screen scale)
  static constexpr ipc::Method<ipc::ErrorFirst<Data>> kSnapshot{"viewServiceSnapshot"};
  // () -> (error or none, the visible texts of the view, one a line, top to bottom)
  static constexpr ipc::Method<ipc::ErrorFirst<std::vector<std::string>>> kDescribe{"viewServiceDescribe"};
  // (x, y in the view's points) -> (error or none): a tap of the user's finger
  static constexpr ipc::Method<ipc::ErrorFirst<>, double, double> kTap{"viewServiceTap"};
  // (text or accessibility identifier) -> (error or none): the accessibility activation
  // of the front-most element that shows it (a tap at its centre)
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::string> kActivate{"viewServiceActivate"};
  // () -> (error or none): the host takes the view down
  static constexpr ipc::Method<ipc::ErrorFirst<>> kDismiss{"viewServiceDismiss"};
  static constexpr auto kViewServiceMethods = std::tuple(kPresent, kSnapshot, kDescribe, kTap, kActivate, kDismiss);
};

struct UIViewServiceHostMethods {
  // () one way: the vended view changed; take a new picture
  static constexpr ipc::Method<ipc::OneWay> kViewDidChange{"viewServiceViewDidChange"};
  static constexpr auto kViewServiceHostMethods = std::tuple(kViewDidChange);
};

// The service's side of one host connection. Main queue only.
class UIViewServiceSession : public std::enable_shared_from_this<UIViewServiceSession> {
 public:
  using StateObserver = std::function<void(std::int64_t state)>;
  UIViewServiceSession(std::string hostBundleIdentifier, std::function<void()> viewDidChange);
  ~UIViewServiceSession();

  // What the mechanism tells the vended controller.
  const std::string& hostBundleIdentifier() const { return host_; }
  void addHostStateObserver(StateObserver observer);
  // The controller says its picture changed; the host is told.
  void viewDidChange();

  void setViewController(std::shared_ptr<UIViewController> controller) { controller_ = std::move(controller); }
  UIViewController* viewController() const { return controller_.get(); }

  // The host's calls.
  Status present(double width, double height);
  Result<Data> snapshot();
  Result<std::vector<std::string>> describe();
  Status tap(double x, double y);
  Status activate(const std::string& query);
  Status dismiss();
  // The mechanism's report of the host's state (the connection's end reports 1).
  void hostStateDidChange(std::int64_t state);
  bool isPresented() const { return window_ != nullptr; }

 private:
  Status needsWindow() const;
  std::string host_;
  std::function<void()> changed_;
  std::shared_ptr<UIViewController> controller_;
  std::shared_ptr<UIWindow> window_;
  std::vector<StateObserver> observers_;
  bool hostGone_ = false;
  double touchTime_ = 0;
};

// The sessions of a view service's accepted host connections. Each is kept until its
// connection ends, when it hears that its host terminated; a session is never dropped
// while its host may still call it.
class UIViewServiceSessions {
 public:
  UIViewServiceSessions() : sessions_(std::make_shared<Map>()) {}
  // Callable on the listener's queue or the main one: the map is touched on main only.
  void keep(ipc::Connection& connection, std::shared_ptr<UIViewServiceSession> session);

 private:
  using Map = std::map<std::uint64_t, std::shared_ptr<UIViewServiceSession>>;
  std::shared_ptr<Map> sessions_;  // main queue
  std::uint64_t next_ = 1;         // main queue
};

// Binds the mechanism's methods of a vended interface D to the session.
template <class D>
void bindViewServiceMethods(ipc::Service<D>& service, std::weak_ptr<UIViewServiceSession> weak) {
  auto onMain = [weak](auto request, auto work) {
    dispatch::Queue::main()->async([weak, request, work] {
      auto session = weak.lock();
      if (!session)
        return request.fail(Error::withDescription(kUIViewServiceErrorDomain, kUIViewServiceErrorNotPresented,
                                                   "The view service session has ended"));
      work(*session, request);
    });
  };
  auto answer = [](auto& request, const Status& status) {
    if (!status.ok()) return request.fail(status.error());
    request.reply();
  };
  service.on(D::kPresent, [onMain, answer](ipc::RequestFor<D::kPresent> request, double w, double h) {
    onMain(request, [w, h, answer](UIViewServiceSession& s, auto r) { answer(r, s.present(w, h)); });
  });
  service.on(D::kSnapshot, [onMain](ipc::RequestFor<D::kSnapshot> request) {
    onMain(request, [](UIViewServiceSession& s, auto r) {
      auto png = s.snapshot();
      if (!png.ok()) return r.fail(png.error());
      r.reply(std::move(*png));
    });
  });
  service.on(D::kDescribe, [onMain](ipc::RequestFor<D::kDescribe> request) {
    onMain(request, [](UIViewServiceSession& s, auto r) {
      auto lines = s.describe();
      if (!lines.ok()) return r.fail(lines.error());
      r.reply(std::move(*lines));
    });
  });
  service.on(D::kTap, [onMain, answer](ipc::RequestFor<D::kTap> request, double x, double y) {
    onMain(request, [x, y, answer](UIViewServiceSession& s, auto r) { answer(r, s.tap(x, y)); });
  });
  service.on(D::kActivate, [onMain, answer](ipc::RequestFor<D::kActivate> request, const std::string& query) {
    onMain(request, [query, answer](UIViewServiceSession& s, auto r) { answer(r, s.activate(query)); });
  });
  service.on(D::kDismiss, [onMain, answer](ipc::RequestFor<D::kDismiss> request) {
    onMain(request, [answer](UIViewServiceSession& s, auto r) { answer(r, s.dismiss()); });
  });
}

// The host's calls on a vended view, whatever its interface.
struct UIViewServiceCalls {
  std::function<void(double, double, std::function<void(Status)>)> present;
  std::function<void(std::function<void(Result<Data>)>)> snapshot;
  std::function<void(std::function<void(Result<std::vector<std::string>>)>)> describe;
  std::function<void(double, double, std::function<void(Status)>)> tap;
  std::function<void(std::string, std::function<void(Status)>)> activate;
  std::function<void(std::function<void(Status)>)> dismiss;
};

template <class D>
UIViewServiceCalls viewServiceCalls(ipc::Client<D> client) {
  UIViewServiceCalls calls;
  calls.present = [client](double w, double h, std::function<void(Status)> done) mutable {
    client.call(D::kPresent, w, h, std::move(done));
  };
  calls.snapshot = [client](std::function<void(Result<Data>)> done) mutable { client.call(D::kSnapshot, std::move(done)); };
  calls.describe = [client](std::function<void(Result<std::vector<std::string>>)> done) mutable {
    client.call(D::kDescribe, std::move(done));
  };
  calls.tap = [client](double x, double y, std::function<void(Status)> done) mutable {
    client.call(D::kTap, x, y, std::move(done));
  };
  calls.activate = [client](std::string query, std::function<void(Status)> done) mutable {
    client.call(D::kActivate, query, std::move(done));
  };
  calls.dismiss = [client](std::function<void(Status)> done) mutable { client.call(D::kDismiss, std::move(done)); };
  return calls;
}

// The host's side: the vended view's latest picture, filling this controller's view, and
// the taps on it sent back. Main queue only; the calls' answers are taken back there.
//
// - The view is presented at this controller's size when it first appears or lays out,
//   then pictured.
// - Each tap is forwarded and followed by a new picture; so is viewDidChange().
// - onPicture runs after each new picture is shown; onError after a call failed.
class UIRemoteProcessViewController : public UIViewController {
 public:
  explicit UIRemoteProcessViewController(UIViewServiceCalls calls);
  std::string className() const override { return "UIRemoteProcessViewController"; }
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  void viewDidChange() { refresh(); }
  // The accessibility activation of an element of the vended view, then a new picture.
  void activate(const std::string& query, std::function<void(Status)> done = {});
  void describe(std::function<void(Result<std::vector<std::string>>)> done);
  bool hasPicture() const { return pictures_ > 0; }
  std::size_t pictureCount() const { return pictures_; }
  const std::optional<Error>& lastError() const { return error_; }
  std::function<void()> onPicture;
  std::function<void(const Error&)> onError;

 private:
  void presentIfNeeded();
  void refresh();
  void failed(const Error& error);
  UIViewServiceCalls calls_;
  std::shared_ptr<UIImageView> image_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool presented_ = false, presenting_ = false, dismissed_ = false;
  std::size_t pictures_ = 0;
  std::optional<Error> error_;
};

}  // namespace platform::ui
