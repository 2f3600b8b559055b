// For tests of a usage bundle's page: the storage list it opens from, counting its reloads.
#pragma once

#include "platform/settings/list/PSListController.h"

namespace platform::storageusage::testing {

class StorageList : public settings::PSListController {
 public:
  settings::PSSpecifierArray loadSpecifiers() override { return {}; }
  void reloadSpecifiers() override {
    ++reloads;
    PSListController::reloadSpecifiers();
  }
  int reloads = 0;
};

}  // namespace platform::storageusage::testing
