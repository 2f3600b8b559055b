/*
 * Shows a view that lives in one process inside another by sending pictures one way and touches
 * the other. On the service side a session puts its controller in a window, draws it to PNG, and
 * turns taps or text queries into touches. On the host side a view controller asks for
 * presentation once it has a size, displays the picture, and fetches a new one after each tap or
 * activation that succeeds. Replies hop to the main queue and check a lifetime token before they
 * touch the controller. When the connection ends, the session is told that its host terminated.
 */
#include "platform/ui/viewservice/UIViewService.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/log/Log.h"

namespace platform::ui {

namespace {

log::Logger& serviceLog() { return log::Logger::get("com.orvek.UIKit", "viewservice"); }

Error sessionError(std::int64_t code, const std::string& text) {
  return Error::withDescription(kUIViewServiceErrorDomain, code, text);
}

// Both tree walks stop at a view that fails this, so its subviews are skipped too, whatever their
// own state. An alpha of exactly 0.01 counts as not showing.
bool showing(const UIView& v) { return !v.isHidden() && v.alpha() > 0.01; }

bool matches(const UIView& v, const std::string& query) {
  // Without this an empty query would match a view that has no visible text.
  if (query.empty()) return false;
  return v.accessibilityIdentifier() == query || v.accessibilityLabel() == query || v.visibleText() == query;
}

// Front-most first: the later subviews are drawn over the earlier ones.
UIView* findShowing(UIView& v, const std::string& query) {
  if (!showing(v)) return nullptr;
  auto subs = v.subviews();
  for (auto it = subs.rbegin(); it != subs.rend(); ++it)
    if (UIView* found = findShowing(**it, query)) return found;
  // The view itself is tried after its subviews, so when a container and its child both match, the
  // child is returned.
  return matches(v, query) ? &v : nullptr;
}

void collectTexts(const UIView& v, std::vector<std::pair<CGPoint, std::string>>& out) {
  if (!showing(v)) return;
  const std::string text = v.visibleText();
  if (!text.empty()) {
    const CGRect b = v.bounds();
    // A null target converts to window coordinates, which makes texts under different parents
    // comparable by position.
    out.emplace_back(v.convertPointToView({b.minX(), b.minY()}, nullptr), text);
  }
  for (const auto& s : v.subviews()) collectTexts(*s, out);
}

}  // namespace

UIViewServiceSession::UIViewServiceSession(std::string hostBundleIdentifier, std::function<void()> viewDidChange)
    : host_(std::move(hostBundleIdentifier)), changed_(std::move(viewDidChange)) {}

UIViewServiceSession::~UIViewServiceSession() = default;

void UIViewServiceSession::addHostStateObserver(StateObserver observer) {
  // Empty observers are dropped here because hostStateDidChange calls each one unchecked.
  if (observer) observers_.push_back(std::move(observer));
}

void UIViewServiceSession::viewDidChange() {
  if (changed_ && !hostGone_) changed_();
}

// window_ doubles as the presented flag: present() creates it and dismiss() takes it away.
Status UIViewServiceSession::needsWindow() const {
  if (!window_) return sessionError(kUIViewServiceErrorNotPresented, "The vended view is not presented");
  return platform::ok();
}

Status UIViewServiceSession::present(double width, double height) {
  // Written as a negated range so that NaN, for which every comparison is false, is refused as
  // well.
  if (!(width >= 1 && height >= 1 && width <= 4096 && height <= 4096))
    return sessionError(kUIViewServiceErrorBadSize, "A vended view is 1 to 4096 points on each side");
  if (!controller_) return sessionError(kUIViewServiceErrorNotPresented, "The service has no view for this host");
  if (hostGone_) return sessionError(kUIViewServiceErrorNotPresented, "The host is gone");
  if (!window_) {
    window_ = std::make_shared<UIWindow>(CGRect{0, 0, width, height});
    window_->setWindowSafeAreaInsets(UIEdgeInsets{});
    window_->setRootViewController(controller_);
    // A service that is also an application keeps its own window key: the vended one is
    // only pictured.
    UIWindow* key = UIApplication::sharedApplication().keyWindow();
    window_->makeKeyAndVisible();
    if (key && key != window_.get()) key->makeKeyWindow();
    serviceLog().debug("Presented a vended view of %g x %g for %{public}@", width, height, host_);
  } else if (window_->bounds().size.width != width || window_->bounds().size.height != height) {
    // Presenting again with another size resizes the same window; with the same size it just lays
    // out again.
    window_->transitionToSize({width, height});
  }
  window_->layoutIfNeeded();
  return platform::ok();
}

Result<Data> UIViewServiceSession::snapshot() {
  if (auto ready = needsWindow(); !ready) return ready.error();
  auto image = window_->snapshot();
  if (!image) return sessionError(kUIViewServiceErrorNotPresented, "The vended view does not draw");
  const std::string png = image->pngData();
  return Data(png.begin(), png.end());
}

Result<std::vector<std::string>> UIViewServiceSession::describe() {
  if (auto ready = needsWindow(); !ready) return ready.error();
  window_->layoutIfNeeded();
  std::vector<std::pair<CGPoint, std::string>> texts;
  collectTexts(*window_, texts);
  // Reading order: top to bottom, then left to right. Texts at the same point keep their order in
  // the view tree.
  std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) {
    return a.first.y != b.first.y ? a.first.y < b.first.y : a.first.x < b.first.x;
  });
  // A bar tells its items' titles and so do the items themselves: say each line once.
  std::vector<std::string> lines;
  std::vector<std::pair<CGPoint, std::string>> said;
  for (auto& t : texts) {
    // Compared with the lines already kept, not the ones skipped: the same text at y 0, 40 and 80
    // gives two lines, because 40 is within 44 of 0 but 80 is not.
    const bool again = std::any_of(said.begin(), said.end(), [&](const auto& s) {
      return s.second == t.second && std::abs(s.first.y - t.first.y) < 44;
    });
    if (again) continue;
    // The copy has to be made before the next line moves the text out.
    said.push_back(t);
    lines.push_back(std::move(t.second));
  }
  return lines;
}

Status UIViewServiceSession::tap(double x, double y) {
  if (auto ready = needsWindow(); !ready) return ready;
  // Time advances by 1 per tap and the finger lifts 0.05 later, so touch times keep growing and
  // successive taps stay 0.95 apart.
  touchTime_ += 1;
  UITouch down{UITouchPhase::Began, {x, y}, 1, touchTime_, nullptr};
  UITouch up{UITouchPhase::Ended, {x, y}, 1, touchTime_ + 0.05, nullptr};
  window_->sendTouchSequence({down, up});
  return platform::ok();
}

Status UIViewServiceSession::activate(const std::string& query) {
  if (auto ready = needsWindow(); !ready) return ready;
  // Layout comes first so that the bounds used for the tap are current. A 120 x 40 view at (20,
  // 12) in the window is tapped at (80, 32).
  window_->layoutIfNeeded();
  UIView* found = findShowing(*window_, query);
  if (!found) return sessionError(kUIViewServiceErrorNoSuchElement, "Nothing shows \"" + query + "\"");
  const CGRect b = found->bounds();
  const CGPoint centre = found->convertPointToView({b.midX(), b.midY()}, nullptr);
  return tap(centre.x, centre.y);
}

Status UIViewServiceSession::dismiss() {
  if (auto ready = needsWindow(); !ready) return ready;
  // Emptying window_ first means a dismiss() made from a disappearance callback gets the
  // not-presented error instead of running twice. The controller is kept, so a later present() can
  // put it in a new window.
  auto window = std::move(window_);
  // The window letting its root go takes the controller off screen: viewDidDisappear. A
  // vended window that is not the key one (the service's own application window is) says
  // so itself.
  const bool appeared = !window->isKeyWindow() && !window->isHidden() && controller_;
  // Begin and end must enclose the removal of the root, so that the controller hears of leaving
  // both before and after it happens.
  if (appeared) controller_->beginAppearanceTransition(false, false);
  window->setRootViewController(nullptr);
  if (appeared) controller_->endAppearanceTransition();
  return platform::ok();
}

void UIViewServiceSession::hostStateDidChange(std::int64_t state) {
  // Termination is final: later states are ignored. The flag is set before the observers run, so a
  // view change they cause no longer calls the host.
  if (hostGone_) return;
  if (state == kUIViewServiceHostTerminated) hostGone_ = true;
  // Iterates over a copy because an observer may add another one, which could reallocate the
  // vector during the loop.
  auto observers = observers_;
  for (auto& o : observers) o(state);
  if (hostGone_) {
    observers_.clear();
    if (window_) (void)dismiss();
  }
}

// ---- host side

UIRemoteProcessViewController::UIRemoteProcessViewController(UIViewServiceCalls calls) : calls_(std::move(calls)) {}

void UIRemoteProcessViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  image_ = std::make_shared<UIImageView>(view()->bounds());
  image_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  // Image views ignore touches by default, and the tap recognizer below would then never fire.
  image_->setUserInteractionEnabled(true);
  image_->setAccessibilityIdentifier("remote-view");
  auto tapRecognizer = std::make_shared<UITapGestureRecognizer>();
  // The callbacks hold a bare this, so each checks this token first; it expires when the
  // controller lets go of alive_.
  std::weak_ptr<bool> alive = alive_;
  tapRecognizer->addTarget([this, alive](UIGestureRecognizer& g) {
    if (!alive.lock() || dismissed_ || !presented_) return;
    // The picture fills the view whose size went to present(), so at that size a point in it is
    // the same point in the vended window.
    const CGPoint p = g.locationInView(image_.get());
    calls_.tap(p.x, p.y, [this, alive](Status s) {
      dispatch::Queue::main()->async([this, alive, s] {
        if (!alive.lock()) return;
        if (!s.ok()) return failed(s.error());
        refresh();
      });
    });
  });
  image_->addGestureRecognizer(tapRecognizer);
  view()->addSubview(image_);
}

void UIRemoteProcessViewController::viewDidLayoutSubviews() {
  UIViewController::viewDidLayoutSubviews();
  presentIfNeeded();
}

void UIRemoteProcessViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  presentIfNeeded();
}

// Called from both layout and appearance, since either may be first to find a usable size.
// presenting_ stops a second request while the first is unanswered; a failure clears it, so the
// next layout tries again.
void UIRemoteProcessViewController::presentIfNeeded() {
  if (presented_ || presenting_ || dismissed_) return;
  const CGSize size = view()->bounds().size;
  if (size.width < 1 || size.height < 1) return;
  presenting_ = true;
  std::weak_ptr<bool> alive = alive_;
  calls_.present(size.width, size.height, [this, alive](Status s) {
      dispatch::Queue::main()->async([this, alive, s] {
      if (!alive.lock()) return;
      presenting_ = false;
      if (!s.ok()) return failed(s.error());
      presented_ = true;
      refresh();
    });
  });
}

void UIRemoteProcessViewController::viewDidDisappear(bool animated) {
  UIViewController::viewDidDisappear(animated);
  if (dismissed_) return;
  // Set for good, which makes replies still on their way drop their results. The dismiss call also
  // goes out if presentation never finished, and its answer is ignored.
  dismissed_ = true;
  if (calls_.dismiss) calls_.dismiss([](Status) {});
}

void UIRemoteProcessViewController::refresh() {
  if (!presented_ || dismissed_) return;
  std::weak_ptr<bool> alive = alive_;
  calls_.snapshot([this, alive](Result<Data> png) {
      dispatch::Queue::main()->async([this, alive, png] {
      // Checked again because the view may have disappeared while the picture was being made.
      if (!alive.lock() || dismissed_) return;
      if (!png.ok()) return failed(png.error());
      const std::string bytes(png->begin(), png->end());
      // The scale turns pixels back into points: at 2, a 640 x 960 picture shows as 320 x 480.
      auto picture = UIImage::imageWithPNGData(bytes, UIScreen::mainScreen().scale());
      if (!picture) return failed(sessionError(kUIViewServiceErrorNotPresented, "The vended view's picture does not read"));
      image_->setImage(std::move(picture));
      image_->setNeedsDisplay();
      ++pictures_;
      if (onPicture) onPicture();
    });
  });
}

void UIRemoteProcessViewController::activate(const std::string& query, std::function<void(Status)> done) {
  std::weak_ptr<bool> alive = alive_;
  calls_.activate(query, [this, alive, done](Status s) {
    dispatch::Queue::main()->async([this, alive, done, s] {
      if (!alive.lock()) return;
      // The new picture is only requested here, so done can run before it arrives; onPicture tells
      // when it has. A refusal goes to done and not to failed().
      if (s.ok()) refresh();
      if (done) done(s);
    });
  });
}

void UIRemoteProcessViewController::describe(std::function<void(Result<std::vector<std::string>>)> done) {
  std::weak_ptr<bool> alive = alive_;
  // Leaves this out of the capture, as the token alone decides whether done is still called.
  calls_.describe([alive, done](Result<std::vector<std::string>> lines) {
    dispatch::Queue::main()->async([alive, done, lines] {
      if (alive.lock() && done) done(lines);
    });
  });
}

void UIRemoteProcessViewController::failed(const Error& error) {
  // Stored before onError runs, so the handler can already read it from the controller.
  error_ = error;
  serviceLog().error("A vended view failed: %{public}@", error);
  if (onError) onError(error);
}

void UIViewServiceSessions::keep(ipc::Connection& connection, std::shared_ptr<UIViewServiceSession> session) {
  std::uint64_t id = 0;
  // Capturing by reference works because both paths below finish the store before keep() goes on.
  // A sync onto the main queue from the main queue would deadlock, hence the test.
  auto store = [&] {
    id = next_++;
    (*sessions_)[id] = std::move(session);
  };
  // The listener asks on the main queue when the daemon owns its name there.
  if (dispatch::Queue::main()->isCurrent()) store();
  else dispatch::Queue::main()->sync(store);
  // The handler keeps a weak map and an id, so the connection prolongs the life of neither the map
  // nor the session.
  std::weak_ptr<Map> weak = sessions_;
  connection.setInvalidationHandler([weak, id] {
    dispatch::Queue::main()->async([weak, id] {
      auto sessions = weak.lock();
      if (!sessions) return;
      auto found = sessions->find(id);
      if (found == sessions->end()) return;
      // This copy keeps the session alive past the erase, and erasing first means its observers
      // run with the map already up to date.
      auto ended = found->second;
      sessions->erase(found);
      ended->hostStateDidChange(kUIViewServiceHostTerminated);
    });
  });
}

}  // namespace platform::ui
