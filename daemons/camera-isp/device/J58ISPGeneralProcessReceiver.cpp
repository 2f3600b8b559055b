/*
 * Turns processing requests into fixed-size argument records, sends them to the device and matches
 * the completions back to them. A synchronous request is one device call; an asynchronous one is
 * copied into pending_, sent with its own identifier, and finished by FrameDone when the thread in
 * run() takes its completion from the port. Submissions are accepted between startReceive and
 * stopReceive, and both stopping and completeAllRequests wait about two seconds for the queue to
 * empty. Where locks nest, the order is stateLock_, then requestLock_, then timerLock_. The same
 * thread watches deadline_ and reports when completions stay away.
 */
#include "daemons/camera-isp/device/J58ISPGeneralProcessReceiver.h"

#include "daemons/camera-isp/device/J58ISPFirmwareSupport.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace J58ISP {

namespace isp = platform::ispdriver;
namespace camera = platform::camera;

namespace {

// Nanoseconds, the unit of now(), so this is 2 s.
constexpr std::uint64_t kTimeout = 2000000000ull;
// Shared by the receivers of the process; the low 8 bits go into the port number, so those numbers
// repeat after 256 receivers.
std::atomic<std::uint32_t> gNextGeneralProcessPort{1};

// Copies bytes instead of storing through a cast pointer, so the offset needs no alignment. There
// is no bounds check: at + sizeof(T) must lie inside the record.
template <typename T>
void put(platform::Data& d, std::size_t at, T value) {
  std::memcpy(d.data() + at, &value, sizeof(T));
}

// The firmware's frame format of a buffer's pixel format, as the record's word carries it.
std::uint32_t frameFormat(std::uint32_t pixel) { return static_cast<std::uint32_t>(getFrameFormat(pixel)); }

// Two video-range formats give false; every other format, known or not, counts as full range.
bool fullRange(std::uint32_t pixel) { return pixel != camera::kPixelFormat420v && pixel != camera::kPixelFormatYuvs; }

// Frame format 0 has a second plane with half as many rows: at 1920 bytes per row in both planes
// and height 1080 the sizes are 2073600 and 1036800. Other formats report the whole buffer as
// plane 0 and nothing as plane 1.
void planeSizes(const SurfaceBuffer& b, std::uint32_t* plane0, std::uint32_t* plane1) {
  if (frameFormat(b.pixelFormat()) == 0) {
    *plane0 = static_cast<std::uint32_t>(b.planeBytesPerRow(0) * static_cast<std::size_t>(b.height()));
    *plane1 = static_cast<std::uint32_t>(b.planeBytesPerRow(1) * static_cast<std::size_t>(b.height()) / 2);
  } else {
    *plane0 = static_cast<std::uint32_t>(b.dataSize());
    *plane1 = 0;
  }
}

}  // namespace

// The count is checked before the slots are read, which keeps the loops inside the 20-element
// arrays. An empty result is the sign of refusal that submit() tests for.
platform::Data J58ISPGeneralProcessArguments(const J58ISPGeneralProcessFrameReceiverRequest& r) {
  if (!r.input || !r.data || r.outputCount < 1 || r.outputCount > kMaxGeneralProcessOutputs) return {};
  for (std::uint32_t j = 0; j < r.outputCount; ++j) {
    if (!r.outputs[j]) return {};
  }
  platform::Data a(kGeneralProcessArgsSize, 0);
  put<std::uint16_t>(a, 0, static_cast<std::uint16_t>(r.operation));
  put<std::uint32_t>(a, 4, r.parameter);
  std::uint32_t p0 = 0, p1 = 0;
  planeSizes(*r.input, &p0, &p1);
  put<std::uint32_t>(a, 8, r.input->surfaceId());
  put<std::uint32_t>(a, 12, p0);
  put<std::uint32_t>(a, 16, p1);
  put<std::uint32_t>(a, 20, static_cast<std::uint32_t>(r.input->planeBytesPerRow(0)));
  put<std::uint32_t>(a, 24, frameFormat(r.input->pixelFormat()));
  put<std::uint32_t>(a, 28, static_cast<std::uint32_t>(r.input->width()));
  put<std::uint32_t>(a, 32, static_cast<std::uint32_t>(r.input->height()));
  put<std::uint32_t>(a, 36, r.inputParameter);
  a[40] = fullRange(r.input->pixelFormat()) ? 1 : 0;
  put<std::uint32_t>(a, 44, r.data->surfaceId());
  put<std::uint32_t>(a, 48, static_cast<std::uint32_t>(r.data->dataSize()));
  put<std::uint32_t>(a, 52, r.outputCount);
  for (std::uint32_t j = 0; j < r.outputCount; ++j) {
    const SurfaceBuffer& o = *r.outputs[j];
    planeSizes(o, &p0, &p1);
    // Outputs are stored as parallel arrays of 20 slots, one array per property, so unused slots
    // stay zero. Surface identifiers take 56 to 135, for instance, and the plane size pairs start
    // right after them at 136.
    put<std::uint32_t>(a, 56 + 4 * j, o.surfaceId());
    put<std::uint32_t>(a, 136 + 8 * j, p0);
    put<std::uint32_t>(a, 140 + 8 * j, p1);
    put<std::uint32_t>(a, 296 + 4 * j, static_cast<std::uint32_t>(o.planeBytesPerRow(0)));
    put<std::uint32_t>(a, 376 + 4 * j, frameFormat(o.pixelFormat()));
    for (int k = 0; k < 4; ++k) {
      // Converting a double outside the int32 range is undefined, so it is limited first: 3e9
      // becomes 2147483647. Fractions are cut toward zero.
      const double v = std::clamp(r.regions[j][k], -2147483648.0, 2147483647.0);
      // Each of the four region components has its own 80-byte array: component 1 of output 2
      // lands at 456 + 80 + 8 = 544.
      put<std::int32_t>(a, 456 + 80 * static_cast<std::size_t>(k) + 4 * j, static_cast<std::int32_t>(v));
    }
    put<std::uint16_t>(a, 776 + 2 * j, static_cast<std::uint16_t>(o.width()));
    put<std::uint16_t>(a, 816 + 2 * j, static_cast<std::uint16_t>(o.height()));
    put<std::uint16_t>(a, 856 + 2 * j, static_cast<std::uint16_t>(r.outputParameters[j]));
    a[896 + j] = fullRange(o.pixelFormat()) ? 1 : 0;
  }
  // The third buffer is optional; without it both fields stay zero and the record is still valid.
  if (r.third) {
    put<std::uint32_t>(a, 916, r.third->surfaceId());
    put<std::uint32_t>(a, 920, static_cast<std::uint32_t>(r.third->dataSize()));
  }
  put<std::uint32_t>(a, 944, r.identifier);
  return a;
}

// Needs the two generic buffers and ignores input and data, so a request filled for the other
// record is refused here unless it carries these as well.
platform::Data J58ISPGeneralProcessGenericArguments(const J58ISPGeneralProcessFrameReceiverRequest& r) {
  if (!r.genericFirst || !r.genericSecond || r.outputCount < 1 || r.outputCount > kMaxGeneralProcessOutputs) return {};
  for (std::uint32_t j = 0; j < r.outputCount; ++j) {
    if (!r.outputs[j]) return {};
  }
  platform::Data a(kGeneralProcessGenericArgsSize, 0);
  put<std::uint16_t>(a, 4, static_cast<std::uint16_t>(r.operation));
  put<std::uint32_t>(a, 8, r.genericFirst->surfaceId());
  put<std::uint32_t>(a, 12, static_cast<std::uint32_t>(r.genericFirst->dataSize()));
  put<std::uint32_t>(a, 56, r.genericSecond->surfaceId());
  put<std::uint32_t>(a, 60, static_cast<std::uint32_t>(r.genericSecond->dataSize()));
  if (r.third) {
    put<std::uint32_t>(a, 104, r.third->surfaceId());
    put<std::uint32_t>(a, 108, static_cast<std::uint32_t>(r.third->dataSize()));
  }
  put<std::uint32_t>(a, 152, r.outputCount);
  for (std::uint32_t j = 0; j < r.outputCount; ++j) {
    const SurfaceBuffer& o = *r.outputs[j];
    // Here each output is one 48-byte entry with all its properties together, unlike the parallel
    // arrays of the other record: output 1 starts at 204, output 19 at 1068.
    const std::size_t e = 156 + 48 * static_cast<std::size_t>(j);
    std::uint32_t p0 = 0, p1 = 0;
    planeSizes(o, &p0, &p1);
    put<std::uint32_t>(a, e, o.surfaceId());
    put<std::uint32_t>(a, e + 4, p0);
    put<std::uint32_t>(a, e + 8, p1);
    put<std::uint32_t>(a, e + 12, static_cast<std::uint32_t>(o.planeBytesPerRow(0)));
    put<std::uint32_t>(a, e + 20, frameFormat(o.pixelFormat()));
    for (int k = 0; k < 4; ++k) {
      const double v = std::clamp(r.regions[j][k], -2147483648.0, 2147483647.0);
      put<std::int32_t>(a, e + 24 + 4 * static_cast<std::size_t>(k), static_cast<std::int32_t>(v));
    }
    put<std::uint16_t>(a, e + 40, static_cast<std::uint16_t>(o.width()));
    put<std::uint16_t>(a, e + 42, static_cast<std::uint16_t>(o.height()));
    put<std::uint16_t>(a, e + 44, static_cast<std::uint16_t>(r.outputParameters[j]));
    a[e + 46] = fullRange(o.pixelFormat()) ? 1 : 0;
  }
  put<std::uint32_t>(a, 1136, r.identifier);
  return a;
}

std::uint32_t CreateJ58ISPGeneralProcessFrameReceiver(J58ISPGeneralProcessFrameReceiver** receiver, J58ISPDevice* device,
                                                      J58ISPGeneralProcessDoneCallback done, void* doneUser,
                                                      J58ISPMessageCallback message, void* messageUser) {
  // After this check *receiver is null on every failure, so the caller can test the pointer as
  // well as the code. On success the caller owns the object and gives it back through the destroy
  // function.
  if (receiver == nullptr) return isp::kIOReturnBadArgument;
  *receiver = nullptr;
  if (device == nullptr) return isp::kIOReturnError;
  auto made = std::make_unique<J58ISPGeneralProcessFrameReceiver>(device, done, doneUser, message, messageUser);
  if (!made->valid()) return isp::kIOReturnError;
  *receiver = made.release();
  return 0;
}

// Null is accepted. Don't call it from a callback on the receiver's own thread, because the
// destructor joins that thread.
std::uint32_t DestroyJ58ISPGeneralProcessFrameReceiver(J58ISPGeneralProcessFrameReceiver* receiver) {
  delete receiver;
  return 0;
}

J58ISPGeneralProcessFrameReceiver::J58ISPGeneralProcessFrameReceiver(J58ISPDevice* device, J58ISPGeneralProcessDoneCallback done,
                                                                     void* doneUser, J58ISPMessageCallback message,
                                                                     void* messageUser)
    : device_(device), done_(done), doneUser_(doneUser), message_(message), messageUser_(messageUser) {
  // The port number combines the top bit, 20 bits of process id and 8 bits of counter: process
  // 0x1234 with counter 1 gives 0x80123401.
  port_ = device_->ISP_CreateCompletionPort(0x80000000u | (static_cast<std::uint32_t>(::getpid()) & 0xFFFFFu) << 8 |
                                            (gNextGeneralProcessPort++ & 0xFF));
  // No port means no thread, since run() waits on port_ without testing it; valid() then reports
  // false.
  if (port_) thread_ = std::thread([this] { run(); });
}

J58ISPGeneralProcessFrameReceiver::~J58ISPGeneralProcessFrameReceiver() {
  // Stopping comes before quit_ because the drain inside it depends on the thread still delivering
  // completions.
  if (receiving_) stopReceive();
  quit_ = true;
  if (thread_.joinable()) thread_.join();
}

// The steady clock keeps deadlines unaffected by changes to the wall clock.
std::uint64_t J58ISPGeneralProcessFrameReceiver::now() const {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Opens the gate for submit(); the thread has been running since construction. A second start
// without a stop between is refused.
std::uint32_t J58ISPGeneralProcessFrameReceiver::startReceive() {
  std::lock_guard lock(stateLock_);
  if (receiving_) return kNotPermitted;
  stopping_ = false;
  receiving_ = true;
  return 0;
}

std::size_t J58ISPGeneralProcessFrameReceiver::pendingCount() {
  std::lock_guard lock(requestLock_);
  return pending_.size();
}

std::uint32_t J58ISPGeneralProcessFrameReceiver::GeneralProcess(const J58ISPGeneralProcessFrameReceiverRequest& request,
                                                               bool synchronous) {
  return submit(request, synchronous, false);
}

std::uint32_t J58ISPGeneralProcessFrameReceiver::GeneralProcessGeneric(const J58ISPGeneralProcessFrameReceiverRequest& request,
                                                                      bool synchronous) {
  return submit(request, synchronous, true);
}

std::uint32_t J58ISPGeneralProcessFrameReceiver::submit(const J58ISPGeneralProcessFrameReceiverRequest& request, bool synchronous,
                                                       bool generic) {
  auto arguments = [generic](const J58ISPGeneralProcessFrameReceiverRequest& r) {
    return generic ? J58ISPGeneralProcessGenericArguments(r) : J58ISPGeneralProcessArguments(r);
  };
  // Held for the whole submission, so a stop cannot come between the check below and the queueing.
  // It also guards nextIdentifier_.
  std::lock_guard lock(stateLock_);
  if (!receiving_ || stopping_) return kNotPermitted;
  const platform::Data checked = arguments(request);
  if (checked.empty()) return isp::kIOReturnBadArgument;
  if (synchronous) {
    platform::Data reply;
    // A synchronous request never enters pending_, gets no identifier of its own and arms no
    // deadline. The state lock stays held during the device call, so other submissions and a stop
    // wait for it.
    return generic ? device_->ISP_GeneralProcessGeneric(checked, &reply) : device_->ISP_GeneralProcess(checked, &reply);
  }
  auto copy = std::make_unique<J58ISPGeneralProcessFrameReceiverRequest>(request);
  copy->identifier = nextIdentifier_++;
  // Built a second time because the record must carry the new identifier, by which FrameDone finds
  // the copy.
  const platform::Data record = arguments(*copy);
  const std::uint32_t id = copy->identifier;
  bool only = false;
  {
    // Queued before sending: the completion can arrive before the device call returns, and
    // FrameDone would drop an identifier it cannot find. The lock is released for the call so that
    // FrameDone can run meanwhile.
    std::lock_guard requests(requestLock_);
    pending_.push_back(std::move(copy));
  }
  const std::uint32_t rc = generic ? device_->ISP_GeneralProcessGenericAsync(record, port_->number())
                                   : device_->ISP_GeneralProcessAsync(record, port_->number());
  std::lock_guard requests(requestLock_);
  if (rc != 0) {
    // The copy and the buffers it holds go; the client's own request is untouched.
    std::erase_if(pending_, [&](const auto& r) { return r->identifier == id; });
    return rc;
  }
  // With others already waiting, a new submission does not push the deadline back, so steady
  // submitting cannot hide a lack of completions.
  only = pending_.size() == 1;
  if (only) {
    std::lock_guard timer(timerLock_);
    deadline_ = now() + kTimeout;
  }
  return 0;
}

// The first argument is the identifier. Completions are matched by it and may come in any order.
void J58ISPGeneralProcessFrameReceiver::FrameDone(std::uint32_t status, const std::vector<std::uint32_t>& arguments) {
  if (arguments.empty()) return;
  std::unique_ptr<J58ISPGeneralProcessFrameReceiverRequest> request;
  std::lock_guard lock(requestLock_);
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& r) { return r->identifier == arguments[0]; });
  if (it == pending_.end()) return;
  request = std::move(*it);
  pending_.erase(it);
  request->status = static_cast<std::int32_t>(status);
  // Value and reference come with completions of five arguments (the first three here).
  request->value = arguments.size() >= 3 ? arguments[1] : 0;
  request->reference = arguments.size() >= 3 ? arguments[2] : 0;
  // Called with requestLock_ held; being recursive, it lets the callback call pendingCount(),
  // which no longer includes this request. The pointer is valid until the callback returns.
  if (done_) done_(doneUser_, request.get());
  // Drops the buffer references before a waiter in completeAllRequests is told that all is done.
  request.reset();
  {
    std::lock_guard timer(timerLock_);
    deadline_ = pending_.empty() ? 0 : now() + kTimeout;
  }
  if (waiting_ && pending_.empty()) allDone_.notify_all();
}

// Holds the state lock, so no new submission can extend the wait. Requests left after the time-out
// remain pending and can still complete, unlike in stopReceive.
std::uint32_t J58ISPGeneralProcessFrameReceiver::completeAllRequests() {
  std::lock_guard lock(stateLock_);
  if (!receiving_) return kNotPermitted;
  std::unique_lock requests(requestLock_);
  if (pending_.empty()) return 0;
  waiting_ = true;
  // The wait releases requestLock_, which FrameDone needs to remove requests. The two seconds
  // cover the whole queue, not each request.
  const bool all = allDone_.wait_for(requests, std::chrono::seconds(2), [&] { return pending_.empty(); });
  waiting_ = false;
  if (all) return 0;
  std::printf("J58ISPGeneralProcessFrameReceiver: Did not get all pending requests back from kernel. remaining: %d.\n",
              static_cast<int>(pending_.size()));
  for (const auto& r : pending_) std::printf("J58ISPGeneralProcessFrameReceiver: Request not returned 0x%p\n", static_cast<void*>(r.get()));
  return isp::kIOReturnTimeout;
}

std::uint32_t J58ISPGeneralProcessFrameReceiver::stopReceive() {
  std::lock_guard lock(stateLock_);
  if (!receiving_) return kNotPermitted;
  {
    std::lock_guard timer(timerLock_);
    deadline_ = 0;
  }
  {
    std::lock_guard requests(requestLock_);
    stopping_ = true;
  }
  std::uint32_t status = 0;
  // Polls at 1 ms steps for about 2 s, letting go of the lock between looks so that completions
  // get through.
  for (int i = 0; i < 2001; ++i) {
    {
      std::lock_guard requests(requestLock_);
      if (pending_.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  {
    std::lock_guard requests(requestLock_);
    if (!pending_.empty()) {
      std::printf("J58ISPGeneralProcessFrameReceiver: Did not get all pending requests back from kernel. remaining: %d.\n",
                  static_cast<int>(pending_.size()));
      for (const auto& r : pending_) {
        std::printf("J58ISPGeneralProcessFrameReceiver: Request not returned 0x%p\n", static_cast<void*>(r.get()));
      }
      // Frees the copies and their buffers without calling done_. A completion that comes later
      // finds no match and is ignored.
      pending_.clear();
      status = isp::kIOReturnTimeout;
    }
    stopping_ = false;
    receiving_ = false;
  }
  return status;
}

void J58ISPGeneralProcessFrameReceiver::run() {
  J58ISPCompletion completion;
  while (!quit_) {
    // The short wait bounds how late quit_ and the deadline are noticed, to about 50 ms when
    // nothing arrives.
    const std::uint32_t rc = port_->wait(50, &completion);
    if (rc == 0) {
      FrameDone(completion.result, completion.surfaces);
    } else if (rc != isp::kIOReturnTimeout) {
      // Keeps a port that fails at once from turning this loop into a busy spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The decision is taken under timerLock_ and acted on after its release: FrameDone takes
    // timerLock_ while holding requestLock_, so nesting them the other way here could deadlock.
    bool fire = false;
    {
      std::lock_guard timer(timerLock_);
      if (deadline_ != 0 && now() >= deadline_) {
        // Cleared so that one silence gives one message; a completion with others still pending,
        // or a submission to an empty queue, arms it again.
        deadline_ = 0;
        fire = true;
      }
    }
    if (fire) {
      std::printf("J58ISPGeneralProcessFrameReceiver::NoDataTimeout!\n");
      {
        std::lock_guard requests(requestLock_);
        for (const auto& r : pending_) std::printf("J58ISPGeneralProcessFrameReceiver: Request not returned 0x%p\n", static_cast<void*>(r.get()));
      }
      // Sent without any of the receiver's locks held. The overdue requests stay in pending_.
      if (message_) message_(0, 0, 0, nullptr, nullptr, nullptr, messageUser_);
    }
  }
}

}  // namespace J58ISP
