/*
 * Makes layout constraints from explicit items, from a view's anchors or from a visual format
 * string, and installs them on views. All three routes go through constraintWithItem, which only
 * creates the constraint. Activating it hands it to a view that contains both items, and later
 * changes of constant or priority notify that view. The format parser makes a single pass from
 * left to right, carrying the previous view and the pending connection, and returns either the
 * whole list or an error.
 */
#include "platform/ui/Layout.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace platform::ui {

// A guide is a view that is never meant to be seen or touched: it takes part in layout only. With
// autoresizing translation off, its frame is left to the constraints that callers add.
UILayoutGuide::UILayoutGuide(std::string identifier, Role role) : identifier_(std::move(identifier)), role_(role) {
  setTranslatesAutoresizingMaskIntoConstraints(false);
  setUserInteractionEnabled(false);
  setHidden(true);
}

namespace {
// The gap that a bare "-" stands for, between two views as well as next to the superview's edge.
constexpr double kStandardSpacing = 8;
const char* kLayoutDomain = "platform.ui.layout";
}  // namespace


// The first call of any of these accessors builds the view's whole anchor set, and later calls
// reuse it. The returned reference points into that set, so it must not be kept longer than the
// view.
#define ANCHOR(fn, member, type)                                 \
  type& UIView::fn() {                                           \
    if (!anchors_) anchors_ = std::make_unique<Anchors>(this);   \
    return anchors_->member;                                     \
  }
ANCHOR(leadingAnchor, leading, NSLayoutXAxisAnchor)
ANCHOR(trailingAnchor, trailing, NSLayoutXAxisAnchor)
ANCHOR(leftAnchor, left, NSLayoutXAxisAnchor)
ANCHOR(rightAnchor, right, NSLayoutXAxisAnchor)
ANCHOR(centerXAnchor, centerX, NSLayoutXAxisAnchor)
ANCHOR(topAnchor, top, NSLayoutYAxisAnchor)
ANCHOR(bottomAnchor, bottom, NSLayoutYAxisAnchor)
ANCHOR(centerYAnchor, centerY, NSLayoutYAxisAnchor)
ANCHOR(firstBaselineAnchor, firstBaseline, NSLayoutYAxisAnchor)
ANCHOR(lastBaselineAnchor, lastBaseline, NSLayoutYAxisAnchor)
ANCHOR(widthAnchor, width, NSLayoutDimension)
ANCHOR(heightAnchor, height, NSLayoutDimension)
#undef ANCHOR

const char* layoutAttributeName(NSLayoutAttribute a) {
  // The attribute's numeric value is the index, so this order has to follow the enumerators. A new
  // attribute needs its name at the matching place.
  static const char* names[] = {"notAnAttribute", "left",  "right",   "top",     "bottom",       "leading",      "trailing",
                                "width",          "height", "centerX", "centerY", "lastBaseline", "firstBaseline"};
  return names[static_cast<int>(a)];
}

NSLayoutConstraint::NSLayoutConstraint(UIView* i1, NSLayoutAttribute a1, NSLayoutRelation r, UIView* i2,
                                       NSLayoutAttribute a2, double m, double c)
    : first_(i1), firstAttr_(a1), relation_(r), second_(i2), secondAttr_(a2), multiplier_(m), constant_(c) {}

std::shared_ptr<NSLayoutConstraint> NSLayoutConstraint::constraintWithItem(UIView* i1, NSLayoutAttribute a1,
                                                                           NSLayoutRelation r, UIView* i2,
                                                                           NSLayoutAttribute a2, double m, double c) {
  // Shared ownership is required from the start, because setActive calls shared_from_this, which
  // fails on an object that no shared_ptr owns.
  return std::make_shared<NSLayoutConstraint>(i1, a1, r, i2, a2, m, c);
}

void NSLayoutConstraint::setConstant(double c) {
  // Setting the same constant again returns early and so spares the owning view a layout change.
  if (c == constant_) return;
  constant_ = c;
  if (installedOn_) installedOn_->constraintsDidChange();
}

void NSLayoutConstraint::setPriority(UILayoutPriority p) {
  p = std::clamp(p, 1.0, 1000.0);
  // While installed, a constraint cannot cross between required and optional: going from 1000 to
  // 750 is ignored, but 750 to 500 is applied. The clamp runs first, so 2000 counts as 1000 in
  // this test.
  if (installedOn_ && (p == UILayoutPriorityRequired) != (priority_ == UILayoutPriorityRequired)) return;
  priority_ = p;
  if (installedOn_) installedOn_->constraintsDidChange();
}

namespace {
// Climbs from a, starting with a itself, and stops at the first view that also contains b, so the
// constraint lands as low in the tree as possible. With one item missing the other is the owner.
// Null means that the views share no tree.
UIView* commonAncestor(UIView* a, UIView* b) {
  if (!b) return a;
  if (!a) return b;
  for (UIView* p = a; p; p = p->superview()) {
    if (b->isDescendantOfView(p)) return p;
  }
  return nullptr;
}
}  // namespace

void NSLayoutConstraint::setActive(bool active) {
  if (active == active_) return;
  if (active) {
    UIView* owner = commonAncestor(first_, second_);
    // Items in two trees cannot be related: the constraint stays inactive.
    if (!owner) return;
    // Neither active_ nor installedOn_ is set in this function; the bookkeeping is left to the
    // owner's addConstraint and removeConstraint.
    owner->addConstraint(shared_from_this());
  } else if (installedOn_) {
    installedOn_->removeConstraint(shared_from_this());
  }
}

void NSLayoutConstraint::activateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& cs) {
  // Each constraint is tried on its own, so one without a common ancestor stays inactive while the
  // rest go on.
  for (auto& c : cs) c->setActive(true);
}
void NSLayoutConstraint::deactivateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& cs) {
  for (auto& c : cs) c->setActive(false);
}

// Gives text such as "a.leading == b.trailing + 8 @750". A multiplier of 1, a zero constant beside
// a second item and the required priority are left out. The sign is written separately, hence the
// absolute value.
std::string NSLayoutConstraint::description() const {
  std::ostringstream s;
  auto name = [](UIView* v) {
    if (!v) return std::string("nil");
    return v->accessibilityIdentifier().empty() ? v->className() : v->accessibilityIdentifier();
  };
  s << name(first_) << "." << layoutAttributeName(firstAttr_)
    << (relation_ == NSLayoutRelation::Equal ? " == " : relation_ == NSLayoutRelation::LessThanOrEqual ? " <= " : " >= ");
  if (second_) {
    s << name(second_) << "." << layoutAttributeName(secondAttr_);
    if (multiplier_ != 1) s << " * " << multiplier_;
    if (constant_ != 0) s << (constant_ > 0 ? " + " : " - ") << std::abs(constant_);
  } else {
    s << constant_;
  }
  if (priority_ != UILayoutPriorityRequired) s << " @" << priority_;
  return s.str();
}

std::shared_ptr<NSLayoutConstraint> NSLayoutAnchorBase::make(NSLayoutRelation r, const NSLayoutAnchorBase* other,
                                                             double m, double c) const {
  // Without another anchor the constraint relates this attribute to the constant alone.
  return NSLayoutConstraint::constraintWithItem(view_, attribute_, r, other ? other->view_ : nullptr,
                                                other ? other->attribute_ : NSLayoutAttribute::NotAnAttribute, m, c);
}

// ---- visual format language

namespace {

// One parsed condition. After a successful parse either constant or viewName is filled, not both,
// and an empty viewName is what allows the constant to be dereferenced.
struct Predicate {
  NSLayoutRelation relation = NSLayoutRelation::Equal;
  std::optional<double> constant;
  std::string viewName;  // a view instead of a constant (view predicates only)
  UILayoutPriority priority = UILayoutPriorityRequired;
};

Predicate equalZero() {
  Predicate p;
  p.constant = 0.0;
  return p;
}

// Keeps references to the string and both maps, so they must outlive the parser. The position is
// not rewound between calls, so use one parser for one parse.
class FormatParser {
 public:
  FormatParser(const std::string& f, const std::map<std::string, double>& metrics,
               const std::map<std::string, UIView*>& views)
      : s_(f), metrics_(metrics), views_(views) {}

  // For "H:|-[a(100)]-20-[b]|" the list is, in order: a.width == 100, a.leading ==
  // superview.leading + 8, b.leading == a.trailing + 20, superview.trailing == b.trailing + 0.
  // Nothing is activated here, and an error discards what was collected.
  Result<std::vector<std::shared_ptr<NSLayoutConstraint>>> parse(unsigned options) {
    bool vertical = false;
    if (s_.compare(0, 2, "H:") == 0) pos_ = 2;
    else if (s_.compare(0, 2, "V:") == 0) pos_ = 2, vertical = true;
    NSLayoutAttribute lead = vertical ? NSLayoutAttribute::Top : NSLayoutAttribute::Leading;
    NSLayoutAttribute trail = vertical ? NSLayoutAttribute::Bottom : NSLayoutAttribute::Trailing;
    NSLayoutAttribute size = vertical ? NSLayoutAttribute::Height : NSLayoutAttribute::Width;

    std::vector<std::shared_ptr<NSLayoutConstraint>> out;
    bool leadingSuper = false;
    std::vector<Predicate> pendingConnection;
    bool havePending = false;
    UIView* previous = nullptr;
    std::vector<UIView*> chain;

    if (peek() == '|') {
      ++pos_;
      leadingSuper = true;
      if (!connection(pendingConnection, havePending)) return error("bad connection after |");
    }
    while (pos_ < s_.size()) {
      if (peek() == '|') {
        ++pos_;
        if (!previous) return error("| before any view");
        UIView* super = previous->superview();
        if (!super) return error("a view with no superview is tied to |");
        auto preds = havePending ? pendingConnection : std::vector<Predicate>{equalZero()};
        // The superview is the later item here, so "-(>=8)-|" means superview.trailing >=
        // view.trailing + 8 and keeps the view at least 8 inside.
        for (auto& p : preds) out.push_back(edge(super, trail, previous, trail, p));
        havePending = false;
        if (pos_ != s_.size()) return error("text after the closing |");
        break;
      }
      if (peek() != '[') return error("expected [");
      ++pos_;
      std::string name = identifier();
      auto it = views_.find(name);
      if (it == views_.end() || !it->second) return error("unknown view \"" + name + "\"");
      UIView* view = it->second;
      if (peek() == '(') {
        std::vector<Predicate> preds;
        if (!predicateList(preds, true)) return error("bad predicate for \"" + name + "\"");
        // Each predicate becomes its own constraint: "[a(>=50,<=100)]" yields a lower and an upper
        // bound on the size.
        for (auto& p : preds) {
          std::shared_ptr<NSLayoutConstraint> c;
          if (!p.viewName.empty()) {
            auto other = views_.find(p.viewName);
            if (other == views_.end()) return error("unknown view \"" + p.viewName + "\"");
            c = NSLayoutConstraint::constraintWithItem(view, size, p.relation, other->second, size, 1, 0);
          } else {
            c = NSLayoutConstraint::constraintWithItem(view, size, p.relation, nullptr, NSLayoutAttribute::NotAnAttribute,
                                                       0, *p.constant);
          }
          c->setPriority(p.priority);
          out.push_back(c);
        }
      }
      if (peek() != ']') return error("expected ]");
      ++pos_;
      // A first view with no "|" before it gets no position constraint. Otherwise a missing
      // connection means a gap of zero, as in "[a][b]".
      if (previous || leadingSuper) {
        auto preds = havePending ? pendingConnection : std::vector<Predicate>{equalZero()};
        if (previous) {
          for (auto& p : preds) out.push_back(edge(view, lead, previous, trail, p));
        } else {
          UIView* super = view->superview();
          if (!super) return error("a view with no superview is tied to |");
          for (auto& p : preds) out.push_back(edge(view, lead, super, lead, p));
        }
      }
      havePending = false;
      leadingSuper = false;
      previous = view;
      chain.push_back(view);
      if (pos_ < s_.size() && !connection(pendingConnection, havePending)) return error("bad connection");
    }
    // Reached with a connection still open when the string stops after a complete one, as in
    // "[a]-20-".
    if (havePending) return error("a connection leads nowhere");
    if (options != 0 && chain.size() > 1) {
      static const std::pair<unsigned, NSLayoutAttribute> kAlign[] = {
          {AlignAllLeftBit(), NSLayoutAttribute::Left},      {1u << 2, NSLayoutAttribute::Right},
          {1u << 3, NSLayoutAttribute::Top},                 {1u << 4, NSLayoutAttribute::Bottom},
          {1u << 5, NSLayoutAttribute::Leading},             {1u << 6, NSLayoutAttribute::Trailing},
          {1u << 9, NSLayoutAttribute::CenterX},             {1u << 10, NSLayoutAttribute::CenterY},
          {1u << 11, NSLayoutAttribute::LastBaseline},       {1u << 12, NSLayoutAttribute::FirstBaseline}};
      for (auto [bit, attr] : kAlign) {
        if (!(options & bit)) continue;
        // Ties each view to the next, so three views and one option bit give two constraints. Bits
        // that the table lacks have no effect.
        for (std::size_t i = 1; i < chain.size(); ++i) {
          out.push_back(NSLayoutConstraint::constraintWithItem(chain[i - 1], attr, NSLayoutRelation::Equal, chain[i],
                                                               attr, 1, 0));
        }
      }
    }
    return out;
  }

 private:
  static constexpr unsigned AlignAllLeftBit() { return 1u << 1; }

  Error error(const std::string& what) const {
    // The position counts characters after whitespace was removed, so it can be smaller than the
    // one in the caller's string.
    return Error::withDescription(kLayoutDomain, 1,
                                  "visual format \"" + s_ + "\" at " + std::to_string(pos_) + ": " + what);
  }
  // Returns a null character at the end, which matches no token, so callers can test the next
  // character without a bounds check.
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

  std::string identifier() {
    std::size_t start = pos_;
    while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  // A number or a metric name.
  bool value(double& out) {
    if (std::isdigit(static_cast<unsigned char>(peek())) || peek() == '-' || peek() == '.') {
      std::size_t used = 0;
      try {
        // Conversion stops at the first character that cannot belong to the number: "20-[b]" gives
        // 20 with two characters used, leaving the "-" for the connection. It throws when there
        // are no digits or the number is out of range.
        out = std::stod(s_.substr(pos_), &used);
      } catch (...) {
        return false;
      }
      pos_ += used;
      return true;
    }
    std::string name = identifier();
    auto it = metrics_.find(name);
    if (it == metrics_.end()) return false;
    out = it->second;
    return true;
  }

  // Reads an optional relation, then a value or view, then an optional "@" priority. In
  // "(>=b@750)" the relation is read first, b is tried as a metric and then taken as a view, and
  // 750 becomes the priority.
  bool predicate(Predicate& p, bool allowView) {
    if (s_.compare(pos_, 2, "==") == 0) p.relation = NSLayoutRelation::Equal, pos_ += 2;
    else if (s_.compare(pos_, 2, ">=") == 0) p.relation = NSLayoutRelation::GreaterThanOrEqual, pos_ += 2;
    else if (s_.compare(pos_, 2, "<=") == 0) p.relation = NSLayoutRelation::LessThanOrEqual, pos_ += 2;
    std::size_t save = pos_;
    double v;
    if (value(v)) {
      p.constant = v;
    } else {
      // The failed metric lookup has already moved past the name, so step back and read it again
      // as a view. A metric therefore wins over a view of the same name.
      pos_ = save;
      std::string name = identifier();
      if (!allowView || name.empty() || !views_.count(name)) return false;
      p.viewName = name;
    }
    if (peek() == '@') {
      ++pos_;
      double pr;
      if (!value(pr)) return false;
      p.priority = pr;
    }
    return true;
  }

  // Accepts a list in parentheses or one bare value. The bare form takes no relation or priority:
  // "-20-" is valid, but 20@750 needs parentheses.
  bool predicateList(std::vector<Predicate>& out, bool allowView) {
    out.clear();
    if (peek() == '(') {
      ++pos_;
      while (true) {
        Predicate p;
        if (!predicate(p, allowView)) return false;
        out.push_back(p);
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        if (peek() != ')') return false;
        ++pos_;
        return true;
      }
    }
    Predicate p;
    double v;
    if (!value(v)) return false;
    p.constant = v;
    out.push_back(p);
    return true;
  }

  // "-", "-pred-" or nothing (views side by side).
  bool connection(std::vector<Predicate>& out, bool& have) {
    // The caller passes the same vector for every connection, so the previous one's predicates
    // must go first.
    out.clear();
    have = false;
    if (peek() != '-') return true;
    ++pos_;
    have = true;
    if (peek() == '[' || peek() == '|') {
      Predicate p;
      p.constant = kStandardSpacing;
      out.push_back(p);
      return true;
    }
    // View names are refused here because a gap needs a number, which is also why edge can count
    // on a constant.
    if (!predicateList(out, false)) return false;
    if (peek() != '-') return false;
    ++pos_;
    return true;
  }

  // later.attr (relation) earlier.attr + constant, written so that a >= spacing reads as
  // "at least that far apart".
  static std::shared_ptr<NSLayoutConstraint> edge(UIView* later, NSLayoutAttribute la, UIView* earlier,
                                                  NSLayoutAttribute ea, const Predicate& p) {
    auto c = NSLayoutConstraint::constraintWithItem(later, la, p.relation, earlier, ea, 1, p.constant.value_or(0));
    // Set before the constraint is installed, while a change from required to optional is still
    // accepted.
    c->setPriority(p.priority);
    return c;
  }

  const std::string& s_;
  const std::map<std::string, double>& metrics_;
  const std::map<std::string, UIView*>& views_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<std::vector<std::shared_ptr<NSLayoutConstraint>>> NSLayoutConstraint::constraintsWithVisualFormat(
    const std::string& format, unsigned options, const std::map<std::string, double>& metrics,
    const std::map<std::string, UIView*>& views) {
  std::string compact;
  for (char c : format) {
    // Dropping whitespace up front means the parser never has to skip it. It also joins split
    // names: "[a b]" is read as "[ab]".
    if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
  }
  FormatParser parser(compact, metrics, views);
  return parser.parse(options);
}

}  // namespace platform::ui
