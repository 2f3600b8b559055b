#include "bundles/settings-panes/Cartella/VeskMapsSettingsController.h"

#include <mutex>

#include "platform/bundle/Bundle.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/settings/companion/BPSActiveWatch.h"
#include "platform/ui/Notifications.h"

namespace cartella {

namespace ps = platform::settings;
using platform::Value;

namespace {

constexpr const char* kBundleIdentifier = "com.orvek.Cartella";

std::string text(const std::string& key) {
  auto bundle = platform::bundle::Bundle::bundleWithIdentifier(kBundleIdentifier);
  return bundle ? bundle->localizedString(key, "localized string not found") : key;
}

struct SharedAccessor {
  std::shared_ptr<platform::dispatch::Queue> queue = platform::dispatch::Queue::serial("com.orvek.VeskMaps.domainAccessor");
  std::shared_ptr<ps::ZPSDomainAccessor> accessor;
};

SharedAccessor& shared() {
  static SharedAccessor* state = [] {
    auto* made = new SharedAccessor;
    platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
        ps::BPSDeviceDidUnpairNotification, nullptr, [made](const platform::ui::NSNotification&) {
          made->queue->sync([made] { made->accessor.reset(); });
        });
    return made;
  }();
  return *state;
}

}  // namespace

std::shared_ptr<ps::ZPSDomainAccessor> veskMapsDomainAccessor() {
  SharedAccessor& state = shared();
  std::shared_ptr<ps::ZPSDomainAccessor> out;
  state.queue->sync([&] {
    if (!state.accessor) state.accessor = std::make_shared<ps::ZPSDomainAccessor>(kVeskMapsDomain);
    out = state.accessor;
  });
  return out;
}

bool VeskMapsSettingsManager::boolForKey(std::string_view key, bool defaultValue) {
  auto accessor = veskMapsDomainAccessor();
  (void)accessor->synchronize();
  bool exists = false;
  const bool value = accessor->boolForKey(key, &exists);
  return exists ? value : defaultValue;
}

void VeskMapsSettingsManager::setBool(bool value, std::string_view key) {
  auto accessor = veskMapsDomainAccessor();
  (void)accessor->setSyncedValues({{std::string(key), Value(value)}});
}

std::string VeskMapsSettingsController::localizedPaneTitle() { return text("Maps [Vazuda]"); }

ps::PSSpecifierArray VeskMapsSettingsController::applicationGroupSpecifiers() {
  if (built_) return rows_;
  built_ = true;
  if (auto glance = glanceSpecifierForIdentifier(kVeskMapsGlanceIdentifier)) rows_.push_back(glance);
  auto group = ps::PSSpecifier::emptyGroupSpecifier();
  group->setProperty(ps::PSFooterTextGroupKey, text("Turn Alerts Description [Vazuda]"));
  rows_.push_back(group);
  auto self = std::dynamic_pointer_cast<VeskMapsSettingsController>(shared_from_this());
  std::weak_ptr<VeskMapsSettingsController> weak = self;
  auto turn = ps::PSSpecifier::preferenceSpecifierNamed(text("Turn Alerts [Vazuda]"), self, "", "", "", ps::PSSwitchCell);
  turn->setIdentifier(kVeskMapsTurnAlertsSpecifierID);
  turn->setGetter([weak](const ps::PSSpecifier&) { auto s = weak.lock(); return s ? s->turnAlertsEnabled() : Value(); });
  turn->setSetter([weak](const Value& v, ps::PSSpecifier&) {
    if (auto s = weak.lock()) s->setTurnAlertsEnabled(v);
  });
  rows_.push_back(turn);
  return rows_;
}

void VeskMapsSettingsController::setTurnAlertsEnabled(const Value& value) {
  VeskMapsSettingsManager::setBool(value.boolValue(), kVeskMapsTurnAlertsKey);
}

Value VeskMapsSettingsController::turnAlertsEnabled() {
  return Value(VeskMapsSettingsManager::boolForKey(kVeskMapsTurnAlertsKey, true));
}

}  // namespace cartella

extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  return &registry->registerClass<cartella::VeskMapsSettingsController, platform::ui::UIViewController>(
      "VeskMapsSettingsController");
}
