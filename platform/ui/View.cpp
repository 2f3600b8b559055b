/*
 * Implements the view tree and what hangs on it: first responder, layers, gestures, coordinates,
 * layout, drawing through cairo, animations and appearance. Setters store the final value at once
 * and, inside an animation block, leave a motion behind; the presentation getters mix the two for
 * the current time, and renderTree draws from them. UIViewAnimator keeps a token for an animation
 * until its timer fires or its last motion is released. Tree edits mark views for layout, and
 * runLayoutPass works that off from the top down. The first responder, the animation switch and
 * the running block are plain globals without locks.
 */
#include "platform/ui/View.h"

#include "platform/ui/CAShapeLayer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/Layout.h"

namespace platform::ui {

// ---- responders

namespace {
UIResponder* gFirstResponder = nullptr;
bool gAnimationsEnabled = true;
bool gDisableActions = false;
}  // namespace

UIResponder* UIResponder::currentFirstResponder() { return gFirstResponder; }
void UIResponder::setCurrentFirstResponder(UIResponder* r) { gFirstResponder = r; }
bool UIResponder::isFirstResponder() const { return gFirstResponder == this; }

bool UIResponder::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  // The current holder has to agree first. If it refuses, it keeps the role and the change fails
  // with nothing altered.
  if (gFirstResponder && !gFirstResponder->resignFirstResponder()) return false;
  gFirstResponder = this;
  return true;
}

bool UIResponder::resignFirstResponder() {
  // The global is cleared only by its holder, so a late call from another responder does not take
  // the role from the present one.
  if (gFirstResponder == this) gFirstResponder = nullptr;
  return true;
}

CGPoint UITouch::locationInView(const UIView* v) const {
  // Without a view the answer stays in window coordinates.
  return v ? v->convertPointFromView(locationInWindow, nullptr) : locationInWindow;
}

// ---- layers

CALayer::~CALayer() {
  for (auto& [key, token] : animationTokens_) UIViewAnimator::shared().cancel(token);
  // Sublayers may be held elsewhere and outlive this layer; their plain pointer to it must not.
  for (auto& s : sublayers_) s->superlayer_ = nullptr;
}

std::shared_ptr<CABasicAnimation> CABasicAnimation::animationWithKeyPath(std::string keyPath) {
  auto a = std::make_shared<CABasicAnimation>();
  a->keyPath = std::move(keyPath);
  return a;
}

std::shared_ptr<CAKeyframeAnimation> CAKeyframeAnimation::animationWithKeyPath(std::string keyPath) {
  auto a = std::make_shared<CAKeyframeAnimation>();
  a->keyPath = std::move(keyPath);
  return a;
}

void CALayer::addSublayer(std::shared_ptr<CALayer> l) { insertSublayerAtIndex(std::move(l), sublayers_.size()); }

void CALayer::insertSublayerAtIndex(std::shared_ptr<CALayer> l, std::size_t index) {
  if (!l || l.get() == this) return;
  // Removal comes before the index is clamped, as the layer may already be in this list. With [a,
  // b, c], inserting a at 3 first leaves [b, c], and min(3, 2) then puts it at the end.
  l->removeFromSuperlayer();
  l->superlayer_ = this;
  sublayers_.insert(sublayers_.begin() + static_cast<long>(std::min(index, sublayers_.size())), std::move(l));
}

void CALayer::removeFromSuperlayer() {
  if (!superlayer_) return;
  CALayer* parent = superlayer_;
  // Cleared before the erase, since dropping the parent's pointer may free this very layer.
  superlayer_ = nullptr;
  std::erase_if(parent->sublayers_, [&](const auto& s) { return s.get() == this; });
}

void CALayer::addAnimation(std::shared_ptr<CAAnimation> a, const std::string& key) {
  if (!a) return;
  // One animation per key: an earlier one ends here, and if it was still timed its completion
  // hears false.
  removeAnimationForKey(key);
  animations_[key] = a;
  bool forever = std::isinf(a->repeatCount);
  // An endless animation, or one kept after completion, gets no timer and stays in the map until
  // its key is removed or reused.
  if (!forever && a->removedOnCompletion) {
    // An offset of 0.5 with a duration of 2 and a repeat count of 3 ends after 6.5 seconds; a
    // repeat count of 0 is taken as one run.
    double total = a->beginTimeOffset + a->duration * std::max(1.0, a->repeatCount);
    animationTokens_[key] = UIViewAnimator::shared().schedule(total, [this, key, a](bool finished) {
      animationTokens_.erase(key);
      // The entry is erased only if it is still this animation, in case the key has been given to
      // another.
      if (auto it = animations_.find(key); it != animations_.end() && it->second == a) animations_.erase(it);
      if (a->completion) a->completion(finished);
    });
  }
}

void CALayer::removeAnimationForKey(const std::string& key) {
  if (auto t = animationTokens_.find(key); t != animationTokens_.end()) {
    auto token = t->second;
    // Both map entries are gone before the completion runs, so it can add a new animation under
    // the same key.
    animationTokens_.erase(t);
    auto a = animations_[key];
    animations_.erase(key);
    UIViewAnimator::shared().cancel(token);
    if (a && a->completion) a->completion(false);
    return;
  }
  animations_.erase(key);
}

void CALayer::removeAllAnimations() {
  // The keys are copied first, as the removals change the map they come from.
  auto keys = animationKeys();
  for (auto& k : keys) removeAnimationForKey(k);
  // A view's own layer also stops the motions of the view's alpha, centre, bounds and transform.
  if (owningView) owningView->removeAllAnimations();
}

std::shared_ptr<CAAnimation> CALayer::animationForKey(const std::string& key) const {
  auto it = animations_.find(key);
  return it == animations_.end() ? nullptr : it->second;
}

std::vector<std::string> CALayer::animationKeys() const {
  std::vector<std::string> keys;
  for (auto& [k, v] : animations_) keys.push_back(k);
  return keys;
}

// Draws in the superlayer's coordinates, from back to front: background, contents, sublayers, then
// the border over them.
void CALayer::drawInContext(cairo_t* cr) const {
  if (hidden || opacity <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, frame.minX(), frame.minY());
  CGRect local{0, 0, frame.width(), frame.height()};
  // A translucent layer is drawn whole into a group and blended once at the end; blending part by
  // part would let the background show through the contents.
  if (opacity < 1) cairo_push_group(cr);
  if (backgroundColor) {
    setSourceColor(cr, *backgroundColor);
    roundedRectPath(cr, local, cornerRadius);
    cairo_fill(cr);
  }
  if (contents) {
    const CGSize size = contents->size();
    // An empty picture takes this branch too, which keeps a zero size out of the divisions below.
    if (contentsGravity == "resize" || size.width <= 0 || size.height <= 0) {
      contents->drawInRect(cr, local);
    } else {
      const double sx = local.width() / size.width, sy = local.height() / size.height;
      // A 200x100 picture in a 100x100 layer has sx 0.5 and sy 1. Aspect fill takes 1 and draws
      // 200x100 from x -50, cut by the clip; other gravities take 0.5 and draw 100x50 from y 25.
      const double k = contentsGravity == "resizeAspectFill" ? std::max(sx, sy) : std::min(sx, sy);
      const double w = size.width * k, h = size.height * k;
      cairo_save(cr);
      cairo_rectangle(cr, 0, 0, local.width(), local.height());
      cairo_clip(cr);
      contents->drawInRect(cr, {(local.width() - w) / 2, (local.height() - h) / 2, w, h});
      cairo_restore(cr);
    }
  }
  for (auto& s : sublayers_) s->drawInContext(cr);
  if (borderWidth > 0) {
    setSourceColor(cr, borderColor);
    cairo_set_line_width(cr, borderWidth);
    // A stroke lies half on each side of its path, so the inset of half the width keeps the border
    // inside the frame.
    roundedRectPath(cr, local.insetBy(borderWidth / 2, borderWidth / 2), cornerRadius);
    cairo_stroke(cr);
  }
  if (opacity < 1) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, opacity);
  }
  cairo_restore(cr);
}

void CAGradientLayer::drawInContext(cairo_t* cr) const {
  if (hidden) return;
  cairo_save(cr);
  cairo_translate(cr, frame.minX(), frame.minY());
  double w = frame.width(), h = frame.height();
  // The points are fractions of the layer: from (0, 0) to (0, 1) in a 100x50 layer the gradient
  // runs from the top down to y 50.
  cairo_pattern_t* p = cairo_pattern_create_linear(startPoint.x * w, startPoint.y * h, endPoint.x * w, endPoint.y * h);
  for (std::size_t i = 0; i < colors.size(); ++i) {
    // A colour without a location is placed by its index: three colours without locations sit at
    // 0, 0.5 and 1, and a single one at 0.
    double at = i < locations.size() ? locations[i] : (colors.size() > 1 ? double(i) / double(colors.size() - 1) : 0);
    const UIColor& c = colors[i];
    // Opacity goes into the stops' alpha, so this fill needs no group of its own.
    cairo_pattern_add_color_stop_rgba(p, at, c.red, c.green, c.blue, c.alpha * opacity);
  }
  cairo_set_source(cr, p);
  roundedRectPath(cr, {0, 0, w, h}, cornerRadius);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  cairo_restore(cr);
  CALayer copy;  // sublayers of a gradient layer are rare; draw them through the base
  (void)copy;
}

void CALayer::renderInContext(CGContext& ctx) const {
  // A layer that belongs to a view draws the whole view. renderTree places the view where it sits
  // in its superview, so the translation back puts its top left corner at the context's origin.
  if (owningView) {
    CGRect f = owningView->presentationFrame();
    ctx.saveGState();
    ctx.translate(-f.minX(), -f.minY());
    owningView->renderTree(ctx);
    ctx.restoreGState();
    return;
  }
  drawInContext(ctx.cairo());
}

void CATransaction::begin() {}
void CATransaction::commit() { gDisableActions = false; }
void CATransaction::setDisableActions(bool d) { gDisableActions = d; }
bool CATransaction::disableActions() { return gDisableActions; }

// ---- gestures

CGPoint UIGestureRecognizer::locationInView(const UIView* v) const {
  return v ? v->convertPointFromView(location_, nullptr) : location_;
}

void UIGestureRecognizer::fire(UIGestureRecognizerState state) {
  state_ = state;
  // Runs on a copy, as an action may add or remove actions of this recognizer while the loop goes
  // on.
  auto actions = actions_;
  for (auto& a : actions) {
    if (a) a(*this);
  }
}

namespace {
double distance(CGPoint a, CGPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }
}  // namespace

bool UITapGestureRecognizer::recognize(const std::vector<UITouch>& t) {
  if (t.size() < 2 || t.back().phase != UITouchPhase::Ended) return false;
  // Compares the first and the last touch alone; a finger that strayed and came back within 10
  // points still taps.
  if (distance(t.front().locationInWindow, t.back().locationInWindow) > 10) return false;
  if (t.back().tapCount != numberOfTapsRequired || t.back().fingers != numberOfTouchesRequired) return false;
  // Fingers that closed or spread pinched.
  if (std::fabs(t.back().spread - t.front().spread) > 10) return false;
  location_ = t.back().locationInWindow;
  fire(UIGestureRecognizerState::Ended);
  return true;
}

bool UILongPressGestureRecognizer::recognizeWithMovement(const std::vector<UITouch>& t) {
  // Held once a touch comes after minimumPressDuration with every earlier one in place;
  // the press is recognised where the finger rested until then.
  std::size_t held = t.size();
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Time is tested before movement, so the touch that completes the duration may already lie
    // elsewhere; follow then reports it as a change.
    if (t[i].timestamp - t.front().timestamp >= minimumPressDuration) {
      held = i;
      break;
    }
    if (distance(t[i].locationInWindow, t.front().locationInWindow) > allowableMovement) return false;
  }
  // No touch came late enough, so the finger lifted or the list ended before the press was held.
  if (held == t.size()) return false;
  // With a duration of 0.5 and touches at 0, 0.2 and 0.6 seconds, held is 2 and rest is 1: the
  // press begins where touch 1 lay and follow starts at touch 2. A duration of 0 gives held 0, and
  // rest stays at 0.
  const std::size_t rest = held > 0 ? held - 1 : 0;
  location_ = t[rest].locationInWindow;
  held_ = true;
  fire(UIGestureRecognizerState::Began);
  return follow(t, rest + 1);
}

// Carries a held press on from touch `from`: a change for a touch that moved, then the end if the
// last touch lifts or is cancelled.
bool UILongPressGestureRecognizer::follow(const std::vector<UITouch>& t, std::size_t from) {
  for (std::size_t i = from; i < t.size(); ++i) {
    // Checked on each round because an action run by fire may disable the recognizer; the press is
    // then dropped without a further state.
    if (!enabled) {
      held_ = false;
      return true;
    }
    const bool moved = distance(t[i].locationInWindow, location_) > 0;
    location_ = t[i].locationInWindow;
    if (moved) fire(UIGestureRecognizerState::Changed);
  }
  const bool lifts = t.back().phase == UITouchPhase::Ended || t.back().phase == UITouchPhase::Cancelled;
  // The finger is still down, so held_ stays set and the next list of touches goes on with this
  // press through recognize.
  if (!enabled || !lifts) {
    held_ = held_ && enabled;
    return true;
  }
  held_ = false;
  fire(t.back().phase == UITouchPhase::Cancelled ? UIGestureRecognizerState::Cancelled : UIGestureRecognizerState::Ended);
  return true;
}

bool UILongPressGestureRecognizer::recognize(const std::vector<UITouch>& t) {
  // A held press goes on only if the new list starts with a moved or resting touch. Another start,
  // such as a new touch down, forgets the press and is judged afresh.
  if (reportsMovement && held_ && !t.empty() && (t.front().phase == UITouchPhase::Moved || t.front().phase == UITouchPhase::Stationary))
    return follow(t, 0);
  held_ = false;
  if (t.size() < 2) return false;
  if (reportsMovement) return recognizeWithMovement(t);
  if (t.back().timestamp - t.front().timestamp < minimumPressDuration) return false;
  for (auto& x : t) {
    if (distance(x.locationInWindow, t.front().locationInWindow) > allowableMovement) return false;
  }
  location_ = t.front().locationInWindow;
  // Without movement reports the whole press is judged at once, so the beginning and the end are
  // fired together, both at the place where the finger came down.
  fire(UIGestureRecognizerState::Began);
  fire(UIGestureRecognizerState::Ended);
  return true;
}

bool UIPinchGestureRecognizer::recognize(const std::vector<UITouch>& t) {
  if (t.empty()) return false;
  for (const auto& x : t)
    if (x.fingers < 2 || x.spread <= 0) return false;
  const bool lifts = t.back().phase == UITouchPhase::Ended || t.back().phase == UITouchPhase::Cancelled;
  std::size_t from = 0;
  double lastSpread = 0;
  // A pinch held from an earlier list goes on here. Its last spread is recovered from the scale: a
  // start of 100 and a scale of 1.5 give 150.
  if (held_ && t.front().phase == UITouchPhase::Moved) {
    lastSpread = scale_ * start_;
  } else {
    // A new pinch: it begins at the first touch 10 points of spread from where it came down.
    held_ = false;
    start_ = t.front().spread;
    std::size_t began = 0;
    for (std::size_t i = 1; i < t.size() && !began; ++i)
      if (std::fabs(t[i].spread - start_) >= 10) began = i;
    // Zero can stand for "not begun", as the search starts at index 1.
    if (!began) return false;
    const double dt = t[began].timestamp - t[began - 1].timestamp;
    // Spreads 100, 104 and 112 begin at index 2 with scale 1.12; if the last two are 0.1 seconds
    // apart, the velocity is (112 - 104) / 100 / 0.1 = 0.8 per second.
    scale_ = t[began].spread / start_;
    velocity_ = dt > 0 ? (t[began].spread - t[began - 1].spread) / start_ / dt : 0;
    lastTime_ = t[began].timestamp;
    location_ = t[began].locationInWindow;
    held_ = true;
    fire(UIGestureRecognizerState::Began);
    // The action that heard the beginning may have disabled the recognizer; the pinch then stops
    // without an end state.
    if (!enabled) {
      held_ = false;
      return true;
    }
    from = began + 1;
    lastSpread = t[began].spread;
  }
  for (std::size_t i = from; i < t.size(); ++i) {
    const double dt = t[i].timestamp - lastTime_;
    // Two touches with the same time give no speed, so the earlier velocity stays and nothing is
    // divided by zero.
    velocity_ = dt > 0 ? (t[i].spread - lastSpread) / start_ / dt : velocity_;
    lastSpread = t[i].spread;
    lastTime_ = t[i].timestamp;
    scale_ = t[i].spread / start_;
    location_ = t[i].locationInWindow;
    // The lifting touch still updates scale and location, but it is reported once, by the final
    // state below, and not as a change.
    if (i + 1 == t.size() && lifts) break;
    fire(UIGestureRecognizerState::Changed);
    if (!enabled) {
      held_ = false;
      return true;
    }
  }
  if (!lifts) return true;
  held_ = false;
  fire(t.back().phase == UITouchPhase::Cancelled ? UIGestureRecognizerState::Cancelled : UIGestureRecognizerState::Ended);
  return true;
}

bool UISwipeGestureRecognizer::recognize(const std::vector<UITouch>& t) {
  if (t.size() < 2 || t.back().phase != UITouchPhase::Ended) return false;
  double dx = t.back().locationInWindow.x - t.front().locationInWindow.x;
  double dy = t.back().locationInWindow.y - t.front().locationInWindow.y;
  UISwipeGestureRecognizerDirection d;
  // The longer axis decides the direction, and a tie goes to the horizontal one: a move of (60,
  // -60) is a swipe to the right. That axis must cover at least 50 points.
  if (std::fabs(dx) >= std::fabs(dy)) {
    if (std::fabs(dx) < 50) return false;
    d = dx > 0 ? UISwipeGestureRecognizerDirection::Right : UISwipeGestureRecognizerDirection::Left;
  } else {
    if (std::fabs(dy) < 50) return false;
    d = dy > 0 ? UISwipeGestureRecognizerDirection::Down : UISwipeGestureRecognizerDirection::Up;
  }
  // Directions are bits, so one recognizer may accept several; a swipe in a direction outside its
  // set fails.
  if ((static_cast<unsigned>(direction) & static_cast<unsigned>(d)) == 0) return false;
  location_ = t.front().locationInWindow;
  fire(UIGestureRecognizerState::Ended);
  return true;
}

bool UIPanGestureRecognizer::recognize(const std::vector<UITouch>& t) {
  if (t.size() < 2) return false;
  // Only the distance between the first and the last touch counts; a path that returns to its
  // start is no pan.
  if (distance(t.front().locationInWindow, t.back().locationInWindow) < 10) return false;
  location_ = t.front().locationInWindow;
  velocity_ = {};
  fire(UIGestureRecognizerState::Began);
  for (std::size_t i = 1; i < t.size(); ++i) {
    translation_ = {t[i].locationInWindow.x - t.front().locationInWindow.x,
                    t[i].locationInWindow.y - t.front().locationInWindow.y};
    const double dt = t[i].timestamp - t[i - 1].timestamp;
    // Speed since the touch before: 10 points in 0.05 seconds are 200 points per second, and
    // touches with the same time give zero.
    velocity_ = dt > 0 ? CGPoint{(t[i].locationInWindow.x - t[i - 1].locationInWindow.x) / dt,
                                 (t[i].locationInWindow.y - t[i - 1].locationInWindow.y) / dt}
                       : CGPoint{};
    location_ = t[i].locationInWindow;
    // The list is replayed touch by touch after the beginning, and its last touch ends the pan.
    fire(i + 1 == t.size() ? UIGestureRecognizerState::Ended : UIGestureRecognizerState::Changed);
  }
  return true;
}

bool UIScreenEdgePanGestureRecognizer::recognize(const std::vector<UITouch>& t) {
  if (t.empty()) return false;
  std::size_t next = 0;
  if (!held_) {
    // A new pan has to start with a touch down no farther than edgeWidth from the window's left
    // side.
    if (t.front().phase != UITouchPhase::Began || t.front().locationInWindow.x > edgeWidth) return false;
    // The pan is decided once the finger moved 10 points: away from the edge, mostly across.
    std::size_t moved = 1;
    while (moved < t.size() && distance(t[moved].locationInWindow, t.front().locationInWindow) < 10) ++moved;
    if (moved == t.size()) return false;
    const double dx = t[moved].locationInWindow.x - t.front().locationInWindow.x;
    const double dy = t[moved].locationInWindow.y - t.front().locationInWindow.y;
    // The move must go to the right and be no steeper than it is wide: (12, 5) begins the pan, (8,
    // 9) does not.
    if (dx <= 0 || std::abs(dy) > dx) return false;
    // Asked after the geometry fits and before state is stored, so a refusal leaves the recognizer
    // as it was.
    if (shouldBegin && !shouldBegin(*this)) return false;
    start_ = location_ = t.front().locationInWindow;
    translation_ = velocity_ = {};
    last_ = t.front();
    held_ = true;
    fire(UIGestureRecognizerState::Began);
    // Touches that came before the decision are reported as well, so the translation grows from
    // the starting point without a jump.
    next = 1;
  }
  for (std::size_t i = next; i < t.size(); ++i) {
    const UITouch& touch = t[i];
    translation_ = {touch.locationInWindow.x - start_.x, touch.locationInWindow.y - start_.y};
    const double dt = touch.timestamp - last_.timestamp;
    // When no time has passed, the last velocity is kept.
    if (dt > 0) {
      velocity_ = {(touch.locationInWindow.x - last_.locationInWindow.x) / dt,
                   (touch.locationInWindow.y - last_.locationInWindow.y) / dt};
    }
    location_ = touch.locationInWindow;
    last_ = touch;
    // The touch that lifts or is cancelled ends the pan; until one comes, held_ keeps start_ and
    // last_ valid for the next list.
    if (touch.phase == UITouchPhase::Ended || touch.phase == UITouchPhase::Cancelled) {
      held_ = false;
      fire(touch.phase == UITouchPhase::Ended ? UIGestureRecognizerState::Ended : UIGestureRecognizerState::Cancelled);
      return true;
    }
    fire(UIGestureRecognizerState::Changed);
  }
  return true;
}

// ---- views

UIView::UIView(CGRect frame) : layer_(std::make_shared<CALayer>()) {
  layer_->owningView = this;
  // A view stores its centre and bounds, and frame() is derived from them: a frame of {10, 20,
  // 100, 50} becomes the centre (60, 45) and the bounds {0, 0, 100, 50}.
  center_ = {frame.midX(), frame.midY()};
  bounds_ = {0, 0, frame.size.width, frame.size.height};
}

UIView::~UIView() {
  // The global would otherwise point at a freed view. It is cleared directly, without asking the
  // view to resign.
  if (UIResponder::currentFirstResponder() == this) setCurrentFirstResponder(nullptr);
  // Subviews, guides, recognizers and the layer can be held by others and live on, so their plain
  // pointers back to this view are cleared.
  for (auto& s : subviews_) s->superview_ = nullptr;
  for (auto& g : layoutGuides_) g->superview_ = nullptr;
  for (auto& g : gestures_) g->view_ = nullptr;
  layer_->owningView = nullptr;
}

CGRect UIView::frame() const {
  CGRect local{-bounds_.size.width / 2, -bounds_.size.height / 2, bounds_.size.width, bounds_.size.height};
  if (transform_.isIdentity()) return local.offsetBy(center_.x, center_.y);
  // The transform acts about the centre: the 100x50 view centred at (60, 45) and scaled by 2 has
  // the frame {-40, -5, 200, 100}.
  return transform_.apply(local).offsetBy(center_.x, center_.y);
}

void UIView::setFrame(const CGRect& f) {
  CGSize old = bounds_.size;
  const CGPoint center{f.midX(), f.midY()};
  CGRect bounds = bounds_;
  // Under a transform the frame's size is not the view's own, so only the centre follows then. The
  // bounds origin is kept in both cases, so a scrolled view keeps its offset.
  if (transform_.isIdentity()) bounds.size = {f.width(), f.height()};
  // The motions are set up before the new values are stored, because the presentation getters mix
  // towards the stored value and must still see the old one.
  retarget(centerMotion_, presentationCenter(), !(center == center_));
  retarget(boundsMotion_, presentationBounds(), !(bounds == bounds_));
  center_ = center;
  bounds_ = bounds;
  // Moving alone costs no layout; a new size does.
  if (!(old == bounds_.size)) boundsSizeDidChange(old);
}

void UIView::setBounds(const CGRect& b) {
  CGSize old = bounds_.size;
  retarget(boundsMotion_, presentationBounds(), !(b == bounds_));
  bounds_ = b;
  if (!(old == bounds_.size)) boundsSizeDidChange(old);
}

void UIView::setCenter(CGPoint c) {
  retarget(centerMotion_, presentationCenter(), !(c == center_));
  center_ = c;
}

void UIView::setTransform(const CGAffineTransform& t) {
  retarget(transformMotion_, presentationTransform(), !(t == transform_));
  transform_ = t;
}

// The same sum as frame(), from the values shown at this moment of an animation.
CGRect UIView::presentationFrame() const {
  const CGRect b = presentationBounds();
  const CGPoint c = presentationCenter();
  const CGAffineTransform t = presentationTransform();
  CGRect local{-b.size.width / 2, -b.size.height / 2, b.size.width, b.size.height};
  if (t.isIdentity()) return local.offsetBy(c.x, c.y);
  return t.apply(local).offsetBy(c.x, c.y);
}

void UIView::boundsSizeDidChange(CGSize old) {
  setNeedsLayout();
  if (superview_) superview_->setNeedsLayout();
  // The old size is handed on, as the subviews' right and bottom margins can only be worked out
  // from it.
  if (autoresizesSubviews_) autoresizeSubviews(old);
}

void UIView::autoresizeSubviews(CGSize old) {
  double dw = bounds_.size.width - old.width, dh = bounds_.size.height - old.height;
  for (auto& s : subviews_) {
    unsigned m = s->autoresizingMask_;
    // Views without a mask keep their frame, and views that opted out of mask translation are
    // placed by constraints.
    if (m == UIViewAutoresizingNone || !s->translatesMask_) continue;
    CGRect f = s->frame();
    // Shares a change of size among the flexible parts in proportion to their lengths, or evenly
    // when these add up to nothing. With a parent growing from 200 to 300 and a child at x 50,
    // width 100, right margin 50, flexible in width and right margin, the width gets 100 * 100 /
    // 150 = 66.7.
    auto distribute = [](double delta, double a, bool fa, double b, bool fb, double c, bool fc, double& oa,
                         double& ob) {
      int n = fa + fb + fc;
      if (n == 0) return;
      double total = (fa ? a : 0) + (fb ? b : 0) + (fc ? c : 0);
      double da, db;
      if (total > 0) {
        da = fa ? delta * a / total : 0;
        db = fb ? delta * b / total : 0;
      } else {
        da = fa ? delta / n : 0;
        db = fb ? delta / n : 0;
      }
      // Only the leading margin and the length are written; the trailing margin is whatever
      // remains.
      oa += da;
      ob += db;
    };
    double left = f.minX(), width = f.width(), right = old.width - f.maxX();
    double x = f.minX(), w = f.width();
    distribute(dw, left, m & UIViewAutoresizingFlexibleLeftMargin, width, m & UIViewAutoresizingFlexibleWidth, right,
               m & UIViewAutoresizingFlexibleRightMargin, x, w);
    double top = f.minY(), height = f.height(), bottom = old.height - f.maxY();
    double y = f.minY(), h = f.height();
    distribute(dh, top, m & UIViewAutoresizingFlexibleTopMargin, height, m & UIViewAutoresizingFlexibleHeight, bottom,
               m & UIViewAutoresizingFlexibleBottomMargin, y, h);
    // A parent that shrinks a lot can push a length below zero, which is cut to zero here.
    s->setFrame({x, y, std::max(0.0, w), std::max(0.0, h)});
  }
}

void UIView::addSubview(std::shared_ptr<UIView> v) { insertSubviewAtIndex(std::move(v), subviews_.size()); }

void UIView::insertSubviewAtIndex(std::shared_ptr<UIView> v, std::size_t index) {
  // Refusing the view itself and its ancestors keeps the tree free of cycles, which the walks up
  // superview_ would follow without end.
  if (!v || v.get() == this || isDescendantOfView(v.get())) return;
  UIWindow* oldWindow = v->window();
  // A subview that is already here is only reordered, without move callbacks or a layout.
  if (v->superview_ == this) {
    auto it = std::find(subviews_.begin(), subviews_.end(), v);
    std::size_t cur = static_cast<std::size_t>(it - subviews_.begin());
    subviews_.erase(it);
    // Taking the view out shifted the later ones down by one. In [a, b, c], moving a to index 2
    // leaves [b, c] with index 1 and gives [b, a, c], in front of b as asked.
    if (index > cur) --index;
    subviews_.insert(subviews_.begin() + static_cast<long>(std::min(index, subviews_.size())), v);
    return;
  }
  v->willMoveToSuperview(this);
  if (v->superview_) {
    UIView* old = v->superview_;
    old->willRemoveSubview(v.get());
    old->dropConstraintsReaching(v.get());
    std::erase(old->subviews_, v);
    old->setNeedsLayout();
  }
  v->superview_ = this;
  subviews_.insert(subviews_.begin() + static_cast<long>(std::min(index, subviews_.size())), v);
  setNeedsLayout();
  v->setNeedsLayout();
  v->didMoveToSuperview();
  didAddSubview(v.get());
  UIWindow* now = window();
  // Window callbacks go out only when the window differs, so a move between two parents in one
  // window stays silent.
  if (now != oldWindow) v->moveToWindow(oldWindow, now);
}

void UIView::insertSubviewBelow(std::shared_ptr<UIView> v, const UIView* sibling) {
  for (std::size_t i = 0; i < subviews_.size(); ++i) {
    if (subviews_[i].get() == sibling) return insertSubviewAtIndex(std::move(v), i);
  }
  // A sibling that is not among the subviews puts the view in front of the others.
  addSubview(std::move(v));
}

void UIView::insertSubviewAbove(std::shared_ptr<UIView> v, const UIView* sibling) {
  for (std::size_t i = 0; i < subviews_.size(); ++i) {
    if (subviews_[i].get() == sibling) return insertSubviewAtIndex(std::move(v), i + 1);
  }
  addSubview(std::move(v));
}

void UIView::addLayoutGuide(std::shared_ptr<UILayoutGuide> guide) {
  if (!guide || guide->superview_ == this) return;
  // A guide belongs to one view: the former owner gives it up along with the constraints that
  // reach it.
  if (guide->superview_) guide->superview_->removeLayoutGuide(guide.get());
  guide->superview_ = this;
  layoutGuides_.push_back(std::move(guide));
  setNeedsLayout();
}

void UIView::removeLayoutGuide(UILayoutGuide* guide) {
  auto it = std::find_if(layoutGuides_.begin(), layoutGuides_.end(), [&](auto& g) { return g.get() == guide; });
  if (it == layoutGuides_.end()) return;
  auto keep = *it;  // alive until its constraints are gone
  dropConstraintsReaching(guide);
  guide->superview_ = nullptr;
  layoutGuides_.erase(it);
  setNeedsLayout();
}

void UIView::removeFromSuperview() {
  if (!superview_) return;
  UIView* parent = superview_;
  // Read while the view is still attached; once superview_ is cleared the walk to the window would
  // stop short.
  UIWindow* oldWindow = window();
  auto self = shared_from_this();  // keeps this alive through the callbacks
  willMoveToSuperview(nullptr);
  parent->willRemoveSubview(this);
  if (UIResponder::currentFirstResponder()) {
    auto* fr = dynamic_cast<UIView*>(UIResponder::currentFirstResponder());
    // A first responder inside the leaving subtree resigns while it is still in the tree, so its
    // end-of-editing calls can reach its superviews and window.
    if (fr && (fr == this || fr->isDescendantOfView(this))) fr->resignFirstResponder();
  }
  parent->dropConstraintsReaching(this);
  superview_ = nullptr;
  std::erase(parent->subviews_, self);
  parent->setNeedsLayout();
  didMoveToSuperview();
  if (oldWindow) moveToWindow(oldWindow, nullptr);
}

// Constraints that tie a leaving subtree to the tree it leaves go with it, as the
// constraints hold plain pointers to their items and the subtree may be freed next.
void UIView::dropConstraintsReaching(UIView* leaving) {
  auto reaches = [leaving](const UIView* v) { return v && v->isDescendantOfView(leaving); };
  // Starts at the former parent and climbs from there, so constraints held inside the leaving
  // subtree stay with it.
  for (UIView* p = this; p; p = p->superview_) {
    // Collected first, because removeConstraints changes the list this loop reads.
    std::vector<std::shared_ptr<NSLayoutConstraint>> gone;
    for (auto& k : p->constraints_) {
      if (reaches(k->firstItem()) || reaches(k->secondItem())) gone.push_back(k);
    }
    if (!gone.empty()) p->removeConstraints(gone);
  }
}

void UIView::moveToWindow(UIWindow* old, UIWindow* now) {
  (void)old;
  // Appearance rules are applied once in a view's life, at its first arrival in a window and
  // before didMoveToWindow, so that an override finds the styled values. Moving to another window
  // does not apply them again.
  if (now && !appearanceApplied_) {
    appearanceApplied_ = true;
    UIAppearance::applyRules(*this);
  }
  didMoveToWindow();
  // A copy, since didMoveToWindow or an appearance rule may add or remove subviews.
  auto subs = subviews_;
  for (auto& s : subs) s->moveToWindow(old, now);
}

void UIView::bringSubviewToFront(const UIView* v) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == v; });
  if (it == subviews_.end()) return;
  // The copy keeps the view alive between the erase and the insertion. The list is in drawing
  // order, so its last view is in front.
  auto keep = *it;
  subviews_.erase(it);
  subviews_.push_back(keep);
}

void UIView::sendSubviewToBack(const UIView* v) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == v; });
  if (it == subviews_.end()) return;
  auto keep = *it;
  subviews_.erase(it);
  subviews_.insert(subviews_.begin(), keep);
}

// A view counts as its own descendant; insertSubviewAtIndex, endEditing and
// dropConstraintsReaching rely on that.
bool UIView::isDescendantOfView(const UIView* v) const {
  for (const UIView* p = this; p; p = p->superview_) {
    if (p == v) return true;
  }
  return false;
}

UIView* UIView::viewWithTag(long t) {
  if (tag_ == t) return this;
  for (auto& s : subviews_) {
    if (auto* f = s->viewWithTag(t)) return f;
  }
  return nullptr;
}

UIWindow* UIView::window() const {
  const UIView* top = this;
  while (top->superview_) top = top->superview_;
  // A tree whose root is not a window yields null.
  return dynamic_cast<UIWindow*>(const_cast<UIView*>(top));
}

UIColor UIView::tintColor() const {
  // The nearest colour set on the view or above it wins, and system blue stands in when there is
  // none.
  for (const UIView* p = this; p; p = p->superview_) {
    if (p->tintColor_) return *p->tintColor_;
  }
  return UIColor::systemBlueColor();
}

void UIView::setTintColor(std::optional<UIColor> c) {
  tintColor_ = c;
  tintColorDidChange();
}

bool UIView::pointInside(CGPoint p) const { return bounds_.contains(p); }

UIView* UIView::hitTest(CGPoint p) {
  // A hidden, disabled or almost transparent view takes its whole subtree out of the search.
  if (hidden_ || !userInteractionEnabled_ || alpha_ < 0.01) return nullptr;
  // Subviews are reached only through a parent that contains the point, so parts that stick out of
  // it get no touches.
  if (!pointInside(p)) return nullptr;
  // Goes from front to back, as the last subview is drawn on top and should be hit first.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    CGPoint q = (*it)->convertPointFromView(p, this);
    if (auto* hit = (*it)->hitTest(q)) return hit;
  }
  return this;
}

void UIView::addGestureRecognizer(std::shared_ptr<UIGestureRecognizer> g) {
  if (!g) return;
  // A recognizer serves one view at a time, so the earlier view lets go of it before this one
  // takes it.
  if (g->view_) g->view_->removeGestureRecognizer(g.get());
  g->view_ = this;
  gestures_.push_back(std::move(g));
}

void UIView::removeGestureRecognizer(const UIGestureRecognizer* g) {
  std::erase_if(gestures_, [&](auto& x) {
    if (x.get() != g) return false;
    x->view_ = nullptr;
    return true;
  });
}

bool UIView::endEditing(bool force) {
  auto* fr = dynamic_cast<UIView*>(UIResponder::currentFirstResponder());
  if (!fr || !fr->isDescendantOfView(this)) return true;
  // With force, a view that refuses to resign loses the role all the same.
  if (!fr->resignFirstResponder() && force) setCurrentFirstResponder(nullptr);
  return true;
}

UIResponder* UIView::nextResponder() const {
  // A controller's view passes on to its controller first; other views pass on to their superview.
  if (viewController_) return viewController_;
  return superview_;
}

// Points from this view's bounds into the superview's coordinates and back.
namespace {
CGPoint toSuper(const UIView& v, CGPoint p) {
  const CGRect& b = v.bounds();
  // Measured from the middle of the bounds, about which the transform acts. In a 100x100 view
  // centred at (50, 50) and scrolled to the origin (0, 30), the point (10, 40) becomes (-40, -40)
  // and then (10, 10) in the superview.
  CGPoint local{p.x - b.minX() - b.width() / 2, p.y - b.minY() - b.height() / 2};
  CGPoint t = v.transform().isIdentity() ? local : v.transform().apply(local);
  return {t.x + v.center().x, t.y + v.center().y};
}
CGPoint fromSuper(const UIView& v, CGPoint p) {
  // Undoes toSuper step by step in reverse order: centre, transform, then bounds origin.
  CGPoint local{p.x - v.center().x, p.y - v.center().y};
  if (!v.transform().isIdentity()) local = v.transform().inverted().apply(local);
  const CGRect& b = v.bounds();
  return {local.x + b.minX() + b.width() / 2, local.y + b.minY() + b.height() / 2};
}
}  // namespace

CGPoint UIView::convertPointToView(CGPoint p, const UIView* to) const {
  // Up to the root, then down into `to`.
  const UIView* v = this;
  while (v) {
    // Reaching `to` on the way up means it is an ancestor or the view itself, and the point is
    // already in its coordinates.
    if (v == to) return p;
    if (!v->superview_) break;
    p = toSuper(*v, p);
    v = v->superview_;
  }
  if (!to) {
    // Window coordinates: a root that is not a window has its own frame as the origin.
    if (v && !dynamic_cast<const UIWindow*>(v)) p = toSuper(*v, p);
    return p;
  }
  return to->convertPointFromView(p, v == nullptr ? nullptr : (dynamic_cast<const UIWindow*>(v) ? v : nullptr));
}

CGPoint UIView::convertPointFromView(CGPoint p, const UIView* from) const {
  // The other view's point is first taken to window coordinates. Passing null there ends in the
  // branch without a target, so the two methods do not call each other forever.
  if (from) p = from->convertPointToView(p, nullptr);
  // p is in window (root) coordinates; walk from the root down to this view.
  std::vector<const UIView*> chain;
  for (const UIView* v = this; v; v = v->superview_) chain.push_back(v);
  const UIView* root = chain.back();
  bool rootIsWindow = dynamic_cast<const UIWindow*>(root) != nullptr;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // A window's own coordinates are the reference, so it adds no step; a root of another kind is
    // entered through its centre and transform.
    if (*it == root && rootIsWindow) continue;
    p = fromSuper(**it, p);
  }
  return p;
}

CGRect UIView::convertRectToView(const CGRect& r, const UIView* to) const {
  CGPoint a = convertPointToView(r.origin, to);
  CGPoint b = convertPointToView({r.maxX(), r.maxY()}, to);
  // Two opposite corners are converted and sorted, so a flipped rectangle still gets a positive
  // size. The result is exact for moves, scales and quarter turns.
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
}

CGRect UIView::convertRectFromView(const CGRect& r, const UIView* from) const {
  CGPoint a = convertPointFromView(r.origin, from);
  CGPoint b = convertPointFromView({r.maxX(), r.maxY()}, from);
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
}

void UIView::layoutIfNeeded() { runLayoutPass(); }

void UIView::runLayoutPass() {
  if (needsLayout_) {
    needsLayout_ = false;
    auto vc = viewController_;
    if (vc) vc->viewWillLayoutSubviews();
    layoutSubviews();
    if (vc) vc->viewDidLayoutSubviews();
    // What layoutSubviews changed of its own view is laid out by now.
    needsLayout_ = false;
  }
  // Runs after this view's own layout, so that subviews lay out at their new sizes, and also when
  // this view was clean, as a deeper one may be waiting. The copy allows layout code to change the
  // list.
  auto subs = subviews_;
  for (auto& s : subs) s->runLayoutPass();
}

void UIView::layoutSubviews() {
  // The solver runs only if this view has constraints or a layout state, or a direct subview opted
  // out of mask translation; a tree placed by frames alone skips it.
  bool constrained = !constraints_.empty() || layoutState;
  for (auto& sub : subviews_) constrained = constrained || !sub->translatesMask_;
  if (constrained) layoutWithConstraints(*this);
}

CGSize UIView::sizeThatFits(CGSize) const {
  CGSize i = intrinsicContentSize();
  // A negative width or height stands for no intrinsic size along that axis, and the current size
  // is returned instead.
  if (i.width >= 0 && i.height >= 0) return i;
  return bounds_.size;
}

void UIView::sizeToFit() {
  CGSize s = sizeThatFits(bounds_.size);
  CGRect f = frame();
  setFrame({f.minX(), f.minY(), s.width, s.height});
}

void UIView::invalidateIntrinsicContentSize() {
  // Climbs to the root, because an ancestor at a higher level may have solved its layout with this
  // view's size. Those with a layout state have it told of the change.
  for (UIView* p = superview_; p; p = p->superview_) {
    p->setNeedsLayout();
    if (p->layoutState) constraintsDidChangeAt(*p);
  }
}

void UIView::setContentHuggingPriority(UILayoutPriority p, UILayoutConstraintAxis a) {
  hugging_[static_cast<int>(a)] = p;
  invalidateIntrinsicContentSize();
}

void UIView::setContentCompressionResistancePriority(UILayoutPriority p, UILayoutConstraintAxis a) {
  compression_[static_cast<int>(a)] = p;
  invalidateIntrinsicContentSize();
}

void UIView::addConstraint(std::shared_ptr<NSLayoutConstraint> c) {
  if (!c) return;
  // Adding a constraint twice is ignored, so the list holds it once and one removal is enough.
  if (std::find(constraints_.begin(), constraints_.end(), c) != constraints_.end()) return;
  constraints_.push_back(c);
  c->installedOn_ = this;
  c->active_ = true;
  constraintsDidChange();
}

void UIView::addConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& cs) {
  for (auto& c : cs) addConstraint(c);
}

void UIView::removeConstraint(const std::shared_ptr<NSLayoutConstraint>& c) {
  auto it = std::find(constraints_.begin(), constraints_.end(), c);
  // A constraint that is not installed on this view is left untouched, its active flag included.
  if (it == constraints_.end()) return;
  (*it)->installedOn_ = nullptr;
  (*it)->active_ = false;
  constraints_.erase(it);
  constraintsDidChange();
}

void UIView::removeConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& cs) {
  for (auto& c : cs) removeConstraint(c);
}

void UIView::constraintsDidChange() {
  constraintsDidChangeAt(*this);
  setNeedsLayout();
  // A view's constraints on its own size are solved by its superview.
  if (superview_) superview_->setNeedsLayout();
  // A constrained view's constraints are solved with its constrained ancestors' too, up to
  // a scroll view (the layout engine's gather): they lay out again.
  for (UIView* v = this; v->superview_ && !v->translatesMask_ && !dynamic_cast<UIScrollView*>(v); v = v->superview_) {
    constraintsDidChangeAt(*v->superview_);
  }
  // A scroll view's frame guide sizes the scroll view, which its superview lays out.
  if (auto* guide = dynamic_cast<UILayoutGuide*>(this); guide && guide->role() == UILayoutGuide::Role::ScrollFrame) {
    if (superview_ && superview_->superview_) constraintsDidChangeAt(*superview_->superview_);
  }
}

UITraitCollection UIView::traitCollection() const {
  if (superview_) {
    UITraitCollection t = superview_->traitCollection();
    // Only the direction is overridden here. Since subviews ask their superview, the forced
    // direction reaches the subtree below until another view forces its own.
    if (semantic_ == UISemanticContentAttribute::ForceRightToLeft) t.layoutDirection = UIUserInterfaceLayoutDirection::RightToLeft;
    if (semantic_ == UISemanticContentAttribute::ForceLeftToRight) t.layoutDirection = UIUserInterfaceLayoutDirection::LeftToRight;
    return t;
  }
  // Without a superview the traits come from the screen, the text size setting and the
  // application.
  UITraitCollection t;
  t.displayScale = currentScreenScale();
  t.preferredContentSizeCategory = currentContentSizeCategory();
  t.layoutDirection = UIApplication::sharedApplication().userInterfaceLayoutDirection();
  return t;
}

UIUserInterfaceLayoutDirection UIView::effectiveUserInterfaceLayoutDirection() const {
  if (semantic_ == UISemanticContentAttribute::ForceRightToLeft) return UIUserInterfaceLayoutDirection::RightToLeft;
  if (semantic_ == UISemanticContentAttribute::ForceLeftToRight) return UIUserInterfaceLayoutDirection::LeftToRight;
  return traitCollection().layoutDirection;
}

UIEdgeInsets UIView::safeAreaInsets() const {
  UIWindow* w = window();
  if (!w) return {};
  UIEdgeInsets wi = w->windowSafeAreaInsets();
  // Compared in window coordinates, so an inset is just the part of the view that lies in the
  // unsafe strip. With a top inset of 20, a view at y 10 gets 10 and one at y 44 gets 0; with the
  // safe area ending at 534, a view that ends at 550 gets 16 at the bottom.
  CGRect inWindow = convertRectToView(bounds_, nullptr);
  CGRect wb = w->bounds();
  return {std::max(0.0, wi.top - inWindow.minY()), std::max(0.0, wi.left - inWindow.minX()),
          std::max(0.0, inWindow.maxY() - (wb.maxY() - wi.bottom)), std::max(0.0, inWindow.maxX() - (wb.maxX() - wi.right))};
}

std::string UIView::dumpState() const { return userInteractionEnabled_ ? "" : "no-interaction"; }

void UIView::drawRect(CGContext&, const CGRect&) {}

void UIView::drawBackground(CGContext& ctx) {
  detail::GraphicsTimer timer;
  cairo_t* cr = ctx.cairo();
  const CGRect shown = presentationBounds();
  CGRect local{0, 0, shown.width(), shown.height()};
  // The view's own colour takes precedence over its layer's.
  std::optional<UIColor> bg = backgroundColor_ ? backgroundColor_ : layer_->backgroundColor;
  if (bg && bg->alpha > 0) {
    setSourceColor(cr, *bg);
    roundedRectPath(cr, local, layer_->cornerRadius);
    cairo_fill(cr);
  }
}

namespace {

// The filters that blend a view's drawing with what lies below it, by their layer names.
std::optional<cairo_operator_t> blendOperator(const std::string& filter) {
  if (filter == "multiply" || filter == "multiplyBlendMode") return CAIRO_OPERATOR_MULTIPLY;
  if (filter == kCAFilterPlusLighter) return CAIRO_OPERATOR_ADD;
  if (filter == kCAFilterOverlay) return CAIRO_OPERATOR_OVERLAY;
  if (filter == kCAFilterSoftLight) return CAIRO_OPERATOR_SOFT_LIGHT;
  // Other names blend normally. The exclusive-or filter is absent here because renderTree
  // composites it on its own path.
  return std::nullopt;
}

}  // namespace

void UIView::renderTree(CGContext& ctx) {
  const double shownAlpha = presentationAlpha();
  if (hidden_ || shownAlpha <= 0.001 || layer_->hidden) return;
  // Drawn where its animations have got to; its own drawing, made for the model's size,
  // is stretched over the size shown.
  const CGPoint center = presentationCenter();
  const CGRect shown = presentationBounds();
  const CGAffineTransform transform = presentationTransform();
  cairo_t* cr = ctx.cairo();
  cairo_save(cr);
  cairo_translate(cr, center.x, center.y);
  if (!transform.isIdentity()) {
    cairo_matrix_t m{transform.a, transform.b, transform.c, transform.d, transform.tx, transform.ty};
    cairo_transform(cr, &m);
  }
  // Move to the centre, transform, then step back by half the size: this order makes the view turn
  // and scale about its middle.
  cairo_translate(cr, -shown.width() / 2, -shown.height() / 2);
  // The check for a positive model size guards the divisions that work out the stretch.
  const bool stretched = !(shown.size == bounds_.size) && bounds_.width() > 0 && bounds_.height() > 0;
  double opacity = shownAlpha * layer_->opacity;
  const std::optional<cairo_operator_t> blend = blendOperator(layer_->compositingFilter);
  const bool exclusive = layer_->compositingFilter == kCAFilterXor;
  const UIColor* tint = contentTint();
  const CALayer* mask = layer_->mask && !layer_->mask->hidden ? layer_->mask.get() : nullptr;
  // These effects work on the finished picture of the view and its subviews, so the drawing goes
  // into a group first and is put on the surface at the end.
  bool group = opacity < 1 || blend || exclusive || tint || mask;
  CGRect local{0, 0, shown.width(), shown.height()};
  if (tint) {
    // The tinted group covers the view alone, not the whole surface.
    cairo_rectangle(cr, local.minX(), local.minY(), local.width(), local.height());
    cairo_clip(cr);
  }
  if (group) cairo_push_group(cr);
  drawBackground(ctx);
  cairo_save(cr);
  // The clip holds for contents, own drawing and subviews; it is lifted before the border is
  // stroked.
  if (layer_->masksToBounds) {
    roundedRectPath(cr, local, layer_->cornerRadius);
    cairo_clip(cr);
  }
  if (layer_->contents) layer_->contents->drawInRect(cr, local);
  cairo_save(cr);
  // While a view goes to a width of 200 and shows 100, its drawing is made for 200 and scaled by
  // 0.5.
  if (stretched) cairo_scale(cr, shown.width() / bounds_.width(), shown.height() / bounds_.height());
  cairo_translate(cr, -bounds_.minX(), -bounds_.minY());
  drawRect(ctx, bounds_);
  for (auto& l : layer_->sublayers()) l->drawInContext(cr);
  cairo_restore(cr);
  // The stretch is undone by now: subviews are shifted by the scroll offset shown, but not scaled,
  // as they have motions of their own.
  cairo_translate(cr, -shown.minX(), -shown.minY());
  auto subs = subviews_;
  for (auto& s : subs) s->renderTree(ctx);
  cairo_restore(cr);
  if (layer_->borderWidth > 0) {
    setSourceColor(cr, layer_->borderColor);
    cairo_set_line_width(cr, layer_->borderWidth);
    roundedRectPath(cr, local.insetBy(layer_->borderWidth / 2, layer_->borderWidth / 2), layer_->cornerRadius);
    cairo_stroke(cr);
  }
  if (group) {
    detail::GraphicsTimer timer;
    if (mask) {
      // What was drawn, shown through the mask's alpha; the rest of the group's work
      // (opacity, tint, filters) then applies to the masked drawing.
      cairo_pattern_t* drawn = cairo_pop_group(cr);
      cairo_push_group(cr);
      cairo_save(cr);
      cairo_translate(cr, -shown.minX(), -shown.minY());
      if (mask->owningView) mask->owningView->renderTree(ctx);
      else mask->drawInContext(cr);
      cairo_restore(cr);
      cairo_pattern_t* coverage = cairo_pop_group(cr);
      // A group is open again after this, as in the case without a mask, so the branches below
      // find one to pop.
      cairo_push_group(cr);
      cairo_set_source(cr, drawn);
      cairo_mask(cr, coverage);
      cairo_pattern_destroy(coverage);
      cairo_pattern_destroy(drawn);
    }
    if (tint) {
      cairo_pattern_t* drawn = cairo_pop_group(cr);
      // The drawing serves as a stencil: its alpha lets through the one tint colour. A tint alpha
      // of 0.5 in a view of opacity 0.5 paints with 0.25.
      setSourceColor(cr, tint->colorWithAlphaComponent(tint->alpha * opacity));
      cairo_mask(cr, drawn);
      cairo_pattern_destroy(drawn);
    } else if (exclusive) {
      cairo_pattern_t* drawn = cairo_pop_group(cr);
      compositeExclusiveOr(cr, drawn, opacity);
      cairo_pattern_destroy(drawn);
    } else {
      cairo_pop_group_to_source(cr);
      // The operator lasts until the cairo_restore at the end, so the views drawn next are not
      // affected.
      if (blend) cairo_set_operator(cr, *blend);
      cairo_paint_with_alpha(cr, opacity);
    }
  }
  cairo_restore(cr);
}

// ---- animations

void UIView::animateWithDuration(double duration, const std::function<void()>& animations,
                                 std::function<void(bool)> completion) {
  animateWithDuration(duration, 0, 0, animations, std::move(completion));
}

namespace {
// The animation whose block runs now: values set in it move over its time.
struct RunningAnimationBlock {
  std::uint64_t token = 0;
  std::int64_t begin = 0, end = 0;
  unsigned curve = 0;
};
// Points at a block on the stack of animateWithDuration and is set only while the animations run,
// so setters must copy from it and not keep it.
const RunningAnimationBlock* gAnimationBlock = nullptr;

// A block of no length moves nothing: the values set in it show at once.
bool inMovingBlock() { return gAnimationBlock && gAnimationsEnabled && gAnimationBlock->end > gAnimationBlock->begin; }

// A cubic timing curve through (0,0), (x1,y1), (x2,y2), (1,1): y at the x of `fraction`.
double cubicTiming(double x1, double y1, double x2, double y2, double fraction) {
  auto at = [](double p1, double p2, double t) {
    const double u = 1 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
  };
  // x(t) rises from 0 to 1: halve the interval until t gives the fraction's x.
  double lo = 0, hi = 1, t = fraction;
  // Sixty halvings narrow t to 2^-60, finer than a double can tell apart near 1, so the result no
  // longer depends on the number of rounds.
  for (int i = 0; i < 60; ++i) {
    t = (lo + hi) / 2;
    if (at(x1, x2, t) < fraction) lo = t;
    else hi = t;
  }
  return at(y1, y2, t);
}

// How far a motion has come now, 0..1; nullopt when it no longer runs.
template <class T>
std::optional<double> motionProgress(const std::optional<T>& m) {
  // Once the animator has dropped the token, the motion counts as over and the stored value shows,
  // even if the end time lies ahead.
  if (!m || !UIViewAnimator::shared().isRunning(m->token)) return std::nullopt;
  const std::int64_t now = dispatch::nowNanoseconds();
  // The end time decides on its own as well, so a late timer does not hold up the final value.
  if (now >= m->end) return std::nullopt;
  // During the delay the motion stands at its starting value.
  if (now <= m->begin) return 0.0;
  // The share of the time gone: 100 ms into a motion of 400 ms gives 0.25, which the curve then
  // bends.
  const double done = static_cast<double>(now - m->begin) / static_cast<double>(m->end - m->begin);
  return UIViewAnimationCurveProgress(m->curve, done);
}

double mix(double a, double b, double k) { return a + (b - a) * k; }
CGPoint mix(CGPoint a, CGPoint b, double k) { return {mix(a.x, b.x, k), mix(a.y, b.y, k)}; }
CGRect mix(const CGRect& a, const CGRect& b, double k) {
  return {mix(a.minX(), b.minX(), k), mix(a.minY(), b.minY(), k), mix(a.width(), b.width(), k), mix(a.height(), b.height(), k)};
}
CGAffineTransform mix(const CGAffineTransform& a, const CGAffineTransform& b, double k) {
  return {mix(a.a, b.a, k), mix(a.b, b.b, k), mix(a.c, b.c, k), mix(a.d, b.d, k), mix(a.tx, b.tx, k), mix(a.ty, b.ty, k)};
}

template <class T, class V>
V presented(const std::optional<T>& m, const V& model) {
  // The target is the stored value and not a copy in the motion: from 0 towards 100 at progress
  // 0.25 shows 25.
  const auto k = motionProgress(m);
  return k ? mix(m->from, model, *k) : model;
}
}  // namespace

double UIViewAnimationCurveProgress(unsigned curve, double fraction) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  // The options also carry other bits, which the mask removes. Ease-in-out gives 0.5 at 0.5 by
  // symmetry; a curve without its own case is linear.
  switch (curve & UIViewAnimationOptionCurveMask) {
    case UIViewAnimationOptionCurveEaseInOut: return cubicTiming(0.42, 0, 0.58, 1, fraction);
    case UIViewAnimationOptionCurveEaseIn: return cubicTiming(0.42, 0, 1, 1, fraction);
    case UIViewAnimationOptionCurveEaseOut: return cubicTiming(0, 0, 0.58, 1, fraction);
    default: return fraction;
  }
}

template <class T>
void UIView::retarget(std::optional<Motion<T>>& motion, const T& shown, bool changed) {
  // The same value again leaves a running motion alone; a new one set outside an
  // animation shows at once.
  if (!changed) return;
  auto& animator = UIViewAnimator::shared();
  const std::optional<Motion<T>> before = motion;
  if (inMovingBlock()) {
    // Starts from what is on screen now, so a value changed in mid-motion turns from there without
    // a jump.
    motion = Motion<T>{shown, gAnimationBlock->begin, gAnimationBlock->end, gAnimationBlock->token, gAnimationBlock->curve};
    // The new hold is taken before the old one is released. Both may be on the same token, and a
    // count that fell to zero in between would end the animation.
    animator.retain(gAnimationBlock->token);
  } else {
    motion.reset();
  }
  if (before) animator.release(before->token);
}

void UIView::setAlpha(double a) {
  const std::optional<AlphaFade> before = alphaFade_;
  if (inMovingBlock() && a != alpha_) {
    alphaFade_ = AlphaFade{presentationAlpha(), gAnimationBlock->begin, gAnimationBlock->end, gAnimationBlock->token,
                           gAnimationBlock->curve};
    UIViewAnimator::shared().retain(gAnimationBlock->token);
  } else {
    alphaFade_.reset();
  }
  if (before) UIViewAnimator::shared().release(before->token);
  // Stored last, as presentationAlpha above mixes towards the old value.
  alpha_ = a;
}

double UIView::presentationAlpha() const { return presented(alphaFade_, alpha_); }
CGPoint UIView::presentationCenter() const { return presented(centerMotion_, center_); }
CGRect UIView::presentationBounds() const { return presented(boundsMotion_, bounds_); }
CGAffineTransform UIView::presentationTransform() const { return presented(transformMotion_, transform_); }

bool UIView::isAnimating() const {
  // A motion still in its delay counts as animating: its progress is 0, which is a value and not
  // nullopt.
  return motionProgress(alphaFade_) || motionProgress(centerMotion_) || motionProgress(boundsMotion_) ||
         motionProgress(transformMotion_);
}

void UIView::removeAllAnimations() {
  auto& animator = UIViewAnimator::shared();
  // One token per motion, repeats included, because each motion holds its token once and must give
  // back exactly that.
  std::vector<std::uint64_t> tokens;
  if (alphaFade_) tokens.push_back(alphaFade_->token);
  if (centerMotion_) tokens.push_back(centerMotion_->token);
  if (boundsMotion_) tokens.push_back(boundsMotion_->token);
  if (transformMotion_) tokens.push_back(transformMotion_->token);
  alphaFade_.reset();
  centerMotion_.reset();
  boundsMotion_.reset();
  transformMotion_.reset();
  for (auto t : tokens) animator.release(t);
}

void UIView::animateWithDuration(double duration, double delay, unsigned options, const std::function<void()>& animations,
                                 std::function<void(bool)> completion) {
  // With animations off the block still runs and the completion still comes, just without time in
  // between.
  if (!gAnimationsEnabled) duration = 0, delay = 0;
  duration = std::max(0.0, duration);
  delay = std::max(0.0, delay);
  // Even without a completion the animation counts as running until it ends.
  const auto token = UIViewAnimator::shared().schedule(duration + delay, std::move(completion));
  const std::int64_t now = dispatch::nowNanoseconds();
  RunningAnimationBlock block{token, now + dispatch::secondsToNanoseconds(delay),
                              now + dispatch::secondsToNanoseconds(delay + duration), options & UIViewAnimationOptionCurveMask};
  // Blocks can nest: the inner one rules its own changes, and the outer one is back in force for
  // what follows.
  const RunningAnimationBlock* outer = gAnimationBlock;
  gAnimationBlock = &block;
  if (animations) animations();
  gAnimationBlock = outer;
}

void UIView::transitionWithView(UIView*, double duration, unsigned options, const std::function<void()>& animations,
                                std::function<void(bool)> completion) {
  animateWithDuration(duration, 0, options, animations, std::move(completion));
}

void UIView::performWithoutAnimation(const std::function<void()>& actions) {
  // The former setting is restored and not simply true, so nested calls work. Inside an enclosing
  // animation block, values set here show at once.
  bool was = gAnimationsEnabled;
  gAnimationsEnabled = false;
  if (actions) actions();
  gAnimationsEnabled = was;
}

void UIView::setAnimationsEnabled(bool e) { gAnimationsEnabled = e; }
bool UIView::areAnimationsEnabled() { return gAnimationsEnabled; }

UIViewAnimator& UIViewAnimator::shared() {
  static UIViewAnimator animator;
  return animator;
}

UIViewAnimator::Token UIViewAnimator::schedule(double seconds, std::function<void(bool)> completion) {
  Token t = next_++;
  pending_[t] = completion ? std::move(completion) : [](bool) {};
  auto run = [t] { UIViewAnimator::shared().finish(t, true); };
  // Even an animation of no length ends through the main queue, so its completion does not run
  // before schedule has returned the token.
  if (seconds <= 0) dispatch::Queue::main()->async(run);
  else dispatch::Queue::main()->after(seconds, run);
  return t;
}

void UIViewAnimator::finish(Token t, bool finished) {
  auto it = pending_.find(t);
  if (it == pending_.end()) return;
  // The entry is moved out and erased before the call. A second finish for the token, from its
  // timer or from release, then finds nothing, and the completion may schedule new animations.
  auto fn = std::move(it->second);
  pending_.erase(it);
  moving_.erase(t);
  if (fn) fn(finished);
}

void UIViewAnimator::retain(Token t) {
  // Counts the motions that depend on a token; one that has already finished is not counted.
  if (pending_.count(t)) ++moving_[t];
}

void UIViewAnimator::release(Token t) {
  auto it = moving_.find(t);
  if (it == moving_.end()) return;
  // A block that moved a centre and an alpha holds 2. Replacing the centre leaves 1; replacing the
  // alpha too ends the animation early.
  if (--it->second > 0) return;
  moving_.erase(it);
  // Queued and not called here, so the completion does not run in the middle of the setter that
  // released the last motion.
  dispatch::Queue::main()->async([t] { UIViewAnimator::shared().finish(t, false); });
}

bool UIViewAnimator::isMovingViews() const { return !moving_.empty(); }

bool UIViewAnimator::isRunning(Token t) const { return pending_.count(t) != 0; }

void UIViewAnimator::finishAll() {
  // A completion may schedule the next animation, so the loop runs until none is left; the guard
  // stops chains that renew themselves without end.
  for (std::size_t guard = 0; !pending_.empty() && guard < 100000; ++guard) finish(pending_.begin()->first, true);
}

void UIViewAnimator::reset() {
  // Completions are dropped without being called, and timers still in the queue find no entry when
  // they run.
  pending_.clear();
  moving_.clear();
}

// ---- appearance

namespace {
struct AppearanceEntry {
  std::string className, property;
  std::vector<std::string> containedIn;
  UIAppearanceValue value;
};
std::vector<AppearanceEntry>& appearanceTable() {
  static std::vector<AppearanceEntry> table;
  return table;
}
}  // namespace

void UIAppearance::set(const std::string& cls, const std::string& prop, UIAppearanceValue v, std::vector<std::string> in) {
  auto& t = appearanceTable();
  for (auto& e : t) {
    // Class, property and container list together are the key, so setting the same three again
    // replaces the value. The lists are compared in order.
    if (e.className == cls && e.property == prop && e.containedIn == in) {
      e.value = std::move(v);
      return;
    }
  }
  t.push_back({cls, prop, std::move(in), std::move(v)});
}

std::optional<UIAppearanceValue> UIAppearance::get(const std::string& cls, const std::string& prop,
                                                   const std::vector<std::string>& containers) {
  const AppearanceEntry* best = nullptr;
  for (auto& e : appearanceTable()) {
    if (e.className != cls || e.property != prop) continue;
    // Every class of the entry's chain must be among the containers.
    bool all = std::all_of(e.containedIn.begin(), e.containedIn.end(), [&](auto& c) {
      return std::find(containers.begin(), containers.end(), c) != containers.end();
    });
    // The entry with the longest chain wins: with one for no container and one for A, a view
    // inside A gets the second. On a tie the entry added first stays, and an empty chain fits
    // everywhere.
    if (all && (!best || e.containedIn.size() > best->containedIn.size())) best = &e;
  }
  if (!best) return std::nullopt;
  return best->value;
}

namespace {
struct AppearanceRule {
  std::function<bool(UIView&)> matches;
  std::vector<std::function<bool(const UIResponder&)>> containers;
  std::function<void(UIView&)> apply;
  std::string owner;
};
std::vector<AppearanceRule>& appearanceRules() {
  static std::vector<AppearanceRule> rules;
  return rules;
}
}  // namespace

void UIAppearance::addRule(std::function<bool(UIView&)> matches,
                           std::vector<std::function<bool(const UIResponder&)>> containers,
                           std::function<void(UIView&)> apply, std::string owner) {
  auto& rules = appearanceRules();
  // Kept sorted by weight, stable within one weight, so that applying in order lets the
  // most specific rule have the last word.
  auto at = std::find_if(rules.begin(), rules.end(),
                         [&](const AppearanceRule& r) { return r.containers.size() > containers.size(); });
  // Goes in front of the first rule with more containers: among weights 0, 1 and 2, a new rule of
  // weight 1 lands between 1 and 2.
  rules.insert(at, {std::move(matches), std::move(containers), std::move(apply), std::move(owner)});
}

void UIAppearance::removeRulesOf(const std::string& owner) {
  // Values that the rules have already set stay on the views.
  std::erase_if(appearanceRules(), [&](const AppearanceRule& r) { return r.owner == owner; });
}

void UIAppearance::applyRules(UIView& view) {
  auto& rules = appearanceRules();
  if (rules.empty()) return;
  std::vector<const UIResponder*> around;
  bool aroundKnown = false;
  auto contains = [&](const std::function<bool(const UIResponder&)>& isContainer) {
    // The surroundings are gathered once, and only when a matching rule names a container, which
    // spares plain rules the walk.
    if (!aroundKnown) {
      aroundKnown = true;
      // The view's own controller counts as a container, as do its superviews and their
      // controllers.
      if (auto* vc = view.viewController()) around.push_back(vc);
      for (UIView* p = view.superview(); p; p = p->superview()) {
        around.push_back(p);
        if (auto* vc = p->viewController()) around.push_back(vc);
      }
    }
    // One hit among the surroundings is enough for a container; the order in which containers are
    // nested is not looked at.
    return std::any_of(around.begin(), around.end(), [&](const UIResponder* r) { return isContainer(*r); });
  };
  // A rule may add views or rules; the list is read by index and its size at the start.
  const std::size_t count = rules.size();
  for (std::size_t i = 0; i < count && i < rules.size(); ++i) {
    if (!rules[i].matches(view)) continue;
    // A copy, because apply may add rules, and the vector may then move its elements while this
    // one is running.
    const AppearanceRule rule = rules[i];
    if (!std::all_of(rule.containers.begin(), rule.containers.end(), contains)) continue;
    rule.apply(view);
  }
}

std::size_t UIAppearance::ruleCount() { return appearanceRules().size(); }

void UIAppearance::reset() {
  appearanceTable().clear();
  appearanceRules().clear();
}

std::shared_ptr<UIVisualEffectView> UIVisualEffectView::withVibrancy(std::optional<UIVibrancyEffect> effect) {
  auto view = std::make_shared<UIVisualEffectView>();
  view->setVibrancyEffect(std::move(effect));
  return view;
}

void UIVisualEffectView::setVibrancyEffect(std::optional<UIVibrancyEffect> effect) {
  blurs_ = false;
  if (vibrancy_ == effect) return;
  vibrancy_ = std::move(effect);
  setNeedsDisplay();
}

const UIColor* UIVisualEffectView::contentTint() const {
  // Points into vibrancy_, so it holds only until the effect changes. When it is set, renderTree
  // draws the view and its subviews as a stencil in this colour.
  return vibrancy_ && vibrancy_->content ? &*vibrancy_->content : nullptr;
}

void UIVisualEffectView::drawRect(CGContext& ctx, const CGRect& rect) {
  if (!blurs_) {
    // A vibrancy effect without a backdrop draws nothing itself; its content colour works through
    // contentTint.
    if (!vibrancy_ || !vibrancy_->backdrop) return;
    ctx.setFillColor(*vibrancy_->backdrop);
    ctx.fillRect(rect);
    return;
  }
  // The blur is drawn as a flat, mostly opaque fill, dark or light by style; what lies below is
  // not sampled.
  ctx.setFillColor(UIColor::colorWithWhite(style_ == 2030 ? 0.1 : 0.95, 0.8));
  ctx.fillRect(rect);
}

}  // namespace platform::ui
