/*
 * Moves firmware work items through one dedicated thread: wait on the driver's port, fetch a
 * record, let the executor fill in the statuses, complete the record, and flush the driver's
 * buffers if the executor asked for it. The port is opened on that same thread and the outcome
 * reported through a handshake, so the creator gets either a processor with an open port or null.
 * The work lock covers an item from fetch to flush, which is what makes stopReceive wait for it.
 * Destruction unregisters first, then sets the stop flag and joins.
 */
#include "daemons/camera-isp/varstind/J58ISPFirmwareWorkProcessor.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "daemons/camera-isp/device/J58ISPDeviceController.h"
#include "daemons/camera-isp/device/J58ISPThreadPriority.h"
#include "platform/log/Log.h"

namespace J58ISP {

namespace isp = platform::ispdriver;

namespace {

const platform::log::Logger& workProcessorLog() { return platform::log::Logger::get("com.orvek.isp", "varstind"); }

// How long one wait on the port lasts before the thread looks whether it should end.
constexpr std::uint32_t kWaitSliceMilliseconds = 100;
constexpr int kWorkProcessorPriority = 47;

}  // namespace

std::uint32_t CreateJ58ISPFirmwareWorkProcessor(const J58ISPFirmwareWorkProcessorCreationParamsStruct& params) {
  *params.processor = nullptr;
  if (!params.device) return isp::kIOReturnError;
  auto processor = std::unique_ptr<J58ISPFirmwareWorkProcessor>(new J58ISPFirmwareWorkProcessor(params.device));
  processor->work_ = std::make_unique<J58ISPFirmwareWork>();
  J58ISPThreadReadySyncer syncer;
  bool created = false;
  J58ISPFirmwareWorkProcessor* raw = processor.get();
  raw->thread_ = std::thread([raw, &syncer, &created, number = params.portNumber] {
    pthread_setname_np(pthread_self(), "J58ISPFirmwareW");  // the name's first 15 bytes
    syncer.lock();
    raw->port_ = raw->device_->ISP_CreateWorkPort(number);
    created = raw->port_ != nullptr;
    // A copy on the thread's own stack: once signalAndUnlock lets the creator go on, created and
    // syncer may be gone with its frame, so nothing after that call may touch them.
    const bool run = created;
    // The firmware waits on every item: its thread runs ahead of the daemon's other work.
    if (run) J58ISPSetMachThreadPriority(pthread_self(), kWorkProcessorPriority);
    syncer.signalAndUnlock();
    if (run) raw->run();
  });
  syncer.wait();
  if (!created) {
    processor->thread_.join();
    return isp::kIOReturnError;
  }
  *params.processor = processor.release();
  return 0;
}

std::uint32_t DestroyJ58ISPFirmwareWorkProcessor(J58ISPFirmwareWorkProcessor* processor) {
  if (!processor) return 0;
  delete processor;
  return 0;
}

// The join keeps port_ and work_ alive until run() has returned, since run() uses both. An idle
// thread sees stop_ after about one wait slice.
J58ISPFirmwareWorkProcessor::~J58ISPFirmwareWorkProcessor() {
  if (receiving_) stopReceive();
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void J58ISPFirmwareWorkProcessor::run() {
  while (!stop_) {
    // A timeout only leads back to the stop_ test; any other nonzero code ends the thread without
    // a retry.
    const std::uint32_t rc = port_->wait(kWaitSliceMilliseconds);
    if (rc == 0) {
      WorkReady();
    } else if (rc != isp::kIOReturnTimeout) {
      if (!stop_) workProcessorLog().error("Firmware work port closed: %08X", rc);
      return;
    }
  }
}

std::uint32_t J58ISPFirmwareWorkProcessor::startReceive() {
  std::lock_guard state(stateLock_);
  if (receiving_) return kIOReturnNotPermitted;
  receiving_ = true;
  std::uint8_t registration[24] = {};
  const std::uint32_t number = port_->number();
  std::memcpy(registration + 16, &number, 4);
  return device_->ISP_RegisterFirmwareWorkProcessor(registration);
}

std::uint32_t J58ISPFirmwareWorkProcessor::stopReceive() {
  // Same order as in WorkReady, which already holds the work lock when FlushSurfaceCache takes the
  // state lock; reversing it here could deadlock.
  std::lock_guard work(workLock_);
  std::lock_guard state(stateLock_);
  if (!receiving_) return kIOReturnNotPermitted;
  const std::uint32_t rc = device_->ISP_UnregisterFirmwareWorkProcessor(port_->number());
  receiving_ = false;
  return rc;
}

std::uint32_t J58ISPFirmwareWorkProcessor::FlushSurfaceCache() {
  std::lock_guard state(stateLock_);
  device_->ISP_ReleaseFirmwareWorkProcessorBuffers(*port_);
  return 0;
}

void J58ISPFirmwareWorkProcessor::SetFrameDoneTimeoutDuration(double seconds) {
  std::lock_guard timer(timerLock_);
  // Two seconds is the floor: 0.5 is stored as 2.0, while 3.5 stays 3.5.
  noDataTimeout_ = std::max(seconds, 2.0);
}

void J58ISPFirmwareWorkProcessor::WorkReady() {
  std::vector<std::uint8_t> record(kWorkItemRecordSize);
  std::lock_guard work(workLock_);
  if (device_->ISP_GetFirmwareWorkProcessorItem(*port_, record.data()) != 0) return;
  if (work_) {
    bool flush = false;
    work_->FirmwareRPC(record.data(), &flush);
    // Completion hands the buffers back first; the flush then releases the driver's mappings.
    device_->ISP_CompleteFirmwareWorkProcessorItem(*port_, record.data());
    if (flush) FlushSurfaceCache();
    // What the item's computations held goes back to the system between items.
    ::malloc_trim(0);
    return;
  }
  std::uint32_t count;
  std::memcpy(&count, record.data() + kWorkItemCountOffset, 4);
  // The cap keeps the writes inside the slots when a record claims more commands than it can hold.
  // Slot 2's status lies at 24 + 56·2 + 12 = 148.
  for (std::uint32_t i = 0; i < std::min(count, kWorkItemMaxCount); ++i) {
    const std::int32_t status = kWorkUnknownCommand;
    std::memcpy(record.data() + kWorkItemSlotsOffset + kWorkItemSlotSize * i + 12, &status, 4);
  }
  device_->ISP_CompleteFirmwareWorkProcessorItem(*port_, record.data());
}

}  // namespace J58ISP
