// The layout engine: the constraints stored on a view, solved with platform/constraints
// into frames of the views they name.
#include <algorithm>
#include <map>

#include "platform/constraints/Solver.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Views.h"

namespace platform::ui {

namespace c = platform::constraints;

struct UIView::LayoutState {
  std::vector<std::string> unsatisfied;
};

namespace {

struct Item {
  c::Variable left, top, width, height;
};

class System {
 public:
  System(UIView& container, bool sizeIsFree) : container_(container), free_(sizeIsFree) {
    rtl_ = container.effectiveUserInterfaceLayoutDirection() == UIUserInterfaceLayoutDirection::RightToLeft;
    if (free_) {
      containerItem_ = Item{c::Variable("container.left"), c::Variable("container.top"), c::Variable("container.width"),
                            c::Variable("container.height")};
      add(c::Expression(containerItem_.left) == 0, UILayoutPriorityRequired);
      add(c::Expression(containerItem_.top) == 0, UILayoutPriorityRequired);
      add(c::Expression(containerItem_.width) >= 0, UILayoutPriorityRequired);
      add(c::Expression(containerItem_.height) >= 0, UILayoutPriorityRequired);
    }
  }

  // The expression for one attribute of one item.
  c::Expression attribute(UIView* v, NSLayoutAttribute a) {
    if (!v) return 0;
    if (v == &container_ && !free_) {
      const CGRect& b = container_.bounds();
      return constantAttribute(b, v, a);
    }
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

  bool add(const c::Constraint& k, UILayoutPriority p, const std::string& what = "") {
    c::Constraint withStrength = k | c::Strength(std::clamp(p, 1.0, 1000.0));
    auto st = solver_.addConstraint(withStrength);
    if (!st.ok()) {
      if (!what.empty()) unsatisfied_.push_back(what);
      return false;
    }
    return true;
  }

  void addConstraint(const NSLayoutConstraint& k) {
    // A trailing or bottom edge written against a leading one reads as "distance", so a
    // leading/trailing pair flips with the direction along with its constant's sign.
    c::Expression lhs = attribute(k.firstItem(), k.firstAttribute());
    c::Expression rhs = k.secondItem() ? attribute(k.secondItem(), k.secondAttribute()) * k.multiplier() + k.constant()
                                       : c::Expression(k.constant());
    if (rtl_ && k.secondItem() && isHorizontalEdge(k.firstAttribute()) && isHorizontalEdge(k.secondAttribute()) &&
        isDirectional(k.firstAttribute())) {
      rhs = attribute(k.secondItem(), k.secondAttribute()) * k.multiplier() - k.constant();
      // In right-to-left the inequalities of spacing flip too.
      if (k.relation() != NSLayoutRelation::Equal) {
        NSLayoutRelation flipped = k.relation() == NSLayoutRelation::LessThanOrEqual ? NSLayoutRelation::GreaterThanOrEqual
                                                                                     : NSLayoutRelation::LessThanOrEqual;
        addRelation(lhs, flipped, rhs, k);
        return;
      }
    }
    addRelation(lhs, k.relation(), rhs, k);
  }

  void addIntrinsic(UIView* v, CGSize intrinsic) {
    Item& it = item(v);
    if (intrinsic.width >= 0) {
      add(c::Expression(it.width) >= intrinsic.width, v->contentCompressionResistancePriorityForAxis(UILayoutConstraintAxis::Horizontal));
      add(c::Expression(it.width) <= intrinsic.width, v->contentHuggingPriorityForAxis(UILayoutConstraintAxis::Horizontal));
    }
    if (intrinsic.height >= 0) {
      add(c::Expression(it.height) >= intrinsic.height, v->contentCompressionResistancePriorityForAxis(UILayoutConstraintAxis::Vertical));
      add(c::Expression(it.height) <= intrinsic.height, v->contentHuggingPriorityForAxis(UILayoutConstraintAxis::Vertical));
    }
  }

  void pin(UIView* v, const CGRect& r) {
    Item& it = item(v);
    add(c::Expression(it.left) == r.minX(), UILayoutPriorityRequired);
    add(c::Expression(it.top) == r.minY(), UILayoutPriorityRequired);
    add(c::Expression(it.width) == r.width(), UILayoutPriorityRequired);
    add(c::Expression(it.height) == r.height(), UILayoutPriorityRequired);
  }

  void suggestContainerSize(CGSize target, UILayoutPriority widthPriority, UILayoutPriority heightPriority) {
    add(c::Expression(containerItem_.width) == target.width, widthPriority);
    add(c::Expression(containerItem_.height) == target.height, heightPriority);
  }

  CGRect solved(UIView* v) {
    solver_.updateVariables();
    Item& it = item(v);
    return {it.left.value(), it.top.value(), std::max(0.0, it.width.value()), std::max(0.0, it.height.value())};
  }
  CGSize containerSize() {
    solver_.updateVariables();
    return {containerItem_.width.value(), containerItem_.height.value()};
  }

  std::vector<UIView*> items() const {
    std::vector<UIView*> out;
    for (auto& [v, it] : items_) out.push_back(v);
    return out;
  }
  std::vector<std::string>& unsatisfied() { return unsatisfied_; }
  void setBaselineOffsets(std::map<UIView*, std::pair<double, double>> offsets) { baselines_ = std::move(offsets); }

 private:
  static bool isHorizontalEdge(NSLayoutAttribute a) {
    return a == NSLayoutAttribute::Leading || a == NSLayoutAttribute::Trailing || a == NSLayoutAttribute::Left ||
           a == NSLayoutAttribute::Right || a == NSLayoutAttribute::CenterX;
  }
  static bool isDirectional(NSLayoutAttribute a) {
    return a == NSLayoutAttribute::Leading || a == NSLayoutAttribute::Trailing;
  }

  void addRelation(const c::Expression& lhs, NSLayoutRelation r, const c::Expression& rhs, const NSLayoutConstraint& k) {
    c::Constraint kk = r == NSLayoutRelation::Equal               ? (lhs == rhs)
                       : r == NSLayoutRelation::LessThanOrEqual ? (lhs <= rhs)
                                                                : (lhs >= rhs);
    add(kk, k.priority(), k.description());
  }

  c::Expression constantAttribute(const CGRect& b, UIView* v, NSLayoutAttribute a) {
    switch (a) {
      case NSLayoutAttribute::Left: return b.minX();
      case NSLayoutAttribute::Right: return b.maxX();
      case NSLayoutAttribute::Top: return b.minY();
      case NSLayoutAttribute::Bottom: return b.maxY();
      case NSLayoutAttribute::Leading: return rtl_ ? b.maxX() : b.minX();
      case NSLayoutAttribute::Trailing: return rtl_ ? b.minX() : b.maxX();
      case NSLayoutAttribute::Width: return b.width();
      case NSLayoutAttribute::Height: return b.height();
      case NSLayoutAttribute::CenterX: return b.midX();
      case NSLayoutAttribute::CenterY: return b.midY();
      case NSLayoutAttribute::FirstBaseline: return b.minY() + v->firstBaselineFromTop();
      case NSLayoutAttribute::LastBaseline: return b.minY() + v->lastBaselineFromTop();
      case NSLayoutAttribute::NotAnAttribute: return 0;
    }
    return 0;
  }

  c::Expression baseline(UIView* v, const c::Expression& top, const c::Expression& h, bool first) {
    if (auto* label = dynamic_cast<UILabel*>(v)) {
      // The label centres its text vertically: the baseline moves with half the height.
      auto it = baselines_.find(v);
      if (it != baselines_.end()) return top + 0.5 * h + (first ? it->second.first : it->second.second);
      (void)label;
    }
    auto it = baselines_.find(v);
    if (it != baselines_.end()) return top + (first ? it->second.first : it->second.second);
    return top + h;
  }

  Item& item(UIView* v) {
    auto it = items_.find(v);
    if (it != items_.end()) return it->second;
    if (v == &container_ && free_) return items_.emplace(v, containerItem_).first->second;
    std::string n = v->accessibilityIdentifier().empty() ? v->className() : v->accessibilityIdentifier();
    Item fresh{c::Variable(n + ".left"), c::Variable(n + ".top"), c::Variable(n + ".width"), c::Variable(n + ".height")};
    auto& stored = items_.emplace(v, fresh).first->second;
    add(c::Expression(stored.width) >= 0, UILayoutPriorityRequired);
    add(c::Expression(stored.height) >= 0, UILayoutPriorityRequired);
    return stored;
  }

  UIView& container_;
  bool free_;
  bool rtl_ = false;
  Item containerItem_;
  c::Solver solver_;
  std::map<UIView*, Item> items_;
  std::map<UIView*, std::pair<double, double>> baselines_;
  std::vector<std::string> unsatisfied_;
};

// Baseline offsets: for labels from the vertical centre (their text is centred); for
// other views from the top, as they stand.
std::map<UIView*, std::pair<double, double>> baselineOffsets(const std::vector<UIView*>& views,
                                                             const std::map<UIView*, double>& widths) {
  std::map<UIView*, std::pair<double, double>> out;
  for (UIView* v : views) {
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
      out[v] = {m.firstBaseline - fit.height / 2, m.lastBaseline - fit.height / 2};
    } else {
      out[v] = {v->firstBaselineFromTop(), v->lastBaselineFromTop()};
    }
  }
  return out;
}

bool inSubtree(UIView* v, UIView& root) { return v && v->isDescendantOfView(&root); }

// Builds and solves the system for `container`'s stored constraints. With `widths`, the
// intrinsic heights of width-dependent views (wrapping labels) are taken at those widths.
// The constraints the container's system holds: its own (less those about the container
// alone, which its superview solves) and those its constrained subviews hold about
// themselves alone (their own width or height).
std::vector<std::shared_ptr<NSLayoutConstraint>> gather(UIView& container) {
  std::vector<std::shared_ptr<NSLayoutConstraint>> out;
  auto only = [](const NSLayoutConstraint& k, const UIView* v) {
    return k.firstItem() == v && (!k.secondItem() || k.secondItem() == v);
  };
  for (auto& k : container.constraints()) {
    if (!only(*k, &container)) out.push_back(k);
  }
  for (auto& sub : container.subviews()) {
    if (sub->translatesAutoresizingMaskIntoConstraints()) continue;
    for (auto& k : sub->constraints()) {
      if (only(*k, sub.get())) out.push_back(k);
    }
  }
  return out;
}

void build(System& sys, UIView& container, const std::map<UIView*, double>& widths) {
  std::vector<UIView*> named;
  auto constraints = gather(container);
  for (auto& sub : container.subviews()) {
    if (!sub->translatesAutoresizingMaskIntoConstraints()) named.push_back(sub.get());
  }
  for (auto& k : constraints) {
    for (UIView* v : {k->firstItem(), k->secondItem()}) {
      if (v && v != &container && inSubtree(v, container) && std::find(named.begin(), named.end(), v) == named.end()) {
        named.push_back(v);
      }
    }
  }
  sys.setBaselineOffsets(baselineOffsets(named, widths));
  for (UIView* v : named) {
    if (v->translatesAutoresizingMaskIntoConstraints()) {
      sys.pin(v, v->convertRectToView(v->bounds(), &container));
      continue;
    }
    CGSize intrinsic = v->intrinsicContentSize();
    if (auto w = widths.find(v); w != widths.end() && dynamic_cast<UILabel*>(v) && intrinsic.height >= 0) {
      intrinsic.height = v->sizeThatFits({w->second, 0}).height;
    }
    sys.addIntrinsic(v, intrinsic);
  }
  for (auto& k : constraints) {
    bool ok = (!k->firstItem() || k->firstItem() == &container || inSubtree(k->firstItem(), container)) &&
              (!k->secondItem() || k->secondItem() == &container || inSubtree(k->secondItem(), container));
    if (ok) sys.addConstraint(*k);
  }
}

bool hasWrappingLabel(const System& sys) {
  for (UIView* v : sys.items()) {
    if (auto* l = dynamic_cast<UILabel*>(v); l && l->numberOfLines() != 1) return true;
  }
  return false;
}

}  // namespace

void layoutWithConstraints(UIView& container) {
  if (!container.layoutState) container.layoutState = std::make_shared<UIView::LayoutState>();
  auto solve = [&](const std::map<UIView*, double>& widths, std::map<UIView*, CGRect>& frames) {
    System sys(container, false);
    build(sys, container, widths);
    frames.clear();
    for (UIView* v : sys.items()) {
      if (v != &container) frames[v] = sys.solved(v);
    }
    container.layoutState->unsatisfied = std::move(sys.unsatisfied());
    return hasWrappingLabel(sys);
  };
  std::map<UIView*, CGRect> frames;
  if (solve({}, frames)) {
    // Wrapping text is as tall as its width makes it: solve again with the widths found.
    std::map<UIView*, double> widths;
    for (auto& [v, f] : frames) widths[v] = f.width();
    solve(widths, frames);
  }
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
  }
}

void constraintsDidChangeAt(UIView& view) {
  if (!view.layoutState) view.layoutState = std::make_shared<UIView::LayoutState>();
  view.setNeedsLayout();
}

std::vector<std::string> unsatisfiedConstraints(const UIView& view) {
  return view.layoutState ? view.layoutState->unsatisfied : std::vector<std::string>{};
}

CGSize UIView::systemLayoutSizeFittingSize(CGSize target) const {
  auto& self = const_cast<UIView&>(*this);
  if (gather(self).empty()) return sizeThatFits(target);
  auto solve = [&](const std::map<UIView*, double>& widths, bool& wraps) {
    System sys(self, true);
    build(sys, self, widths);
    sys.suggestContainerSize(target, target.width > 0 ? 999 : UILayoutPriorityFittingSizeLevel,
                             target.height > 0 ? 999 : UILayoutPriorityFittingSizeLevel);
    CGSize s = sys.containerSize();
    wraps = hasWrappingLabel(sys);
    std::map<UIView*, double> found;
    for (UIView* v : sys.items()) {
      if (v != this) found[v] = sys.solved(v).width();
    }
    return std::pair{s, found};
  };
  bool wraps = false;
  auto [size, widths] = solve({}, wraps);
  if (wraps) size = solve(widths, wraps).first;
  return size;
}

}  // namespace platform::ui
