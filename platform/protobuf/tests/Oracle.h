// Converts the example records to and from the reference implementation's generated
// messages, so tests and benchmarks can hold both sides to the same values.
#pragma once

#include "fixture.pb.h"
#include "platform/protobuf/tests/TestRecords.h"

namespace platform::protobuf::testing {

void toOracle(const TestScalars& record, fixture::Scalars& message);
void toOracle(const TestDeviceProperty& record, fixture::DeviceProperty& message);
std::shared_ptr<TestScalars> fromOracle(const fixture::Scalars& message);
std::shared_ptr<TestDeviceProperty> fromOracle(const fixture::DeviceProperty& message);

}  // namespace platform::protobuf::testing
