#include "platform/settings/companion/BPSAppGlanceManager.h"

#include <algorithm>
#include <cstdio>

#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/list/PSListController.h"

namespace platform::settings {
namespace {

std::vector<std::string> strings(const std::optional<Array>& values) {
  std::vector<std::string> out;
  if (!values) return out;
  for (const Value& v : *values) {
    // A damaged entry is skipped, not shown as an empty identifier.
    if (const std::string* s = v.asString(); s && !s->empty()) out.push_back(*s);
  }
  return out;
}

}  // namespace

void BPSAppGlanceManager::loadSettings() {
  ZPSDomainAccessor accessor(BPSGlanceSettingsDomain);
  (void)accessor.synchronize();
  installed_ = strings(accessor.arrayForKey(BPSInstalledGlancesKey));
  enabled_ = strings(accessor.arrayForKey(BPSEnabledGlancesKey));
  loaded_ = true;
}

bool BPSAppGlanceManager::isGlanceEnabled(std::string_view identifier) const {
  return std::find(enabled_.begin(), enabled_.end(), identifier) != enabled_.end();
}

void BPSAppGlanceManager::setGlanceEnabled(std::string_view identifier, bool enabled) {
  if (isGlanceEnabled(identifier) == enabled) return;
  if (enabled) {
    enabled_.emplace_back(identifier);
  } else {
    std::erase(enabled_, std::string(identifier));
  }
  Array stored;
  for (const std::string& id : enabled_) stored.push_back(Value(id));
  ZPSDomainAccessor accessor(BPSGlanceSettingsDomain);
  if (Status written = accessor.setObject(BPSEnabledGlancesKey, Value(std::move(stored))); !written) {
    std::fprintf(stderr, "settings: cannot store the glance settings: %s\n", written.error().description().c_str());
    return;
  }
  (void)accessor.synchronize();
  ZPSManager().synchronizeVeskDomain(BPSGlanceSettingsDomain, {BPSEnabledGlancesKey});
}

std::shared_ptr<PSSpecifier> BPSAppGlanceManager::glanceSpecifierForIdentifier(std::string_view identifier) {
  if (!loaded_) loadSettings();
  if (std::find(installed_.begin(), installed_.end(), identifier) == installed_.end()) return nullptr;
  auto row = std::make_shared<PSSpecifier>("Show in Glances", PSSwitchCell);
  row->setIdentifier("GLANCE_" + std::string(identifier));
  std::weak_ptr<BPSAppGlanceManager> weak = weak_from_this();
  std::string id(identifier);
  row->setGetter([weak, id](const PSSpecifier&) {
    auto self = weak.lock();
    return Value(self && self->isGlanceEnabled(id));
  });
  row->setSetter([weak, id](const Value& value, PSSpecifier& specifier) {
    auto self = weak.lock();
    if (!self) return;
    self->setGlanceEnabled(id, value.boolValue());
    if (auto list = self->listControllerDelegate()) list->reloadSpecifier(specifier.shared_from_this());
  });
  return row;
}

}  // namespace platform::settings
