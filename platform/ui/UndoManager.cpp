/*
 * Keeps two stacks of actions and turns a shake into an alert that runs the top one. An action
 * travels between the stacks: undo() takes it from one and puts it on the other, redo() brings it
 * back, and a new registration empties the redo side. The shake handler picks a manager along the
 * responder chain, and the alert's button calls undo() or redo() on it later.
 */
#include "platform/ui/UndoManager.h"

#include "platform/ui/Application.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/View.h"

namespace platform::ui {

namespace {
UIShakeToUndoHooks& hooks() {
  static UIShakeToUndoHooks h;
  return h;
}
}  // namespace

void NSUndoManager::registerUndo(std::string actionName, std::function<void()> undo, std::function<void()> redo) {
  undo_.push_back({std::move(actionName), std::move(undo), std::move(redo)});
  redo_.clear();
}

bool NSUndoManager::undo() {
  if (undo_.empty()) return false;
  // Taken off the stack before it runs, so a callback that registers another action changes the
  // vectors without touching the one in hand.
  Action a = std::move(undo_.back());
  undo_.pop_back();
  if (a.undo) a.undo();
  redo_.push_back(std::move(a));
  return true;
}

bool NSUndoManager::redo() {
  if (redo_.empty()) return false;
  Action a = std::move(redo_.back());
  redo_.pop_back();
  if (a.redo) a.redo();
  undo_.push_back(std::move(a));
  return true;
}

void NSUndoManager::removeAllActions() {
  undo_.clear();
  redo_.clear();
}

void setShakeToUndoHooks(UIShakeToUndoHooks h) { hooks() = std::move(h); }

std::shared_ptr<UIAlertController> UIApplicationHandleShake(UIWindow& window) {
  NSUndoManager* manager = nullptr;
  // The nearest responder with something to offer wins; one whose manager has both stacks empty is
  // passed over and the search goes on upwards.
  for (UIResponder* r = UIResponder::currentFirstResponder(); r && !manager; r = r->nextResponder())
    if (auto* p = dynamic_cast<UIUndoProviding*>(r); p && p->undoManager() && (p->undoManager()->canUndo() || p->undoManager()->canRedo()))
      manager = p->undoManager();
  if (!manager) return nullptr;
  // Undo comes first: redo is offered only when the undo stack is empty.
  const bool undo = manager->canUndo();
  const std::string name = undo ? manager->undoActionName() : manager->redoActionName();
  auto alert = UIAlertController::alertControllerWithTitle((undo ? "Undo " : "Redo ") + name, std::nullopt, UIAlertControllerStyle::Alert);
  alert->addAction(std::make_shared<UIAlertAction>("Cancel", UIAlertActionStyle::Cancel, [](UIAlertAction&) {
    if (auto cancelled = hooks().undoAlertCancelled) cancelled();
  }));
  alert->addAction(std::make_shared<UIAlertAction>(undo ? "Undo" : "Redo", UIAlertActionStyle::Default, [manager, undo](UIAlertAction&) {
    if (undo) manager->undo();
    else manager->redo();
  }));
  if (auto willShow = hooks().willShowUndoAlert) willShow();
  UIViewController* top = window.rootViewController().get();
  while (top && top->presentedViewController()) top = top->presentedViewController().get();
  if (!top) return nullptr;
  top->presentViewController(alert, true);
  return alert;
}

}  // namespace platform::ui
