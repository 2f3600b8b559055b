/*
 * Loads rows on demand, keeps them and tells observing lists what changed. Marked rows gather in
 * pending_ until the outermost batch ends, while a full reload reports the whole list instead.
 * Both paths notify the strong references that liveObservers returns, so an observer can detach
 * during a callback without upsetting the loop. The mutex guards the instance table alone; rows,
 * batch depth and observers have no lock of their own.
 */
#include "platform/settings/PSSpecifierDataSource.h"

#include <algorithm>
#include <map>

#include "platform/bundle/ClassRegistry.h"
#include "platform/settings/PSSpecifierIndex.h"

namespace platform::settings {

std::shared_ptr<PSSpecifierDataSource> PSSpecifierDataSource::sharedInstanceForClassName(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<PSSpecifierDataSource>, std::less<>> instances;
  // Held through create, so two threads cannot each make an instance of one class.
  std::lock_guard lock(mutex);
  if (auto it = instances.find(name); it != instances.end()) return it->second;
  auto made = bundle::ClassRegistry::shared().create<PSSpecifierDataSource>(name);
  // A failed creation is not stored, so a later call tries the name again.
  if (made) instances.emplace(std::string(name), made);
  return made;
}

const PSSpecifierArray& PSSpecifierDataSource::specifiers() {
  // A flag rather than an emptiness test, so a source with no rows is not loaded again on each
  // call.
  if (!loaded_) {
    specifiers_ = loadSpecifiers();
    loaded_ = true;
  }
  return specifiers_;
}

void PSSpecifierDataSource::reloadSpecifiers() {
  specifiers_ = loadSpecifiers();
  loaded_ = true;
  // Rows marked earlier belong to the old list, and the reload notice covers them.
  pending_.clear();
  for (const auto& observer : liveObservers()) observer->dataSourceDidReload(*this);
}

std::shared_ptr<PSSpecifier> PSSpecifierDataSource::specifierForID(std::string_view identifier) {
  return settings::specifierForID(specifiers(), identifier);
}

void PSSpecifierDataSource::performUpdates(const std::function<void()>& block) {
  ++batchDepth_;
  if (block) block();
  // With nested batches the inner call brings the depth from 2 to 1 and leaves delivery to the
  // outer one.
  if (--batchDepth_ > 0 || pending_.empty()) return;
  PSSpecifierArray changed;
  // Emptied before the callbacks, so a row marked by an observer goes into a new batch.
  changed.swap(pending_);
  for (const auto& observer : liveObservers()) observer->dataSourceDidUpdateSpecifiers(*this, changed);
}

void PSSpecifierDataSource::reloadSpecifierWithID(std::string_view identifier) {
  auto specifier = specifierForID(identifier);
  if (!specifier) return;
  if (std::find(pending_.begin(), pending_.end(), specifier) == pending_.end()) pending_.push_back(specifier);
  // The empty batch takes the depth from 0 to 1 and back, which delivers the row now.
  if (batchDepth_ == 0) performUpdates(nullptr);
}

void PSSpecifierDataSource::addObserver(const std::shared_ptr<PSSpecifierDataSourceObserver>& observer,
                                        const std::shared_ptr<PSSpecifier>& specifier) {
  if (!observer) return;
  for (const auto& existing : liveObservers()) {
    if (existing == observer) return;
  }
  observers_.push_back(observer);
  // Runs once the observer is registered, so changes reported from here reach it too.
  specifiersForSpecifier(specifier, *observer);
}

void PSSpecifierDataSource::removeObserver(const PSSpecifierDataSourceObserver& observer) {
  std::erase_if(observers_, [&](const std::weak_ptr<PSSpecifierDataSourceObserver>& weak) {
    auto locked = weak.lock();
    return !locked || locked.get() == &observer;
  });
}

std::vector<std::shared_ptr<PSSpecifierDataSourceObserver>> PSSpecifierDataSource::liveObservers() {
  std::vector<std::shared_ptr<PSSpecifierDataSourceObserver>> live;
  std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : observers_) {
    if (auto locked = weak.lock()) live.push_back(std::move(locked));
  }
  return live;
}

}  // namespace platform::settings
