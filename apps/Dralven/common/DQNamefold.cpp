/*
 * Holds one contacts-store connection with a cache of the people read through it, and tells
 * listeners when the store's generation moves. The factory opens the store, reads its generation
 * and only then starts observing, which needs the handle to be in a shared_ptr already.
 * storeChanged and revert compare with the same remembered generation, so the first to see a
 * change reports it to its own callback list and the other stays silent. Only revert empties the
 * cache.
 */
#include "apps/Dralven/common/DQNamefold.h"

#include <atomic>

#include "apps/Dralven/common/PHApplicationServices.h"
#include "apps/Dralven/common/PHPreferences.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

namespace dralven {

namespace {
std::atomic<bool> autorotation{true};
}

DQNamefold::DQNamefold(std::unique_ptr<platform::contacts::ContactStore> store, std::int64_t generation)
    : store_(std::move(store)), seenGeneration_(generation) {}

DQNamefold::~DQNamefold() {
  // A token of -1 means there is no registration to cancel.
  if (token_ >= 0) (void)platform::notify::cancel(token_);
}

void DQNamefold::startObserving() {
  std::weak_ptr<DQNamefold> weak = weak_from_this();
  // A strong reference here would keep the handle alive through its own registration, which only
  // the destructor cancels.
  auto registration = platform::notify::registerDispatch(platform::contacts::kContactsChangedNotification, platform::dispatch::Queue::main(),
                                                         [weak](int) {
                                                           if (auto self = weak.lock()) self->storeChanged();
                                                         });
  // A failed registration is not reported: the handle still reads people, but changes are then
  // noticed only by revert.
  token_ = registration.ok() ? registration.token : -1;
}

void DQNamefold::storeChanged() {
  auto now = store_->generation();
  // If the generation went from 7 to 9 before this ran, the callbacks run once, and a second
  // notice finds 9 already seen.
  if (!now.ok() || *now == seenGeneration_) return;
  seenGeneration_ = *now;
  // A callback may revert the handle or drop the application's hold on it.
  auto keep = shared_from_this();
  // Iterating over a copy lets a callback register another one without invalidating the loop; the
  // new one is first called at the next change.
  const auto callbacks = external_;
  for (const auto& callback : callbacks) callback(*this);
}

void DQNamefold::revert() {
  // Cleared before the generation is read, so the held people go even when that read fails or
  // nothing changed.
  people_.clear();
  auto now = store_->generation();
  if (!now.ok() || *now == seenGeneration_) return;
  // Set before the callbacks run, so one that reverts again finds the same generation and does not
  // recurse.
  seenGeneration_ = *now;
  auto keep = shared_from_this();
  const auto callbacks = changed_;
  for (const auto& callback : callbacks) callback(*this);
}

std::optional<platform::contacts::CNContact> DQNamefold::personWithRecordID(std::int64_t recordID) {
  if (auto held = people_.find(recordID); held != people_.end()) return held->second;
  auto found = store_->contactWithLegacyIdentifier(recordID);
  if (!found.ok()) {
    PHDefaultLog().error("The legacy contacts database did not read person %ld: %{public}@", static_cast<long>(recordID),
                         found.error().description());
    // A failed read is not held, so the next call asks the store again.
    return std::nullopt;
  }
  people_[recordID] = *found;
  return *found;
}

std::int64_t DQNamefoldGetAuthorizationStatus() { return CNContactStoreRinglore::authorizationStatus(); }

DQNamefoldRef DQNamefoldCreateWithOptions(std::optional<platform::Error>* error) {
  auto store = platform::contacts::ContactStore::openDefault();
  if (!store.ok()) {
    if (error) *error = store.error();
    return nullptr;
  }
  // Read before observing starts, so a change made in between still differs from this baseline and
  // is reported by the next comparison.
  auto generation = (*store)->generation();
  if (!generation.ok()) {
    if (error) *error = generation.error();
    return nullptr;
  }
  auto handle = std::make_shared<DQNamefold>(std::move(*store), *generation);
  handle->startObserving();
  return handle;
}

// These wrappers accept a null handle, as the factory returns on failure, and then drop the
// callback or do nothing.
void DQNamefoldRegisterExternalChangeCallback(const DQNamefoldRef& handle, DQNamefoldCallback callback) {
  if (handle) handle->addExternalChangeCallback(std::move(callback));
}

void DQNamefoldRegisterChangeCallback(const DQNamefoldRef& handle, DQNamefoldCallback callback) {
  if (handle) handle->addChangeCallback(std::move(callback));
}

void DQNamefoldRevert(const DQNamefoldRef& handle) {
  if (handle) handle->revert();
}

std::optional<platform::contacts::CNContact> DQNamefoldGetPersonWithRecordID(const DQNamefoldRef& handle, std::int64_t recordID) {
  return handle ? handle->personWithRecordID(recordID) : std::nullopt;
}

void DQNamefoldSetAutorotationEnabled(bool enabled) { autorotation = enabled; }
bool DQNamefoldAutorotationEnabled() { return autorotation; }

}  // namespace dralven
