/*
 * Keeps a running copy of three device values on one serial queue and tells the main queue when
 * the radio or the ringer changes. Each source of change (the radio delegate call, the ringer
 * notification, the hearing service's notice) fetches a fresh value and hands it to a setter,
 * which queues the store. Public reads go through the same queue, so a read sees every store
 * queued before it. Blocks and observers hold the device weakly, so a late one does nothing once
 * the device is gone.
 */
#include "apps/Dralven/common/PHDevice.h"

#include <mutex>

#include "apps/Dralven/common/PHPreferences.h"
#include "platform/base/UserDefaults.h"
#include "platform/notify/Notify.h"
#include "platform/ui/Application.h"

namespace dralven {

namespace ui = platform::ui;
namespace notify = platform::notify;
using platform::Value;

namespace {

// The hearing service's change notice is there only with the service; once found it is
// remembered for the process.
std::optional<std::string> ttyTransportChangeNotificationName() {
  static std::mutex mutex;
  static std::optional<std::string> found;
  std::lock_guard lock(mutex);
  if (found) return found;
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kPHHearingSettingsDomain);
  // A null value is taken as the service being absent. That answer is not kept, so a device made
  // later asks again; only a found name stays in the static.
  if (defaults.copyAppValue(kPHTTYPreferredTransportMethodKey, kPHHearingSettingsDomain).isNull()) return std::nullopt;
  found = kAXTTYPreferredTransportMethodChangedNotification;
  return found;
}

}  // namespace

std::shared_ptr<PHDevice> PHDevice::currentDevice() {
  static const std::shared_ptr<PHDevice> device = create();
  return device;
}

// start() has to wait until a shared_ptr owns the object: weak_from_this() is empty inside the
// constructor, and every block made there would find no device.
std::shared_ptr<PHDevice> PHDevice::create() {
  auto device = std::make_shared<PHDevice>();
  device->start();
  return device;
}

PHDevice::PHDevice() : queue_(platform::dispatch::Queue::serial(std::string(kPHApplicationDomain) + ".PHDevice")) {}

PHDevice::~PHDevice() {
  unregisterForRingerStateNotifications();
  if (ttyObserver_) ui::NSNotificationCenter::defaultCenter().removeObserver(ttyObserver_);
}

void PHDevice::start() {
  // Registration comes before the load is queued because fetchRingerSwitchEnabled() answers false
  // without a token; in the other order the first load could store the ringer as off.
  registerForRingerStateNotifications();
  registerForTTYTransportMethodNotifications();
  std::weak_ptr<PHDevice> weak = weak_from_this();
  // The first load goes in as the queue's first write: every read waits behind it, and it
  // stores without announcing.
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->radios_ = std::make_unique<platform::telephony::RadiosPreferences>(self->queue_);
    self->radios_->setDelegate(std::static_pointer_cast<platform::telephony::RadiosPreferencesDelegate>(self));
    // The fields are assigned directly, not through the setters, which would queue a further block
    // behind reads already waiting and post a change for the radio or the ringer.
    self->cellularRadioEnabled_ = self->fetchCellularRadioEnabled();
    self->ringerSwitchEnabled_ = self->fetchRingerSwitchEnabled();
    self->ttyTransportMethod_ = self->fetchCurrentTTYTransportMethod();
  });
}

template <typename T>
T PHDevice::read(const T& field) const {
  if (queue_->isCurrent()) {
    // Waiting here would wait for this very block; the value is safe to read as it stands.
    PHDefaultLog().error("** TUAssertion failure: %{public}@", std::string("a PHDevice value was read from a block on its own queue"));
    return field;
  }
  T value{};
  // The block captures the local by reference, which is sound only because sync() returns after
  // the block has run.
  queue_->sync([&] { value = field; });
  return value;
}

bool PHDevice::isCellularRadioEnabled() const { return read(cellularRadioEnabled_); }
bool PHDevice::isRingerSwitchEnabled() const { return read(ringerSwitchEnabled_); }
std::uint64_t PHDevice::ttyTransportMethod() const { return read(ttyTransportMethod_); }

// Transports 1 and 2 count as available; 0, which is also what a missing setting gives, and any
// other number do not.
bool PHDevice::isTTYAvailable() const {
  const std::uint64_t method = ttyTransportMethod();
  PHDefaultLog().log("TTY transport method %lu", static_cast<unsigned long>(method));
  return method == 1 || method == 2;
}

// The name is captured as a bare pointer, so it must outlive the queued block; pass constants such
// as those in the header. The device is held for the length of the post, so observers get a live
// object.
void PHDevice::postOnMain(const char* name) {
  std::weak_ptr<PHDevice> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak, name] {
    if (auto self = weak.lock()) ui::NSNotificationCenter::defaultCenter().postNotificationName(name, self.get());
  });
}

void PHDevice::storeAndAnnounce(bool PHDevice::*field, bool value, const char* notification) {
  std::weak_ptr<PHDevice> weak = weak_from_this();
  queue_->async([weak, field, value, notification] {
    auto self = weak.lock();
    // The comparison is made on the queue, against the value left by the store before it. From
    // false, two quick calls with true post once, while true and then false post twice. By the
    // time an observer runs on the main queue the value may have moved on again, so it should read
    // the current one.
    if (!self || (*self).*field == value) return;
    (*self).*field = value;
    self->postOnMain(notification);
  });
}

void PHDevice::setCellularRadioEnabled(bool enabled) {
  storeAndAnnounce(&PHDevice::cellularRadioEnabled_, enabled, kPHDeviceCellularRadioEnabledDidChangeNotification);
}

void PHDevice::setRingerSwitchEnabled(bool enabled) {
  storeAndAnnounce(&PHDevice::ringerSwitchEnabled_, enabled, kPHDeviceRingerSwitchDidChangeNotification);
}

void PHDevice::setTtyTransportMethod(std::uint64_t method) {
  std::weak_ptr<PHDevice> weak = weak_from_this();
  queue_->async([weak, method] {
    if (auto self = weak.lock()) self->ttyTransportMethod_ = method;
  });
}

bool PHDevice::fetchCellularRadioEnabled() const {
  return !platform::telephony::RadiosPreferences::airplaneMode();
}

bool PHDevice::fetchRingerSwitchEnabled() const {
  // The token is copied once, since unregistering on another thread may swap it between the check
  // and the use.
  const notify::Token token = ringerToken_;
  if (token == notify::kInvalidToken) return false;
  const auto state = notify::getState(token);
  // A state that cannot be read counts as off, and any number other than 0 as on.
  return state.ok() && state.state != 0;
}

std::uint64_t PHDevice::fetchCurrentTTYTransportMethod() const {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kPHHearingSettingsDomain);
  const Value method = defaults.copyAppValue(kPHTTYPreferredTransportMethodKey, kPHHearingSettingsDomain);
  if (method.isNull()) {
    PHDefaultLog().log("The TTY utilities class is missing");
    return 0;
  }
  return method.uint64Value();
}

// The fetch runs on the calling thread and only the store is queued; an unchanged radio state ends
// in storeAndAnnounce() without a notice.
void PHDevice::airplaneModeChanged() { setCellularRadioEnabled(fetchCellularRadioEnabled()); }

void PHDevice::registerForRingerStateNotifications() {
  // A second registration would overwrite the first token, which could then no longer be
  // cancelled.
  if (ringerToken_ != notify::kInvalidToken) return;
  std::weak_ptr<PHDevice> weak = weak_from_this();
  const auto r = notify::registerDispatch(kPHRingerStateNotification, queue_, [weak](notify::Token) {
    if (auto self = weak.lock()) self->setRingerSwitchEnabled(self->fetchRingerSwitchEnabled());
  });
  if (r.ok()) ringerToken_ = r.token;
  else PHDefaultLog().error("The ringer state is not followed: %{public}@", std::string(notify::statusCodeName(r.status)));
}

void PHDevice::unregisterForRingerStateNotifications() {
  // The exchange lets just one caller take the token, so repeated calls, the destructor's
  // included, cancel it once. The stored ringer value stays as it was.
  const notify::Token token = ringerToken_.exchange(notify::kInvalidToken);
  if (token != notify::kInvalidToken) (void)notify::cancel(token);
}

void PHDevice::registerForTTYTransportMethodNotifications() {
  const auto name = ttyTransportChangeNotificationName();
  if (!name) return;
  std::weak_ptr<PHDevice> weak = weak_from_this();
  ttyObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(*name, nullptr, [weak](const ui::NSNotification&) {
    auto self = weak.lock();
    if (!self) return;
    // The fetch moves to the device's queue, and the setter then queues the store as a second
    // block. A read queued between the two still answers the old transport.
    self->queue_->async([weak] {
      if (auto device = weak.lock()) device->setTtyTransportMethod(device->fetchCurrentTTYTransportMethod());
    });
  });
}

std::string PHDevice::audioRouteGlyphName() const {
  const std::string& model = ui::UIDevice::currentDevice().model;
  if (model == "Slatek") return "audio-route-receiver-tablet";
  if (model == "Tunvo") return "audio-route-receiver-music-player";
  return "audio-route-receiver-phone";
}

}  // namespace dralven
