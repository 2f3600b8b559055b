#include "platform/registry-client/ZRRegistryServiceProtocol.h"

#include "platform/base/Archive.h"
#include "platform/ipc/Errors.h"

namespace platform::registry {

namespace {

// The run-time view of a definition's methods.
template <class... R>
Array emptyValues(std::tuple<R...>*) {
  return Array{ipc::Codec<R>::encode(R{})...};
}

template <class M>
ZRServiceMethod runtimeMethod(const M& m, const ipc::Interface& interface) {
  ZRServiceMethod method;
  method.name = m.name;
  method.arguments = interface.find(m.name)->arguments;
  if (!M::kOneWay) method.reply = std::vector<ipc::ArgumentSpec>{};
  method.grant = zrGrantOf(m.grant);
  method.errorFirst = M::kErrorFirst;
  method.refusedAsError = zrRefusedAsError(m.grant);
  if (M::kErrorFirst || zrAnswersEmptyValues(m.grant)) {
    method.emptyAnswer = emptyValues(static_cast<typename M::ReplyValues*>(nullptr));
  }
  return method;
}

template <class Def>
std::vector<ZRServiceMethod> runtimeMethods() {
  const ipc::Interface& interface = ipc::Definition<Def>::interface();
  std::vector<ZRServiceMethod> methods;
  std::apply([&](const auto&... m) { (methods.push_back(runtimeMethod(m, interface)), ...); }, Def::kMethods);
  return methods;
}

}  // namespace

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

const std::vector<ZRServiceMethod>& ZRPublicServiceMethods() {
  static const std::vector<ZRServiceMethod> methods = runtimeMethods<ZRPublicService>();
  return methods;
}

const std::vector<ZRServiceMethod>& ZRPrivateServiceMethods() {
  static const std::vector<ZRServiceMethod> methods = runtimeMethods<ZRPrivateService>();
  return methods;
}

const ZRServiceMethod* ZRFindServiceMethod(const std::string& name) {
  for (const auto* methods : {&ZRPublicServiceMethods(), &ZRPrivateServiceMethods()}) {
    for (const auto& m : *methods) {
      if (m.name == name) return &m;
    }
  }
  return nullptr;
}

Error ZRRefusalError(const std::string& method) {
  return ipc::makeError(ipc::ErrorCode::ConnectionRefused, method + " refused: the caller is not allowed to make it");
}

namespace {
Array answerWithError(const ZRServiceMethod& method, std::int64_t pairingError, const Error& emptyReplyError) {
  if (method.errorFirst) {
    Array values{encodeError(zrGetPairingError(pairingError))};
    values.insert(values.end(), method.emptyAnswer.begin(), method.emptyAnswer.end());
    return values;
  }
  if (!method.emptyAnswer.empty()) return method.emptyAnswer;
  return {encodeError(emptyReplyError)};
}
}  // namespace

Array ZRRefusedAnswer(const ZRServiceMethod& method) {
  return answerWithError(method, kZRPairingErrorMissingEntitlement, ZRRefusalError(method.name));
}

Array ZRUnavailableAnswer(const ZRServiceMethod& method) {
  return answerWithError(method, kZRPairingErrorInternal,
                         ipc::makeError(ipc::ErrorCode::NoReply, method.name + " is not served by this build"));
}

const ipc::Interface& ZRPublicServiceInterface() { return ipc::Definition<ZRPublicService>::interface(); }

const ipc::Interface& ZRPrivateServiceInterface() { return ipc::Definition<ZRPrivateService>::interface(); }

ipc::Interface ZRPublicClientInterface() { return ipc::Definition<ZRPublicClient>::interface(); }

archive::ClassSet ZRCollectionClasses() {
  return archive::ClassSet::of<ZRMutableDeviceCollection, ZRMutableDevice>();
}

archive::ClassSet ZRHistoryClasses() {
  auto classes = archive::ClassSet::of<ZRDeviceCollectionHistory, ZRDeviceCollectionHistoryEntry>();
  classes.add(ZRDiffClasses());
  return classes;
}

namespace {
Value archived(const archive::Codable& object) {
  auto data = archive::KeyedArchiver::archivedData(object);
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
  if (value.isNull()) return std::shared_ptr<const ZRDeviceCollectionDiff>();
  const Data* data = value.asData();
  if (!data) return Error::withDescription(archive::kErrorDomain, archive::kErrorWrongType, "not an archive");
  auto diff = archive::KeyedUnarchiver::unarchiveObject<ZRDeviceCollectionDiff>(*data, ZRDiffClasses());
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

std::optional<Error> decodeError(const Value& value) {
  if (value.isNull()) return std::nullopt;
  return Error::fromValue(value);
}

}  // namespace platform::registry
