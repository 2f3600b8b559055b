// Undo: the undo manager, which keeps the actions a user can take back and do again, and
// shake to undo, which offers the first responder's last action in an alert.
//
// Contract:
// - registerUndo puts an action on the undo stack and empties the redo stack; undo() runs
//   the top action's undo and moves it to the redo stack, redo() the reverse. Either does
//   nothing (false) when its stack is empty.
// - A shake (UIApplicationHandleShake) looks from the first responder up its responders for
//   one that is a UIUndoProviding with something to undo or redo, and shows an alert
//   titled "Undo <name>" (or "Redo <name>") with "Cancel" and "Undo" (or "Redo"); the hooks
//   hear that an undo alert will show and that it was cancelled. Nothing shows when there
//   is nothing to undo or redo.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

class UIWindow;
class UIAlertController;

class NSUndoManager {
 public:
  void registerUndo(std::string actionName, std::function<void()> undo, std::function<void()> redo);
  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }
  std::string undoActionName() const { return undo_.empty() ? "" : undo_.back().name; }
  std::string redoActionName() const { return redo_.empty() ? "" : redo_.back().name; }
  bool undo();
  bool redo();
  void removeAllActions();

 private:
  struct Action {
    std::string name;
    std::function<void()> undo, redo;
  };
  std::vector<Action> undo_, redo_;
};

class UIUndoProviding {
 public:
  virtual ~UIUndoProviding() = default;
  virtual NSUndoManager* undoManager() = 0;
};

struct UIShakeToUndoHooks {
  std::function<void()> willShowUndoAlert;
  std::function<void()> undoAlertCancelled;
};
void setShakeToUndoHooks(UIShakeToUndoHooks hooks);
// The alert shown, or null when there was nothing to offer.
std::shared_ptr<UIAlertController> UIApplicationHandleShake(UIWindow& window);

}  // namespace platform::ui
