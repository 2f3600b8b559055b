/*
 * Keeps the ordered list of complications in memory between a load from the installed store and a
 * save back to it. Installing a store loads at once, and each load replaces the whole list before
 * the delegate hears of it. A move saves by itself, while a changed flag waits for the next save.
 */
#include "platform/watchface/ZCSSettingsManager.h"

namespace platform::watchface {

std::optional<ZCSComplication> ZCSComplication::fromValue(const Value& value) {
  const Dictionary* record = value.asDictionary();
  if (!record) return std::nullopt;
  const std::string* identifier = record->get("identifier").asString();
  if (!identifier || identifier->empty()) return std::nullopt;
  ZCSComplication out;
  if (const std::string* name = record->get("name").asString()) out.name = *name;
  out.complicationIdentifier = *identifier;
  out.active = record->get("active").boolValue(false);
  out.appBundleIdentifier = record->get("app").stringValue();
  out.watchAppIdentifier = record->get("watchApp").stringValue();
  return out;
}

Value ZCSComplication::toValue() const {
  Dictionary out{{"identifier", Value(complicationIdentifier)}, {"active", Value(active)}};
  if (name) out.set("name", *name);
  if (!appBundleIdentifier.empty()) out.set("app", appBundleIdentifier);
  if (!watchAppIdentifier.empty()) out.set("watchApp", watchAppIdentifier);
  return Value(std::move(out));
}

ZCSSettingsManager& ZCSSettingsManager::sharedInstance() {
  // Allocated once and not deleted, so the manager stays usable while other statics are destroyed
  // at exit.
  static ZCSSettingsManager* manager = new ZCSSettingsManager;
  return *manager;
}

void ZCSSettingsManager::setStore(Store store) {
  store_ = std::move(store);
  reloadComplications();
}

void ZCSSettingsManager::reloadComplications() {
  complications_.clear();
  std::optional<Array> stored = store_.load ? store_.load() : std::nullopt;
  // A stored list that is empty still counts as settings; only a missing one does not.
  loaded_ = stored.has_value();
  if (stored) {
    for (const Value& value : *stored) {
      // A record that cannot be read is skipped, so indexes count the kept entries and the next
      // save drops the record from the store.
      if (auto complication = ZCSComplication::fromValue(value)) complications_.push_back(std::move(*complication));
    }
  }
  if (auto delegate = delegate_.lock()) delegate->settingsManagerReloadedComplications(*this);
}

void ZCSSettingsManager::enumerateComplications(const std::function<void(ZCSComplication&, std::size_t, bool&)>& block) {
  bool stop = false;
  for (std::size_t i = 0; i < complications_.size() && !stop; ++i) block(complications_[i], i, stop);
}

void ZCSSettingsManager::setActive(std::size_t index, bool active) {
  if (index >= complications_.size()) return;
  complications_[index].active = active;
}

bool ZCSSettingsManager::moveComplication(std::size_t from, std::size_t to) {
  if (from >= complications_.size() || to >= complications_.size()) return false;
  ZCSComplication moved = std::move(complications_[from]);
  complications_.erase(complications_.begin() + static_cast<std::ptrdiff_t>(from));
  // The target is the index after the removal: moving 0 to 2 in A, B, C leaves B, C and then
  // inserts at the end, giving B, C, A.
  complications_.insert(complications_.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
  save();
  return true;
}

void ZCSSettingsManager::save() {
  if (!store_.save) return;
  Array out;
  for (const auto& complication : complications_) out.push_back(complication.toValue());
  store_.save(out);
}

}  // namespace platform::watchface
