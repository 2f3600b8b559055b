// The rest of the settings family built on PSListController: the editable list, the
// modal set-up container and the per-app list of a third-party app's settings bundle.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/bundle/Bundle.h"
#include "platform/settings/list/PSListController.h"
#include "platform/ui/Controllers.h"

namespace platform::settings {

// A list whose rows the user can delete, insert and reorder. Nothing is editable until
// setEditable(true); group rows never are. A committed delete asks
// performDeletionActionForSpecifier() and removes the row only when it agrees.
class PSEditableListController : public PSListController {
 public:
  std::string className() const override { return "PSEditableListController"; }

  bool editable() const { return editable_; }
  // Turning editing off also leaves editing mode.
  void setEditable(bool editable);
  // The edit button in the navigation bar's right slot, or none.
  void showEditButton(bool shown, bool animated = false);
  bool editButtonShown() const { return editButtonShown_; }
  void setEditing(bool editing, bool animated) override;
  // Whether a row may be selected while the list is editing.
  void setAllowsSelectionDuringEditing(bool allowed);

  // Overridable per row.
  virtual ui::UITableViewCellEditingStyle editingStyleForSpecifier(const PSSpecifier& specifier);
  virtual bool performDeletionActionForSpecifier(const std::shared_ptr<PSSpecifier>&) { return true; }
  virtual void performInsertionActionForSpecifier(const std::shared_ptr<PSSpecifier>&) {}
  virtual std::optional<std::string> deleteConfirmationTitleForSpecifier(const PSSpecifier&) { return std::nullopt; }
  virtual bool canMoveSpecifier(const PSSpecifier&) { return false; }
  // Where a row dragged to `proposed` lands; by default where it was dropped.
  virtual ui::NSIndexPath targetIndexPathForMove(ui::NSIndexPath, ui::NSIndexPath proposed) { return proposed; }
  // Told once the row list holds the moved row at its new place.
  virtual void didMoveSpecifier(const std::shared_ptr<PSSpecifier>&, ui::NSIndexPath, ui::NSIndexPath) {}
  virtual long indentationLevelForSpecifier(const PSSpecifier&) { return 0; }
  virtual bool shouldIndentWhileEditingSpecifier(const PSSpecifier&) { return true; }

  // Table callbacks.
  bool tableViewCanEditRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) override;
  std::optional<ui::UITableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(ui::UITableView& table,
                                                                                       ui::NSIndexPath path) override;
  void tableViewCommitEditingStyle(ui::UITableView& table, ui::UITableViewCellEditingStyle style,
                                   ui::NSIndexPath path) override;
  std::optional<std::string> tableViewTitleForDeleteConfirmationButton(ui::UITableView& table,
                                                                       ui::NSIndexPath path) override;
  bool tableViewShouldIndentWhileEditingRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) override;
  bool tableViewCanMoveRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) override;
  void tableViewMoveRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath from, ui::NSIndexPath to) override;

 private:
  bool editable_ = false;
  bool editButtonShown_ = false;
};

// A modal container around a root settings page: it hands its parent, root and row on to
// the root page and is dismissed as one.
class PSSetupController : public ui::UINavigationController {
 public:
  explicit PSSetupController(std::shared_ptr<ui::UIViewController> root = nullptr);
  std::string className() const override { return "PSSetupController"; }

  void setParentController(std::weak_ptr<ui::UIViewController> parent);
  std::shared_ptr<ui::UIViewController> parentController() const { return parent_.lock(); }
  void setRootController(std::weak_ptr<ui::UIViewController> root);
  std::shared_ptr<ui::UIViewController> rootController() const { return root_.lock(); }
  void setSpecifier(std::shared_ptr<PSSpecifier> specifier);
  const std::shared_ptr<PSSpecifier>& specifier() const { return specifier_; }
  // The root page; a settings list here gets what the container was handed.
  void setRootPage(std::shared_ptr<ui::UIViewController> page);

  void dismissAnimated(bool animated, std::function<void()> completion = {});
  virtual bool prefersForcedModalShowViewController() const { return true; }

 private:
  void passOn();

  std::weak_ptr<ui::UIViewController> parent_;
  std::weak_ptr<ui::UIViewController> root_;
  std::shared_ptr<PSSpecifier> specifier_;
};

// Property keys of the per-app list's row.
inline constexpr const char* PSPlistNameKey = "plistName";
inline constexpr const char* PSIsPerKivraKey = "isPerKivra";
inline constexpr const char* PSDetailPageKey = "isDetailPage";

// The settings of one app: the rows of the property list PSPlistNameKey ("Root" without
// one) in the data bundle at the row's PSBundlePathKey, after customSpecifiers(). Child
// pages it opens get PSDetailPageKey on their row. Values go through the standard
// preference reader and writer.
class PSAppListController : public PSListController {
 public:
  std::string className() const override { return "PSAppListController"; }

  virtual PSSpecifierArray customSpecifiers() { return {}; }
  virtual bool showsOnKivraEnabled() const { return false; }
  virtual std::shared_ptr<void> systemPolicy() const { return nullptr; }
  // The row's settings bundle; null when the row names none or it does not open.
  virtual std::shared_ptr<bundle::Bundle> bundle();
  virtual std::shared_ptr<void> device() const { return nullptr; }

  std::shared_ptr<ui::UIViewController> controllerForSpecifier(const std::shared_ptr<PSSpecifier>& specifier) override;

 protected:
  PSSpecifierArray loadSpecifiers() override;
};

}  // namespace platform::settings
