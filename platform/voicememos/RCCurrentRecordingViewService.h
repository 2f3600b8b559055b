// The recorder's current-recording view served on the bus to a host in another process
// (the lock screen's shell): the view travels as a vended view of
// platform/ui/viewservice/UIViewService.h, the two current-recording interfaces of
// RCCurrentRecordingService.h as the methods below.
//
// Contract:
// - The recorder owns kRCCurrentRecordingViewServiceName while it runs.
// - It knows a host by the verified signing identity of the host's connection, never by
//   anything the host sends: a host that is not the lock screen's shell
//   (kRCLockScreenHostIdentifier) hears kCurrentRecordingDidEnd at once and is shown and
//   sent nothing else; a connection without a verified identity is refused.
// - Colours travel as twelve numbers: red, green, blue and alpha of the background, the
//   waveform and the waveform's background, each 0...1.
// - Audio states travel as their capture and preview numbers (RCAVState).
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "platform/ipc/Service.h"
#include "platform/ui/viewservice/UIViewService.h"
#include "platform/voicememos/RCCurrentRecordingService.h"

namespace platform::voicememos {

inline constexpr const char* kRCCurrentRecordingViewServiceName = "com.orvek.Recordel.CurrentRecordingView";

struct RCCurrentRecordingViewInterface : platform::ui::UIViewServiceMethods {
  static constexpr const char* kInterfaceName = "com.orvek.Recordel.CurrentRecordingView";
  // (disabled) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, bool> kSetScreenUpdatesDisabled{"setScreenUpdatesDisabled"};
  // (twelve colour components) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::vector<double>> kPresentLockscreenInterface{
      "presentLockscreenInterface"};
  // () -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>> kDismissLockscreenInterface{"dismissLockscreenInterface"};
  // () -> (error or none, capture state, preview state)
  static constexpr ipc::Method<ipc::ErrorFirst<std::int64_t, std::int64_t>> kLoadCaptureState{"loadCaptureState"};
  static constexpr auto kMethods = std::tuple_cat(
      std::tuple(kSetScreenUpdatesDisabled, kPresentLockscreenInterface, kDismissLockscreenInterface, kLoadCaptureState),
      kViewServiceMethods);
};

struct RCCurrentRecordingViewHostInterface : platform::ui::UIViewServiceHostMethods {
  static constexpr const char* kInterfaceName = "com.orvek.Recordel.CurrentRecordingViewHost";
  // () one way
  static constexpr ipc::Method<ipc::OneWay> kCurrentRecordingDidEnd{"currentRecordingDidEnd"};
  // (capture state, preview state) one way
  static constexpr ipc::Method<ipc::OneWay, std::int64_t, std::int64_t> kCurrentRecordingAVStateDidChange{
      "currentRecordingAVStateDidChange"};
  static constexpr auto kMethods =
      std::tuple_cat(std::tuple(kCurrentRecordingDidEnd, kCurrentRecordingAVStateDidChange), kViewServiceHostMethods);
};

}  // namespace platform::voicememos
