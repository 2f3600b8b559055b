// Single processing requests to the signal processor: one input image, one data buffer and
// up to 20 output images a request (or, for a generic request, two generic inputs in place
// of the image and the data buffer), handed back to the client when the firmware completes
// them. Runs a thread of its own with a completion port, like the frame receiver, but the
// client brings every buffer with each request.
//
// Contract:
// - A request holds its buffers (shared references) until it completes or the receiver
//   stops; a refused or failed request holds none.
// - Completions for an unknown request change nothing.
// - Message 0 tells the client that no completion came for the time-out (2 s).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "daemons/camera-isp/device/J58ISPFrameReceiver.h"
#include "platform/camera/SurfaceBuffer.h"

namespace J58ISP {

inline constexpr std::size_t kGeneralProcessArgsSize = 952;
inline constexpr std::size_t kGeneralProcessGenericArgsSize = 1144;
inline constexpr std::uint32_t kMaxGeneralProcessOutputs = 20;

struct J58ISPGeneralProcessFrameReceiverRequest {
  std::uint32_t operation = 0;
  std::uint32_t parameter = 0;
  std::shared_ptr<SurfaceBuffer> input, data, third;
  std::array<std::shared_ptr<SurfaceBuffer>, kMaxGeneralProcessOutputs> outputs{};
  std::shared_ptr<SurfaceBuffer> genericSecond, genericFirst;
  std::uint32_t inputParameter = 0;
  double regions[kMaxGeneralProcessOutputs][4] = {};
  std::uint32_t outputParameters[kMaxGeneralProcessOutputs] = {};
  std::uint32_t outputCount = 0;
  std::int32_t status = 0;
  std::uint64_t value = 0;
  std::uint64_t reference = 0;
  std::uint32_t identifier = 0;
};

using J58ISPGeneralProcessDoneCallback = void (*)(void* user, J58ISPGeneralProcessFrameReceiverRequest* request);

// The 952-byte argument record of a request (identifier included); empty when the request
// is incomplete.
platform::Data J58ISPGeneralProcessArguments(const J58ISPGeneralProcessFrameReceiverRequest& request);
// The 1144-byte argument record of a generic request; empty without both generic inputs,
// with an output count outside 1 to 20 or an empty output slot.
platform::Data J58ISPGeneralProcessGenericArguments(const J58ISPGeneralProcessFrameReceiverRequest& request);

class J58ISPGeneralProcessFrameReceiver {
 public:
  J58ISPGeneralProcessFrameReceiver(J58ISPDevice* device, J58ISPGeneralProcessDoneCallback done, void* doneUser,
                                    J58ISPMessageCallback message, void* messageUser);
  ~J58ISPGeneralProcessFrameReceiver();
  bool valid() const { return port_ != nullptr; }

  std::uint32_t startReceive();
  std::uint32_t stopReceive();
  std::uint32_t GeneralProcess(const J58ISPGeneralProcessFrameReceiverRequest& request, bool synchronous);
  std::uint32_t GeneralProcessGeneric(const J58ISPGeneralProcessFrameReceiverRequest& request, bool synchronous);
  std::uint32_t completeAllRequests();
  std::size_t pendingCount();
  void FrameDone(std::uint32_t status, const std::vector<std::uint32_t>& arguments);

 private:
  void run();
  std::uint64_t now() const;
  std::uint32_t submit(const J58ISPGeneralProcessFrameReceiverRequest& request, bool synchronous, bool generic);
  J58ISPDevice* device_;
  J58ISPGeneralProcessDoneCallback done_;
  void* doneUser_;
  J58ISPMessageCallback message_;
  void* messageUser_;
  std::mutex stateLock_;
  std::recursive_mutex requestLock_;
  std::condition_variable_any allDone_;
  bool waiting_ = false;
  std::mutex timerLock_;
  std::uint64_t deadline_ = 0;
  std::unique_ptr<J58ISPCompletionPort> port_;
  std::deque<std::unique_ptr<J58ISPGeneralProcessFrameReceiverRequest>> pending_;
  bool receiving_ = false;
  bool stopping_ = false;
  std::uint32_t nextIdentifier_ = 1;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

std::uint32_t CreateJ58ISPGeneralProcessFrameReceiver(J58ISPGeneralProcessFrameReceiver** receiver, J58ISPDevice* device,
                                                      J58ISPGeneralProcessDoneCallback done, void* doneUser,
                                                      J58ISPMessageCallback message, void* messageUser);
std::uint32_t DestroyJ58ISPGeneralProcessFrameReceiver(J58ISPGeneralProcessFrameReceiver* receiver);

}  // namespace J58ISP
