// The two records of the earlier single-device layout, read once to import an old
// installation. They are only ever built by decoding (tests build them to write fixtures).
//
// The classes they contain (the state machine, the daemon's devices, the local property
// monitor) are decoded by the names below; their decoders are registered by the code that
// defines them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Archive.h"
#include "platform/base/Value.h"

namespace quellind {

inline constexpr const char* kZRStateMachineClassName = "ZRStateMachine";
inline constexpr const char* kZRDaemonDeviceClassName = "ZRDaemonDevice";
inline constexpr const char* kZRLocalPropertyMonitorClassName = "ZRLocalPropertyMonitor";

// A device's Bluetooth identifier to the legacy device record.
using ZRLegacyDeviceMap = std::map<platform::Uuid, std::shared_ptr<platform::archive::Codable>>;

class ZRSecureDataFile : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "ZRSecureDataFile";

  ZRSecureDataFile(std::optional<platform::Date> bornOn, std::optional<ZRLegacyDeviceMap> pairedDevices,
                   ZRLegacyDeviceMap discoveredDevices);

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZRSecureDataFile> initWithCoder(platform::archive::KeyedUnarchiver& coder);
  std::string description() const;

  const std::optional<platform::Date>& bornOn() const { return bornOn_; }
  // Nothing when the archive had no "pairedDevices".
  const std::optional<ZRLegacyDeviceMap>& pairedDevices() const { return pairedDevices_; }
  // Empty when the archive had no "discoveredDevices".
  const ZRLegacyDeviceMap& discoveredDevices() const { return discoveredDevices_; }

 private:
  std::optional<platform::Date> bornOn_;
  std::optional<ZRLegacyDeviceMap> pairedDevices_;
  ZRLegacyDeviceMap discoveredDevices_;
};

class ZRDataFile : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "ZRDataFile";

  ZRDataFile(std::optional<platform::Date> bornOn, std::shared_ptr<platform::archive::Codable> stateMachine,
             std::optional<ZRLegacyDeviceMap> pairedDevices, ZRLegacyDeviceMap discoveredDevices,
             std::optional<std::string> systemBuildVersion,
             std::shared_ptr<platform::archive::Codable> localPropertyMonitor);

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZRDataFile> initWithCoder(platform::archive::KeyedUnarchiver& coder);
  std::string description() const;

  const std::optional<platform::Date>& bornOn() const { return bornOn_; }
  const std::shared_ptr<platform::archive::Codable>& stateMachine() const { return stateMachine_; }
  const std::optional<ZRLegacyDeviceMap>& pairedDevices() const { return pairedDevices_; }
  const ZRLegacyDeviceMap& discoveredDevices() const { return discoveredDevices_; }
  const std::optional<std::string>& systemBuildVersion() const { return systemBuildVersion_; }
  const std::shared_ptr<platform::archive::Codable>& localPropertyMonitor() const { return localPropertyMonitor_; }

 private:
  std::optional<platform::Date> bornOn_;
  std::shared_ptr<platform::archive::Codable> stateMachine_;
  std::optional<ZRLegacyDeviceMap> pairedDevices_;
  ZRLegacyDeviceMap discoveredDevices_;
  std::optional<std::string> systemBuildVersion_;
  std::shared_ptr<platform::archive::Codable> localPropertyMonitor_;
};

}  // namespace quellind
