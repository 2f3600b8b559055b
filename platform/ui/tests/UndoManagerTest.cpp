// The undo manager, shake to undo from the first responder, and the runner's shake, lock,
// unlock and drag steps.
#include <gtest/gtest.h>

#include "platform/ui/Controllers.h"
#include "platform/ui/UndoManager.h"
#include "platform/ui/testing/Driver.h"
#include "platform/ui/testing/Runner.h"

namespace platform::ui {
namespace {

using testing::AppDriver;

TEST(UndoManagerTest, UndoAndRedoMoveActionsBetweenTheStacksAndANewActionEmptiesRedo) {
  NSUndoManager m;
  std::vector<std::string> log;
  EXPECT_FALSE(m.undo());
  EXPECT_FALSE(m.redo());
  m.registerUndo("Trim", [&] { log.push_back("undo trim"); }, [&] { log.push_back("redo trim"); });
  m.registerUndo("Record", [&] { log.push_back("undo record"); }, [&] { log.push_back("redo record"); });
  EXPECT_EQ(m.undoActionName(), "Record");
  EXPECT_TRUE(m.undo());
  EXPECT_EQ(m.redoActionName(), "Record");
  EXPECT_TRUE(m.redo());
  EXPECT_TRUE(m.undo());
  m.registerUndo("Rename", [] {}, [] {});
  EXPECT_FALSE(m.canRedo());
  EXPECT_EQ(log, (std::vector<std::string>{"undo record", "redo record", "undo record"}));
}

// A screen whose first responder keeps an undo manager.
class UndoScreen : public UIViewController, public UIUndoProviding {
 public:
  bool canBecomeFirstResponder() const override { return true; }
  NSUndoManager* undoManager() override { return &undo; }
  NSUndoManager undo;
};

TEST(UndoManagerTest, AShakeOffersTheFirstRespondersLastActionAndTheHooksHearIt) {
  AppDriver d;
  auto screen = std::make_shared<UndoScreen>();
  std::vector<CGPoint> moves;
  class Pad : public UIView {
   public:
    using UIView::UIView;
    std::vector<CGPoint>* seen = nullptr;
    void touchesMoved(const UITouch& t) override { seen->push_back(t.locationInView(this)); }
  };
  auto pad = std::make_shared<Pad>(CGRect{20, 300, 200, 100});
  pad->seen = &moves;
  pad->setAccessibilityIdentifier("pad");
  screen->view()->addSubview(pad);
  d.showRootViewController(screen);
  screen->becomeFirstResponder();
  int shown = 0, cancelled = 0;
  setShakeToUndoHooks({[&] { ++shown; }, [&] { ++cancelled; }});
  auto step = [&](const std::string& line) { return testing::runStep(d, (*testing::parseScript(line))[0], "").ok; };
  EXPECT_FALSE(step("shake"));  // nothing to undo: nothing shows
  int undone = 0;
  screen->undo.registerUndo("Trim", [&] { ++undone; }, [] {});
  EXPECT_TRUE(step("shake"));
  auto alerts = d.alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title.value_or(""), "Undo Trim");
  EXPECT_TRUE(d.pickAlertAction("Cancel"));
  d.finishTransitions();
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(undone, 0);
  EXPECT_TRUE(step("shake"));
  EXPECT_TRUE(d.pickAlertAction("Undo"));
  d.finishTransitions();
  EXPECT_EQ(undone, 1);
  EXPECT_EQ(shown, 2);
  setShakeToUndoHooks({});

  // lock sends the application away, unlock brings it back; drag moves a finger.
  EXPECT_TRUE(step("lock"));
  EXPECT_EQ(d.application().applicationState(), UIApplicationState::Background);
  EXPECT_TRUE(step("unlock"));
  EXPECT_NE(d.application().applicationState(), UIApplicationState::Background);
  EXPECT_TRUE(step("drag id:pad 40 0"));
  ASSERT_FALSE(moves.empty());
  // From the middle (100) toward 140; the last point is the touch's end.
  EXPECT_GT(moves.back().x, 120);
  EXPECT_LE(moves.back().x, 140);
  EXPECT_FALSE(step("drag id:nothing 40 0"));
  // An application's own "drag" (the weather app's drags a card onto another) comes first.
  testing::addScriptVerb("drag", [](AppDriver&, const std::vector<std::string>& words) {
    return testing::StepResult{true, "own drag " + words.at(0)};
  });
  EXPECT_EQ(testing::runStep(d, (*testing::parseScript("drag Parvella Morwen"))[0], "").text, "own drag Parvella");
}

}  // namespace
}  // namespace platform::ui
