// The infrared projector of one camera channel, driven through the firmware's table of 64
// projector modes: the built-in modes of the projector's version, the 46 built-in types
// (sequences of modes), a client's own modes and sequence, and the exposure each type
// wants.
//
// Contract:
// - A type outside 0 to 46 is refused with kIOReturnBadArgument and changes nothing.
// - setProjectorType(46) plays the user-defined type when one is set and answers a status
//   as for the built-in types: 0 applied, an error when the dictionary is refused or its
//   modes do not load (the current type stays). Without one the type becomes 0.
// - User modes go after the 25 built-in ones and never past entry 63.
#pragma once

#include <cstdint>
#include <optional>

#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "platform/base/Value.h"

namespace J58ISP {

inline constexpr int kUserDefinedProjectorType = 46;

class ProjectorManager {
 public:
  ProjectorManager(J58ISPDevice* device, std::uint32_t channel);

  static IOReturn getProjectorVersion(J58ISPDevice* device, std::uint32_t channel, std::uint32_t* first, std::uint32_t* second);
  IOReturn setProjectorType(int type);
  // The user-defined type: "GenericProjectrorTypeFrameRate", "...Modes", "...Sequence";
  // 1 when applied, 0 when refused.
  int setProjectorType(const platform::Dictionary& userDefined);
  int getProjectorType() const { return type_; }
  void setFrameRate(std::uint32_t fps);
  std::uint32_t frameRate() const { return frameRate_; }
  IOReturn setEntry(int index, const std::int32_t values[5], const std::int32_t pulses[5]);
  // The exposure pair of a built-in type, for tests.
  std::pair<std::int32_t, std::int32_t> exposureOf(int type) const { return {integration_[type], rate_[type]}; }
  int userBlockStart() const { return userStart_; }

 private:
  void populateProjectorModes();
  void initializeAEParams();
  IOReturn updateOnChange(std::int32_t integration, std::int32_t frameRate);
  // 0 applied; kIOReturnBadArgument for a dictionary that does not make a type, or the
  // failed load's status.
  IOReturn applyUserDefinedType();

  std::uint32_t channel_;
  J58ISPDevice* device_;
  int type_ = 0;
  int userStart_ = 64, userNext_ = 64;
  std::int32_t integration_[33] = {}, rate_[33] = {};
  const std::int32_t (*settings_)[5] = nullptr;
  std::uint32_t frameRate_ = 7680;
  std::int32_t lastAppliedRate_ = 0;
};

}  // namespace J58ISP
