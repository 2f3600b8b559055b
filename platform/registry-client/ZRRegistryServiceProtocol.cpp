/*
 * Turns the registry's collections, diffs, histories and errors into values for the message
 * service and back, and supplies the entitlement lists and interfaces that both ends share.
 * Encoders pass model objects through one archiving helper, and each archive decoder unarchives
 * with a matching class set, so a type added to a model must also enter its set. Null stands for
 * "none" in diffs, histories and errors, but a collection has no such form.
 */
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

#include "platform/base/Archive.h"
#include "platform/ipc/Errors.h"

namespace platform::registry {

// The list is built on the first call and lives until exit, so callers may keep the reference.
// ZRGrant::AnyRegistry accepts any of these keys, so adding one also widens who may call
// kRetrieveSecureProperties.
const std::vector<std::string>& ZRPublicServiceEntitlementKeys() {
  static const std::vector<std::string> keys = {kZREntitlementPairing, kZREntitlementBluetoothRegistry,
                                                kZREntitlementRegistry, kZREntitlementInternal,
                                                kZREntitlementBrick,   kZREntitlementPreserveESim,
                                                kZREntitlementRVXPlugin};
  return keys;
}

const std::vector<std::string>& ZRPrivateServiceEntitlementKeys() {
  static const std::vector<std::string> keys = {kZREntitlementInternal, kZREntitlementPairing,
                                                kZREntitlementApplyDiff};
  return keys;
}

const ipc::Interface& ZRPublicServiceInterface() { return ipc::Definition<ZRPublicService>::interface(); }

const ipc::Interface& ZRPrivateServiceInterface() { return ipc::Definition<ZRPrivateService>::interface(); }

ipc::Interface ZRPublicClientInterface() { return ipc::Definition<ZRPublicClient>::interface(); }

archive::ClassSet ZRCollectionClasses() {
  return archive::ClassSet::of<ZRMutableDeviceCollection, ZRMutableDevice>();
}

// Merges in the diff classes, so decodeHistory also accepts an archive with diffs nested in it.
archive::ClassSet ZRHistoryClasses() {
  auto classes = archive::ClassSet::of<ZRDeviceCollectionHistory, ZRDeviceCollectionHistoryEntry>();
  classes.add(ZRDiffClasses());
  return classes;
}

namespace {
Value archived(const archive::Codable& object) {
  auto data = archive::KeyedArchiver::archivedData(object);
  // A failed archive becomes null and its error is dropped. The receiver then reads a diff or
  // history as "none", while decodeCollection reports a wrong type.
  if (!data.ok()) return Value::null();
  return Value(std::move(data.value()));
}
}  // namespace

Value encodeCollection(const ZRMutableDeviceCollection& collection) { return archived(collection); }

Value encodeDiff(const std::shared_ptr<const ZRDeviceCollectionDiff>& diff) {
  return diff ? archived(*diff) : Value::null();
}

Value encodeHistory(const std::shared_ptr<const ZRDeviceCollectionHistory>& history) {
  return history ? archived(*history) : Value::null();
}

Result<std::shared_ptr<ZRMutableDeviceCollection>> decodeCollection(const Value& value) {
  const Data* data = value.asData();
  if (!data) return Error::withDescription(archive::kErrorDomain, archive::kErrorWrongType, "not an archive");
  return archive::KeyedUnarchiver::unarchiveObject<ZRMutableDeviceCollection>(*data, ZRCollectionClasses());
}

Result<std::shared_ptr<const ZRDeviceCollectionDiff>> decodeDiff(const Value& value) {
  // Null has to be tested before asData, or "none" would end in the wrong-type error below.
  // Callers must therefore check the pointer even when the result is ok.
  if (value.isNull()) return std::shared_ptr<const ZRDeviceCollectionDiff>();
  const Data* data = value.asData();
  if (!data) return Error::withDescription(archive::kErrorDomain, archive::kErrorWrongType, "not an archive");
  auto diff = archive::KeyedUnarchiver::unarchiveObject<ZRDeviceCollectionDiff>(*data, ZRDiffClasses());
  // The unarchiver's result holds a non-const pointer, so the error and the value are each
  // rewrapped for the const return type.
  if (!diff.ok()) return diff.error();
  return std::shared_ptr<const ZRDeviceCollectionDiff>(diff.value());
}

Result<std::shared_ptr<ZRDeviceCollectionHistory>> decodeHistory(const Value& value) {
  if (value.isNull()) return std::shared_ptr<ZRDeviceCollectionHistory>();
  const Data* data = value.asData();
  if (!data) return Error::withDescription(archive::kErrorDomain, archive::kErrorWrongType, "not an archive");
  return archive::KeyedUnarchiver::unarchiveObject<ZRDeviceCollectionHistory>(*data, ZRHistoryClasses());
}

Value encodeError(const std::optional<Error>& error) { return error ? error->toValue() : Value::null(); }

// An empty optional means the peer reported no error, not that decoding failed.
std::optional<Error> decodeError(const Value& value) {
  if (value.isNull()) return std::nullopt;
  return Error::fromValue(value);
}

}  // namespace platform::registry
