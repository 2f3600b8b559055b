#include "apps/Vazuda/settings-host/TRVRootSearch.h"

#include "apps/Vazuda/registry/TRVPaneServices.h"

namespace vazuda {

namespace ps = platform::settings;

ps::PSSpecifierArray TRVRootSearch::rootSpecifiersForSearchController(ps::PSSearchController&) {
  ps::PSSpecifierArray out;
  auto list = list_.lock();
  if (!list) return out;
  for (const auto& row : list->specifiers()) {
    if (!row->isGroup() && row->cellType() != ps::PSSpinnerCell) out.push_back(row);
  }
  return out;
}

void TRVRootSearch::searchControllerOpenURL(ps::PSSearchController&, const std::string& url) {
  auto list = list_.lock();
  if (auto shell = TRVAppServicesForPane(list.get()).shell) shell->processURL(url, false, true);
}

std::shared_ptr<ps::PSSearchController> TRVRootSearch::install(const std::shared_ptr<ps::PSListController>& list,
                                                               std::shared_ptr<TRVRootSearch>& delegate) {
  ps::PSSearchModel::shared().setURLScheme("vazuda");
  delegate = std::make_shared<TRVRootSearch>(list);
  auto search = std::make_shared<ps::PSSearchController>(list, delegate);
  search->install();
  return search;
}

}  // namespace vazuda
