// The camera firmware support services' factory calibration store: the data written at
// the factory for a class named by a four-letter tag. The store stands in as a folder
// under the device root that the driver's process (isp-sim here) fills: "<tag>.bin" is a
// class's data; "<tag>.error" makes the store report that error for the class, with the
// data as well when both are there.
//
// Contract:
// - A tag is four lower-case letters or digits; any other is refused as an error, nothing is read.
// - A class whose data is larger than kMaxClassSize is reported as an error and not read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/base/Value.h"

namespace platform::ispdriver {

inline constexpr const char* kFactoryStoreFolder = "/var/db/factory-calibration";
inline constexpr std::size_t kMaxClassSize = 32u << 20;

struct FactoryClass {
  std::optional<Data> data;
  std::optional<std::string> error;
};

FactoryClass readFactoryClass(const std::string& tag);

}  // namespace platform::ispdriver
