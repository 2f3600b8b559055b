// Constraints between views: NSLayoutConstraint, anchors and the visual format language.
// The layout engine turns the active constraints stored on a view (the nearest common
// ancestor of their items) into frames of that view's subviews, with the incremental
// solver of platform/constraints: a required constraint that cannot hold is left out and
// reported; lower priorities give way to higher ones; a view with an intrinsic size
// hugs it (at its hugging priority) and resists being squeezed below it (at its
// compression resistance).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/ui/View.h"

namespace platform::ui {

enum class NSLayoutAttribute {
  NotAnAttribute = 0, Left, Right, Top, Bottom, Leading, Trailing, Width, Height, CenterX, CenterY,
  LastBaseline, FirstBaseline,
};
enum class NSLayoutRelation { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };

class NSLayoutConstraint : public std::enable_shared_from_this<NSLayoutConstraint> {
 public:
  NSLayoutConstraint(UIView* firstItem, NSLayoutAttribute firstAttribute, NSLayoutRelation relation, UIView* secondItem,
                     NSLayoutAttribute secondAttribute, double multiplier, double constant);
  static std::shared_ptr<NSLayoutConstraint> constraintWithItem(UIView* item1, NSLayoutAttribute a1, NSLayoutRelation r,
                                                                UIView* item2, NSLayoutAttribute a2, double multiplier,
                                                                double constant);

  UIView* firstItem() const { return first_; }
  NSLayoutAttribute firstAttribute() const { return firstAttr_; }
  NSLayoutRelation relation() const { return relation_; }
  UIView* secondItem() const { return second_; }
  NSLayoutAttribute secondAttribute() const { return secondAttr_; }
  double multiplier() const { return multiplier_; }
  double constant() const { return constant_; }
  void setConstant(double c);
  UILayoutPriority priority() const { return priority_; }
  // Changing between required and optional once installed is refused, as the engine
  // cannot move a constraint across that line without re-adding it.
  void setPriority(UILayoutPriority p);
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string id) { identifier_ = std::move(id); }

  bool isActive() const { return active_; }
  // Activating installs the constraint on its items' nearest common ancestor.
  void setActive(bool active);
  static void activateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& cs);
  static void deactivateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& cs);
  UIView* installedOn() const { return installedOn_; }

  // The visual format language: "H:|-[a]-(>=8@750)-[b(==a)]|", metrics by name, views by
  // name. A bad format gives an error naming the place.
  enum FormatOptions : unsigned {
    AlignAllNone = 0, AlignAllLeft = 1u << 1, AlignAllRight = 1u << 2, AlignAllTop = 1u << 3,
    AlignAllBottom = 1u << 4, AlignAllLeading = 1u << 5, AlignAllTrailing = 1u << 6, AlignAllCenterX = 1u << 9,
    AlignAllCenterY = 1u << 10, AlignAllLastBaseline = 1u << 11, AlignAllFirstBaseline = 1u << 12,
  };
  static Result<std::vector<std::shared_ptr<NSLayoutConstraint>>> constraintsWithVisualFormat(
      const std::string& format, unsigned options, const std::map<std::string, double>& metrics,
      const std::map<std::string, UIView*>& views);

  std::string description() const;

 private:
  friend class UIView;
  UIView* first_;
  NSLayoutAttribute firstAttr_;
  NSLayoutRelation relation_;
  UIView* second_;
  NSLayoutAttribute secondAttr_;
  double multiplier_;
  double constant_;
  UILayoutPriority priority_ = UILayoutPriorityRequired;
  std::string identifier_;
  bool active_ = false;
  UIView* installedOn_ = nullptr;
};

const char* layoutAttributeName(NSLayoutAttribute a);

class NSLayoutAnchorBase {
 public:
  NSLayoutAnchorBase(UIView* view, NSLayoutAttribute a) : view_(view), attribute_(a) {}
  UIView* view() const { return view_; }
  NSLayoutAttribute attribute() const { return attribute_; }

 protected:
  std::shared_ptr<NSLayoutConstraint> make(NSLayoutRelation r, const NSLayoutAnchorBase* other, double m, double c) const;

 private:
  UIView* view_;
  NSLayoutAttribute attribute_;
};

// The axis types keep x anchors from being tied to y anchors.
template <typename Self>
class NSLayoutAnchor : public NSLayoutAnchorBase {
 public:
  using NSLayoutAnchorBase::NSLayoutAnchorBase;
  std::shared_ptr<NSLayoutConstraint> constraintEqualToAnchor(const Self& a, double c = 0) const {
    return make(NSLayoutRelation::Equal, &a, 1, c);
  }
  std::shared_ptr<NSLayoutConstraint> constraintGreaterThanOrEqualToAnchor(const Self& a, double c = 0) const {
    return make(NSLayoutRelation::GreaterThanOrEqual, &a, 1, c);
  }
  std::shared_ptr<NSLayoutConstraint> constraintLessThanOrEqualToAnchor(const Self& a, double c = 0) const {
    return make(NSLayoutRelation::LessThanOrEqual, &a, 1, c);
  }
};

class NSLayoutXAxisAnchor : public NSLayoutAnchor<NSLayoutXAxisAnchor> {
 public:
  using NSLayoutAnchor::NSLayoutAnchor;
};
class NSLayoutYAxisAnchor : public NSLayoutAnchor<NSLayoutYAxisAnchor> {
 public:
  using NSLayoutAnchor::NSLayoutAnchor;
};
class NSLayoutDimension : public NSLayoutAnchor<NSLayoutDimension> {
 public:
  using NSLayoutAnchor::NSLayoutAnchor;
  std::shared_ptr<NSLayoutConstraint> constraintEqualToConstant(double c) const {
    return make(NSLayoutRelation::Equal, nullptr, 0, c);
  }
  std::shared_ptr<NSLayoutConstraint> constraintGreaterThanOrEqualToConstant(double c) const {
    return make(NSLayoutRelation::GreaterThanOrEqual, nullptr, 0, c);
  }
  std::shared_ptr<NSLayoutConstraint> constraintLessThanOrEqualToConstant(double c) const {
    return make(NSLayoutRelation::LessThanOrEqual, nullptr, 0, c);
  }
  std::shared_ptr<NSLayoutConstraint> constraintEqualToAnchorMultiplier(const NSLayoutDimension& a, double m,
                                                                        double c = 0) const {
    return make(NSLayoutRelation::Equal, &a, m, c);
  }
};

// The anchors a view hands out, made together on first use.
struct UIView::Anchors {
  explicit Anchors(UIView* v)
      : leading(v, NSLayoutAttribute::Leading), trailing(v, NSLayoutAttribute::Trailing),
        left(v, NSLayoutAttribute::Left), right(v, NSLayoutAttribute::Right), centerX(v, NSLayoutAttribute::CenterX),
        top(v, NSLayoutAttribute::Top), bottom(v, NSLayoutAttribute::Bottom), centerY(v, NSLayoutAttribute::CenterY),
        firstBaseline(v, NSLayoutAttribute::FirstBaseline), lastBaseline(v, NSLayoutAttribute::LastBaseline),
        width(v, NSLayoutAttribute::Width), height(v, NSLayoutAttribute::Height) {}
  NSLayoutXAxisAnchor leading, trailing, left, right, centerX;
  NSLayoutYAxisAnchor top, bottom, centerY, firstBaseline, lastBaseline;
  NSLayoutDimension width, height;
};

// A rectangle owned by a view (`addLayoutGuide`) that constraints place through the same
// anchors a view has; it is solved with its owner's tree but draws nothing, takes no
// touches and is no subview. Its frame, in the owner's coordinates, is `layoutFrame`.
class UILayoutGuide : public UIView {
 public:
  // What the engine ties the guide to besides the constraints that name it: nothing, or,
  // for a scroll view's own guides, its frame (the bounds' size at the bounds' origin) or
  // its content (starting at the content's origin; its solved size is the content size).
  enum class Role { Free, ScrollFrame, ScrollContent };
  explicit UILayoutGuide(std::string identifier = {}, Role role = Role::Free);
  std::string className() const override { return "UILayoutGuide"; }
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string id) { identifier_ = std::move(id); }
  Role role() const { return role_; }
  UIView* owningView() const { return superview(); }
  CGRect layoutFrame() const { return frame(); }

 private:
  std::string identifier_;
  Role role_;
};

// The layout engine (LayoutEngine.cpp). Lays out the subviews of `view` that its stored
// constraints reach; views those constraints do not name keep their frames. The views of
// one tree share one solver, kept between layouts and changed only where the constraints,
// bounds or sizes changed.
void layoutWithConstraints(UIView& view);
// Forgets what the engine built for the constraints stored on `view`.
void constraintsDidChangeAt(UIView& view);
// Descriptions of the constraints the engine left out the last time it laid `view` out
// (unsatisfiable required ones).
std::vector<std::string> unsatisfiedConstraints(const UIView& view);

// What the solver shared by `view`'s tree holds and has done, for tests and diagnostics:
// a layout that changed one constant should add and remove one constraint, not rebuild.
struct LayoutSolverStats {
  std::size_t constraints = 0;    // held now
  std::size_t editVariables = 0;  // held now
  std::size_t added = 0, removed = 0, suggestions = 0, rebuilds = 0;  // since the tree's first layout
};
LayoutSolverStats layoutSolverStats(const UIView& view);

}  // namespace platform::ui
