/*
 * Holds what page classes register about themselves by name, their run rules and whether unlocking
 * is mandatory, and passes a page's report that it is done on to the engine. Both tables share one
 * mutex, and entries are only ever added, the first for a name staying in force.
 */
#include "apps/Vazuda/setup/TRVGuidrelController.h"

#include <map>
#include <mutex>

namespace vazuda {

namespace {

struct ClassTables {
  std::mutex mutex;
  std::map<std::string, TRVGuidrelClassTraits> traits;
  std::map<std::string, std::function<bool()>> mandatory;
};

// A static inside a function is built on first use, so classes can also register while other
// static objects are being initialised.
ClassTables& tables() {
  static ClassTables t;
  return t;
}

}  // namespace

void TRVGuidrelPage::reportDone() {
  if (auto flow = delegate()) flow->guidrelControllerDone(*this);
}

void TRVGuidrelPage::reportDone(const std::string& nextControllerClass) {
  if (auto flow = delegate()) flow->guidrelControllerDone(*this, nextControllerClass);
}

void TRVRegisterGuidrelClassTraits(const std::string& name, TRVGuidrelClassTraits traits) {
  std::lock_guard lock(tables().mutex);
  tables().traits.try_emplace(name, std::move(traits));
}

// The pointer stays valid after the lock is gone, because map nodes do not move and no entry is
// erased or replaced. Null means the name has no registered traits.
const TRVGuidrelClassTraits* TRVGuidrelClassTraitsForName(const std::string& name) {
  std::lock_guard lock(tables().mutex);
  auto it = tables().traits.find(name);
  return it == tables().traits.end() ? nullptr : &it->second;
}

void TRVRegisterUnlockIsMandatory(const std::string& className, std::function<bool()> isMandatory) {
  std::lock_guard lock(tables().mutex);
  // The first registration of a class holds, as for the class itself.
  tables().mandatory.try_emplace(className, std::move(isMandatory));
}

bool TRVGuidrelUnlockIsMandatory(const std::string& className) {
  // The test is copied out and called after the lock is released, so it may itself use these
  // tables without a deadlock. An empty test counts as not mandatory.
  std::function<bool()> test;
  {
    std::lock_guard lock(tables().mutex);
    auto it = tables().mandatory.find(className);
    if (it != tables().mandatory.end()) test = it->second;
  }
  return test && test();
}

bool TRVGuidrelIsKindOfClass(const platform::settings::BPSGuidrelController* page,
                             const platform::ui::UIViewController* viewController, const std::string& name) {
  // A caller may pass just one side of an object that is both page and view controller; the cast
  // finds the other, so that the class name and the superclass list can both be checked.
  if (!viewController && page) viewController = dynamic_cast<const platform::ui::UIViewController*>(page);
  if (!page && viewController) page = dynamic_cast<const platform::settings::BPSGuidrelController*>(viewController);
  if (viewController && viewController->className() == name) return true;
  if (const auto* guidrel = dynamic_cast<const TRVGuidrelController*>(page)) {
    for (const std::string& super : guidrel->guidrelSuperclassNames()) {
      if (super == name) return true;
    }
  }
  return false;
}

}  // namespace vazuda
