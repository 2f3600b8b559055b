// System power notices: a process registers to hear that the system is about to sleep
// and that it woke, and answers the sleep questions. This system has no power driver to
// ask, so the notices come from whoever posts them: a test, or a tool standing in for
// the system (testing::postSystemPowerMessage).
//
//   IONotificationPortRef port = nullptr;
//   io_object_t notifier = 0;
//   io_connect_t root = IORegisterForSystemPower(this, &port, callback, &notifier);
//   IONotificationPortSetDispatchQueue(port, dispatch::Queue::main());
//   ... callback(this, service, kIOMessageSystemWillSleep, argument) ...
//   IOAllowPowerChange(root, reinterpret_cast<intptr_t>(argument));
//   IODeregisterForSystemPower(&notifier); IONotificationPortDestroy(port); IOServiceClose(root);
//
// Contract:
// - A message reaches every registration that has a queue at the moment it is posted,
//   on that queue, once. A registration without a queue hears nothing.
// - The sleep question and the will-sleep notice wait for an answer: the change is
//   allowed once every registration asked has allowed it (IOAllowPowerChange) or has
//   gone; IOCancelPowerChange vetoes the question. The powered-on notice needs none.
// - After IODeregisterForSystemPower returns, no call of its callback begins. Everything
//   here may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/dispatch/Queue.h"

namespace platform::power {

using io_connect_t = std::uint32_t;
using io_object_t = std::uint32_t;
using io_service_t = std::uint32_t;
using IOReturn = std::int32_t;
inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnBadArgument = -536870206;  // 0xE00002C2

inline constexpr std::uint32_t kIOMessageCanSystemSleep = 0xE0000270;
inline constexpr std::uint32_t kIOMessageSystemWillSleep = 0xE0000280;
inline constexpr std::uint32_t kIOMessageSystemHasPoweredOn = 0xE0000300;

struct IONotificationPort;
using IONotificationPortRef = IONotificationPort*;
using IOServiceInterestCallback = void (*)(void* refcon, io_service_t service, std::uint32_t messageType,
                                           void* messageArgument);

// The connection (never 0) for the answers; 0 with nothing made when an argument is missing.
io_connect_t IORegisterForSystemPower(void* refcon, IONotificationPortRef* thePortRef,
                                      IOServiceInterestCallback callback, io_object_t* notifier);
// Where the port's messages are delivered (the main queue for the app's run loop).
void IONotificationPortSetDispatchQueue(IONotificationPortRef port, std::shared_ptr<dispatch::Queue> queue);
IOReturn IOAllowPowerChange(io_connect_t kernelPort, std::intptr_t notificationID);
IOReturn IOCancelPowerChange(io_connect_t kernelPort, std::intptr_t notificationID);
IOReturn IODeregisterForSystemPower(io_object_t* notifier);
void IONotificationPortDestroy(IONotificationPortRef port);
IOReturn IOServiceClose(io_connect_t connect);

namespace testing {

enum class PowerChangeState { Waiting, Allowed, Cancelled };

// Posts a message to every registration; the result identifies the change (it is the
// argument the callbacks get).
std::intptr_t postSystemPowerMessage(std::uint32_t messageType);
// Where a posted change stands: Allowed once every registration it reached has allowed it.
PowerChangeState powerChangeState(std::intptr_t notificationID);
// The registrations now.
std::size_t registrationCount();

}  // namespace testing
}  // namespace platform::power
