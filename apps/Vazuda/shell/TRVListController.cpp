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

}  // namespace vazuda
