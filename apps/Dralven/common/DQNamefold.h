// The legacy contacts database: one connection to the device's contacts store that keeps
// the people it has read until it is reverted, the way older screens look people up by
// their integer record identifier.
//
// Contract:
// - DQNamefoldGetAuthorizationStatus answers the contacts access (3: authorized).
// - DQNamefoldCreateWithOptions opens the store; on failure it answers none and the error.
// - A person read through the handle stays as read, even after the store changed, until
//   DQNamefoldRevert drops what the handle holds; the next read goes to the store.
// - Each committed change of the store that another connection or process made (its
//   generation moved) reaches the external-change callbacks, once per change, on the main
//   queue. A revert that finds the store moved on without such a notice (a connection that
//   does not announce its saves) reaches the change callbacks instead. Both kinds are
//   called with the handle, from the main queue; a callback may revert the handle.
// - The handle is used on the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/base/Error.h"
#include "platform/contacts/Contact.h"
#include "platform/contacts/ContactStore.h"

namespace dralven {

class DQNamefold;
using DQNamefoldRef = std::shared_ptr<DQNamefold>;
using DQNamefoldCallback = std::function<void(DQNamefold&)>;

class DQNamefold : public std::enable_shared_from_this<DQNamefold> {
 public:
  DQNamefold(std::unique_ptr<platform::contacts::ContactStore> store, std::int64_t generation);
  ~DQNamefold();
  DQNamefold(const DQNamefold&) = delete;
  DQNamefold& operator=(const DQNamefold&) = delete;

  std::optional<platform::contacts::CNContact> personWithRecordID(std::int64_t recordID);
  void revert();
  void addExternalChangeCallback(DQNamefoldCallback callback) { external_.push_back(std::move(callback)); }
  void addChangeCallback(DQNamefoldCallback callback) { changed_.push_back(std::move(callback)); }
  void startObserving();
  // How many people the handle holds as read (for tests).
  std::size_t heldPeople() const { return people_.size(); }

 private:
  void storeChanged();
  std::unique_ptr<platform::contacts::ContactStore> store_;
  std::int64_t seenGeneration_ = -1;
  std::map<std::int64_t, std::optional<platform::contacts::CNContact>> people_;
  std::vector<DQNamefoldCallback> external_, changed_;
  int token_ = -1;
};

std::int64_t DQNamefoldGetAuthorizationStatus();
DQNamefoldRef DQNamefoldCreateWithOptions(std::optional<platform::Error>* error);
void DQNamefoldRegisterExternalChangeCallback(const DQNamefoldRef& handle, DQNamefoldCallback callback);
void DQNamefoldRegisterChangeCallback(const DQNamefoldRef& handle, DQNamefoldCallback callback);
void DQNamefoldRevert(const DQNamefoldRef& handle);
// The person with that record identifier, or none (also when the store cannot be read).
std::optional<platform::contacts::CNContact> DQNamefoldGetPersonWithRecordID(const DQNamefoldRef& handle, std::int64_t recordID);
// Whether the legacy contacts screens follow the device's rotation (on until turned off).
void DQNamefoldSetAutorotationEnabled(bool enabled);
bool DQNamefoldAutorotationEnabled();

}  // namespace dralven
