// Layout: constraint systems with known solutions (priorities, conflicts, hugging and
// compression resistance, right-to-left), the visual format language, stack views and
// autoresizing masks.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <tuple>

#include "platform/log/CaptureSink.h"
#include "platform/ui/Layout.h"
#include "platform/ui/LayoutAmbiguity.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/testing/Driver.h"

namespace platform::ui {
namespace {

using testing::AppDriver;

// A view with a fixed intrinsic size.
class Box : public UIView {
 public:
  explicit Box(CGSize intrinsic = {UIViewNoIntrinsicMetric, UIViewNoIntrinsicMetric}) : intrinsic_(intrinsic) {
    setTranslatesAutoresizingMaskIntoConstraints(false);
  }
  CGSize intrinsicContentSize() const override { return intrinsic_; }

 private:
  CGSize intrinsic_;
};

struct Scene {
  std::shared_ptr<UIView> root = std::make_shared<UIView>(CGRect{0, 0, 320, 480});
  std::map<std::string, UIView*> views;
  std::vector<std::shared_ptr<UIView>> kept;  // views a case removes and still looks at
  std::shared_ptr<Box> add(const std::string& name, CGSize intrinsic = {-1, -1}) {
    auto b = std::make_shared<Box>(intrinsic);
    b->setAccessibilityIdentifier(name);
    root->addSubview(b);
    views[name] = b.get();
    return b;
  }
  void vfl(const std::string& format, std::map<std::string, double> metrics = {}, unsigned options = 0) {
    auto cs = NSLayoutConstraint::constraintsWithVisualFormat(format, options, metrics, views);
    ASSERT_TRUE(cs.ok()) << cs.error().localizedDescription();
    NSLayoutConstraint::activateConstraints(*cs);
  }
  void activate(std::shared_ptr<NSLayoutConstraint> c, UILayoutPriority p = UILayoutPriorityRequired) {
    c->setPriority(p);
    c->setActive(true);
  }
  CGRect frame(const std::string& name) {
    root->setNeedsLayout();
    root->layoutIfNeeded();
    return views.at(name)->frame();
  }
};

struct Case {
  const char* name;
  std::function<void(Scene&)> build;
  std::string view;
  CGRect expected;
  std::size_t unsatisfied = 0;
};

struct AmbiguityCase {
  const char* name;
  std::function<void(Scene&)> build;
  std::vector<UILayoutVariable> open;  // of the view "a"
};

TEST(LayoutAmbiguity, NamesTheFrameVariablesTheConstraintsLeaveOpen) {
  using V = UILayoutVariable;
  const AmbiguityCase cases[] = {
      {"placed and sized", [](Scene& s) { s.add("a"); s.vfl("H:|-10-[a(40)]"); s.vfl("V:|-5-[a(20)]"); }, {}},
      {"an intrinsic size, placed", [](Scene& s) { s.add("a", {30, 12}); s.vfl("H:|-10-[a]"); s.vfl("V:|[a]"); }, {}},
      {"sized only", [](Scene& s) { s.add("a"); s.vfl("H:[a(40)]"); s.vfl("V:[a(20)]"); }, {V::MinX, V::MinY}},
      {"placed, no width", [](Scene& s) { s.add("a"); s.vfl("H:|-10-[a]"); s.vfl("V:|[a(20)]"); }, {V::Width}},
      {"a width between bounds",
       [](Scene& s) {
         auto a = s.add("a");
         s.vfl("H:|[a]");
         s.vfl("V:|[a(20)]");
         s.activate(a->widthAnchor().constraintGreaterThanOrEqualToConstant(20));
         s.activate(a->widthAnchor().constraintLessThanOrEqualToConstant(60));
       },
       {V::Width}},
      {"a preferred width between bounds",
       [](Scene& s) {
         auto a = s.add("a");
         s.vfl("H:|[a]");
         s.vfl("V:|[a(20)]");
         s.activate(a->widthAnchor().constraintGreaterThanOrEqualToConstant(20));
         s.activate(a->widthAnchor().constraintLessThanOrEqualToConstant(60));
         s.activate(a->widthAnchor().constraintEqualToConstant(40), 250);
       },
       {}},
      // Two views that share a row of fixed length with nothing to say how.
      {"two widths, one row",
       [](Scene& s) {
         s.add("a");
         s.add("b");
         s.vfl("H:|[a][b]|");
         s.vfl("V:|[a(10)]");
         s.vfl("V:|[b(10)]");
       },
       {V::Width}},
  };
  for (const AmbiguityCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    c.build(s);
    s.frame("a");
    EXPECT_EQ(layoutVariablesWithAmbiguousValue(*s.views["a"]), c.open);
    EXPECT_EQ(hasAmbiguousLayout(*s.views["a"]), !c.open.empty());
    // The root in no superview answers for its tree.
    EXPECT_EQ(hasAmbiguousLayout(*s.root), !c.open.empty() || (s.views.count("b") && hasAmbiguousLayout(*s.views["b"])));
    EXPECT_TRUE(layoutVariablesWithAmbiguousValue(*s.root).empty());
  }
  // A view placed by its frame is never open.
  Scene framed;
  auto box = std::make_shared<UIView>(CGRect{0, 0, 10, 10});
  framed.root->addSubview(box);
  framed.root->layoutIfNeeded();
  EXPECT_TRUE(layoutVariablesWithAmbiguousValue(*box).empty());
  EXPECT_EQ(layoutVariableName(V::MinX), ".minX");
  EXPECT_EQ(layoutVariableName(V::Width), ".Width");
}

TEST(ConstraintLayoutTest, SystemsWithKnownSolutions) {
  AppDriver d;
  const Case cases[] = {
      {"equal widths share the row",
       [](Scene& s) {
         s.add("a"), s.add("b");
         s.vfl("H:|-10-[a]-10-[b(==a)]-10-|");
         s.vfl("V:|[a(40)]");
         s.vfl("V:|[b(40)]");
       },
       "b", {165, 0, 145, 40}},
      {"the stronger of two optional wishes wins",
       [](Scene& s) {
         auto a = s.add("a");
         s.activate(a->widthAnchor().constraintEqualToConstant(100), 250);
         s.activate(a->widthAnchor().constraintEqualToConstant(200), 750);
         s.vfl("V:|[a(10)]");
         s.activate(a->leadingAnchor().constraintEqualToAnchor(s.root->leadingAnchor()));
       },
       "a", {0, 0, 200, 10}},
      {"required beats 999",
       [](Scene& s) {
         auto a = s.add("a");
         s.activate(a->widthAnchor().constraintEqualToConstant(100));
         s.activate(a->widthAnchor().constraintGreaterThanOrEqualToConstant(150), 999);
         s.vfl("H:|[a]");
         s.vfl("V:|[a(10)]");
       },
       "a", {0, 0, 100, 10}},
      {"a contradicting required constraint is left out",
       [](Scene& s) {
         auto a = s.add("a");
         s.activate(a->widthAnchor().constraintEqualToConstant(100));
         s.activate(a->widthAnchor().constraintEqualToConstant(120));
         s.vfl("H:|[a]");
         s.vfl("V:|[a(10)]");
       },
       "a", {0, 0, 100, 10}, 1},
      {"centred with a multiplier",
       [](Scene& s) {
         auto a = s.add("a");
         s.activate(a->widthAnchor().constraintEqualToAnchorMultiplier(s.root->widthAnchor(), 0.5));
         s.activate(a->heightAnchor().constraintEqualToConstant(30));
         s.activate(a->centerXAnchor().constraintEqualToAnchor(s.root->centerXAnchor()));
         s.activate(a->centerYAnchor().constraintEqualToAnchor(s.root->centerYAnchor(), 10));
       },
       "a", {80, 235, 160, 30}},
      {"the view that hugs less stretches",
       [](Scene& s) {
         auto a = s.add("a", {50, 20}), b = s.add("b", {60, 20});
         b->setContentHuggingPriority(251, UILayoutConstraintAxis::Horizontal);
         s.vfl("H:|[a][b]|");
         s.vfl("V:|[a]");
         s.vfl("V:|[b]");
       },
       "b", {260, 0, 60, 20}},
      {"the view that resists less is squeezed",
       [](Scene& s) {
         auto a = s.add("a", {200, 20}), b = s.add("b", {200, 20});
         a->setContentCompressionResistancePriority(749, UILayoutConstraintAxis::Horizontal);
         s.vfl("H:|[a][b]|");
         s.vfl("V:|[a]");
         s.vfl("V:|[b]");
       },
       "a", {0, 0, 120, 20}},
      {"at-least spacing with a metric and a priority",
       [](Scene& s) {
         s.add("a", {100, 20});
         s.vfl("V:|-(>=m@700)-[a]-(>=14)-|", {{"m", 500}});
         s.vfl("H:|-[a]");
       },
       "a", {8, 446, 100, 20}},
      {"leading follows the layout direction",
       [](Scene& s) {
         s.root->setSemanticContentAttribute(UISemanticContentAttribute::ForceRightToLeft);
         s.add("a"), s.add("b");
         s.vfl("H:|-10-[a(50)]-8-[b(30)]");
         s.vfl("V:|[a(10)]");
         s.vfl("V:|[b(10)]");
       },
       "b", {222, 0, 30, 10}},
      {"aligned by an option",
       [](Scene& s) {
         s.add("a"), s.add("b");
         s.vfl("H:|[a(40)][b(40)]");
         s.vfl("V:|-30-[a(40)]");
         s.vfl("H:[a][b]", {}, NSLayoutConstraint::AlignAllTop | NSLayoutConstraint::AlignAllBottom);
       },
       "b", {40, 30, 40, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    c.build(s);
    EXPECT_EQ(s.frame(c.view), c.expected);
    EXPECT_EQ(unsatisfiedConstraints(*s.root).size(), c.unsatisfied);
  }
}

TEST(ConstraintLayoutTest, ChangingAConstantOrDeactivatingRelaysOut) {
  AppDriver d;
  Scene s;
  auto a = s.add("a");
  auto leading = a->leadingAnchor().constraintEqualToAnchor(s.root->leadingAnchor(), 18);
  leading->setPriority(999);
  leading->setActive(true);
  s.vfl("V:|[a(10)]");
  s.activate(a->widthAnchor().constraintEqualToConstant(10));
  EXPECT_EQ(s.frame("a").minX(), 18);
  leading->setConstant(16);
  EXPECT_TRUE(s.root->needsLayout());
  EXPECT_EQ(s.frame("a").minX(), 16);
  EXPECT_EQ(leading->installedOn(), s.root.get());
  leading->setActive(false);
  EXPECT_EQ(leading->installedOn(), nullptr);
  s.activate(a->trailingAnchor().constraintEqualToAnchor(s.root->trailingAnchor(), -8));
  EXPECT_EQ(s.frame("a").minX(), 302);
}

// One required constraint that contradicts the others is left out alone: the rest of the
// window keeps its layout through later changes (texts that resize their labels, a new
// width), constraints added afterwards still hold, and the refusal is logged once however
// often the layout runs.
TEST(ConstraintLayoutTest, AContradictingConstraintIsLeftOutAloneAndLoggedOnce) {
  AppDriver d;
  platform::log::CaptureSink capture;
  Scene s;
  auto a = s.add("a", {40, 20});
  auto small = std::make_shared<UILabel>();
  auto large = std::make_shared<UILabel>();
  for (auto& [label, name, size] : {std::tuple{small, "small", 13.0}, std::tuple{large, "large", 17.0}}) {
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    label->setFont(UIFont::systemFontOfSize(size));
    label->setText("Quay Nine");
    // As tall as its text, no taller.
    label->setContentHuggingPriority(UILayoutPriorityRequired, UILayoutConstraintAxis::Vertical);
    label->setContentCompressionResistancePriority(UILayoutPriorityRequired, UILayoutConstraintAxis::Vertical);
    s.root->addSubview(label);
    s.kept.push_back(label);
    s.views[name] = label.get();
  }
  s.vfl("H:|-10-[a]-8-[small]");
  s.vfl("V:|-12-[a]");
  s.activate(small->topAnchor().constraintEqualToAnchor(a->bottomAnchor(), 6));
  s.activate(large->leadingAnchor().constraintEqualToAnchor(small->leadingAnchor()));
  s.activate(large->firstBaselineAnchor().constraintEqualToAnchor(small->firstBaselineAnchor()));
  const CGRect aBefore = s.frame("a");
  const CGRect smallBefore = s.frame("small");
  EXPECT_TRUE(unsatisfiedConstraints(*s.root).empty());
  // Both labels' tops pinned as well: their baselines lie at different depths, so the
  // pair cannot hold beside the baseline constraint.
  auto contradiction = large->topAnchor().constraintEqualToAnchor(small->topAnchor());
  s.activate(contradiction);
  EXPECT_EQ(s.frame("a"), aBefore);
  EXPECT_EQ(s.frame("small"), smallBefore);
  ASSERT_EQ(unsatisfiedConstraints(*s.root).size(), 1u);
  // A system that left a constraint out is built again on each change: every piece, the
  // labels' intrinsic sizes among them, goes and comes back.
  auto centred = s.add("centred", {30, 30});
  s.activate(centred->centerXAnchor().constraintEqualToAnchor(large->centerXAnchor()));
  s.activate(centred->topAnchor().constraintEqualToAnchor(large->bottomAnchor(), 4));
  const char* texts[] = {"Quay Nine and the Long Pier", "Pier", "Quay Nine", "The Ferry Steps at Low Water"};
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    small->setText(texts[round % 4]);
    large->setText(texts[(round + 1) % 4]);
    s.root->setFrame({0, 0, 300.0 + round * 7, 480});
    EXPECT_EQ(s.frame("a"), aBefore);
    EXPECT_EQ(s.frame("small").minY(), smallBefore.minY());
    EXPECT_EQ(unsatisfiedConstraints(*s.root).size(), 1u);
  }
  s.activate(a->widthAnchor().constraintEqualToConstant(64));
  EXPECT_EQ(s.frame("a"), (CGRect{10, 12, 64, 20}));
  EXPECT_EQ(s.frame("small").minX(), 82);
  EXPECT_EQ(s.frame("large").minX(), 82);
  const std::string logged = "Unable to satisfy constraint %{public}@: it contradicts the required ones in place and is left out";
  EXPECT_EQ(capture.countFormat(logged), 1u);
  EXPECT_TRUE(capture.containsMessage(contradiction->description()));
}

// The solver is kept between layouts: after each change the frames and the constraints
// left out must be those of the same system built from nothing.
TEST(ConstraintLayoutTest, IncrementalChangesMatchASolveFromNothing) {
  AppDriver d;
  struct Step {
    const char* name;
    std::function<void(Scene&, std::vector<std::shared_ptr<NSLayoutConstraint>>&)> change;
  };
  // a: two required widths that contradict (the second is left out), two optional
  // wishes, a hugging label b beside it.
  auto build = [](Scene& s, std::vector<std::shared_ptr<NSLayoutConstraint>>& k) {
    auto a = s.add("a");
    auto label = std::make_shared<UILabel>();
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    label->setText("short");
    s.root->addSubview(label);
    s.kept.push_back(label);
    s.views["b"] = label.get();
    k.push_back(a->widthAnchor().constraintEqualToConstant(100));
    k.push_back(a->widthAnchor().constraintEqualToConstant(120));
    k.push_back(a->heightAnchor().constraintEqualToConstant(40));
    k.back()->setPriority(250);
    k.push_back(a->heightAnchor().constraintEqualToConstant(60));
    k.back()->setPriority(750);
    k.push_back(a->leadingAnchor().constraintEqualToAnchor(s.root->leadingAnchor(), 10));
    k.push_back(label->leadingAnchor().constraintEqualToAnchor(a->trailingAnchor(), 8));
    k.push_back(label->topAnchor().constraintEqualToAnchor(s.root->topAnchor()));
    k.push_back(a->topAnchor().constraintEqualToAnchor(s.root->topAnchor()));
    NSLayoutConstraint::activateConstraints(k);
  };
  const Step steps[] = {
      {"the winning required width removed: the one left out comes back",
       [](Scene&, auto& k) { k[0]->setActive(false); }},
      {"priorities swapped", [](Scene&, auto& k) { k[2]->setPriority(800); }},
      {"a constant changed", [](Scene&, auto& k) { k[4]->setConstant(30); }},
      {"the label's text grows", [](Scene& s, auto&) { static_cast<UILabel*>(s.views["b"])->setText("much longer text"); }},
      {"the container resized", [](Scene& s, auto&) { s.root->setFrame({0, 0, 200, 300}); }},
      {"the label hugs required", [](Scene& s, auto&) {
         s.views["b"]->setContentHuggingPriority(1000, UILayoutConstraintAxis::Horizontal);
       }},
      {"a view removed", [](Scene& s, auto&) { s.views["b"]->removeFromSuperview(); }},
      {"the removed width back", [](Scene&, auto& k) { k[0]->setActive(true); }},
      {"a trailing edge that fits for now",
       [](Scene& s, auto&) {
         s.views["a"]->trailingAnchor().constraintLessThanOrEqualToAnchor(s.root->trailingAnchor())->setActive(true);
       }},
      // The new bounds cannot hold beside that edge and a's widths: what comes later in
      // the fixed order (a's own widths) is left out, as in a solve from nothing; never the
      // container's size.
      {"the container narrower than the row", [](Scene& s, auto&) { s.root->setFrame({0, 0, 100, 300}); }},
  };
  Scene kept;
  std::vector<std::shared_ptr<NSLayoutConstraint>> keptConstraints;
  build(kept, keptConstraints);
  kept.frame("a");
  EXPECT_EQ(unsatisfiedConstraints(*kept.root).size(), 1u);
  for (std::size_t n = 0; n < std::size(steps); ++n) {
    SCOPED_TRACE(steps[n].name);
    steps[n].change(kept, keptConstraints);
    Scene fresh;
    std::vector<std::shared_ptr<NSLayoutConstraint>> freshConstraints;
    build(fresh, freshConstraints);
    for (std::size_t i = 0; i <= n; ++i) steps[i].change(fresh, freshConstraints);
    // The fresh scene's steps ran before its first layout.
    EXPECT_EQ(layoutSolverStats(*fresh.root).added, 0u);
    for (const char* name : {"a", "b"}) {
      SCOPED_TRACE(name);
      if (kept.views[name]->superview()) {
        EXPECT_EQ(kept.frame(name), fresh.frame(name));
      }
    }
    EXPECT_EQ(unsatisfiedConstraints(*kept.root), unsatisfiedConstraints(*fresh.root));
  }
  EXPECT_EQ(kept.frame("a"), (CGRect{30, 0, 70, 40}));
  EXPECT_EQ(unsatisfiedConstraints(*kept.root).size(), 2u);
  EXPECT_EQ(kept.root->bounds().width(), 100);
}

TEST(ConstraintLayoutTest, ALayoutChangesOnlyWhatChanged) {
  AppDriver d;
  Scene s;
  auto a = s.add("a");
  auto label = std::make_shared<UILabel>();
  label->setTranslatesAutoresizingMaskIntoConstraints(false);
  label->setText("one");
  s.root->addSubview(label);
  s.views["label"] = label.get();
  s.vfl("H:|-10-[a(50)]-8-[label]");
  s.vfl("V:|[a(10)]");
  s.vfl("V:|[label]");
  s.frame("a");
  LayoutSolverStats before = layoutSolverStats(*s.root);
  EXPECT_GT(before.constraints, 0u);
  EXPECT_EQ(before.editVariables, 2u);  // the label's intrinsic width and height

  // Nothing changed: nothing is added or removed.
  s.frame("a");
  LayoutSolverStats again = layoutSolverStats(*s.root);
  EXPECT_EQ(again.added, before.added);
  EXPECT_EQ(again.removed, before.removed);

  // New text is a suggestion to the label's edit variables, not a new constraint.
  double oldWidth = s.frame("label").width();
  label->setText("one two three");
  EXPECT_GT(s.frame("label").width(), oldWidth);
  LayoutSolverStats text = layoutSolverStats(*s.root);
  EXPECT_EQ(text.added, again.added);
  EXPECT_GT(text.suggestions, again.suggestions);

  // A new constant replaces that one constraint.
  s.root->constraints()[0]->setConstant(20);
  EXPECT_EQ(s.frame("a").minX(), 20);
  LayoutSolverStats constant = layoutSolverStats(*s.root);
  EXPECT_EQ(constant.added - text.added, 1u);
  EXPECT_EQ(constant.removed - text.removed, 1u);
  EXPECT_EQ(constant.rebuilds, 0u);
}

TEST(ConstraintLayoutTest, AContainerMovedToAnotherWindowLeavesTheFirstWindowsSolver) {
  AppDriver d;
  auto first = std::make_shared<UIWindow>(CGRect{0, 0, 320, 480});
  auto second = std::make_shared<UIWindow>(CGRect{0, 0, 200, 300});
  auto container = std::make_shared<UIView>(CGRect{0, 0, 320, 480});
  container->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  auto a = std::make_shared<Box>(CGSize{40, 20});
  container->addSubview(a);
  std::map<std::string, UIView*> views{{"a", a.get()}};
  for (auto fmt : {"H:[a]-10-|", "V:[a]-10-|"}) {
    NSLayoutConstraint::activateConstraints(*NSLayoutConstraint::constraintsWithVisualFormat(fmt, 0, {}, views));
  }
  first->addSubview(container);
  first->layoutIfNeeded();
  EXPECT_EQ(a->frame(), (CGRect{270, 450, 40, 20}));
  EXPECT_GT(layoutSolverStats(*first).constraints, 0u);

  second->addSubview(container);
  container->setFrame(second->bounds());
  second->layoutIfNeeded();
  EXPECT_EQ(a->frame(), (CGRect{150, 270, 40, 20}));
  EXPECT_EQ(layoutSolverStats(*first).constraints, 0u);
  EXPECT_EQ(layoutSolverStats(*first).editVariables, 0u);
  EXPECT_GT(layoutSolverStats(*second).constraints, 0u);

  // A container that goes away takes its part of the solver with it.
  container->removeFromSuperview();
  a.reset();
  views.clear();
  container.reset();
  EXPECT_EQ(layoutSolverStats(*second).constraints, 0u);
}

TEST(ConstraintLayoutTest, WrappingLabelsTakeTheHeightTheirWidthGives) {
  AppDriver d;
  Scene s;
  auto label = std::make_shared<UILabel>();
  label->setTranslatesAutoresizingMaskIntoConstraints(false);
  label->setNumberOfLines(0);
  label->setText("A label long enough that it must wrap onto several lines at this width");
  s.root->addSubview(label);
  s.views["label"] = label.get();
  s.vfl("H:|-20-[label]-20-|");
  s.vfl("V:|-10-[label]");
  CGRect f = s.frame("label");
  EXPECT_EQ(f.width(), 280);
  EXPECT_EQ(f.height(), label->sizeThatFits({280, 0}).height);
  EXPECT_GT(f.height(), 40);
  // The fitting size of a container wraps its content plus the margins.
  auto container = std::make_shared<UIView>();
  auto inner = std::make_shared<Box>(CGSize{100, 30});
  container->addSubview(inner);
  std::map<std::string, UIView*> views{{"inner", inner.get()}};
  for (auto fmt : {"H:|-12-[inner]-12-|", "V:|-10-[inner]-10-|"}) {
    NSLayoutConstraint::activateConstraints(*NSLayoutConstraint::constraintsWithVisualFormat(fmt, 0, {}, views));
  }
  EXPECT_EQ(container->systemLayoutSizeFittingSize({0, 0}), (CGSize{124, 50}));
}

// Five lines of text and a button box tied baseline to baseline, as a list row's text
// block is: constraints at 999 and at 1 that trade places when the block opens, sizes that
// hug and resist at every level. Weights that far apart leave round-off in the solver's
// objective, which must not make it refuse constraints that can hold.
TEST(ConstraintLayoutTest, ATextBlockWithPrioritiesFarApartHoldsOpenAndClosed) {
  AppDriver d;
  Scene s;
  s.root->setFrame({0, 0, 320, 60});
  const auto vertical = UILayoutConstraintAxis::Vertical, horizontal = UILayoutConstraintAxis::Horizontal;
  auto buttons = s.add("buttons", {99, 44});
  auto label = [&](const std::string& name, const std::string& text, UILayoutPriority resist) {
    auto l = std::make_shared<UILabel>();
    l->setTranslatesAutoresizingMaskIntoConstraints(false);
    l->setAccessibilityIdentifier(name);
    l->setFont(UIFont::systemFontOfSize(name == "title" ? 17 : 15));
    l->setText(text);
    l->setContentCompressionResistancePriority(resist, vertical);
    l->setContentHuggingPriority(1000, vertical);
    s.root->addSubview(l);
    s.views[name] = l.get();
    return l;
  };
  auto date = label("date", "07:59", 750);
  auto length = label("length", "0:08", 750);
  length->setContentCompressionResistancePriority(1000, horizontal);
  auto when = label("when", "Today at 08:50", 750);
  auto title = label("title", "Tamsin Orrel", 1000);
  auto subtitle = label("subtitle", "mobile", 1000);
  title->setContentCompressionResistancePriority(749, horizontal);
  subtitle->setContentCompressionResistancePriority(749, horizontal);
  UIView& v = *s.root;
  auto with = [](std::shared_ptr<NSLayoutConstraint> c, UILayoutPriority p) {
    c->setPriority(p);
    return c;
  };
  // The ones that trade: date and length widths, the long date's baselines, its height,
  // and the bottom under the subtitle.
  auto dateWidth = with(date->widthAnchor().constraintEqualToConstant(0), 1);
  auto lengthWidth = with(length->widthAnchor().constraintEqualToConstant(0), 1);
  auto whenFirst = with(when->firstBaselineAnchor().constraintEqualToAnchor(subtitle->lastBaselineAnchor(), 20), 1);
  auto whenLast = with(v.bottomAnchor().constraintEqualToAnchor(when->lastBaselineAnchor(), 13), 1);
  auto whenHeight = with(when->heightAnchor().constraintEqualToConstant(0), 999);
  auto subtitleLast = with(v.bottomAnchor().constraintEqualToAnchor(subtitle->lastBaselineAnchor(), 13), 999);
  NSLayoutConstraint::activateConstraints({
      v.trailingAnchor().constraintEqualToAnchor(buttons->trailingAnchor()),
      buttons->centerYAnchor().constraintEqualToAnchor(v.topAnchor(), 30),
      dateWidth, lengthWidth,
      when->trailingAnchor().constraintLessThanOrEqualToAnchor(v.trailingAnchor()),
      whenLast, whenHeight,
      title->leadingAnchor().constraintEqualToAnchor(v.leadingAnchor()),
      title->firstBaselineAnchor().constraintEqualToAnchor(v.topAnchor(), 27),
      subtitle->leadingAnchor().constraintEqualToAnchor(v.leadingAnchor()),
  });
  NSLayoutConstraint::activateConstraints({
      date->firstBaselineAnchor().constraintEqualToAnchor(title->firstBaselineAnchor()),
      date->leadingAnchor().constraintGreaterThanOrEqualToAnchor(title->trailingAnchor()),
      buttons->leadingAnchor().constraintEqualToAnchor(date->trailingAnchor(), 8),
      whenFirst,
      when->leadingAnchor().constraintEqualToAnchor(v.leadingAnchor()),
      length->firstBaselineAnchor().constraintEqualToAnchor(subtitle->firstBaselineAnchor()),
      length->leadingAnchor().constraintGreaterThanOrEqualToAnchor(subtitle->trailingAnchor()),
      length->trailingAnchor().constraintEqualToAnchor(date->trailingAnchor()),
      subtitle->firstBaselineAnchor().constraintEqualToAnchor(title->lastBaselineAnchor(), 20),
      subtitleLast,
  });
  // First laid out before it has a size, as a block made before its row is.
  s.root->setFrame({0, 0, 0, 0});
  s.frame("date");
  s.root->setFrame({0, 0, 320, 60});
  EXPECT_GT(s.frame("date").width(), 0);
  EXPECT_TRUE(unsatisfiedConstraints(v).empty()) << unsatisfiedConstraints(v).front();
  EXPECT_EQ(s.frame("when").height(), 0);
  EXPECT_EQ(s.frame("buttons").size, (CGSize{99, 44}));

  // Open: the long date's line under the subtitle, the bottom under it.
  for (auto& c : {dateWidth, lengthWidth, whenFirst, whenLast}) c->setPriority(999);
  for (auto& c : {whenHeight, subtitleLast}) c->setPriority(1);
  s.root->setFrame({0, 0, 320, 80});
  EXPECT_EQ(s.frame("date").width(), 0);
  EXPECT_TRUE(unsatisfiedConstraints(v).empty()) << unsatisfiedConstraints(v).front();
  EXPECT_GT(s.frame("when").minY(), s.frame("subtitle").minY());
  EXPECT_EQ(s.frame("buttons").size, (CGSize{99, 44}));
}

// A block that takes its height from what is inside it, inside another such block, grows
// with it in their container when a constant deep inside changes, without anything else
// asking for a layout.
TEST(ConstraintLayoutTest, AConstantInsideNestedBlocksRelaysOutTheirContainer) {
  AppDriver d;
  Scene s;
  auto outer = s.add("outer");
  auto block = std::make_shared<Box>();
  auto inner = std::make_shared<Box>(CGSize{100, 30});
  outer->addSubview(block);
  block->addSubview(inner);
  auto inset = inner->topAnchor().constraintEqualToAnchor(block->topAnchor(), 10);
  auto around = [](UIView& in, UIView& out, double v) {
    NSLayoutConstraint::activateConstraints({
        out.bottomAnchor().constraintEqualToAnchor(in.bottomAnchor(), v),
        in.leadingAnchor().constraintEqualToAnchor(out.leadingAnchor()),
        out.trailingAnchor().constraintEqualToAnchor(in.trailingAnchor()),
    });
  };
  inset->setActive(true);
  around(*inner, *block, 10);
  block->topAnchor().constraintEqualToAnchor(outer->topAnchor(), 5)->setActive(true);
  around(*block, *outer, 5);
  s.vfl("H:|-20-[outer]");
  s.vfl("V:|-40-[outer]");
  s.root->layoutIfNeeded();
  EXPECT_EQ(outer->frame(), (CGRect{20, 40, 100, 60}));
  inset->setConstant(25);
  s.root->layoutIfNeeded();
  EXPECT_EQ(outer->frame(), (CGRect{20, 40, 100, 75}));
  EXPECT_EQ(block->frame(), (CGRect{0, 5, 100, 65}));
  EXPECT_EQ(inner->frame(), (CGRect{0, 25, 100, 30}));
}

TEST(ConstraintLayoutTest, BadFormatsAreErrors) {
  AppDriver d;
  Scene s;
  s.add("a");
  for (const char* f : {"H:|-[missing]|", "H:[a", "H:|-(>=x)-[a]", "H:[a]-|-[a]", "V:|-(==8@)-[a]"}) {
    auto r = NSLayoutConstraint::constraintsWithVisualFormat(f, 0, {}, s.views);
    EXPECT_FALSE(r.ok()) << f;
  }
  auto ok = NSLayoutConstraint::constraintsWithVisualFormat("H:|-[a]-|", 0, {}, s.views);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0]->constant(), 8);
}

TEST(StackViewTest, FillsByHuggingSkipsHiddenViewsAndHonoursCustomSpacing) {
  AppDriver d;
  auto a = std::make_shared<Box>(CGSize{40, 20}), b = std::make_shared<Box>(CGSize{60, 30}), c = std::make_shared<Box>(CGSize{10, 10});
  b->setContentHuggingPriority(200, UILayoutConstraintAxis::Horizontal);
  auto stack = std::make_shared<UIStackView>(std::vector<std::shared_ptr<UIView>>{a, b, c});
  stack->setSpacing(5);
  stack->setCustomSpacingAfterView(24, a.get());
  stack->setAlignment(UIStackViewAlignment::Center);
  stack->setFrame({0, 0, 200, 40});
  stack->layoutIfNeeded();
  EXPECT_EQ(a->frame(), (CGRect{0, 10, 40, 20}));
  EXPECT_EQ(b->frame(), (CGRect{64, 5, 200 - 64 - 5 - 10, 30}));
  EXPECT_EQ(c->frame().maxX(), 200);
  c->setHidden(true);
  stack->setNeedsLayout();
  stack->layoutIfNeeded();
  EXPECT_EQ(b->frame().maxX(), 200);
  EXPECT_EQ(stack->sizeThatFits({}), (CGSize{40 + 24 + 60, 30}));

  // A view moved into another stack leaves the first.
  auto other = std::make_shared<UIStackView>();
  other->setAxis(UILayoutConstraintAxis::Vertical);
  other->insertArrangedSubviewAtIndex(a, 0);
  EXPECT_EQ(stack->arrangedSubviews().size(), 2u);
  EXPECT_EQ(a->superview(), other.get());
}

TEST(StackViewTest, VerticalStacksShrinkTheLeastResistantAndAlignBaselinesSideways) {
  AppDriver d;
  auto a = std::make_shared<Box>(CGSize{10, 60}), b = std::make_shared<Box>(CGSize{10, 60});
  b->setContentCompressionResistancePriority(700, UILayoutConstraintAxis::Vertical);
  auto column = std::make_shared<UIStackView>(std::vector<std::shared_ptr<UIView>>{a, b});
  column->setAxis(UILayoutConstraintAxis::Vertical);
  column->setFrame({0, 0, 50, 100});
  column->layoutIfNeeded();
  EXPECT_EQ(a->frame(), (CGRect{0, 0, 50, 60}));
  EXPECT_EQ(b->frame(), (CGRect{0, 60, 50, 40}));

  auto small = std::make_shared<UILabel>(), big = std::make_shared<UILabel>();
  small->setText("small");
  small->setFont(UIFont::systemFontOfSize(12));
  big->setText("Big");
  big->setFont(UIFont::systemFontOfSize(30));
  auto row = std::make_shared<UIStackView>(std::vector<std::shared_ptr<UIView>>{small, big});
  row->setAlignment(UIStackViewAlignment::FirstBaseline);
  row->setFrame({0, 0, 300, 60});
  row->layoutIfNeeded();
  EXPECT_NEAR(small->frame().minY() + small->firstBaselineFromTop(), big->frame().minY() + big->firstBaselineFromTop(), 0.01);
}

TEST(AutoresizingTest, MasksFollowTheSuperviewsSize) {
  AppDriver d;
  auto parent = std::make_shared<UIView>(CGRect{0, 0, 200, 100});
  auto fill = std::make_shared<UIView>(CGRect{10, 10, 180, 80});
  fill->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  auto pinnedRight = std::make_shared<UIView>(CGRect{150, 0, 40, 20});
  pinnedRight->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin);
  auto fixed = std::make_shared<UIView>(CGRect{5, 5, 10, 10});
  parent->addSubview(fill);
  parent->addSubview(pinnedRight);
  parent->addSubview(fixed);
  parent->setFrame({0, 0, 300, 150});
  EXPECT_EQ(fill->frame(), (CGRect{10, 10, 280, 130}));
  EXPECT_EQ(pinnedRight->frame(), (CGRect{250, 0, 40, 20}));
  EXPECT_EQ(fixed->frame(), (CGRect{5, 5, 10, 10}));
}

TEST(GeometryTest, ConversionsHitTestingAndPixelRounding) {
  AppDriver d;
  auto vc = std::make_shared<UIViewController>();
  auto& w = d.showRootViewController(vc);
  auto outer = std::make_shared<UIScrollView>(CGRect{10, 100, 200, 200});
  outer->setContentSize({200, 1000});
  auto inner = std::make_shared<UIView>(CGRect{20, 300, 50, 50});
  outer->addSubview(inner);
  vc->view()->addSubview(outer);
  outer->setContentOffset({0, 250});
  EXPECT_EQ(inner->convertPointToView({0, 0}, nullptr), (CGPoint{30, 150}));
  EXPECT_EQ(inner->convertPointFromView({30, 150}, nullptr), (CGPoint{0, 0}));
  EXPECT_EQ(w.hitTest({35, 160}), inner.get());
  inner->setUserInteractionEnabled(false);
  EXPECT_EQ(w.hitTest({35, 160}), outer.get());
  EXPECT_EQ(CGRectIntegralAtScale({0.2, 0.7, 10.1, 10}, 2), (CGRect{0, 0.5, 10.5, 10.5}));
  EXPECT_EQ(roundToPixel(10.26, 3), 31.0 / 3);
  EXPECT_EQ(roundf32(2.5f), 3.0f);
  EXPECT_EQ(roundf32(-2.5f), -3.0f);
  EXPECT_EQ(CGRectFromString(NSStringFromCGRect({1, 2.5, 3, 4})), (CGRect{1, 2.5, 3, 4}));
}

// A drag's speed is the finger's over its last move: the delegate is told it as the drag
// lets go, and only a scroll view that decelerates carries the content on with it, within
// its bounds; a drag made without times has none.
TEST(ScrollViewTest, ADragsSpeedReachesTheDelegateAndCarriesTheContentOnlyWhereAsked) {
  struct Delegate : UIScrollViewDelegate {
    CGPoint velocity{-1, -1}, proposed{-1, -1};
    void scrollViewWillEndDragging(UIScrollView&, CGPoint v, CGPoint* target) override {
      velocity = v;
      proposed = *target;
    }
  };
  struct Case {
    bool decelerates, timed;
    double velocityY, restY;
  } cases[] = {
      {false, true, 5000, 100},  // the speed is told, the content stays where it was let go
      {true, true, 5000, 700},   // carried on, up to the end of the content
      {true, false, 0, 100},     // no times, no speed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.decelerates << " " << c.timed);
    auto scroll = std::make_shared<UIScrollView>(CGRect{0, 0, 200, 300});
    scroll->setContentSize({200, 1000});
    scroll->decelerates = c.decelerates;
    auto delegate = std::make_shared<Delegate>();
    scroll->setDelegate(delegate);
    const double t = c.timed ? 1 : 0;
    scroll->touchesBegan(UITouch{UITouchPhase::Began, {100, 250}, 1, 0, nullptr});
    scroll->touchesMoved(UITouch{UITouchPhase::Moved, {100, 200}, 1, 0.01 * t, nullptr});
    scroll->touchesEnded(UITouch{UITouchPhase::Ended, {100, 150}, 1, 0.02 * t, nullptr});
    EXPECT_NEAR(delegate->velocity.y, c.velocityY, 1e-6);
    EXPECT_NEAR(scroll->lastDragVelocity().y, c.velocityY, 1e-6);
    EXPECT_NEAR(delegate->proposed.y, c.restY, 1e-6);
    EXPECT_NEAR(scroll->contentOffset().y, c.restY, 1e-6);
    EXPECT_EQ(scroll->contentOffset().x, 0);
  }
  // Where a speed would carry the content, before the bounds: the deceleration series.
  UIScrollView scroll(CGRect{0, 0, 200, 300});
  EXPECT_NEAR(scroll.projectedContentOffset({0, 100}, {0, -1000}).y, 100 - 1000 * 0.998 / (1000 * 0.002), 1e-6);
}

// A guide is placed by constraints like a view and places others, yet is no subview: it
// draws nothing, a touch on it reaches its owner, and its constraints go with it.
TEST(LayoutGuideTest, AGuideIsSolvedLikeAViewButIsNoSubview) {
  Scene s;
  auto a = s.add("a", {50, 20});
  auto b = s.add("b", {60, 20});
  auto gap = std::make_shared<UILayoutGuide>("gap");
  s.root->addLayoutGuide(gap);
  s.activate(a->leadingAnchor().constraintEqualToAnchor(s.root->leadingAnchor(), 10));
  s.activate(gap->leadingAnchor().constraintEqualToAnchor(a->trailingAnchor()));
  s.activate(gap->widthAnchor().constraintEqualToConstant(40));
  s.activate(gap->topAnchor().constraintEqualToAnchor(s.root->topAnchor(), 30));
  s.activate(gap->heightAnchor().constraintEqualToConstant(100));
  s.activate(b->leadingAnchor().constraintEqualToAnchor(gap->trailingAnchor()));
  s.activate(b->centerYAnchor().constraintEqualToAnchor(gap->centerYAnchor()));
  s.activate(a->topAnchor().constraintEqualToAnchor(s.root->topAnchor()));
  EXPECT_EQ(s.frame("b"), (CGRect{100, 70, 60, 20}));
  EXPECT_EQ(gap->layoutFrame(), (CGRect{60, 30, 40, 100}));
  EXPECT_EQ(gap->owningView(), s.root.get());
  EXPECT_EQ(s.root->subviews().size(), 2u);
  EXPECT_EQ(s.root->hitTest({80, 80}), s.root.get());
  EXPECT_TRUE(unsatisfiedConstraints(*s.root).empty());

  // Right to left, the guide flips with the views it sits between.
  s.root->setSemanticContentAttribute(UISemanticContentAttribute::ForceRightToLeft);
  EXPECT_EQ(s.frame("b"), (CGRect{320 - 10 - 50 - 40 - 60, 70, 60, 20}));
  EXPECT_EQ(gap->layoutFrame(), (CGRect{320 - 10 - 50 - 40, 30, 40, 100}));
  s.root->setSemanticContentAttribute(UISemanticContentAttribute::Unspecified);

  s.root->removeLayoutGuide(gap.get());
  EXPECT_TRUE(s.root->layoutGuides().empty());
  EXPECT_EQ(gap->owningView(), nullptr);
  for (auto& k : s.root->constraints()) {
    EXPECT_NE(k->firstItem(), gap.get()) << k->description();
    EXPECT_NE(k->secondItem(), gap.get()) << k->description();
  }
  s.frame("b");  // lays out without the guide's constraints
  EXPECT_TRUE(unsatisfiedConstraints(*s.root).empty());
}

// A scroll view's frame guide places the scroll view; its content guide starts at the
// content's origin whatever the offset, and its solved size is the content size. The
// constraints may sit on the scroll view (content to frame) or above it (frame to the
// scroll view's superview), as a row that scrolls inside itself has both.
TEST(LayoutGuideTest, AScrollViewsGuidesPlaceItAndSizeItsContent) {
  struct Case {
    const char* name;
    CGPoint offset;
    bool pinnedByFrame;  // the scroll view placed by its frame guide rather than its own edges
  } cases[] = {
      {"at rest, frame guide", {0, 0}, true},
      {"scrolled, frame guide", {0, 150}, true},
      {"scrolled, own edges", {0, 150}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    auto scroll = std::make_shared<UIScrollView>();
    scroll->setTranslatesAutoresizingMaskIntoConstraints(false);
    s.root->addSubview(scroll);
    auto inside = std::make_shared<Box>();
    inside->setAccessibilityIdentifier("inside");
    scroll->addSubview(inside);
    std::shared_ptr<NSLayoutConstraint> frameHeight;
    UILayoutGuide& frame = scroll->frameLayoutGuide();
    UILayoutGuide& content = scroll->contentLayoutGuide();
    auto insideHeight = content.heightAnchor().constraintEqualToConstant(520);
    s.activate(insideHeight);
    if (c.pinnedByFrame) {
      s.activate(frame.topAnchor().constraintEqualToAnchor(s.root->topAnchor(), 20));
      s.activate(frame.leadingAnchor().constraintEqualToAnchor(s.root->leadingAnchor(), 10));
      s.activate(s.root->trailingAnchor().constraintEqualToAnchor(frame.trailingAnchor(), 10));
      frameHeight = frame.heightAnchor().constraintEqualToConstant(200);
      s.activate(frameHeight);
    } else {
      s.activate(scroll->topAnchor().constraintEqualToAnchor(s.root->topAnchor(), 20));
      s.activate(scroll->leadingAnchor().constraintEqualToAnchor(s.root->leadingAnchor(), 10));
      s.activate(s.root->trailingAnchor().constraintEqualToAnchor(scroll->trailingAnchor(), 10));
      s.activate(scroll->heightAnchor().constraintEqualToConstant(200));
    }
    s.activate(inside->topAnchor().constraintEqualToAnchor(content.topAnchor(), 12));
    s.activate(inside->leadingAnchor().constraintEqualToAnchor(frame.leadingAnchor(), 16));
    s.activate(frame.trailingAnchor().constraintEqualToAnchor(inside->trailingAnchor(), 16));
    s.activate(content.widthAnchor().constraintEqualToAnchor(frame.widthAnchor()));
    s.activate(content.bottomAnchor().constraintEqualToAnchor(inside->bottomAnchor(), 8));
    // A view beside the scroll view that follows its content as it scrolls.
    auto marker = s.add("marker", {8, 8});
    s.activate(marker->topAnchor().constraintEqualToAnchor(content.topAnchor()));
    s.activate(marker->leadingAnchor().constraintEqualToAnchor(s.root->leadingAnchor()));
    s.root->layoutIfNeeded();
    scroll->setContentOffset(c.offset);
    s.root->setNeedsLayout();
    scroll->setNeedsLayout();
    s.root->layoutIfNeeded();

    EXPECT_EQ(scroll->frame(), (CGRect{10, 20, 300, 200}));
    EXPECT_EQ(scroll->contentSize(), (CGSize{300, 520}));
    EXPECT_EQ(inside->frame(), (CGRect{16, 12, 268, 500}));  // content coordinates: the offset does not move it
    EXPECT_EQ(content.layoutFrame(), (CGRect{0, 0, 300, 520}));
    EXPECT_EQ(frame.layoutFrame(), (CGRect{c.offset.x, c.offset.y, 300, 200}));
    EXPECT_EQ(marker->frame(), (CGRect{0, 20 - c.offset.y, 8, 8}));
    EXPECT_EQ(scroll->contentOffset(), c.offset);
    EXPECT_EQ(scroll->subviews().size(), 1u);
    EXPECT_TRUE(unsatisfiedConstraints(*s.root).empty());
    EXPECT_TRUE(unsatisfiedConstraints(*scroll).empty());

    // A new constant on a guide's own size lays out whatever that size moves.
    if (!c.pinnedByFrame) continue;
    frameHeight->setConstant(120);
    insideHeight->setConstant(320);
    s.root->layoutIfNeeded();
    EXPECT_EQ(scroll->frame(), (CGRect{10, 20, 300, 120}));
    EXPECT_EQ(scroll->contentSize(), (CGSize{300, 320}));
  }
}

// A view that holds a scroll view by its frame guide, the frame's height tied to the content
// guide's at a low priority, is as tall as what the content guide holds, up to a cap on the
// view itself; its width reaches the content through the frame guide. Laid out at that
// size, the scroll view's content size is the content's.
TEST(LayoutGuideTest, AViewSizedByAScrollViewsContentFitsThatContent) {
  struct Case {
    const char* name;
    double inside;  // the content's own height
    std::optional<double> cap;
    double fitted;
  } cases[] = {
      {"short content", 40, std::nullopt, 40 + 2 * 12},
      {"tall content", 700, std::nullopt, 700 + 2 * 12},
      {"tall content under a cap", 700, 200, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = std::make_shared<UIView>(CGRect{0, 0, 320, 44});
    auto scroll = std::make_shared<UIScrollView>();
    scroll->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(scroll);
    auto inside = std::make_shared<Box>(CGSize{UIViewNoIntrinsicMetric, c.inside});
    scroll->addSubview(inside);
    auto text = std::make_shared<UILabel>();
    text->setTranslatesAutoresizingMaskIntoConstraints(false);
    text->setNumberOfLines(0);
    text->setText("a line that wraps at the width the frame guide gives it, and not at any other");
    scroll->addSubview(text);
    UILayoutGuide& frame = scroll->frameLayoutGuide();
    UILayoutGuide& content = scroll->contentLayoutGuide();
    auto fit = [](std::shared_ptr<NSLayoutConstraint> k, UILayoutPriority p = UILayoutPriorityRequired) {
      k->setPriority(p);
      k->setActive(true);
    };
    fit(frame.topAnchor().constraintEqualToAnchor(root->topAnchor()));
    fit(frame.bottomAnchor().constraintEqualToAnchor(root->bottomAnchor()));
    fit(frame.leadingAnchor().constraintEqualToAnchor(root->leadingAnchor()));
    fit(frame.trailingAnchor().constraintEqualToAnchor(root->trailingAnchor()));
    fit(frame.heightAnchor().constraintEqualToAnchor(content.heightAnchor()), 250);
    if (c.cap) fit(root->heightAnchor().constraintLessThanOrEqualToConstant(*c.cap));
    fit(inside->topAnchor().constraintEqualToAnchor(content.topAnchor(), 12));
    fit(content.bottomAnchor().constraintEqualToAnchor(inside->bottomAnchor(), 12));
    fit(inside->leadingAnchor().constraintEqualToAnchor(frame.leadingAnchor(), 16));
    fit(frame.trailingAnchor().constraintEqualToAnchor(inside->trailingAnchor(), 16));
    // The label hangs from the content's top beside nothing that sizes the content: its
    // height leaves the fitted size alone, its width comes from the frame guide.
    fit(text->topAnchor().constraintEqualToAnchor(content.topAnchor()));
    fit(text->leadingAnchor().constraintEqualToAnchor(frame.leadingAnchor(), 16));
    fit(frame.trailingAnchor().constraintEqualToAnchor(text->trailingAnchor(), 16));

    const CGSize fitted = root->systemLayoutSizeFittingSize({320, 0});
    EXPECT_EQ(fitted, (CGSize{320, c.fitted}));
    root->setFrame({0, 0, 320, fitted.height});
    root->layoutIfNeeded();
    EXPECT_EQ(scroll->frame(), (CGRect{0, 0, 320, c.fitted}));
    EXPECT_EQ(scroll->contentSize().height, c.inside + 2 * 12);
    EXPECT_EQ(inside->frame(), (CGRect{16, 12, 288, c.inside}));
    EXPECT_EQ(text->frame().width(), 288);
    EXPECT_TRUE(unsatisfiedConstraints(*root).empty());
    EXPECT_TRUE(unsatisfiedConstraints(*scroll).empty());
  }
}

}  // namespace
}  // namespace platform::ui
