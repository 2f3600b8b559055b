// Appearance rules: what views of a class take when they first enter a window, by class,
// subclass and containment.
#include <gtest/gtest.h>

#include "platform/ui/Application.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/testing/Driver.h"

namespace platform::ui {
namespace {

using testing::AppDriver;

// Panel and InnerPanel are a base and its subclass, so a rule that names Panel can be tried on
// both. Frame and Caption do the same work for a plain container and for a label of a derived
// class.
class Panel : public UIViewController {
 public:
  std::string className() const override { return "Panel"; }
};
class InnerPanel : public Panel {
 public:
  std::string className() const override { return "InnerPanel"; }
};
class Frame : public UIView {
 public:
  std::string className() const override { return "Frame"; }
};
class Caption : public UILabel {
 public:
  std::string className() const override { return "Caption"; }
};

const UIColor kRed = UIColor::colorWithRGBA(1, 0, 0, 1);
const UIColor kGreen = UIColor::colorWithRGBA(0, 1, 0, 1);
const UIColor kBlue = UIColor::colorWithRGBA(0, 0, 1, 1);

class AppearanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_shared<UIWindow>(CGRect{0, 0, 320, 480});
    window_->makeKeyAndVisible();
  }
  // The rules are kept by UIAppearance itself and not by the fixture, so without this reset a
  // colour set in one test would reach the views of the next.
  void TearDown() override { UIAppearance::reset(); }

  // A controller of the given kind shown as the window's root, and its view.
  template <class C>
  std::shared_ptr<C> show() {
    auto c = std::make_shared<C>();
    window_->setRootViewController(c);
    // The change of root is finished before the controller is handed back, so a view added by the
    // test enters a window that has settled.
    driver_.finishTransitions();
    return c;
  }

  AppDriver driver_;
  std::shared_ptr<UIWindow> window_;
};

TEST_F(AppearanceTest, AViewTakesTheRulesOfItsClassAndItsBaseClassesWhenItEntersAWindow) {
  // The two rules set different properties, so a Caption, which is both a UILabel and a UIView,
  // can show that each of them reached it: red text from one, a blue background from the other.
  UIAppearance::forClass<UILabel>([](UILabel& l) { l.setTextColor(kRed); });
  UIAppearance::forClass<UIView>([](UIView& v) { v.setBackgroundColor(kBlue); });

  auto caption = std::make_shared<Caption>();
  EXPECT_EQ(caption->textColor(), UIColor::blackColor()) << "nothing before it enters a window";
  auto panel = show<Panel>();
  panel->view()->addSubview(caption);
  EXPECT_EQ(caption->textColor(), kRed) << "a subclass takes its base class's rule";
  EXPECT_EQ(caption->backgroundColor(), kBlue);

  // A subtree that enters as a whole: each of its views is given its rules.
  auto frame = std::make_shared<Frame>();
  auto inner = std::make_shared<UILabel>();
  // The label is put into the frame while the frame is still outside the window, so it enters only
  // through its parent.
  frame->addSubview(inner);
  panel->view()->addSubview(frame);
  EXPECT_EQ(frame->backgroundColor(), kBlue);
  EXPECT_EQ(inner->textColor(), kRed);
}

// A table of where a label stands and which containment rule reaches it.
TEST_F(AppearanceTest, ContainmentRulesHoldOnlyInsideTheirContainersAndTheMostSpecificWins) {
  // The rules are added with the most specific first. If the latest rule simply won, the plain red
  // one would colour every label. A label in a frame in a panel matches all three rules and must
  // come out blue.
  UIAppearance::whenContainedIn<UILabel, Frame, Panel>([](UILabel& l) { l.setTextColor(kBlue); });
  UIAppearance::whenContainedIn<UILabel, Panel>([](UILabel& l) { l.setTextColor(kGreen); });
  UIAppearance::forClass<UILabel>([](UILabel& l) { l.setTextColor(kRed); });

  struct Case {
    const char* where;
    bool inPanel, inFrame, innerPanel;
    UIColor expected;
  };
  // The second row is the one that shows that a rule with two containers needs both: the label has
  // its Frame but no Panel round it, so it falls back to red.
  const Case cases[] = {
      {"outside every container", false, false, false, kRed},
      {"in a frame but no panel", false, true, false, kRed},
      {"in a panel", true, false, false, kGreen},
      {"in a panel's subclass", true, false, true, kGreen},
      {"in a frame in a panel", true, true, false, kBlue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    std::shared_ptr<UIView> parent;
    if (c.inPanel) {
      parent = c.innerPanel ? show<InnerPanel>()->view() : show<Panel>()->view();
    } else {
      // The window lives through all the rows, so a root left by an earlier row is taken out first
      // and the label stands directly in the window, with no Panel above it.
      window_->setRootViewController(nullptr);
      parent = window_;
    }
    if (c.inFrame) {
      auto frame = std::make_shared<Frame>();
      parent->addSubview(frame);
      parent = frame;
    }
    // Each row needs a new label, because a view that has been given its rules is not given them
    // again.
    auto label = std::make_shared<UILabel>();
    parent->addSubview(label);
    EXPECT_EQ(label->textColor(), c.expected);
  }
}

TEST_F(AppearanceTest, AViewIsGivenItsRulesOnceAndWhatItsCodeSetsLaterStays) {
  // The rule holds a reference to this local, so the rules are reset at the end of the body, while
  // the counter still exists.
  int applied = 0;
  UIAppearance::forClass<UITextField>([&](UITextField& f) {
    ++applied;
    f.keyboardAppearance = UIKeyboardAppearance::Dark;
  });
  auto panel = show<Panel>();
  auto field = std::make_shared<UITextField>();
  panel->view()->addSubview(field);
  EXPECT_EQ(field->keyboardAppearance, UIKeyboardAppearance::Dark);
  field->keyboardAppearance = UIKeyboardAppearance::Light;
  field->removeFromSuperview();
  // This is the field's second entry into the window. Were the rules applied again, the field
  // would turn Dark and the count would be 2.
  panel->view()->addSubview(field);
  EXPECT_EQ(field->keyboardAppearance, UIKeyboardAppearance::Light);
  EXPECT_EQ(applied, 1);

  // A rule added after a view entered does not reach it; a new view takes it.
  UIAppearance::forClass<UITextField>([](UITextField& f) { f.keyboardAppearance = UIKeyboardAppearance::Default; });
  EXPECT_EQ(field->keyboardAppearance, UIKeyboardAppearance::Light);
  auto fresh = std::make_shared<UITextField>();
  panel->view()->addSubview(fresh);
  EXPECT_EQ(fresh->keyboardAppearance, UIKeyboardAppearance::Default) << "the later rule of equal weight wins";

  // An owner takes back its own rules and no other.
  UIAppearance::forClass<UILabel>([](UILabel& l) { l.setTextColor(kRed); }, "palette");
  UIAppearance::whenContainedIn<UILabel, Panel>([](UILabel& l) { l.setTextColor(kGreen); }, "palette");
  // The four are the two text field rules, which have no owner, and the two owned by "palette".
  // Removing the owner's leaves 2.
  EXPECT_EQ(UIAppearance::ruleCount(), 4u);
  UIAppearance::removeRulesOf("palette");
  EXPECT_EQ(UIAppearance::ruleCount(), 2u);
  auto label = std::make_shared<UILabel>();
  panel->view()->addSubview(label);
  // With the "palette" rules still in force this label would be green, since it stands in a Panel.
  EXPECT_EQ(label->textColor(), UIColor::blackColor());

  UIAppearance::reset();
  EXPECT_EQ(UIAppearance::ruleCount(), 0u);
}

}  // namespace
}  // namespace platform::ui
