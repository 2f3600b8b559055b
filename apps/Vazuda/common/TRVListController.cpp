#include "apps/Vazuda/common/TRVListController.h"

#include <algorithm>

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/settings/PSSearchModel.h"
#include "platform/settings/list/PSTableCell.h"

namespace vazuda {

namespace ps = platform::settings;

void TRVListController::reloadSpecifiers() {
  if (!reloadingSpecifiersUpdatesSearchModel() || !specifiersLoaded() || specifiers().empty()) {
    TRVDarkListController::reloadSpecifiers();
    return;
  }
  ps::PSSpecifierArray old = specifiers();
  TRVDarkListController::reloadSpecifiers();
  auto& model = ps::PSSearchModel::shared();
  for (const auto& row : specifiers()) {
    auto same = std::find_if(old.begin(), old.end(), [&](const auto& o) { return o->identifier() == row->identifier(); });
    if (same != old.end()) {
      model.replaceRootSpecifier(*same, row);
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

std::optional<platform::ui::NSIndexPath> TRVPreferencesListController::indexOfGeneralController() {
  mgb_vazuda_log().log("%s should be overridden by subclasses", "indexOfGeneralController");
  return std::nullopt;
}

std::shared_ptr<ps::PSSpecifier> TRVPreferencesListController::specifierForBundle(const std::string& bundle) {
  for (const auto& row : specifiers()) {
    const std::string* value = row->property(ps::PSAppSettingsBundleIDKey).asString();
    if (!value) continue;
    const auto slash = value->find_last_of('/');
    const std::string last = slash == std::string::npos ? *value : value->substr(slash + 1);
    if (last == bundle) return row;
  }
  return nullptr;
}

void TRVPreferencesListController::selectGeneralCategoryForced(bool forced, bool showController) {
  const auto path = indexOfGeneralController();
  if (!path || !table()) return;
  auto& list = *table();
  if (!forced) {
    const auto allowed = tableViewWillSelectRowAtIndexPath(list, *path);
    if (!allowed || !(*allowed == *path)) return;
  }
  list.selectRowAtIndexPath(*path, false, platform::ui::UITableViewScrollPosition::None);
  if (showController) tableViewDidSelectRowAtIndexPath(list, *path);
}

bool TRVPreferencesListController::showsBesidePanes() const {
  const auto* split = splitViewController();
  return split && !split->isCollapsed();
}

std::shared_ptr<platform::ui::UITableViewCell> TRVPreferencesListController::tableViewCellForRowAtIndexPath(
    platform::ui::UITableView& table, platform::ui::NSIndexPath path) {
  auto cell = TRVListController::tableViewCellForRowAtIndexPath(table, path);
  if (auto* row = dynamic_cast<ps::PSTableCell*>(cell.get()); row && showsBesidePanes()) row->setHidesDisclosureIndicator(true);
  return cell;
}

void TRVPreferencesListController::viewDidAppear(bool animated) {
  TRVListController::viewDidAppear(animated);
  // Beside its panes the list opens on General once, so the pane column is never empty.
  if (showsBesidePanes() && !didFirstLoad_) {
    selectGeneralCategoryForced(false, true);
    didFirstLoad_ = true;
  }
}

}  // namespace vazuda
