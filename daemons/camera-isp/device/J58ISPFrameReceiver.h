// The streaming side of the device layer for one camera channel: the channel's buffer
// pools, kept supplied to the firmware; each completed frame taken back, its metadata
// parsed and attached, and the frame's buffers handed to the client; lost frames and
// silence reported; temperature and focusing posted; test patterns painted.
//
//   J58ISPFrameReceiver* receiver = nullptr;
//   J58ISPFrameReceiverCreationParamsStruct params{&receiver, &device, 65536, 4096, 0, 2, 3, 0, onFrame, me, onMessage, me};
//   CreateJ58ISPFrameReceiver(params);
//   receiver->addBufferPoolToFrameReceiver(0, 1, 1920, 1080, 8, 0, 0, false, 64, 64, 8, 0, 6, 0, 0, 0, "video", -1);
//   receiver->startReceive();
//
// Contract:
// - Every buffer with the firmware has an outstanding record that holds it; a buffer is
//   released only after the driver gave it back (or the receiver stops and the driver
//   was told to return everything). A failed replacement sends the returned buffer
//   straight back and reports the frame lost (message 1): nothing is lost.
// - A delivery holds at most kMaxDeliveryEntries; the client's callback may keep the
//   buffers (shared references) past the call.
// - Frame times are host times (nanoseconds) derived from the record's capture time.
// - Messages: 1 frame not delivered, 2 lens stopped, 3 loss with a mode change, 5 loss,
//   6 no data for the time-out (2 s or more), 7 pool activated.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "daemons/camera-isp/device/J58ISPFrameMetadata.h"
#include "daemons/camera-isp/device/J58ISPPixelBuffers.h"
#include "platform/camera/SurfaceBuffer.h"

namespace platform::dispatch {
class Queue;
}

namespace J58ISP {

class J58ISPImageCompensator;

using platform::camera::SurfaceBufferPool;

inline constexpr std::uint32_t kMaxDeliveryEntries = 16;
inline constexpr std::uint32_t kNotPermitted = 0xE00002E2;
inline constexpr std::uint32_t kNotFound = 0xE00002F0;
inline constexpr std::uint32_t kNoMainOutputPool = 0xE00002C9;

struct J58ISPFrameReceiverImageBufferStruct {
  std::shared_ptr<SurfaceBuffer> buffer;
  std::uint32_t type = 0;
  std::int32_t poolId = -1;
};

class J58ISPFrameReceiver;

class J58ISPFrameReceiverBufferPool {
 public:
  J58ISPFrameReceiverBufferPool(std::uint32_t type, int width, int height, int bottomExtension, int rightExtension,
                                std::uint32_t format, bool fullRange, int rowAlignment, int planeAlignment, int poolSize,
                                std::uint32_t cacheMode, int queuedCount, std::uint32_t flags, std::string name);
  std::uint32_t activatePool();
  std::uint32_t deactivatePool();
  std::uint32_t allocateBuffer(std::shared_ptr<SurfaceBuffer>* buffer);
  std::uint32_t ModifyBufferCount(int delta);
  bool active() const;

  std::uint32_t type;
  std::int32_t poolIds[5] = {-1, -1, -1, -1, -1};
  std::uint8_t marks[5] = {};
  int width, height, bottomExtension, rightExtension;
  std::uint32_t format;
  bool fullRange;
  int rowAlignment, planeAlignment, poolSize;
  std::uint32_t cacheMode;
  int queuedCount;
  std::uint32_t flags;
  int withFirmware[5] = {};
  bool thresholdChanged = false;
  std::size_t surfaceSize = 0;
  std::string name;

 private:
  mutable std::mutex lock_;
  std::unique_ptr<SurfaceBufferPool> pool_;
  int threshold_ = 0;
};

using J58ISPFrameReceiveCallback = void (*)(void* user, std::uint64_t frameTime, std::uint32_t channel, std::uint32_t count,
                                            J58ISPFrameReceiverImageBufferStruct* entries);
// Runs before the frame receive callback, on the receiver's post-processing queue: it may
// change the entries and their count (at most kMaxDeliveryEntries).
using J58ISPFramePostProcessingCallback = void (*)(void* user, J58ISPFrameReceiver* receiver, std::uint64_t frameTime,
                                                   J58ISPFrameReceiverImageBufferStruct* entries, std::uint32_t* count);
using J58ISPMessageCallback = void (*)(std::uint32_t code, std::uint32_t a, std::uint32_t b, const void* p1, const void* p2,
                                       const void* p3, void* user);

struct J58ISPFrameReceiverCreationParamsStruct {
  J58ISPFrameReceiver** receiver = nullptr;
  J58ISPDevice* device = nullptr;
  std::uint32_t metadataSize = 0;
  std::uint32_t faceDataSize = 0;
  std::uint32_t channel = 0;
  std::uint32_t metadataPoolId = 0;
  std::uint32_t facePoolId = 0xFFFFFFFFu;
  std::uint32_t extraBuffers = 0;
  J58ISPFrameReceiveCallback frameCallback = nullptr;
  void* frameUser = nullptr;
  J58ISPMessageCallback messageCallback = nullptr;
  void* messageUser = nullptr;
  std::uint32_t compensatorMode = 0;
  std::uint32_t unused = 0;
  const std::uint8_t* compensationParameters = nullptr;
  bool tnrEnable = false;
  bool tnrOption = false;
  std::uint32_t maximumFrameRate = 0;
  std::uint32_t minimumFrameRate = 0;
};

// The period (ms) of a receiver thread's time-constraint policy by the stream's maximum
// frame rate: 4 above 120, 8 from 61 to 120, else 15. It computes 2 ms of each period.
std::uint32_t J58ISPFrameReceiverTimeConstraintPeriod(std::uint32_t maximumFrameRate);
std::uint32_t CreateJ58ISPFrameReceiver(const J58ISPFrameReceiverCreationParamsStruct& params);
std::uint32_t DestroyJ58ISPFrameReceiver(J58ISPFrameReceiver* receiver);

// Test patterns: packed 4:2:2 and bi-planar 4:2:0 painters.
void InsertTestPattern(std::uint8_t* base, int width, int height, std::size_t rowBytes, bool rec709, bool fullRange);
void InsertTestPattern_YCbCr_420_Y_UV(std::uint8_t* luma, std::uint8_t* chroma, int width, int height, std::size_t lumaRowBytes,
                                      std::size_t chromaRowBytes, bool rec709, bool fullRange);
struct BarValue {
  std::uint8_t y, cb, cr;
};
// The eight bars (white ... black) of a table.
const BarValue* colourBars(bool rec709, bool fullRange, bool full100);

class J58ISPFrameReceiver {
 public:
  J58ISPFrameReceiver(J58ISPDevice* device, const J58ISPFrameReceiverCreationParamsStruct& params);
  ~J58ISPFrameReceiver();

  std::uint32_t startReceive();
  std::uint32_t stopReceive();
  std::uint32_t registerFrameReceiveCallback(J58ISPFrameReceiveCallback fn, void* user);
  std::uint32_t registerMessageCallback(J58ISPMessageCallback fn, void* user);
  // Makes the serial queue kPostProcessingQueueName, on which each frame is then handed to
  // `fn` and then to the frame receive callback, in frame order; kNotPermitted when a queue
  // exists already.
  std::uint32_t registerFramePostProcessingCallback(J58ISPFramePostProcessingCallback fn, void* user);
  static constexpr const char* kPostProcessingQueueName = "com.orvek.j58ispframereceiver.postprocess.queue";
  // Take effect at the next start of face detection.
  std::uint32_t SetFDFeatureFlags(std::uint32_t flags);
  std::uint32_t SetFDMode(std::uint8_t mode);
  std::uint32_t setDiagnosticsMode(std::uint32_t mode);
  std::uint32_t SetMetaDataOptions(const J58ISPMetaDataOptionsStruct& options);
  std::uint32_t EnableMetaDataDictionaryCreationOnRealTimeThread(bool flag);
  std::uint32_t SendFWStartCmdBeforeDeliveringBuffers(bool flag);
  std::uint32_t SetFrameDoneTimeoutDuration(double seconds);
  std::uint32_t ClearFaceDetectSavedBuffer();
  std::uint32_t SetNumFramesUntilNextImageCompensatorCheckForWork(std::uint32_t frames);
  // The compensator's own raw buffer (made at a start when the receiver has no raw pool)
  // handed to the firmware: kIOReturnError without one, kNotPermitted while stopping.
  std::uint32_t sendImageCompensatorRawBufferToFirmware();

  std::uint32_t addBufferPoolToFrameReceiver(std::uint32_t type, std::int32_t poolId, int width, int height, int bottomExtension,
                                             int rightExtension, std::uint32_t format, bool fullRange, int rowAlignment,
                                             int planeAlignment, int poolSize, std::uint32_t cacheMode, int queuedCount,
                                             std::uint32_t flags, std::uint32_t rotation, float fixedPointOffset,
                                             const char* name, std::int32_t invalidValue);
  // A pool another channel's receiver made and activated, fed by this channel too under
  // its own firmware pool identifier: kNotPermitted for an identifier in use here,
  // kIOReturnNoMemory without a pool. While receiving, its buffers are queued at once
  // (one-shot pools excepted).
  std::uint32_t addSharedBufferPoolToFrameReceiver(const std::shared_ptr<J58ISPFrameReceiverBufferPool>& pool,
                                                   std::int32_t poolId);
  // The first pool of that type, for sharing with another channel's receiver; null when none.
  std::shared_ptr<J58ISPFrameReceiverBufferPool> bufferPool(std::uint32_t type);
  // Only pools of type 19 are removed (else kIOReturnBadArgument); kNotFound without one.
  // Buffers of it still with the firmware are not replaced when they come back.
  std::uint32_t removeBufferPoolFromFrameReceiver(std::uint32_t type);
  bool HasPool(std::uint32_t type);
  // Depth-sensing streams (bits 0x01 disparity, 0x02 vertical disparity, 0x04 matching
  // score, 0x08 normalised disparity, 0x20 depth on the front infrared camera).
  std::uint32_t EnablePDEStreaming(std::uint32_t types, int clientBuffers, int inFlight);
  std::uint32_t setPCEPreset(std::uint32_t preset);
  std::uint32_t ModifyPoolBufferCount(std::uint32_t type, int delta);
  std::uint32_t getOutputSize(int* width, int* height, int* bottomExtension, int* rightExtension, std::uint32_t* format,
                              bool* fullRange);
  std::uint32_t requestSpareBufferAllocation();
  // A new main-output size: while receiving, the switch happens when the last buffer of
  // the old size has come back.
  std::uint32_t setNewOutputSize(int width, int height, int cropX, int cropY, int cropWidth, int cropHeight);
  bool isNewOutputSizeChangePending();
  std::uint32_t AllocateOneShotBuffer(std::uint32_t type, std::shared_ptr<SurfaceBuffer>* buffer);
  // Tops the first pool of that type up to `count` buffers with the firmware (at most
  // kMaxOneShotBuffers): receiving only (else kNotPermitted), kIOReturnNoResources without
  // the pool; with `count` or more there already it warns and sends none.
  std::uint32_t AllocateAndSendOneShotBuffers(std::uint32_t type, std::uint32_t count);
  static constexpr std::uint32_t kMaxOneShotBuffers = 16;

  // The driver's completion: the surfaces the firmware gave back.
  void FrameDone(std::uint32_t result, const std::vector<std::uint32_t>& surfaces);
  std::uint32_t ProcessFrameMetadata(const std::shared_ptr<SurfaceBuffer>& buffer, std::uint64_t* time, bool timeOnly, bool video);

  std::uint32_t channel() const { return channel_; }
  std::size_t outstandingCount();
  bool isReceiving() const { return receiving_; }
  bool valid() const { return port_ != nullptr; }

 private:
  // The real-time thread's loop: completions and the no-data timer, until stopped.
  void run(std::atomic<bool>& stop);

  struct Outstanding {
    std::shared_ptr<SurfaceBuffer> buffer;
    std::uint32_t surfaceId;
    J58ISPFrameReceiverBufferPool* pool;
  };
  std::uint32_t queuePoolBuffers(J58ISPFrameReceiverBufferPool& pool);
  std::uint32_t ConfigurePDEBufferPool(const std::uint8_t* reply, std::size_t replyLength, std::uint16_t firmwareKind,
                                       std::uint16_t engineOutput, std::uint32_t poolType, int clientBuffers, int inFlight,
                                       std::uint32_t format, std::uint32_t registration, int width, int height,
                                       std::uint32_t rotation, float offset, const char* name, std::int32_t invalid);
  std::uint32_t depthPreset_ = 0;
  void switchOutputSize();
  std::unique_ptr<J58ISPFrameReceiverBufferPool> pendingPool_;
  std::int32_t crop_[4] = {};
  void message(std::uint32_t code, std::uint32_t a = 0, std::uint32_t b = 0);
  void messageTime(std::uint32_t code, std::uint64_t time) {
    message(code, static_cast<std::uint32_t>(time >> 32), static_cast<std::uint32_t>(time));
  }
  void post(std::string name, std::uint64_t state);
  void posterLoop();
  void armNoDataTimer();
  std::uint64_t nowNanoseconds() const;
  void sendWatchdog(std::uint32_t value, const char* where);

  J58ISPDevice* device_;
  std::uint32_t channel_;
  std::atomic<bool> receiving_{false};
  J58ISPFrameReceiveCallback frameCallback_ = nullptr;
  void* frameUser_ = nullptr;
  J58ISPMessageCallback messageCallback_ = nullptr;
  void* messageUser_ = nullptr;
  std::mutex poolLock_;
  std::recursive_mutex frameDoneLock_;
  std::mutex timerLock_;
  std::uint64_t noDataDeadline_ = 0;  // 0: no timer
  bool timerFired_ = false;
  std::unique_ptr<J58ISPCompletionPort> port_;
  bool stopping_ = false;
  std::int32_t lastFrameNumber_ = -1;
  std::int32_t lastVideoFrameNumber_ = -1;
  std::uint8_t lastFrameLoss_ = 1;
  bool focusMoving_ = false;
  std::uint8_t lastSensorMode_ = 0;
  std::shared_ptr<SurfaceBuffer> savedFace_;
  J58ISPFrameReceiverBufferPool* savedFacePool_ = nullptr;
  double clockFactor_ = 0;
  // Shared with other channels' receivers when a client shares a pool.
  std::deque<std::shared_ptr<J58ISPFrameReceiverBufferPool>> pools_;
  // Pools removed while the firmware still held buffers of them: kept until the receiver
  // goes, so those buffers' records stay good; their buffers are not replaced.
  std::vector<std::shared_ptr<J58ISPFrameReceiverBufferPool>> removedPools_;
  std::deque<Outstanding> outstanding_;
  std::uint32_t diagnosticsMode_ = 0;
  bool poolsActivated_ = false;
  std::uint32_t spareRequests_ = 0;
  std::int32_t outstandingMain_ = 0;
  bool dictionaryOnRealTimeThread_ = true;
  // The client's options and its own copy of their dictionary, replaced whole under the
  // lock while frames are delivered on the receiver's thread.
  std::mutex optionsLock_;
  J58ISPMetaDataOptionsStruct options_;
  std::shared_ptr<const platform::Dictionary> optionsDictionary_;
  double timeout_ = 2.0;
  bool startCameraFirst_ = true;
  bool cameraStarted_ = false;
  bool faceDetection_ = false;
  bool rawOutput_ = false;
  int type4Pools_ = 0;
  std::string focusName_;
  std::uint32_t focusState_ = 4;
  std::uint32_t lastPostedFocus_ = 0xFFFF;
  std::string temperatureName_;
  std::uint64_t lastTemperaturePost_ = 0;
  bool frontInfrared_ = false;
  std::uint64_t lastWatchdog_ = 0;
  std::uint32_t maximumFrameRate_ = 0, minimumFrameRate_ = 0;
  std::uint32_t compensatorMode_ = 0;
  // The compensator's raw buffer, sized and pooled as the camera's current configuration
  // says; guarded by the frame-done lock.
  std::shared_ptr<SurfaceBuffer> compensatorRaw_;
  std::uint32_t compensatorRawSurface_ = 0xFFFFFFFFu;
  std::int32_t compensatorRawPoolId_ = -1;
  std::uint32_t compensatorRawWidth_ = 0, compensatorRawHeight_ = 0;
  std::uint32_t compensatorRawFormat_ = fourCC("bgg4");
  bool compensatorRawWithFirmware_ = false;
  bool makeCompensatorRawBuffer();
  std::uint32_t sendCompensatorRaw();
  bool tnrEnable_ = false, tnrOption_ = false;
  J58ISPFramePostProcessingCallback postProcessing_ = nullptr;
  void* postProcessingUser_ = nullptr;
  std::shared_ptr<platform::dispatch::Queue> postProcessingQueue_;
  std::uint32_t faceFlags_ = 0;
  std::uint32_t faceMode_ = 1;
  std::unique_ptr<J58ISPImageCompensator> compensator_;
  std::atomic<std::uint32_t> framesUntilCheck_{1};

  std::mutex posterLock_;
  std::condition_variable posterWake_;
  std::deque<std::pair<std::string, std::uint64_t>> posts_;
  bool posterStop_ = false;
  std::thread poster_;
  std::atomic<bool> realtimeStop_{false};
  std::thread realtime_;
};

}  // namespace J58ISP
