// The layout engine: the constraints stored on a view, solved with platform/constraints
// into frames of the views they name.
//
// A tree (a window, or a view in no window) keeps one solver across layouts. Each view
// that holds constraints owns a system inside it: variables for the views it lays out and
// the solver constraints made from its own. A layout works out what the system should
// hold now and adds and removes only what differs from what it holds; intrinsic sizes are
// edit variables, so a label whose text changed costs a suggestion, not a new constraint.
//
// Which required constraint is left out when several contradict each other depends on
// the order they were added in. So that the answer never depends on the history of
// edits, a system in which a required constraint fails is rebuilt in its fixed order
// (container, then each view's sizes, then the stored constraints in order), and a
// system that left something out is rebuilt on its next change.
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/constraints/Solver.h"
#include "platform/log/Log.h"
#include "platform/ui/Layout.h"
#include "platform/ui/LayoutAmbiguity.h"
#include "platform/ui/Views.h"

namespace platform::ui {

namespace c = platform::constraints;

struct UIView::LayoutSolver {
  c::Solver solver;
  LayoutSolverStats stats;
};

namespace {

// Above every optional hugging and compression priority (they go up to 999), so the
// intrinsic size an edit variable carries never gives way to them; required hugging or
// compression is written as a plain constraint instead.
constexpr double kIntrinsicEditStrength = 999.5;
constexpr double kHighestEditedPriority = 999;

enum class Kind { Container, Sizes, Pin, IntrinsicWidth, IntrinsicHeight, Stored, Fitting, Guide };
using Key = std::pair<Kind, const void*>;
// What a piece of the system was made from; a piece whose signature changed is replaced.
using Signature = std::array<double, 8>;

struct Part {
  c::Constraint constraint;
  UILayoutPriority priority;
  const NSLayoutConstraint* source;  // named in the unsatisfied list when it cannot hold
};

struct Wanted {
  Key key;
  Signature signature{};
  std::function<void(std::vector<Part>&)> parts;
  std::optional<c::Variable> edit;
  double editValue = 0;
  std::shared_ptr<const void> hold;  // keeps a stored constraint's address from being reused
};

struct Installed {
  Signature signature{};
  std::vector<c::Constraint> constraints;
  std::optional<c::Variable> edit;
  double suggested = 0;
  bool leftOut = false;
  std::vector<std::string> unsatisfied;
  std::shared_ptr<const void> hold;
};

struct Item {
  c::Variable left, top, width, height;
  c::Variable intrinsicWidth, intrinsicHeight;
};

bool isHorizontalEdge(NSLayoutAttribute a) {
  return a == NSLayoutAttribute::Leading || a == NSLayoutAttribute::Trailing || a == NSLayoutAttribute::Left ||
         a == NSLayoutAttribute::Right || a == NSLayoutAttribute::CenterX;
}
bool isDirectional(NSLayoutAttribute a) { return a == NSLayoutAttribute::Leading || a == NSLayoutAttribute::Trailing; }
bool isBaseline(NSLayoutAttribute a) {
  return a == NSLayoutAttribute::FirstBaseline || a == NSLayoutAttribute::LastBaseline;
}
bool inSubtree(UIView* v, UIView& root) { return v && v->isDescendantOfView(&root); }

// The constraints the container's system holds: its own (less those about the container
// alone, which its superview solves), those its constrained subviews hold about
// themselves alone (their own width or height), and, for a constrained subview that lays
// out its own subviews by constraints, all of those too. A block whose size comes from
// what is inside it has no intrinsic size to offer: solved apart, its container would see
// it as shapeless (a row fitting it would be no taller than nothing) and would place the
// block's views named from outside without the block's own constraints. The subview's
// own system, when it lays itself out inside the bounds given here, finds the same frames.
// A scroll view is left to itself: constraints to its edges place its content, which
// scrolls, so it is solved in its own bounds. A fitting size is the exception
// (`intoScrollViews`): a view that sizes itself to a scroll view's content (its frame
// guide tied to its content guide) needs what lies inside to know how tall it is.
void gatherInto(UIView& container, std::vector<std::shared_ptr<NSLayoutConstraint>>& out, bool intoScrollViews) {
  auto only = [](const NSLayoutConstraint& k, const UIView* v) {
    return k.firstItem() == v && (!k.secondItem() || k.secondItem() == v);
  };
  for (auto& k : container.constraints()) {
    if (!only(*k, &container)) out.push_back(k);
  }
  // A guide's constraints about itself alone go where its rectangle is solved: with its
  // owner's subviews, but a scroll view's frame guide sizes the scroll view, so with the
  // scroll view's own siblings.
  auto own = [&](const UIView& owner, bool frameGuides) {
    for (auto& guide : owner.layoutGuides()) {
      if ((guide->role() == UILayoutGuide::Role::ScrollFrame) != frameGuides) continue;
      for (auto& k : guide->constraints()) {
        if (only(*k, guide.get())) out.push_back(k);
      }
    }
  };
  own(container, false);
  for (auto& sub : container.subviews()) {
    if (sub->translatesAutoresizingMaskIntoConstraints()) continue;
    for (auto& k : sub->constraints()) {
      if (only(*k, sub.get())) out.push_back(k);
    }
    own(*sub, true);
    if (intoScrollViews || !dynamic_cast<UIScrollView*>(sub.get())) gatherInto(*sub, out, intoScrollViews);
  }
}

// For a fitting size the container's constraints about itself alone count too: a cap on its
// own height bounds the size it fits at.
std::vector<std::shared_ptr<NSLayoutConstraint>> gather(UIView& container, bool fitting = false) {
  std::vector<std::shared_ptr<NSLayoutConstraint>> out;
  gatherInto(container, out, fitting);
  if (fitting) {
    for (auto& k : container.constraints()) {
      if (k->firstItem() == &container && (!k->secondItem() || k->secondItem() == &container)) out.push_back(k);
    }
  }
  return out;
}

// Baseline offsets: for labels from the vertical centre (their text is centred); for
// other views from the top, as they stand.
std::pair<double, double> baselineOffsets(UIView* v, const std::map<UIView*, double>& widths) {
  if (auto* label = dynamic_cast<UILabel*>(v)) {
    auto w = widths.find(v);
    CGSize fit = label->sizeThatFits({w != widths.end() ? w->second : 0, 0});
    TextLayoutParams p;
    p.text = label->attributedText();
    p.font = label->font();
    p.width = w != widths.end() && w->second > 0 ? w->second : -1;
    p.numberOfLines = label->numberOfLines();
    p.lineBreakMode = label->lineBreakMode();
    TextMetrics m = measureText(p);
    return {m.firstBaseline - fit.height / 2, m.lastBaseline - fit.height / 2};
  }
  if (auto* text = dynamic_cast<UITextView*>(v); text && !text->scrollEnabled) {
    auto w = widths.find(v);
    return text->baselinesAtWidth(w != widths.end() ? w->second : text->bounds().width());
  }
  return {v->firstBaselineFromTop(), v->lastBaselineFromTop()};
}

// A text view that does not scroll is as tall as its text at its width, as a wrapping label is.
bool growsWithWidth(UIView* v) {
  if (auto* l = dynamic_cast<UILabel*>(v)) return l->numberOfLines() != 1;
  auto* text = dynamic_cast<UITextView*>(v);
  return text && !text->scrollEnabled;
}

const platform::log::Logger& layoutLog() {
  static auto& log = platform::log::Logger::get("platform.ui", "layout");
  return log;
}

// A constraint left out is logged the first time only: a system that left one out is
// rebuilt on each change, and a fitting size is asked of a system of its own, so the same
// refusal comes back again and again.
void reportLeftOut(const std::shared_ptr<const void>& hold, const NSLayoutConstraint& constraint, const Error& why) {
  static std::mutex mutex;
  static std::map<const void*, std::weak_ptr<const void>> logged;
  {
    std::lock_guard lock(mutex);
    std::erase_if(logged, [](const auto& e) { return e.second.expired(); });
    auto [it, added] = logged.emplace(&constraint, hold);
    if (!added) return;
  }
  if (why.code() == static_cast<std::int64_t>(c::ConstraintsError::UnsatisfiableConstraint)) {
    layoutLog().error("Unable to satisfy constraint %{public}@: it contradicts the required ones in place and is left out",
                      constraint.description());
  } else {
    layoutLog().error("Constraint %{public}@ is left out: %{public}@", constraint.description(), why.description());
  }
}

class System {
 public:
  // A free container's own size is solved (the fitting size); otherwise its bounds hold.
  System(std::shared_ptr<UIView::LayoutSolver> owner, UIView& container, bool free)
      : owner_(std::move(owner)), container_(container), free_(free) {}
  ~System() {
    // The last system of a solver takes the solver with it: nothing to take out first.
    if (owner_.use_count() == 1) return;
    for (auto& [key, entry] : installed_) uninstall(entry);
  }
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  const UIView::LayoutSolver* owner() const { return owner_.get(); }

  // Brings the system up to date with the container's constraints and the views' sizes,
  // with the intrinsic heights of wrapping labels taken at `widths` where given, and
  // solves it. With `fitting`, the free container is asked to take that size at the
  // given priorities. Answers whether a wrapping label took part.
  bool update(const std::map<UIView*, double>& widths, const std::optional<std::array<double, 4>>& fitting = {}) {
    rtl_ = container_.effectiveUserInterfaceLayoutDirection() == UIUserInterfaceLayoutDirection::RightToLeft;
    named_.clear();
    for (auto& sub : container_.subviews()) {
      if (!sub->translatesAutoresizingMaskIntoConstraints()) named_.push_back(sub.get());
    }
    // Only a fitting size looks into scroll views (see gatherInto).
    auto constraints = gather(container_, free_);
    for (auto& k : constraints) {
      for (UIView* v : {k->firstItem(), k->secondItem()}) {
        if (v && v != &container_ && inSubtree(v, container_) && std::find(named_.begin(), named_.end(), v) == named_.end()) {
          named_.push_back(v);
        }
      }
    }
    // A scroll view's own guide is tied to the scroll view, which is then laid out here too.
    for (std::size_t i = 0; i < named_.size(); ++i) {
      auto* guide = dynamic_cast<UILayoutGuide*>(named_[i]);
      if (!guide || guide->role() == UILayoutGuide::Role::Free) continue;
      UIView* owner = guide->owningView();
      if (owner && owner != &container_ && std::find(named_.begin(), named_.end(), owner) == named_.end()) {
        named_.push_back(owner);
      }
    }
    offsets_.clear();
    for (UIView* v : named_) offsets_[v] = baselineOffsets(v, widths);

    std::vector<Wanted> wanted;
    wanted.reserve(named_.size() * 3 + constraints.size() + 2);
    wantContainer(wanted);
    bool wraps = false;
    for (UIView* v : named_) {
      if (growsWithWidth(v)) wraps = true;
      wantView(wanted, v, widths);
    }
    for (UIView* v : named_) {
      if (auto* guide = dynamic_cast<UILayoutGuide*>(v)) wantGuide(wanted, *guide);
    }
    for (auto& k : constraints) wantStored(wanted, k);
    if (fitting) wantFitting(wanted, *fitting);

    apply(wanted);
    // Views no longer laid out here drop their variables with their pieces.
    for (auto it = items_.begin(); it != items_.end();) {
      bool keep = it->first == &container_ || std::find(named_.begin(), named_.end(), it->first) != named_.end();
      it = keep ? std::next(it) : items_.erase(it);
    }
    owner_->solver.updateVariables();
    return wraps;
  }

  const std::vector<UIView*>& named() const { return named_; }
  CGRect solved(UIView* v) {
    Item& it = item(v);
    return {it.left.value(), it.top.value(), std::max(0.0, it.width.value()), std::max(0.0, it.height.value())};
  }
  CGSize containerSize() {
    Item& it = item(&container_);
    return {it.width.value(), it.height.value()};
  }
  // Null when the view is not laid out here.
  const Item* itemIfLaidOut(const UIView* v) const {
    auto it = items_.find(const_cast<UIView*>(v));
    return it == items_.end() || v == &container_ ? nullptr : &it->second;
  }
  bool isAmbiguous(const c::Variable& variable) const { return owner_->solver.hasAmbiguousValue(variable); }

  std::vector<std::string> unsatisfied() const {
    std::vector<std::string> out;
    for (const Key& k : order_) {
      auto it = installed_.find(k);
      if (it != installed_.end()) out.insert(out.end(), it->second.unsatisfied.begin(), it->second.unsatisfied.end());
    }
    return out;
  }

 private:
  void apply(std::vector<Wanted>& wanted) {
    bool changed = wanted.size() != installed_.size();
    bool leftOut = false;
    for (auto& [key, entry] : installed_) leftOut = leftOut || entry.leftOut;
    std::map<Key, const Wanted*> byKey;
    for (const Wanted& w : wanted) {
      byKey.emplace(w.key, &w);
      auto it = installed_.find(w.key);
      if (it == installed_.end() || it->second.signature != w.signature) changed = true;
    }
    if (changed && leftOut) return rebuild(wanted);
    if (changed) {
      for (auto it = installed_.begin(); it != installed_.end();) {
        auto w = byKey.find(it->first);
        if (w == byKey.end() || w->second->signature != it->second.signature) {
          uninstall(it->second);
          it = installed_.erase(it);
        } else {
          ++it;
        }
      }
      for (Wanted& w : wanted) {
        if (installed_.count(w.key)) continue;
        Installed& entry = installed_[w.key];
        if (!install(w, entry)) return rebuild(wanted);
      }
      order_.clear();
      for (const Wanted& w : wanted) order_.push_back(w.key);
    }
    for (Wanted& w : wanted) suggest(w, installed_.at(w.key));
  }

  void rebuild(std::vector<Wanted>& wanted) {
    ++owner_->stats.rebuilds;
    for (auto& [key, entry] : installed_) uninstall(entry);
    installed_.clear();
    order_.clear();
    for (Wanted& w : wanted) {
      Installed& entry = installed_[w.key];
      install(w, entry);
      suggest(w, entry);
      order_.push_back(w.key);
    }
  }

  // Adds a piece; false when a part of it could not be added.
  bool install(Wanted& w, Installed& entry) {
    entry.signature = w.signature;
    entry.hold = w.hold;
    std::vector<Part> parts;
    w.parts(parts);
    for (Part& p : parts) {
      c::Constraint k = p.constraint | c::Strength(std::clamp(p.priority, 1.0, 1000.0));
      if (Status added = owner_->solver.addConstraint(k); added.ok()) {
        entry.constraints.push_back(k);
        ++owner_->stats.constraints;
        ++owner_->stats.added;
      } else {
        entry.leftOut = true;
        if (p.source) {
          entry.unsatisfied.push_back(p.source->description());
          reportLeftOut(w.hold, *p.source, added.error());
        }
      }
    }
    if (w.edit) {
      if (owner_->solver.addEditVariable(*w.edit, c::Strength(kIntrinsicEditStrength)).ok()) {
        entry.edit = w.edit;
        entry.suggested = 0;
        ++owner_->stats.editVariables;
      } else {
        entry.leftOut = true;
      }
    }
    return !entry.leftOut;
  }

  void uninstall(Installed& entry) {
    for (auto& k : entry.constraints) {
      (void)owner_->solver.removeConstraint(k);  // it was added, so it is there
      --owner_->stats.constraints;
      ++owner_->stats.removed;
    }
    entry.constraints.clear();
    if (entry.edit) {
      (void)owner_->solver.removeEditVariable(*entry.edit);
      --owner_->stats.editVariables;
      entry.edit.reset();
    }
  }

  void suggest(const Wanted& w, Installed& entry) {
    if (!entry.edit || entry.suggested == w.editValue) return;
    if (owner_->solver.suggestValue(*entry.edit, w.editValue).ok()) {
      entry.suggested = w.editValue;
      ++owner_->stats.suggestions;
    }
  }

  void wantContainer(std::vector<Wanted>& out) {
    Wanted w;
    w.key = {Kind::Container, &container_};
    if (free_) {
      w.parts = [this](std::vector<Part>& parts) {
        Item& it = item(&container_);
        parts.push_back({c::Expression(it.left) == 0, UILayoutPriorityRequired, nullptr});
        parts.push_back({c::Expression(it.top) == 0, UILayoutPriorityRequired, nullptr});
        parts.push_back({c::Expression(it.width) >= 0, UILayoutPriorityRequired, nullptr});
        parts.push_back({c::Expression(it.height) >= 0, UILayoutPriorityRequired, nullptr});
      };
    } else {
      // The bounds are required, not edited: an edit is only optional, and optional
      // constraints that pull together could move the container's edges.
      CGRect b = container_.bounds();
      w.signature = {1, b.minX(), b.minY(), b.width(), b.height()};
      w.parts = [this, b](std::vector<Part>& parts) {
        Item& it = item(&container_);
        parts.push_back({c::Expression(it.left) == b.minX(), UILayoutPriorityRequired, nullptr});
        parts.push_back({c::Expression(it.top) == b.minY(), UILayoutPriorityRequired, nullptr});
        parts.push_back({c::Expression(it.width) == b.width(), UILayoutPriorityRequired, nullptr});
        parts.push_back({c::Expression(it.height) == b.height(), UILayoutPriorityRequired, nullptr});
      };
    }
    out.push_back(std::move(w));
  }

  void wantView(std::vector<Wanted>& out, UIView* v, const std::map<UIView*, double>& widths) {
    Wanted sizes;
    sizes.key = {Kind::Sizes, v};
    sizes.parts = [this, v](std::vector<Part>& parts) {
      Item& it = item(v);
      parts.push_back({c::Expression(it.width) >= 0, UILayoutPriorityRequired, nullptr});
      parts.push_back({c::Expression(it.height) >= 0, UILayoutPriorityRequired, nullptr});
    };
    out.push_back(std::move(sizes));
    if (v->translatesAutoresizingMaskIntoConstraints()) {
      CGRect r = v->convertRectToView(v->bounds(), &container_);
      Wanted pin;
      pin.key = {Kind::Pin, v};
      pin.signature = {r.minX(), r.minY(), r.width(), r.height()};
      pin.parts = [this, v, r](std::vector<Part>& parts) {
        Item& it = item(v);
        parts.push_back({c::Expression(it.left) == r.minX(), UILayoutPriorityRequired, nullptr});
        parts.push_back({c::Expression(it.top) == r.minY(), UILayoutPriorityRequired, nullptr});
        parts.push_back({c::Expression(it.width) == r.width(), UILayoutPriorityRequired, nullptr});
        parts.push_back({c::Expression(it.height) == r.height(), UILayoutPriorityRequired, nullptr});
      };
      out.push_back(std::move(pin));
      return;
    }
    CGSize intrinsic = v->intrinsicContentSize();
    if (auto w = widths.find(v); w != widths.end() && dynamic_cast<UILabel*>(v) && intrinsic.height >= 0) {
      intrinsic.height = v->sizeThatFits({w->second, 0}).height;
    } else if (auto* text = dynamic_cast<UITextView*>(v); w != widths.end() && text && !text->scrollEnabled) {
      intrinsic.height = text->intrinsicHeightAtWidth(w->second);
    }
    wantIntrinsic(out, v, UILayoutConstraintAxis::Horizontal, intrinsic.width);
    wantIntrinsic(out, v, UILayoutConstraintAxis::Vertical, intrinsic.height);
  }

  void wantIntrinsic(std::vector<Wanted>& out, UIView* v, UILayoutConstraintAxis axis, double size) {
    if (size < 0) return;
    bool horizontal = axis == UILayoutConstraintAxis::Horizontal;
    UILayoutPriority resist = v->contentCompressionResistancePriorityForAxis(axis);
    UILayoutPriority hug = v->contentHuggingPriorityForAxis(axis);
    bool edited = std::max(resist, hug) <= kHighestEditedPriority;
    Wanted w;
    w.key = {horizontal ? Kind::IntrinsicWidth : Kind::IntrinsicHeight, v};
    w.signature = {edited ? 1.0 : 2.0, resist, hug, edited ? 0.0 : size};
    if (edited) {
      Item& it = item(v);
      w.edit = horizontal ? it.intrinsicWidth : it.intrinsicHeight;
      w.editValue = size;
    }
    w.parts = [this, v, horizontal, edited, size, resist, hug](std::vector<Part>& parts) {
      Item& it = item(v);
      const c::Variable& extent = horizontal ? it.width : it.height;
      c::Expression target = edited ? c::Expression(horizontal ? it.intrinsicWidth : it.intrinsicHeight)
                                    : c::Expression(size);
      parts.push_back({c::Expression(extent) >= target, resist, nullptr});
      parts.push_back({c::Expression(extent) <= target, hug, nullptr});
    };
    out.push_back(std::move(w));
  }

  // The frame guide covers the scroll view's bounds where they show; the content guide
  // starts where the content does (the bounds' origin is the content offset), its size
  // left to the constraints that name it.
  void wantGuide(std::vector<Wanted>& out, UILayoutGuide& guide) {
    UIView* owner = guide.owningView();
    if (guide.role() == UILayoutGuide::Role::Free || !owner) return;
    bool frame = guide.role() == UILayoutGuide::Role::ScrollFrame;
    CGPoint origin = owner->bounds().origin;
    Wanted w;
    w.key = {Kind::Guide, &guide};
    w.signature = {frame ? 1.0 : 2.0, owner == &container_ ? 1.0 : 0.0, origin.x, origin.y};
    w.parts = [this, g = &guide, owner, frame, origin](std::vector<Part>& parts) {
      Item& it = item(g);
      if (owner == &container_) {
        // Here the container's own coordinates are its bounds', where the content starts at zero.
        Item& box = item(owner);
        if (frame) {
          parts.push_back({c::Expression(it.left) == c::Expression(box.left), UILayoutPriorityRequired, nullptr});
          parts.push_back({c::Expression(it.top) == c::Expression(box.top), UILayoutPriorityRequired, nullptr});
          parts.push_back({c::Expression(it.width) == c::Expression(box.width), UILayoutPriorityRequired, nullptr});
          parts.push_back({c::Expression(it.height) == c::Expression(box.height), UILayoutPriorityRequired, nullptr});
        } else {
          parts.push_back({c::Expression(it.left) == 0, UILayoutPriorityRequired, nullptr});
          parts.push_back({c::Expression(it.top) == 0, UILayoutPriorityRequired, nullptr});
        }
        return;
      }
      Item& o = item(owner);
      if (frame) {
        parts.push_back({c::Expression(it.left) == c::Expression(o.left), UILayoutPriorityRequired, nullptr});
        parts.push_back({c::Expression(it.top) == c::Expression(o.top), UILayoutPriorityRequired, nullptr});
        parts.push_back({c::Expression(it.width) == c::Expression(o.width), UILayoutPriorityRequired, nullptr});
        parts.push_back({c::Expression(it.height) == c::Expression(o.height), UILayoutPriorityRequired, nullptr});
      } else {
        parts.push_back({c::Expression(it.left) == c::Expression(o.left) - origin.x, UILayoutPriorityRequired, nullptr});
        parts.push_back({c::Expression(it.top) == c::Expression(o.top) - origin.y, UILayoutPriorityRequired, nullptr});
      }
    };
    out.push_back(std::move(w));
  }

  void wantStored(std::vector<Wanted>& out, const std::shared_ptr<NSLayoutConstraint>& k) {
    auto reaches = [&](UIView* v) { return !v || v == &container_ || inSubtree(v, container_); };
    if (!reaches(k->firstItem()) || !reaches(k->secondItem())) return;
    Wanted w;
    w.key = {Kind::Stored, k.get()};
    w.hold = k;
    auto offsets = [&](UIView* v) { return v ? offsetsOf(v) : std::pair<double, double>{0, 0}; };
    auto [f1, l1] = isBaseline(k->firstAttribute()) ? offsets(k->firstItem()) : std::pair<double, double>{0, 0};
    auto [f2, l2] = isBaseline(k->secondAttribute()) ? offsets(k->secondItem()) : std::pair<double, double>{0, 0};
    w.signature = {k->constant(), k->priority(), rtl_ ? 1.0 : 0.0, f1, l1, f2, l2};
    const NSLayoutConstraint* raw = k.get();
    w.parts = [this, raw](std::vector<Part>& parts) { parts.push_back(translate(*raw)); };
    out.push_back(std::move(w));
  }

  void wantFitting(std::vector<Wanted>& out, const std::array<double, 4>& f) {
    Wanted w;
    w.key = {Kind::Fitting, &container_};
    w.signature = {f[0], f[1], f[2], f[3]};
    w.parts = [this, f](std::vector<Part>& parts) {
      Item& it = item(&container_);
      parts.push_back({c::Expression(it.width) == f[0], f[2], nullptr});
      parts.push_back({c::Expression(it.height) == f[1], f[3], nullptr});
    };
    out.push_back(std::move(w));
  }

  Part translate(const NSLayoutConstraint& k) {
    c::Expression lhs = attribute(k.firstItem(), k.firstAttribute());
    c::Expression rhs = k.secondItem() ? attribute(k.secondItem(), k.secondAttribute()) * k.multiplier() + k.constant()
                                       : c::Expression(k.constant());
    NSLayoutRelation r = k.relation();
    // A trailing or bottom edge written against a leading one reads as "distance", so a
    // leading/trailing pair flips with the direction along with its constant's sign, and
    // inequalities of spacing flip too.
    if (rtl_ && k.secondItem() && isHorizontalEdge(k.firstAttribute()) && isHorizontalEdge(k.secondAttribute()) &&
        isDirectional(k.firstAttribute())) {
      rhs = attribute(k.secondItem(), k.secondAttribute()) * k.multiplier() - k.constant();
      if (r != NSLayoutRelation::Equal) {
        r = r == NSLayoutRelation::LessThanOrEqual ? NSLayoutRelation::GreaterThanOrEqual
                                                   : NSLayoutRelation::LessThanOrEqual;
      }
    }
    c::Constraint kk = r == NSLayoutRelation::Equal             ? (lhs == rhs)
                       : r == NSLayoutRelation::LessThanOrEqual ? (lhs <= rhs)
                                                                : (lhs >= rhs);
    return {kk, k.priority(), &k};
  }

  // The expression for one attribute of one item.
  c::Expression attribute(UIView* v, NSLayoutAttribute a) {
    if (!v) return 0;
    Item& it = item(v);
    c::Expression left = it.left, top = it.top, w = it.width, h = it.height;
    switch (a) {
      case NSLayoutAttribute::Left: return left;
      case NSLayoutAttribute::Right: return left + w;
      case NSLayoutAttribute::Top: return top;
      case NSLayoutAttribute::Bottom: return top + h;
      case NSLayoutAttribute::Leading: return rtl_ ? left + w : left;
      case NSLayoutAttribute::Trailing: return rtl_ ? left : left + w;
      case NSLayoutAttribute::Width: return w;
      case NSLayoutAttribute::Height: return h;
      case NSLayoutAttribute::CenterX: return left + 0.5 * w;
      case NSLayoutAttribute::CenterY: return top + 0.5 * h;
      case NSLayoutAttribute::FirstBaseline: return baseline(v, top, h, true);
      case NSLayoutAttribute::LastBaseline: return baseline(v, top, h, false);
      case NSLayoutAttribute::NotAnAttribute: return 0;
    }
    return 0;
  }

  std::pair<double, double> offsetsOf(UIView* v) {
    if (v == &container_) return {v->firstBaselineFromTop(), v->lastBaselineFromTop()};
    auto it = offsets_.find(v);
    return it != offsets_.end() ? it->second : std::pair<double, double>{v->firstBaselineFromTop(), v->lastBaselineFromTop()};
  }

  c::Expression baseline(UIView* v, const c::Expression& top, const c::Expression& h, bool first) {
    auto [f, l] = offsetsOf(v);
    double offset = first ? f : l;
    // A label centres its text vertically: its baseline moves with half its height.
    if (v != &container_ && dynamic_cast<UILabel*>(v)) return top + 0.5 * h + offset;
    return top + offset;
  }

  Item& item(UIView* v) {
    auto it = items_.find(v);
    if (it != items_.end()) return it->second;
    std::string n = v == &container_ ? "container"
                    : v->accessibilityIdentifier().empty() ? v->className()
                                                           : v->accessibilityIdentifier();
    Item fresh{c::Variable(n + ".left"), c::Variable(n + ".top"), c::Variable(n + ".width"),
               c::Variable(n + ".height"), c::Variable(n + ".intrinsicWidth"), c::Variable(n + ".intrinsicHeight")};
    return items_.emplace(v, std::move(fresh)).first->second;
  }

  std::shared_ptr<UIView::LayoutSolver> owner_;
  UIView& container_;
  bool free_;
  bool rtl_ = false;
  std::unordered_map<UIView*, Item> items_;
  std::map<Key, Installed> installed_;
  std::vector<Key> order_;
  std::vector<UIView*> named_;
  std::unordered_map<UIView*, std::pair<double, double>> offsets_;
};

UIView& rootOf(UIView& v) {
  UIView* top = &v;
  while (top->superview()) top = top->superview();
  return *top;
}

std::shared_ptr<UIView::LayoutSolver> solverOf(UIView& root) {
  if (!root.layoutSolver) root.layoutSolver = std::make_shared<UIView::LayoutSolver>();
  return root.layoutSolver;
}

std::map<UIView*, CGRect> framesOf(System& sys) {
  std::map<UIView*, CGRect> out;
  for (UIView* v : sys.named()) out[v] = sys.solved(v);
  return out;
}

}  // namespace

struct UIView::LayoutState {
  std::vector<std::string> unsatisfied;
  std::unique_ptr<System> system;
};

void layoutWithConstraints(UIView& container) {
  if (!container.layoutState) container.layoutState = std::make_shared<UIView::LayoutState>();
  auto& state = *container.layoutState;
  auto solver = solverOf(rootOf(container));
  // A container moved into another tree leaves its old solver and joins the new one.
  if (!state.system || state.system->owner() != solver.get()) {
    state.system.reset();
    state.system = std::make_unique<System>(solver, container, false);
  }
  System& sys = *state.system;
  std::map<UIView*, CGRect> frames;
  if (sys.update({})) {
    frames = framesOf(sys);
    // Wrapping text is as tall as its width makes it: solve again with the widths found.
    std::map<UIView*, double> widths;
    for (auto& [v, f] : frames) widths[v] = f.width();
    sys.update(widths);
  }
  frames = framesOf(sys);
  state.unsatisfied = sys.unsatisfied();
  // Parents before children, so that each frame converts through its parent's new one.
  std::vector<std::pair<UIView*, CGRect>> ordered(frames.begin(), frames.end());
  auto depth = [](UIView* v) {
    int d = 0;
    for (UIView* p = v; p; p = p->superview()) ++d;
    return d;
  };
  std::stable_sort(ordered.begin(), ordered.end(), [&](auto& a, auto& b) { return depth(a.first) < depth(b.first); });
  for (auto& [v, f] : ordered) {
    if (v->translatesAutoresizingMaskIntoConstraints()) continue;
    UIView* parent = v->superview();
    CGRect inParent = parent == &container ? f : parent->convertRectFromView(f, &container);
    v->setFrame(inParent);
    if (auto* guide = dynamic_cast<UILayoutGuide*>(v); guide && guide->role() == UILayoutGuide::Role::ScrollContent) {
      if (auto* scroll = dynamic_cast<UIScrollView*>(parent)) scroll->setContentSize(f.size);
    }
  }
}

void constraintsDidChangeAt(UIView& view) {
  if (!view.layoutState) view.layoutState = std::make_shared<UIView::LayoutState>();
  view.setNeedsLayout();
}

std::vector<std::string> unsatisfiedConstraints(const UIView& view) {
  return view.layoutState ? view.layoutState->unsatisfied : std::vector<std::string>{};
}

std::vector<UILayoutVariable> layoutVariablesWithAmbiguousValue(const UIView& view) {
  if (view.translatesAutoresizingMaskIntoConstraints()) return {};
  // The nearest container whose system lays the view out: its superview's, or an
  // ancestor's whose constraints name it.
  for (const UIView* p = view.superview(); p; p = p->superview()) {
    if (!p->layoutState || !p->layoutState->system) continue;
    const System& sys = *p->layoutState->system;
    const Item* item = sys.itemIfLaidOut(&view);
    if (!item) continue;
    std::vector<UILayoutVariable> out;
    if (sys.isAmbiguous(item->width)) out.push_back(UILayoutVariable::Width);
    if (sys.isAmbiguous(item->height)) out.push_back(UILayoutVariable::Height);
    if (sys.isAmbiguous(item->left)) out.push_back(UILayoutVariable::MinX);
    if (sys.isAmbiguous(item->top)) out.push_back(UILayoutVariable::MinY);
    return out;
  }
  return {};
}

std::string layoutVariableName(UILayoutVariable variable) {
  switch (variable) {
    case UILayoutVariable::Width: return ".Width";
    case UILayoutVariable::Height: return ".Height";
    case UILayoutVariable::MinX: return ".minX";
    case UILayoutVariable::MinY: return ".minY";
  }
  return "";
}

bool hasAmbiguousLayout(const UIView& view) {
  if (!layoutVariablesWithAmbiguousValue(view).empty()) return true;
  if (view.superview()) return false;
  std::function<bool(const UIView&)> any = [&](const UIView& v) {
    for (const auto& sub : v.subviews())
      if (!layoutVariablesWithAmbiguousValue(*sub).empty() || any(*sub)) return true;
    return false;
  };
  return any(view);
}

LayoutSolverStats layoutSolverStats(const UIView& view) {
  const UIView* top = &view;
  while (top->superview()) top = top->superview();
  return top->layoutSolver ? top->layoutSolver->stats : LayoutSolverStats{};
}

CGSize UIView::systemLayoutSizeFittingSize(CGSize target) const {
  auto& self = const_cast<UIView&>(*this);
  if (gather(self, true).empty()) return sizeThatFits(target);
  // A question about a size the view may never take: asked of a solver of its own, so the
  // tree's solver keeps the answer of the last layout.
  System sys(std::make_shared<UIView::LayoutSolver>(), self, true);
  std::array<double, 4> fitting{target.width, target.height, target.width > 0 ? 999 : UILayoutPriorityFittingSizeLevel,
                                target.height > 0 ? 999 : UILayoutPriorityFittingSizeLevel};
  bool wraps = sys.update({}, fitting);
  CGSize size = sys.containerSize();
  if (wraps) {
    std::map<UIView*, double> widths;
    for (UIView* v : sys.named()) widths[v] = sys.solved(v).width();
    sys.update(widths, fitting);
    size = sys.containerSize();
  }
  return size;
}

}  // namespace platform::ui
