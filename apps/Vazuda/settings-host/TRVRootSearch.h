// The search over My Watch: the root list's rows (with the panes' own rows the index
// brings along) are what it finds; a chosen result opens through the app's URL routing,
// as from search.
#pragma once

#include <memory>
#include <string>

#include "platform/settings/list/PSSearchController.h"

namespace vazuda {

class TRVRootSearch : public platform::settings::PSSearchControllerDelegate {
 public:
  explicit TRVRootSearch(std::weak_ptr<platform::settings::PSListController> list) : list_(std::move(list)) {}
  platform::settings::PSSpecifierArray rootSpecifiersForSearchController(platform::settings::PSSearchController&) override;
  void searchControllerOpenURL(platform::settings::PSSearchController&, const std::string& url) override;

  // The search bar over the list; made once the list is held by a shared pointer.
  static std::shared_ptr<platform::settings::PSSearchController> install(
      const std::shared_ptr<platform::settings::PSListController>& list, std::shared_ptr<TRVRootSearch>& delegate);

 private:
  std::weak_ptr<platform::settings::PSListController> list_;
};

}  // namespace vazuda
