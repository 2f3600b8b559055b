#include "daemons/registry/foundation/state/ZRDataFile.h"

namespace quellind {

using platform::Date;
using platform::Error;
using platform::Uuid;
using platform::archive::ClassSet;
using platform::archive::Codable;
using platform::archive::KeyedArchiver;
using platform::archive::KeyedUnarchiver;
namespace archive = platform::archive;

namespace {

void encodeDevices(KeyedArchiver& coder, std::string_view key, const ZRLegacyDeviceMap& devices) {
  std::map<std::string, std::shared_ptr<Codable>> byName;
  for (const auto& [uuid, device] : devices) byName.emplace(uuid.string(), device);
  coder.encodeDictionaryOfObjects(key, byName);
}

// Nothing when absent or refused (the refusal is recorded on the coder).
std::optional<ZRLegacyDeviceMap> decodeDevices(KeyedUnarchiver& coder, std::string_view key) {
  auto byName = coder.decodeDictionaryOfObjectsOfClasses(key, ClassSet{kZRDaemonDeviceClassName});
  if (!byName) return std::nullopt;
  ZRLegacyDeviceMap devices;
  for (auto& [name, device] : *byName) {
    auto uuid = Uuid::parse(name);
    if (!uuid) {
      coder.failWithError(Error(archive::kErrorDomain, archive::kErrorInvalidObject,
                                {{archive::kErrorKeyKey, std::string(key)}}));
      return std::nullopt;
    }
    devices.emplace(*uuid, std::move(device));
  }
  return devices;
}

std::string describeDevices(const std::optional<ZRLegacyDeviceMap>& devices) {
  if (!devices) return "(null)";
  std::string text = "{";
  for (const auto& [uuid, device] : *devices) {
    if (text.size() > 1) text += ", ";
    text += uuid.string() + " = " + std::string(device ? device->className() : "(null)");
  }
  return text + "}";
}

std::string describeDate(const std::optional<Date>& date) { return date ? date->iso8601() : "(null)"; }

}  // namespace

ZRSecureDataFile::ZRSecureDataFile(std::optional<Date> bornOn, std::optional<ZRLegacyDeviceMap> pairedDevices,
                                   ZRLegacyDeviceMap discoveredDevices)
    : bornOn_(bornOn), pairedDevices_(std::move(pairedDevices)), discoveredDevices_(std::move(discoveredDevices)) {}

void ZRSecureDataFile::encodeWithCoder(KeyedArchiver& coder) const {
  if (bornOn_) coder.encodeDate("bornOn", *bornOn_);
  if (pairedDevices_) encodeDevices(coder, "pairedDevices", *pairedDevices_);
  encodeDevices(coder, "discoveredDevices", discoveredDevices_);
}

std::shared_ptr<ZRSecureDataFile> ZRSecureDataFile::initWithCoder(KeyedUnarchiver& coder) {
  auto bornOn = coder.decodeDateForKey("bornOn");
  auto paired = decodeDevices(coder, "pairedDevices");
  auto discovered = decodeDevices(coder, "discoveredDevices");
  if (coder.hasFailed()) return nullptr;
  return std::make_shared<ZRSecureDataFile>(bornOn, std::move(paired), discovered.value_or(ZRLegacyDeviceMap{}));
}

std::string ZRSecureDataFile::description() const {
  return "bornOn=" + describeDate(bornOn_) + " pairedDevices=" + describeDevices(pairedDevices_) +
         " discoveredDevices=" + describeDevices(discoveredDevices_);
}

ZRDataFile::ZRDataFile(std::optional<Date> bornOn, std::shared_ptr<Codable> stateMachine,
                       std::optional<ZRLegacyDeviceMap> pairedDevices, ZRLegacyDeviceMap discoveredDevices,
                       std::optional<std::string> systemBuildVersion, std::shared_ptr<Codable> localPropertyMonitor)
    : bornOn_(bornOn),
      stateMachine_(std::move(stateMachine)),
      pairedDevices_(std::move(pairedDevices)),
      discoveredDevices_(std::move(discoveredDevices)),
      systemBuildVersion_(std::move(systemBuildVersion)),
      localPropertyMonitor_(std::move(localPropertyMonitor)) {}

void ZRDataFile::encodeWithCoder(KeyedArchiver& coder) const {
  if (bornOn_) coder.encodeDate("bornOn", *bornOn_);
  coder.encodeObject("stateMachine", stateMachine_);
  if (pairedDevices_) encodeDevices(coder, "pairedDevices", *pairedDevices_);
  encodeDevices(coder, "discoveredDevices", discoveredDevices_);
  if (systemBuildVersion_) coder.encodeString("systemBuildVersion", *systemBuildVersion_);
  coder.encodeObject("localPropertyMonitor", localPropertyMonitor_);
}

std::shared_ptr<ZRDataFile> ZRDataFile::initWithCoder(KeyedUnarchiver& coder) {
  auto bornOn = coder.decodeDateForKey("bornOn");
  auto stateMachine = coder.decodeObjectOfClasses("stateMachine", ClassSet{kZRStateMachineClassName});
  auto paired = decodeDevices(coder, "pairedDevices");
  auto discovered = decodeDevices(coder, "discoveredDevices");
  auto build = coder.decodeStringForKey("systemBuildVersion");
  auto monitor = coder.decodeObjectOfClasses("localPropertyMonitor", ClassSet{kZRLocalPropertyMonitorClassName});
  if (coder.hasFailed()) return nullptr;
  return std::make_shared<ZRDataFile>(bornOn, std::move(stateMachine), std::move(paired),
                                      discovered.value_or(ZRLegacyDeviceMap{}), std::move(build), std::move(monitor));
}

std::string ZRDataFile::description() const {
  return "bornOn=" + describeDate(bornOn_) +
         " stateMachine=" + std::string(stateMachine_ ? stateMachine_->className() : "(null)") +
         " pairedDevices=" + describeDevices(pairedDevices_) + " discoveredDevices=" + describeDevices(discoveredDevices_);
}

PLATFORM_REGISTER_CODABLE(ZRSecureDataFile);
PLATFORM_REGISTER_CODABLE(ZRDataFile);

}  // namespace quellind
