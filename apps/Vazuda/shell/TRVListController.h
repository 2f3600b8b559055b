// The bases of the settings host's lists. A list whose hook says so keeps the settings
// search in step with its rows whenever it rebuilds them: a row that is rebuilt takes its
// old self's place in the search, a new row is added and a row that went is removed, so a
// search never finds a row twice or one the list no longer has.
#pragma once

#include "apps/Vazuda/shell/TRVDarkListController.h"

namespace vazuda {

class TRVListController : public TRVDarkListController {
 public:
  void reloadSpecifiers() override;
  virtual bool reloadingSpecifiersUpdatesSearchModel() const { return false; }
};

// The lists that the search starts from (My Watch's root list).
class TRVPreferencesListController : public TRVListController {
 public:
  bool reloadingSpecifiersUpdatesSearchModel() const override { return true; }
};

}  // namespace vazuda
