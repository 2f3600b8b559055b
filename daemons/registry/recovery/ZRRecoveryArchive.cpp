#include "daemons/registry/recovery/ZRRecoveryArchive.h"

#include <array>
#include <mutex>
#include <string_view>
#include <utility>

#include "daemons/registry/core/recovery/ZRRecoverySteps.h"
#include "daemons/registry/recovery/ZRRecoveryStepKinds.h"
#include "platform/base/Archive.h"

namespace quellind::ZRRecoveryArchive {

using platform::Dictionary;
using platform::Uuid;
using platform::Value;
using platform::archive::ClassSet;
using platform::archive::Codable;
using platform::archive::KeyedArchiver;
using platform::archive::KeyedUnarchiver;
namespace steps = ZRRecoverySteps;
namespace kinds = ZRRecoveryStepKinds;

namespace {

constexpr const char* kStepsKey = "recoverySteps";
constexpr const char* kIsRecoveringKey = "isRecovering";
constexpr const char* kDeviceIDKey = "deviceID";
constexpr const char* kStatePathKey = "statePath";

// The remote-unpair step's archive keys and the options they hold.
struct BoolOption {
  const char* archiveKey;
  const char* option;
};
constexpr std::array<BoolOption, 5> kRemoteBoolOptions = {{
    {"obliterationEnabled", steps::kShouldObliterateOption},
    {"brickEnabled", steps::kShouldBrickOption},
    {"silentUnpairEnabled", kinds::kSilentUnpairOption},
    {"preserveESimEnabled", steps::kShouldPreserveESimOption},
    {"wasNotPaired", kinds::kWasNotPairedOption},
}};
constexpr const char* kPairingErrorCodeKey = "pairingErrorCode";
constexpr const char* kPairingAbortReasonKey = "pairingAbortReason";
constexpr const char* kRemoteUnpairRequestIDKey = "remoteUnpairRequestID";

enum class Shape { None, BluetoothID, PairingID, StatePath, Remote };

Shape shapeOf(std::string_view className) {
  if (className == steps::kRVXUnpair || className == steps::kRVXUnpairStartQS || className == steps::kRVXFinalizeQS ||
      className == steps::kUnpairBluetooth) {
    return Shape::BluetoothID;
  }
  if (className == steps::kDeletePairingStore || className == steps::kBackup) return Shape::PairingID;
  if (className == steps::kObliterate) return Shape::StatePath;
  if (className == steps::kRemoteUnpair) return Shape::Remote;
  return Shape::None;
}

std::optional<Uuid> uuidOf(const Value& value) {
  if (auto uuid = value.asUuid()) return uuid;
  if (const std::string* text = value.asString()) return Uuid::parse(*text);
  return std::nullopt;
}

class ArchivedStep final : public Codable {
 public:
  explicit ArchivedStep(std::shared_ptr<ZRRecoveryStep> step) : step_(std::move(step)) {}
  std::string_view className() const override { return step_->className(); }
  const std::shared_ptr<ZRRecoveryStep>& step() const { return step_; }

  void encodeWithCoder(KeyedArchiver& coder) const override {
    const Dictionary& arguments = step_->arguments();
    const Dictionary& options = step_->options();
    switch (shapeOf(step_->className())) {
      case Shape::None:
        return;
      case Shape::BluetoothID:
        if (auto id = arguments[steps::kPairedBluetoothDeviceIDKey].asUuid()) coder.encodeUuid(kDeviceIDKey, *id);
        return;
      case Shape::PairingID:
        if (auto id = arguments[steps::kPairedZRDeviceIDKey].asUuid()) coder.encodeUuid(kDeviceIDKey, *id);
        return;
      case Shape::StatePath:
        if (const std::string* path = arguments[steps::kDeviceRegistryStatePathKey].asString()) {
          coder.encodeString(kStatePathKey, *path);
        }
        return;
      case Shape::Remote:
        break;
    }
    if (const std::string* name = arguments[steps::kAdvertisedNameKey].asString()) {
      coder.encodeString(steps::kAdvertisedNameKey, *name);
    }
    if (auto id = arguments[steps::kPairedBluetoothDeviceIDKey].asUuid()) coder.encodeUuid(kDeviceIDKey, *id);
    for (const auto& [archiveKey, option] : kRemoteBoolOptions) coder.encodeBool(archiveKey, options[option].boolValue());
    coder.encodeInt64(kPairingErrorCodeKey, options[kinds::kPairingErrorCodeOption].asInt64().value_or(-1));
    if (const std::string* reason = options[kinds::kAbortReasonOption].asString()) {
      coder.encodeString(kPairingAbortReasonKey, *reason);
    }
    if (auto request = uuidOf(options[steps::kRemoteUnpairRequestIDOption])) {
      coder.encodeUuid(kRemoteUnpairRequestIDKey, *request);
    }
  }

  static std::shared_ptr<Codable> decode(std::string_view className, KeyedUnarchiver& coder) {
    std::shared_ptr<ZRRecoveryStep> step;
    switch (shapeOf(className)) {
      case Shape::None:
        step = std::make_shared<ZRRecoveryStep>(std::string(className), Dictionary{});
        break;
      case Shape::BluetoothID:
      case Shape::PairingID: {
        auto id = coder.decodeUuidForKey(kDeviceIDKey);
        if (!id) return nullptr;
        const char* key = shapeOf(className) == Shape::PairingID ? steps::kPairedZRDeviceIDKey
                                                                 : steps::kPairedBluetoothDeviceIDKey;
        step = std::make_shared<ZRRecoveryStep>(std::string(className), Dictionary{{key, Value(*id)}});
        break;
      }
      case Shape::StatePath:
        step = steps::obliterate(coder.decodeStringForKey(kStatePathKey));
        break;
      case Shape::Remote: {
        step = steps::remoteUnpair(coder.decodeStringForKey(steps::kAdvertisedNameKey),
                                   coder.decodeUuidForKey(kDeviceIDKey));
        if (!step) return nullptr;
        for (const auto& [archiveKey, option] : kRemoteBoolOptions) {
          if (coder.decodeBoolForKey(archiveKey)) step->setOption(option, Value(true));
        }
        std::int64_t code = coder.containsValueForKey(kPairingErrorCodeKey) ? coder.decodeInt64ForKey(kPairingErrorCodeKey)
                                                                          : -1;
        if (code != -1) step->setOption(kinds::kPairingErrorCodeOption, Value(code));
        if (auto reason = coder.decodeStringForKey(kPairingAbortReasonKey)) {
          step->setOption(kinds::kAbortReasonOption, Value(*reason));
        }
        if (auto request = coder.decodeUuidForKey(kRemoteUnpairRequestIDKey)) {
          step->setOption(steps::kRemoteUnpairRequestIDOption, Value(*request));
        }
        break;
      }
    }
    if (!step) return nullptr;
    return std::make_shared<ArchivedStep>(std::move(step));
  }

 private:
  std::shared_ptr<ZRRecoveryStep> step_;
};

template <std::size_t I>
std::shared_ptr<Codable> decodeStepClass(KeyedUnarchiver& coder) {
  return ArchivedStep::decode(kinds::kStepClassNames[I], coder);
}

template <std::size_t... I>
void registerStepDecoders(std::index_sequence<I...>) {
  (platform::archive::CoderRegistry::shared().registerDecoder(kinds::kStepClassNames[I], &decodeStepClass<I>), ...);
}

const ClassSet& stepClasses() {
  static const ClassSet set = [] {
    ClassSet classes;
    for (const char* name : kinds::kStepClassNames) classes.add(name);
    return classes;
  }();
  return set;
}

class ArchivedManager final : public Codable {
 public:
  static constexpr const char* kClassName = "ZRRecoveryManager";
  explicit ArchivedManager(Contents contents) : contents_(std::move(contents)) {}
  std::string_view className() const override { return kClassName; }
  const Contents& contents() const { return contents_; }

  void encodeWithCoder(KeyedArchiver& coder) const override {
    std::vector<std::shared_ptr<ArchivedStep>> archived;
    for (const auto& step : contents_.steps) archived.push_back(std::make_shared<ArchivedStep>(step));
    coder.encodeArrayOfObjects(kStepsKey, archived);
    coder.encodeBool(kIsRecoveringKey, contents_.requested);
    if (contents_.deviceID) coder.encodeUuid(kDeviceIDKey, *contents_.deviceID);
  }

  static std::shared_ptr<ArchivedManager> initWithCoder(KeyedUnarchiver& coder) {
    Contents contents;
    if (auto archived = coder.decodeArrayOfObjectsOfClasses<ArchivedStep>(kStepsKey, stepClasses())) {
      for (const auto& step : *archived) contents.steps.push_back(step->step());
    } else if (coder.containsValueForKey(kStepsKey)) {
      return nullptr;
    }
    contents.requested = coder.decodeBoolForKey(kIsRecoveringKey);
    contents.deviceID = coder.decodeUuidForKey(kDeviceIDKey);
    return std::make_shared<ArchivedManager>(std::move(contents));
  }

 private:
  Contents contents_;
};

void registerClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerStepDecoders(std::make_index_sequence<kinds::kStepClassNames.size()>{});
    platform::archive::CoderRegistry::shared().registerClass<ArchivedManager>();
  });
}

// The dictionary the daemon's earlier managers wrote.
std::optional<Contents> decodeEarlierLayout(const Value& root) {
  const Dictionary* dictionary = root.asDictionary();
  if (!dictionary) return std::nullopt;
  Contents contents;
  const Value& id = (*dictionary)["deviceID"];
  const Value& requested = (*dictionary)["requested"];
  if ((!id.isNull() && !id.isUuid()) || (!requested.isNull() && !requested.isBool())) return std::nullopt;
  contents.deviceID = id.asUuid();
  contents.requested = requested.boolValue();
  const Value& list = (*dictionary)["steps"];
  if (list.isNull()) return contents;
  const platform::Array* array = list.asArray();
  if (!array) return std::nullopt;
  for (const Value& entry : *array) {
    const std::string* className = entry["className"].asString();
    const Dictionary* arguments = entry["arguments"].asDictionary();
    if (!className || !arguments || !steps::isKnownStepClass(*className)) return std::nullopt;
    auto step = std::make_shared<ZRRecoveryStep>(*className, *arguments);
    if (const Dictionary* options = entry["options"].asDictionary()) {
      for (const auto& [key, value] : *options) step->setOption(key, value);
    }
    contents.steps.push_back(std::move(step));
  }
  return contents;
}

}  // namespace

platform::Result<platform::Data> encode(const Contents& contents) {
  registerClasses();
  return KeyedArchiver::archivedData(ArchivedManager(contents));
}

std::optional<Contents> decode(const platform::Data& data) {
  registerClasses();
  auto manager = KeyedUnarchiver::unarchiveObjectOfClass<ArchivedManager>(data);
  if (manager.ok()) return (*manager)->contents();
  auto root = KeyedUnarchiver::unarchiveRootValue(data);
  if (!root.ok()) return std::nullopt;
  return decodeEarlierLayout(*root);
}

}  // namespace quellind::ZRRecoveryArchive
