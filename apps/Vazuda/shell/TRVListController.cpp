/*
 * Rebuilds a settings list and carries the change into the shared settings search, and turns down
 * row taps while the navigation is busy. A reload keeps the old rows, lets the base class build
 * the new ones, then pairs the two sets by identifier to replace, add or remove search entries. A
 * list whose hook answers false, or that had no rows yet, gets the plain reload.
 */
#include "apps/Vazuda/shell/TRVListController.h"

#include <algorithm>

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/settings/PSSearchModel.h"

namespace vazuda {

namespace ps = platform::settings;

void TRVListController::reloadSpecifiers() {
  if (!reloadingSpecifiersUpdatesSearchModel() || !specifiersLoaded() || specifiers().empty()) {
    TRVDarkListController::reloadSpecifiers();
    return;
  }
  // A copy, taken before the base class rebuilds the rows, since the comparison needs both sets.
  ps::PSSpecifierArray old = specifiers();
  TRVDarkListController::reloadSpecifiers();
  auto& model = ps::PSSearchModel::shared();
  for (const auto& row : specifiers()) {
    auto same = std::find_if(old.begin(), old.end(), [&](const auto& o) { return o->identifier() == row->identifier(); });
    if (same != old.end()) {
      model.replaceRootSpecifier(*same, row);
      // A matched row leaves old, so what remains there after the loop is the rows that went: old
      // A, B against new A, C replaces A, adds C and removes B.
      old.erase(same);
    } else if (!row->isGroup()) {
      model.addRootSpecifier(row);
      mgb_vazuda_log().log("ADD: %@", row->identifier());
    }
  }
  for (const auto& row : old) {
    model.removeRootSpecifier(row);
    mgb_vazuda_log().log("REMOVE: %@", row->identifier());
  }
}

std::optional<platform::ui::NSIndexPath> TRVPreferencesListController::tableViewWillSelectRowAtIndexPath(
    platform::ui::UITableView& table, platform::ui::NSIndexPath path) {
  // With neither a root controller nor a navigation controller, the base class decides alone.
  platform::ui::UIViewController* root = rootController().get();
  if (!root) root = navigationController();
  if (root) {
    if (root->transitionCoordinator()) return std::nullopt;
    auto* navigation = dynamic_cast<platform::ui::UINavigationController*>(root);
    auto top = navigation ? navigation->topViewController() : nullptr;
    if (top && top->presentedViewController()) return std::nullopt;
  }
  return TRVListController::tableViewWillSelectRowAtIndexPath(table, path);
}

}  // namespace vazuda
