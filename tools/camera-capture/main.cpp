// camera-capture: the capture framework's stand-in, the device layer's production
// caller. It tells varstind a stream starts (property 2), powers the cameras on with
// their setfiles and lens shading, opens a stream on a channel with its pools and
// metadata options, and prints what arrived.
//
//   camera-capture stream [--channel N] [--frames N] [--width W --height H] [--print N]
//                         [--png FILE] [--png-frame N] [--dump FILE] [--test-pattern]
//                         [--no-faces] [--face-pool-size N] [--compensate | --compensator-raw] [--timeout S] [--report-every N]
//                         [--depth STREAMS] [--projector TYPE] [--switch-to WxH --switch-at N]
//                         [--keys KEY,KEY,...] [--tnr] [--post-process]
//   camera-capture general-process                  a frame scaled into two outputs by the firmware
//   camera-capture torch [LEVEL]                    the torch on, its LEDs one by one, off
//   camera-capture tune                             the tone curve and the noise reduction
//   camera-capture firmware-log [SECONDS]           the firmware's log lines until its ring is corrupt
//   camera-capture pools                            one-shot buffers, a pool shared by two
//                                                   channels, a one-shot pool removed
//   camera-capture driver                           the driver methods the device passes through
//   camera-capture strobe-max-load                  the die-temperature controller's strobe limit
//
// Prints one line per printed frame, the messages the receiver sent (losses, silence)
// and a closing line "delivered N frames, lost M, every buffer back: yes|no". When varstind
// goes while a stream runs, the stream stops with an error on stderr and exit status 4.
#include <signal.h>

#include <array>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemons/camera-isp/client/VarstindService.h"
#include "daemons/camera-isp/device/J58ISPCommands.h"
#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "daemons/camera-isp/device/J58ISPFirmwareSupport.h"
#include "daemons/camera-isp/device/J58ISPFrameMetadata.h"
#include "daemons/camera-isp/device/J58ISPFrameReceiver.h"
#include "daemons/camera-isp/device/J58ISPGeneralProcessReceiver.h"
#include "daemons/camera-isp/device/J58ISPProjectorManager.h"
#include "platform/camera/PngWriter.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"
#include "platform/notify/Notify.h"

namespace {

using namespace J58ISP;
namespace camera = platform::camera;
namespace isp = platform::ispdriver;

// Runs one camera command against the signal processor, prints the status of its steps and turns
// the outcome into the exit status. main parses the arguments, and stream() does the largest job:
// it tells varstind, powers the cameras, creates a receiver with its pools, starts it and waits.
// Callbacks deliver frames and messages, record them in a Session under its lock and wake the
// waiting command. Receivers are stopped, then asked for outstanding buffers, then destroyed,
// because they hold pointers to the Session. Where two locks are needed, gWatchLock is taken
// before the session's.
struct Options {
  std::uint32_t channel = 0;
  int frames = 30;
  int width = 1920;
  int height = 1080;
  int print = 3;
  // Zero turns the periodic report off; 30 reports frames 0, 30, 60 and so on, besides the first
  // frames that print covers.
  int reportEvery = 0;
  std::string png;
  // Counted from 0, so 10 is the eleventh frame. It also picks the frame for the dump and the
  // test-pattern check; a stream of 10 frames or fewer does not reach it.
  int pngFrame = 10;
  std::string dump;
  bool testPattern = false;
  bool faces = true;
  // The face pool's buffers: fewer than its two queued ones leaves it none with the firmware.
  int facePoolSize = 4;
  bool compensate = false;
  // The compensator on its own raw buffer rather than a raw pool of the stream's.
  bool compensatorRaw = false;
  // Temporal noise reduction on while streaming; frames through the post-processing queue.
  bool tnr = false;
  bool postProcess = false;
  std::uint32_t depth = 0;
  // Negative means no projector is set; 0 is already a type that is passed on.
  int projector = -1;
  // A width of 0 means no switch. switchAt counts delivered frames, so 0 switches right after the
  // start.
  int switchWidth = 0, switchHeight = 0, switchAt = 0;
  double timeout = 30;
  // The capture keys to ask for, in order; every key when not given.
  std::vector<std::string> keys;
  // Kept apart from the list, so that --keys with an empty list selects no keys instead of falling
  // back to every key.
  bool selectKeys = false;
};

// What the callbacks share with the command that waits for them. The options are filled in before
// the receiver starts and only read afterwards; the counters and flags change under the lock. It
// must outlive the receiver, which holds its address.
struct Session {
  Options options;
  std::mutex lock;
  std::condition_variable changed;
  // Raised as the last step of onFrame(), so a frame counted here has already been printed and
  // saved.
  int delivered = 0;
  int lostMessages = 0;
  int silences = 0;
  // Host time of frame 0, from which the printed offsets of later frames are measured.
  std::uint64_t firstTime = 0;
  // Zero means that no frame has given a colour temperature yet.
  std::uint32_t lastCct = 0;
  bool missingDictionary = false;
  // varstind's connection was interrupted or invalidated while the stream ran.
  bool serviceLost = false;
  int postProcessed = 0;
};

// Formats one metadata value, or gives "-" when the key is absent. The format must take exactly
// one double. The scale converts units: an exposure of 0.02 times 1000 prints as 20.00, and a gain
// of 512 times 1/256 as 2.00.
std::string number(const platform::Dictionary& d, const char* key, const char* format, double scale = 1) {
  const auto* v = d.find(key);
  if (v == nullptr) return "-";
  char text[64];
  std::snprintf(text, sizeof(text), format, v->doubleValue() * scale);
  return text;
}

// Before each delivery, on the receiver's post-processing queue: counts the frames.
void onPostProcess(void* user, J58ISPFrameReceiver*, std::uint64_t, J58ISPFrameReceiverImageBufferStruct*, std::uint32_t* count) {
  auto* session = static_cast<Session*>(user);
  std::lock_guard lock(session->lock);
  // Counts deliveries that carry at least one buffer, not the buffers, and leaves the count itself
  // unchanged for the delivery that follows.
  if (*count > 0) ++session->postProcessed;
}

// Handles one delivery: finds its main image, prints and saves what the options ask for, then
// counts it. The entries are told apart by their type, not by their place in the array.
void onFrame(void* user, std::uint64_t frameTime, std::uint32_t channel, std::uint32_t count,
             J58ISPFrameReceiverImageBufferStruct* entries) {
  auto* session = static_cast<Session*>(user);
  std::shared_ptr<SurfaceBuffer> main;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (entries[i].type == 0) main = entries[i].buffer;
  }
  // A delivery without a main image is ignored and does not count towards the frames asked for.
  if (!main) return;
  // Indexed by buffer type minus 12, so 12 is disparity and 17 is depth. The empty name fills the
  // place of type 16, which the loop skips; removing it would shift depth out of reach.
  static const char* const kDepthNames[] = {"disparity", "vertical disparity", "matching score", "normalised disparity", "", "depth"};
  std::string depth;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t t = entries[i].type;
    if (t < 12 || t > 17 || t == 16) continue;
    const auto& b = *entries[i].buffer;
    char text[96];
    std::snprintf(text, sizeof(text), "%s%s %dx%d '%s'", depth.empty() ? "" : ", ", kDepthNames[t - 12], b.width(), b.height(),
                  camera::pixelFormatName(b.pixelFormat()).c_str());
    depth += text;
  }
  int index = 0;
  {
    std::lock_guard lock(session->lock);
    // Frames that come while the stream stops are more than were asked for.
    if (session->delivered >= session->options.frames) return;
    // The number is taken under the lock, which is then released, so that printing and file
    // writing do not hold up messages or the waiting thread.
    index = session->delivered;
    if (index == 0) session->firstTime = frameTime;
  }
  const platform::Value* dictionaryValue = main->valueAttachment(kMetadataDictionaryKey);
  const platform::Dictionary* d = dictionaryValue ? dictionaryValue->asDictionary() : nullptr;
  if (d == nullptr) {
    std::lock_guard lock(session->lock);
    // Remembered for the closing line. The frame itself still counts as delivered.
    session->missingDictionary = true;
  }
  const Options& o = session->options;
  // The test for a positive interval comes first, which also keeps the remainder from dividing by
  // zero.
  const bool report = o.reportEvery > 0 && index % o.reportEvery == 0;
  if (d && (index < o.print || report)) {
    const auto faces = d->find("DetectedFacesArray");
    // The last figure is the offset from frame 0, nanoseconds divided by 1e6: 33,300,000 ns prints
    // as +33.3 ms. A frame without a face array reports 0 faces.
    std::printf("frame %d (camera %u, %dx%d): exposure %s ms, analog gain %s, digital gains %s / %s, focus %s%s, "
                "colour temperature %s K, faces %zu, host time %llu ns (+%.1f ms)\n",
                static_cast<int>(d->get("FrameNumber").int64Value()), channel, main->width(), main->height(), number(*d, "ExposureTime", "%.2f", 1000).c_str(),
                number(*d, "AGC", "%.2f", 1 / 256.0).c_str(), number(*d, "ISPDGain", "%.2f", 1 / 256.0).c_str(),
                number(*d, "SensorDGain", "%.2f", 1 / 256.0).c_str(), number(*d, "FocusPosition", "%.0f").c_str(),
                d->get("FocusActuatorMoving").int64Value() ? " (moving)" : "", number(*d, "ColorTemperature", "%.0f").c_str(),
                faces && faces->asArray() ? faces->asArray()->size() : 0,
                static_cast<unsigned long long>(frameTime), (frameTime - session->firstTime) / 1e6);
  }
  if (!depth.empty() && index < o.print) std::printf("frame %d's depth buffers: %s\n", index, depth.c_str());
  if (d && index < o.print) {
    if (const platform::Data* matrix = d->get("ExposureMatrix").asData()) {
      std::printf("frame %d's exposure matrix: %zu bytes\n", index, matrix->size());
    }
  }
  if (d && index == 0 && d->find("FocalLength") != nullptr) {
    std::printf("frame 0's optics: focal length %s mm, %s mm in 35 mm film, f-number %s, aperture value %s\n",
                number(*d, "FocalLength", "%.2f").c_str(), number(*d, "FocalLengthIn35mmFilm", "%.1f").c_str(),
                number(*d, "FNumber", "%.2f").c_str(), number(*d, "ApertureValue", "%.3f").c_str());
  }
  if (d && index == 0) {
    std::string keys;
    for (const auto& key : d->keys()) keys += (keys.empty() ? "" : ", ") + key;
    std::printf("metadata keys: %s\n", keys.c_str());
  }
  if (d) {
    const auto cct = static_cast<std::uint32_t>(d->get("ColorTemperature").int64Value());
    std::lock_guard lock(session->lock);
    // The first reading has nothing to compare with, so it only sets the base. Later ones print
    // when the value changed, even for frames beyond the print limit.
    if (session->lastCct != 0 && cct != session->lastCct) {
      std::printf("frame %d: the scene's colour temperature moved from %u K to %u K\n", index, session->lastCct, cct);
    }
    session->lastCct = cct;
  }
  if (index == o.pngFrame) {
    if (o.testPattern) {
      // The first band shows the eight bars of the 100 % table (video range: Rec. 709).
      const BarValue* bars = colourBars(true, false, true);
      main->lockBaseAddress(camera::kLockReadOnly);
      int matching = 0;
      for (int bar = 0; bar < 8; ++bar) {
        // The middle of each of eight equal bars, rounded down to an even x because a Cb and Cr
        // pair starts there. At width 1920 the first is 120 and the last 1800; at 1300 the first
        // is 81, made 80.
        const int x = (2 * bar + 1) * main->width() / 16 & ~1;
        const std::uint8_t* luma = main->planeBaseAddress(0);
        const std::uint8_t* chroma = main->planeBaseAddress(1);
        // Luma and both chroma bytes must match exactly. With no row offset added, the samples
        // come from the top row of the image.
        if (luma[x] == bars[bar].y && chroma[x] == bars[bar].cb && chroma[x + 1] == bars[bar].cr) ++matching;
      }
      main->unlockBaseAddress(camera::kLockReadOnly);
      std::printf("test pattern: %d of 8 colour bars match the Rec. 709 100 %% table\n", matching);
    }
    if (!o.png.empty()) {
      int w = 0, h = 0;
      auto rgb = camera::rgbOfBuffer(*main, 2, &w, &h);
      if (!rgb.empty() && camera::writeRgbPng(o.png, w, h, rgb)) std::printf("frame %d saved as %s\n", index, o.png.c_str());
    }
    if (!o.dump.empty()) {
      // The record stays on the frame only under the driver's attachment, which the
      // metadata options ask for.
      if (auto metadata = main->bufferAttachment(kDriverMetadataDictionaryKey)) {
        J58ISPFrameMetadata record(metadata, camera::kLockReadOnly);
        std::ofstream(o.dump) << J58ISPCreateFrameMetaDataAsCFString(&record, false);
      }
    }
  }
  std::fflush(stdout);
  std::lock_guard lock(session->lock);
  // Counting comes last, after the output is flushed. When this frame is the one stream() waits
  // for, its lines and files are therefore complete before the stream is stopped.
  ++session->delivered;
  session->changed.notify_all();
}

void onMessage(std::uint32_t code, std::uint32_t a, std::uint32_t b, const void*, const void*, const void*, void* user) {
  auto* session = static_cast<Session*>(user);
  // The two arguments are the high and low half of a 64-bit host time: 1 and 2 give 4294967298.
  // For message 2 this sum is not used, as b alone is the lens position.
  const std::uint64_t time = static_cast<std::uint64_t>(a) << 32 | b;
  switch (code) {
    case 1:
      std::printf("message 1: a frame had no buffer to replace it and was not delivered (host time %llu)\n",
                  static_cast<unsigned long long>(time));
      break;
    case 2:
      std::printf("message 2: the lens stopped moving at position %u\n", b);
      break;
    case 3:
    case 5: {
      std::lock_guard lock(session->lock);
      // Counts messages, not frames: one message may stand for several lost frames, yet adds 1 to
      // the number in the closing line.
      ++session->lostMessages;
      std::printf("message %u: frames were lost, the first at host time %llu\n", code, static_cast<unsigned long long>(time));
      break;
    }
    case 6: {
      std::lock_guard lock(session->lock);
      // Silence does not end the stream. The waiting thread wakes, finds neither enough frames nor
      // a lost service, and waits on until the deadline.
      ++session->silences;
      session->changed.notify_all();
      std::printf("message 6: no frame arrived for 2 seconds\n");
      break;
    }
    default:
      break;
  }
  std::fflush(stdout);
}

// How varstind's connection ended (null while it stands), and the session of the stream
// varstind was told of, which then stops; null outside such a stream.
std::mutex gWatchLock;
// Points to a string literal, so nothing has to be freed. Once set it stays set, which lets a
// stream that begins to be watched later still learn of the loss.
const char* gVarstindLost = nullptr;
Session* gWatching = nullptr;

// Marks the watched session as lost and wakes its waiter. It takes the session's lock while
// gWatchLock is held, so code that holds a session's lock must not ask for gWatchLock, or the two
// threads could block each other.
void stopIfVarstindLost() {
  // Called with gWatchLock held.
  if (gWatching == nullptr || gVarstindLost == nullptr) return;
  std::lock_guard lock(gWatching->lock);
  // Both connection handlers may report the same loss; the flag lets the message appear once.
  if (gWatching->serviceLost) return;
  gWatching->serviceLost = true;
  std::fprintf(stderr, "camera-capture: varstind went away mid capture (%s); the stream stops\n", gVarstindLost);
  gWatching->changed.notify_all();
}

void varstindWentAway(const char* how) {
  std::lock_guard lock(gWatchLock);
  // The first reason is kept: if an interruption is followed by an invalidation, the message still
  // names the interruption.
  if (gVarstindLost == nullptr) gVarstindLost = how;
  stopIfVarstindLost();
}

// Registers the session and checks at once for a loss that came before, between telling varstind
// and this call. Passing null ends the watch.
void watchVarstind(Session* session) {
  std::lock_guard lock(gWatchLock);
  gWatching = session;
  stopIfVarstindLost();
}

// varstind hears of the stream (property 2): its flicker measurement follows streams.
// The connection stays open while the stream runs: varstind drops the client when it goes,
// and the client hears when varstind goes.
std::int64_t tellVarstind(bool streaming) {
  // Static so that the call that ends the stream uses the connection the first call opened. It has
  // to outlive the first call, since closing it would make varstind drop this client.
  static std::shared_ptr<platform::ipc::Connection> connection;
  if (!connection) {
    connection = platform::ipc::Connection::create(kVarstindServiceName);
    // Both handlers are set before resume(), so an early end of the connection is noticed too.
    connection->setInterruptionHandler([] { varstindWentAway("its process ended"); });
    connection->setInvalidationHandler([] { varstindWentAway("its connection closed"); });
    connection->resume();
  }
  platform::ipc::Client<VarstindService> varstind(connection, std::chrono::seconds(30));
  auto reply = varstind.call(VarstindService::kRequest, kRemoteTypeSetProperty,
                             propertySet(kPropertyStreamState, {static_cast<std::uint8_t>(streaming ? 1 : 0)}));
  if (!streaming) {
    // Closed only after the reply to the stop has come or failed. Dropping the pointer lets a
    // later start open a new connection.
    connection->invalidate();
    connection.reset();
  }
  // varstind's own answer, or -1 when the call failed. stream() starts watching varstind only on
  // 0.
  return reply.ok() ? *reply : -1;
}

// Runs one stream from setup to teardown. It returns 0 when all frames and buffers came back, 1
// when setup failed, 3 when frames or buffers are short, and 4 when varstind was lost during the
// stream.
int stream(const Options& options) {
  auto services = isp::matchServices(kServiceClass);
  if (services.empty()) {
    std::fprintf(stderr, "camera-capture: no camera signal processor\n");
    return 1;
  }
  J58ISPDevice device(services.front());
  if (device.J58ISPDeviceOpen(nullptr, nullptr) != 0) {
    std::fprintf(stderr, "camera-capture: the camera signal processor did not open\n");
    return 1;
  }
  const std::int64_t told = tellVarstind(true);
  std::printf("varstind told a stream starts: %lld\n", static_cast<long long>(told));
  const IOReturn power = device.ISP_PowerOnCamera();
  std::printf("cameras powered on: 0x%08X\n", power);
  if (power != 0) return 1;

  Session session;
  // Copied before the receiver exists, as its callbacks read the options through the session.
  session.options = options;
  // A stream varstind was told of ends with varstind; one it never heard of goes on.
  if (told == 0) watchVarstind(&session);
  // Clears gWatching on every way out, early returns included. It is declared after the session
  // and so destroyed before it; otherwise the global would point at a dead session while the
  // connection's handlers can still run.
  struct Unwatch {
    ~Unwatch() { watchVarstind(nullptr); }
  } unwatch;
  J58ISPFrameReceiver* receiver = nullptr;
  J58ISPFrameReceiverCreationParamsStruct params;
  // The creation call hands the new receiver back through this pointer, which is why both its
  // result and the pointer are checked.
  params.receiver = &receiver;
  params.device = &device;
  params.metadataSize = 8192;
  params.faceDataSize = 4096;
  params.channel = options.channel;
  params.metadataPoolId = 2;
  // All bits set stands for no face pool. Otherwise the number must match the pool 3 added below,
  // just as the metadata pool's 2 must match pool 2.
  params.facePoolId = options.faces ? 3 : 0xFFFFFFFFu;
  params.frameCallback = onFrame;
  params.frameUser = &session;
  params.messageCallback = onMessage;
  params.messageUser = &session;
  // Adaptive lens shading on the raw frames of the sensor (1344 x 1008, BGGR).
  params.compensatorMode = options.compensate || options.compensatorRaw ? 1 : 0;
  params.tnrEnable = options.tnr;
  if (CreateJ58ISPFrameReceiver(params) != 0 || receiver == nullptr) {
    std::fprintf(stderr, "camera-capture: no frame receiver\n");
    return 1;
  }
  if (options.postProcess) {
    const std::uint32_t registered = receiver->registerFramePostProcessingCallback(onPostProcess, &session);
    // Registered a second time on purpose, to print how the receiver answers when a queue already
    // exists.
    const std::uint32_t again = receiver->registerFramePostProcessingCallback(onPostProcess, &session);
    std::printf("post-processing: 0x%08X, a second queue 0x%08X\n", registered, again);
  }
  // The padding that brings the height up to a multiple of 16: 1080 needs 8 to reach 1088, while
  // 720 needs none.
  const int bottom = (options.height + 15) / 16 * 16 - options.height;
  std::uint32_t rc = receiver->addBufferPoolToFrameReceiver(0, 1, options.width, options.height, bottom, 0, 0, false, 64, 64, 8,
                                                            0, 6, 0, 0, 0, "video", -1);
  // Each further pool is added only while the earlier ones were accepted, so the status reported
  // is that of the first refusal. The size of 8192 equals metadataSize in the creation parameters.
  if (rc == 0) rc = receiver->addBufferPoolToFrameReceiver(2, 2, 8192, 1, 0, 0, 7, true, 16, 16, 8, 0, 6, 0, 0, 0, "meta", -1);
  if (rc == 0 && options.faces) {
    // Its size equals faceDataSize above, and it exists only when facePoolId names it.
    rc = receiver->addBufferPoolToFrameReceiver(3, 3, 4096, 1, 0, 0, 7, true, 16, 16, options.facePoolSize, 0, 2, 0, 0, 0, "faces",
                                                -1);
  }
  // The raw pool belongs to --compensate alone. --compensator-raw turns the compensator on without
  // adding this pool.
  if (rc == 0 && options.compensate) {
    rc = receiver->addBufferPoolToFrameReceiver(1, 4, 1344, 1008, 0, 0, 2, false, 64, 64, 4, 0, 2, 0, 0, 0, "raw", -1);
  }
  if (rc != 0) {
    std::fprintf(stderr, "camera-capture: a pool was refused: 0x%08X\n", rc);
    // From here on the receiver exists, so every early return has to destroy it first.
    DestroyJ58ISPFrameReceiver(receiver);
    return 1;
  }
  if (rc == 0 && options.depth != 0) {
    rc = receiver->EnablePDEStreaming(options.depth, 2, 3);
    std::printf("depth streams 0x%02X: 0x%08X\n", options.depth, rc);
  }
  std::unique_ptr<ProjectorManager> projector;
  if (rc == 0 && options.projector >= 0) {
    // Keeps a pointer to the device. As it is declared later than the device, it is destroyed
    // first.
    projector = std::make_unique<ProjectorManager>(&device, options.channel);
    const IOReturn set = projector->setProjectorType(options.projector);
    std::printf("projector type %d: 0x%08X\n", options.projector, set);
    // A refusal goes into rc, so that it shares the cleanup below with a refused depth stream.
    if (set != 0) rc = set;
  }
  if (rc != 0) {
    DestroyJ58ISPFrameReceiver(receiver);
    return 1;
  }
  J58ISPMetaDataOptionsStruct metadataOptions;
  metadataOptions.focusScores = 1;
  // Every key, and with --dump the raw record kept on the frame beside the dictionary.
  platform::Dictionary optionsDictionary;
  if (!options.dump.empty()) {
    // Both attachments are named because onFrame() needs the dictionary as well as the raw record
    // that --dump writes.
    optionsDictionary.set(kSelectedAttachmentKeysOption, platform::Array{kMetadataDictionaryKey, kDriverMetadataDictionaryKey});
  }
  if (options.selectKeys) {
    platform::Array keys;
    for (const auto& key : options.keys) keys.push_back(key);
    optionsDictionary.set(kSelectedMetadataKeysOption, std::move(keys));
  }
  // Points at a local that lives until stream() returns. With nothing selected the pointer is left
  // alone, so no selection is handed over.
  if (!optionsDictionary.empty()) metadataOptions.dictionary = &optionsDictionary;
  // The metadata options and the test pattern are set before the start, so that they are in force
  // from the first frame on.
  receiver->SetMetaDataOptions(metadataOptions);
  if (options.testPattern) receiver->setDiagnosticsMode(1);
  rc = receiver->startReceive();
  std::printf("streaming camera %u at %dx%d: 0x%08X\n", options.channel, options.width, options.height, rc);
  std::fflush(stdout);
  // One deadline for both waits below, so a size switch does not add to the time allowed. The
  // steady clock does not jump when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeout);
  if (options.switchWidth > 0) {
    // The switch is asked for from this thread, never from inside a frame's delivery.
    {
      std::unique_lock lock(session.lock);
      // The wait ends at the wanted frame or at the deadline, and the switch is requested in
      // either case.
      session.changed.wait_until(lock, deadline, [&] { return session.delivered >= options.switchAt; });
    }
    const std::uint32_t switched =
        receiver->setNewOutputSize(options.switchWidth, options.switchHeight, 0, 0, options.switchWidth, options.switchHeight);
    std::printf("switching to %dx%d: 0x%08X\n", options.switchWidth, options.switchHeight, switched);
    std::fflush(stdout);
  }
  bool lost = false;
  {
    std::unique_lock lock(session.lock);
    // Three things end the wait: enough frames, the loss of varstind, or the deadline. The
    // condition is tested again at each wake-up, so one caused by a message changes nothing.
    session.changed.wait_until(lock, deadline, [&] { return session.delivered >= options.frames || session.serviceLost; });
    lost = session.serviceLost;
  }
  // The order matters: stop first so that buffers can come back, then count those still out, and
  // only then destroy the receiver, which can no longer be asked afterwards.
  const std::uint32_t stopped = receiver->stopReceive();
  const std::size_t left = receiver->outstandingCount();
  DestroyJ58ISPFrameReceiver(receiver);
  // The watch ends before tellVarstind(false) closes the connection. Otherwise the invalidation
  // caused by this side could be reported as varstind going away.
  watchVarstind(nullptr);
  // A varstind that went away has no stream to stop; a new one is not started for it.
  if (!lost) tellVarstind(false);
  std::lock_guard lock(session.lock);
  std::printf("delivered %d frames, lost %d, every buffer back: %s, stop 0x%08X%s\n", session.delivered, session.lostMessages,
              left == 0 ? "yes" : "no", stopped, session.missingDictionary ? ", some without a dictionary" : "");
  if (options.postProcess) std::printf("post-processed %d frames\n", session.postProcessed);
  if (lost) return 4;
  // Reaching the frame count is not enough: a single buffer still out also gives 3.
  return session.delivered >= options.frames && left == 0 ? 0 : 3;
}

void onRequestDone(void* user, J58ISPGeneralProcessFrameReceiverRequest* request) {
  auto* session = static_cast<Session*>(user);
  std::printf("general process request %u completed: status 0x%08X, the first output's mean luma %llu\n", request->identifier,
              static_cast<std::uint32_t>(request->status), static_cast<unsigned long long>(request->value));
  std::lock_guard lock(session->lock);
  // Uses the session's frame counter for completed requests, which generalProcess() checks at its
  // end.
  ++session->delivered;
  session->changed.notify_all();
}

// One image through the firmware's general processing: a 640 x 480 frame of the scene
// scaled into a 320 x 240 and a 160 x 120 output, asynchronously, then once synchronously.
int generalProcess() {
  // Sends an incomplete, an asynchronous and a synchronous request, then an incomplete and a
  // complete generic one. The statuses of the two incomplete ones are printed but do not affect
  // the result.
  auto services = isp::matchServices(kServiceClass);
  if (services.empty()) return 1;
  J58ISPDevice device(services.front());
  if (device.J58ISPDeviceOpen(nullptr, nullptr) != 0) return 1;
  Session session;
  J58ISPGeneralProcessFrameReceiver* receiver = nullptr;
  if (CreateJ58ISPGeneralProcessFrameReceiver(&receiver, &device, onRequestDone, &session, onMessage, &session) != 0) return 1;
  receiver->startReceive();
  J58ISPGeneralProcessFrameReceiverRequest request;
  request.operation = 1;
  request.input = SurfaceBuffer::create({640, 480, 0, 0, camera::kPixelFormat420v, 64, 64});
  request.data = SurfaceBuffer::create({4096, 1, 0, 0, camera::kPixelFormatL008, 16, 16});
  request.outputs[0] = SurfaceBuffer::create({320, 240, 0, 0, camera::kPixelFormat420v, 64, 64});
  request.outputs[1] = SurfaceBuffer::create({160, 120, 0, 0, camera::kPixelFormat420v, 64, 64});
  request.outputCount = 2;
  if (!request.input || !request.data || !request.outputs[0] || !request.outputs[1]) return 1;
  request.input->lockBaseAddress();
  // Luma rises by one every four rows, from 40 to 159, a mean of 99.5 to compare with the mean
  // luma that onRequestDone() prints. The row's byte count is asked for because it may exceed 640.
  for (int y = 0; y < 480; ++y) std::memset(request.input->planeBaseAddress(0) + y * request.input->planeBytesPerRow(0), 40 + y / 4, 640);
  request.input->unlockBaseAddress();
  // A changed copy, so that the real request below keeps its two outputs.
  J58ISPGeneralProcessFrameReceiverRequest incomplete = request;
  incomplete.outputCount = 21;
  std::printf("an incomplete request (21 outputs): 0x%08X\n", receiver->GeneralProcess(incomplete, false));
  const std::uint32_t rc = receiver->GeneralProcess(request, false);
  std::printf("general process request sent: 0x%08X\n", rc);
  // Waits for the asynchronous request before the same buffers are sent again in the synchronous
  // one.
  const std::uint32_t all = receiver->completeAllRequests();
  const std::uint32_t synchronous = receiver->GeneralProcess(request, true);
  std::printf("every request back: 0x%08X; a synchronous request: 0x%08X\n", all, synchronous);
  // A generic request: two 64 x 64 inputs (rows of 100 and 30) differenced into one output.
  J58ISPGeneralProcessFrameReceiverRequest generic;
  generic.operation = 7;
  generic.genericFirst = SurfaceBuffer::create({64, 64, 0, 0, camera::kPixelFormatL008, 16, 16});
  generic.genericSecond = SurfaceBuffer::create({64, 64, 0, 0, camera::kPixelFormatL008, 16, 16});
  generic.outputs[0] = SurfaceBuffer::create({64, 64, 0, 0, camera::kPixelFormatL008, 16, 16});
  generic.outputCount = 1;
  if (!generic.genericFirst || !generic.genericSecond || !generic.outputs[0]) return 1;
  // The pairs copy shared pointers, not pixels, so the fill reaches the request's own inputs. One
  // is a flat 100 and the other a flat 30.
  for (const auto& [buffer, level] : {std::pair{generic.genericFirst, 100}, std::pair{generic.genericSecond, 30}}) {
    buffer->lockBaseAddress();
    std::memset(buffer->baseAddress(), level, buffer->dataSize());
    buffer->unlockBaseAddress();
  }
  J58ISPGeneralProcessFrameReceiverRequest noSecond = generic;
  // Only the copy lets go of its second input; the complete request still holds the buffer.
  noSecond.genericSecond.reset();
  std::printf("a generic request without its second input: 0x%08X\n", receiver->GeneralProcessGeneric(noSecond, false));
  const std::uint32_t genericRc = receiver->GeneralProcessGeneric(generic, false);
  const std::uint32_t genericAll = receiver->completeAllRequests();
  std::printf("generic request sent: 0x%08X; every request back: 0x%08X\n", genericRc, genericAll);
  receiver->stopReceive();
  DestroyJ58ISPGeneralProcessFrameReceiver(receiver);
  std::lock_guard lock(session.lock);
  // Three complete requests are sent, yet exactly two completion callbacks are expected. An extra
  // one, for instance from a refused request, fails the run as well.
  return rc == 0 && all == 0 && synchronous == 0 && genericRc == 0 && genericAll == 0 && session.delivered == 2 ? 0 : 1;
}

// The device opened and the cameras powered on, as a capture session starts; null after
// saying why not.
std::unique_ptr<J58ISPDevice> poweredDevice() {
  // The caller owns the device. On a failure the unique_ptr frees it, after the reason went to
  // standard error. Powering the cameras off again is left to the caller, as torch() and tune()
  // do.
  auto services = isp::matchServices(kServiceClass);
  if (services.empty()) {
    std::fprintf(stderr, "camera-capture: no camera signal processor\n");
    return nullptr;
  }
  auto device = std::make_unique<J58ISPDevice>(services.front());
  if (device->J58ISPDeviceOpen(nullptr, nullptr) != 0) {
    std::fprintf(stderr, "camera-capture: the camera signal processor did not open\n");
    return nullptr;
  }
  if (const IOReturn power = device->ISP_PowerOnCamera(); power != 0) {
    std::fprintf(stderr, "camera-capture: the cameras did not power on: 0x%08X\n", power);
    return nullptr;
  }
  return device;
}

// What every process reads of the torch's notifications.
std::uint64_t notifiedState(const char* name) {
  // The posts are waited for first, or the state read could be from before the last torch command.
  // The registration serves this one read and is cancelled again.
  J58ISPWaitForNotificationPosts();
  const auto registration = platform::notify::registerCheck(name);
  const auto state = platform::notify::getState(registration.token);
  platform::notify::cancel(registration.token);
  return state.state;
}

// The torch on at LEVEL, its four LEDs set one by one, then off; each step's status and
// the torch state and currents its notifications hold.
int torch(std::uint16_t level) {
  auto device = poweredDevice();
  if (!device) return 1;
  // The command runs while the argument for rc is evaluated, so the states read in the body are
  // those after it. The status is handed back for the caller to collect.
  const auto show = [](const char* what, IOReturn rc) {
    std::printf("%s: 0x%08X, torch state %llu, cool %llu mA, warm %llu mA\n", what, rc,
                static_cast<unsigned long long>(notifiedState(kTorchNotification)),
                static_cast<unsigned long long>(notifiedState(kTorchCoolCurrentNotification)),
                static_cast<unsigned long long>(notifiedState(kTorchWarmCurrentNotification)));
    return rc;
  };
  char on[48];
  std::snprintf(on, sizeof(on), "torch on at %u", level);
  IOReturn rc = show(on, EnableTorch(*device, 0, level));
  // One byte for each LED, the first in the lowest: 0x00108080 is 0x80, 0x80, 0x10, 0x00. The
  // statuses are joined with OR, not tested in between, so the torch is switched off even after a
  // failed step.
  rc |= show("LEDs at 0x80 0x80 0x10 0x00", SetIndividualTorchLEDLevels(*device, 0, 0x00108080u));
  rc |= show("torch off", DisableTorch(*device, 0));
  (void)device->ISP_PowerOffCamera();
  return rc == 0 ? 0 : 1;
}

// The back camera's tone curve (a brightening gamma of 1/2.2) and its video noise
// reduction: multi-band on with five strength pairs, read back from the firmware.
int tune() {
  auto device = poweredDevice();
  if (!device) return 1;
  std::array<std::uint8_t, 256> curve{};
  // Maps each input level to 255 * (i / 255)^(1/2.2), rounded: 0 stays 0, 64 becomes 136 and 255
  // stays 255, so each value fits in a byte.
  for (std::size_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<std::uint8_t>(std::lround(255.0 * std::pow(i / 255.0, 1 / 2.2)));
  const IOReturn toned = SetToneCurve(*device, 0, curve);
  std::printf("tone curve of gamma 1/2.2: 0x%08X\n", toned);
  constexpr std::uint32_t kVideo = 1;
  const std::uint64_t enable[] = {kVideo, 1, 1};
  std::vector<std::uint64_t> none;
  IOReturn rc = sendCommand(*device, *findCommand("EnableMBNR"), 0, enable, none);
  // The arrays hold five entries each, which must agree with the count of 5 passed to the set and
  // get calls.
  const std::uint8_t flags[] = {1, 1, 1, 0, 0}, luma[] = {10, 20, 30, 40, 50}, chroma[] = {5, 10, 15, 20, 25};
  // Each step runs only if the one before succeeded, so rc keeps the first failure. The values
  // printed below then stay at their zero start values.
  if (rc == 0) rc = SetMBNRConfiguration(*device, 0, kVideo, 5, flags, luma, chroma);
  std::uint32_t mode = 0;
  bool chromaOn = false;
  std::uint8_t lumaBack[5] = {}, chromaBack[5] = {};
  if (rc == 0) rc = GetMBNRConfiguration(*device, 0, kVideo, 5, &mode, &chromaOn, lumaBack, chromaBack);
  std::printf("noise reduction of use case %u: 0x%08X, mode %u, chroma %s, luma/chroma strengths", kVideo, rc, mode,
              chromaOn ? "on" : "off");
  for (int i = 0; i < 5; ++i) std::printf(" %u/%u", lumaBack[i], chromaBack[i]);
  std::printf("\n");
  (void)device->ISP_PowerOffCamera();
  // Decided by the statuses alone; the strengths read back are printed for the reader and not
  // compared.
  return toned == 0 && rc == 0 ? 0 : 1;
}

// Pools beyond one channel's own: one-shot buffers topped up on the back camera, its video
// pool shared with the front infrared camera, and a one-shot pool removed while the
// firmware still holds its buffers. Each step's status, and whether every buffer came back.
int pools() {
  auto device = poweredDevice();
  if (!device) return 1;
  // Sessions, receivers and channels share one index: 0 is the back camera on channel 0, and 1 the
  // front infrared camera on channel 3.
  Session sessions[2];
  J58ISPFrameReceiver* receivers[2] = {};
  const std::uint32_t channels[2] = {0, 3};
  for (int i = 0; i < 2; ++i) {
    // onFrame() drops frames beyond this number, so it is set far above what the run delivers. A
    // print of 0 leaves out the lines for single frames.
    sessions[i].options.frames = 1000000;
    sessions[i].options.print = 0;
    J58ISPFrameReceiverCreationParamsStruct params;
    params.receiver = &receivers[i];
    params.device = device.get();
    params.metadataSize = 8192;
    params.channel = channels[i];
    params.metadataPoolId = 2;
    params.frameCallback = onFrame;
    params.frameUser = &sessions[i];
    params.messageCallback = onMessage;
    params.messageUser = &sessions[i];
    if (CreateJ58ISPFrameReceiver(params) != 0 || receivers[i] == nullptr) return 1;
    if (receivers[i]->addBufferPoolToFrameReceiver(2, 2, 8192, 1, 0, 0, 7, true, 16, 16, 8, 0, 6, 0, 0, 0, "meta", -1) != 0) return 1;
  }
  J58ISPFrameReceiver& back = *receivers[0];
  J58ISPFrameReceiver& front = *receivers[1];
  // Room in the video pool for both channels' queued buffers.
  if (back.addBufferPoolToFrameReceiver(0, 1, 1920, 1080, 8, 0, 0, false, 64, 64, 16, 0, 6, 0, 0, 0, "video", -1) != 0 ||
      back.addBufferPoolToFrameReceiver(19, 5, 4096, 1, 0, 0, 7, true, 16, 16, 8, 0, 4, 1, 0, 0, "single shot", -1) != 0) {
    return 1;
  }
  // Waits up to 60 seconds until the session has counted that many frames in total, and returns
  // false if it has not.
  const auto waitFor = [](Session& session, int frames) {
    std::unique_lock lock(session.lock);
    return session.changed.wait_for(lock, std::chrono::seconds(60), [&] { return session.delivered >= frames; });
  };
  const std::uint32_t started = back.startReceive();
  std::printf("camera 0 streaming: 0x%08X\n", started);
  // Three frames have to arrive first, so the one-shot buffers are added to a stream that is
  // really running.
  if (started != 0 || !waitFor(sessions[0], 3)) return 1;
  const std::uint32_t first = back.AllocateAndSendOneShotBuffers(19, 4);
  std::fflush(stdout);
  const std::uint32_t again = back.AllocateAndSendOneShotBuffers(19, 4);
  std::fflush(stdout);
  // Meant to be refused: the run passes only if this gives kIOReturnBadArgument. The answer for
  // pool 18, which was not added, is just printed.
  const std::uint32_t tooMany = back.AllocateAndSendOneShotBuffers(19, 17);
  const std::uint32_t noPool = back.AllocateAndSendOneShotBuffers(18, 1);
  std::printf("one-shot buffers: 4 0x%08X, 4 more with 4 queued 0x%08X, 17 0x%08X, of no pool 0x%08X\n", first, again, tooMany, noPool);

  // The front receiver was given no video pool of its own, so its main images have to come from
  // the back camera's.
  const std::uint32_t shared = front.addSharedBufferPoolToFrameReceiver(back.bufferPool(0), 11);
  const std::uint32_t twice = front.addSharedBufferPoolToFrameReceiver(back.bufferPool(0), 11);
  const std::uint32_t frontStarted = front.startReceive();
  // onFrame() counts only deliveries with a main image, so five counted frames show that the
  // shared pool is in use.
  const bool frontFrames = waitFor(sessions[1], 5);
  int frontDelivered = 0;
  {
    std::lock_guard lock(sessions[1].lock);
    frontDelivered = sessions[1].delivered;
  }
  std::printf("camera 3 shares camera 0's video pool: 0x%08X, its identifier again 0x%08X, streaming 0x%08X, %s\n", shared, twice,
              frontStarted, frontFrames && frontDelivered >= 5 ? "frames from the shared pool" : "no frames");

  const std::uint32_t removed = back.removeBufferPoolFromFrameReceiver(19);
  const std::uint32_t removedAgain = back.removeBufferPoolFromFrameReceiver(19);
  const std::uint32_t video = back.removeBufferPoolFromFrameReceiver(0);
  std::printf("one-shot pool removed: 0x%08X, again 0x%08X, a video pool 0x%08X, pool 19 left: %s\n", removed, removedAgain, video,
              back.HasPool(19) ? "yes" : "no");
  // The target is three more than the frames counted so far, so frames from before the removal
  // cannot satisfy it.
  const bool backStreams = waitFor(sessions[0], sessions[0].delivered + 3);
  // The front camera, which borrows the video pool, stops and is destroyed before the back camera
  // the pool was added to. The buffers still out are counted between the two steps, while both
  // receivers can be asked.
  const std::uint32_t frontStopped = front.stopReceive();
  const std::uint32_t backStopped = back.stopReceive();
  const std::size_t left = back.outstandingCount() + front.outstandingCount();
  DestroyJ58ISPFrameReceiver(receivers[1]);
  DestroyJ58ISPFrameReceiver(receivers[0]);
  std::printf("camera 0 streamed on: %s; stopped 0x%08X and 0x%08X, every buffer back: %s\n", backStreams ? "yes" : "no",
              backStopped, frontStopped, left == 0 ? "yes" : "no");
  return first == 0 && again == 0 && tooMany == isp::kIOReturnBadArgument && shared == 0 && frontFrames && removed == 0 &&
                 backStreams && left == 0
             ? 0
             : 1;
}

// The firmware's log ring read as the firmware writes it: each line printed, until the
// ring turns out corrupt or the time runs out; then the device is asked once more.
struct FirmwareLog {
  // Guards the two fields that onFirmwareLog() writes while firmwareLog() waits.
  std::mutex lock;
  std::condition_variable changed;
  int lines = 0;
  bool corrupt = false;
};

void onFirmwareLog(void* user, const char* text) {
  auto* log = static_cast<FirmwareLog*>(user);
  // Adds a line break only when the text holds none, so that each message ends its line.
  std::printf("firmware log: %s%s", text, std::strchr(text, '\n') ? "" : "\n");
  std::fflush(stdout);
  std::lock_guard lock(log->lock);
  ++log->lines;
  // Corruption is recognised by this phrase in the log text itself; the callback gets no separate
  // sign of it.
  if (std::strstr(text, "Logging Buffer Corruption") != nullptr) log->corrupt = true;
  log->changed.notify_all();
}

// Returns 0 when the corrupt ring was reported, 3 when the time ran out first, and 1 when there is
// no device to open.
int firmwareLog(double seconds) {
  auto services = isp::matchServices(kServiceClass);
  if (services.empty()) return 1;
  J58ISPDevice device(services.front());
  if (device.J58ISPDeviceOpen(nullptr, nullptr) != 0) return 1;
  FirmwareLog log;
  bool corrupt = false;
  {
    // The inner scope ends the logger before the results are used. The lock is declared after it
    // and so released first, which lets a callback that waits for the lock finish while the logger
    // is destroyed.
    J58ISPFirmwareLogger logger(&device, onFirmwareLog, &log, 10, 0);
    std::printf("firmware logger running: 0x%08X\n", logger.SetFirmwareLoggerThreadPriority(0));
    std::fflush(stdout);
    std::unique_lock lock(log.lock);
    log.changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return log.corrupt; });
    corrupt = log.corrupt;
  }
  std::uint32_t version = 0;
  // With the logger gone, the line count is read without the lock. The version request is made
  // only for its status, which shows whether the device still answers; it does not change the exit
  // status.
  std::printf("firmware logger ended after %d lines%s; the device answers: 0x%08X\n", log.lines,
              corrupt ? " and a corrupt ring" : "", device.ISP_GetVersion(&version));
  return corrupt ? 0 : 3;
}

// The driver methods the device passes through, each once with invented values: its status
// and what a getter answered. First one on the closed device, which reaches no driver.
int driverMethods() {
  auto services = isp::matchServices(kServiceClass);
  if (services.empty()) return 1;
  J58ISPDevice device(services.front());
  // An easily recognised start value: if the closed device writes nothing, the line below still
  // shows 77.
  std::uint32_t value = 77;
  const IOReturn closed = device.ISP_GetDriverLoggingFlags(&value);
  std::printf("closed: ISP_GetDriverLoggingFlags 0x%08X, value left %u\n", closed, value);
  if (device.J58ISPDeviceOpen(nullptr, nullptr) != 0) return 1;
  int marker = 0;
  // The address serves only as a token to compare; nothing is read through it.
  device.SetClientPrivateData(&marker);
  std::printf("client private data handed back: %s\n", device.GetClientPrivateData() == &marker ? "yes" : "no");
  const auto said = [](const char* name, IOReturn rc) { std::printf("%s: 0x%08X\n", name, rc); };
  const auto answered = [](const char* name, IOReturn rc, std::uint32_t answer) {
    std::printf("%s: 0x%08X, %u\n", name, rc, answer);
  };
  said("ISP_KolbrinPrePersonalize", device.ISP_KolbrinPrePersonalize(3));
  said("ISP_KolbrinPreFusing", device.ISP_KolbrinPreFusing(3));
  said("ISP_KolbrinFusing without bytes", device.ISP_KolbrinFusing(3, nullptr, 0));
  const std::uint8_t fusing[40] = {1, 2, 3};
  said("ISP_KolbrinFusing", device.ISP_KolbrinFusing(3, fusing, sizeof(fusing)));
  said("ISP_SetDriverLoggingFlags", device.ISP_SetDriverLoggingFlags(0x15));
  // Reset before each getter, so that a failed one prints 0 and not the answer of the getter
  // before it.
  value = 0;
  {
    // The call is a statement of its own because the order in which arguments are evaluated is not
    // fixed. Written inside answered(), value could be read before the getter has set it.
    const IOReturn rc = device.ISP_GetDriverLoggingFlags(&value);
    answered("ISP_GetDriverLoggingFlags", rc, value);
  }
  said("ISP_ShowSharedMemoryAllocations", device.ISP_ShowSharedMemoryAllocations());
  const std::uint8_t raw[52] = {};
  said("ISP_ProcessRawImagePrepare", device.ISP_ProcessRawImagePrepare(raw));
  said("ISP_ProcessRawImageGo", device.ISP_ProcessRawImageGo(9));
  said("ISP_SetFullStatsMode", device.ISP_SetFullStatsMode(2));
  const std::uint8_t faces[16] = {};
  said("ISP_DetectFaces", device.ISP_DetectFaces(faces));
  const std::uint8_t drc[76] = {};
  said("ISP_OfflineDRC", device.ISP_OfflineDRC(drc));
  value = 0;
  {
    const IOReturn rc = device.ISP_SelectBestMIPIFrequencyIndex(0, &value);
    answered("ISP_SelectBestMIPIFrequencyIndex", rc, value);
  }
  // Passes on the index that the select call above has just answered; the charge pump and pixel
  // clock pairs do the same.
  said("ISP_SetBestMIPIFrequencyIndex", device.ISP_SetBestMIPIFrequencyIndex(0, value));
  value = 0;
  {
    const IOReturn rc = device.ISP_SelectBestChargePumpFrequencyIndex(1, &value);
    answered("ISP_SelectBestChargePumpFrequencyIndex", rc, value);
  }
  said("ISP_SetBestChargePumpFrequencyIndex", device.ISP_SetBestChargePumpFrequencyIndex(1, value));
  value = 0;
  {
    const IOReturn rc = device.ISP_SelectBestPixClockFrequencyIndex(2, &value);
    answered("ISP_SelectBestPixClockFrequencyIndex", rc, value);
  }
  said("ISP_SetBestPixClockFrequencyIndex", device.ISP_SetBestPixClockFrequencyIndex(2, value));
  said("ISP_DriverInitiatedManualFocus", device.ISP_DriverInitiatedManualFocus(0, 420));
  said("ISP_SetDARTCacheTTL", device.ISP_SetDARTCacheTTL(30));
  said("ISP_FlushInactiveDARTMappings", device.ISP_FlushInactiveDARTMappings());
  said("ISP_EnableMIPIClockAdjustments", device.ISP_EnableMIPIClockAdjustments(true));
  said("ISP_OverrideSensorClockFrequency", device.ISP_OverrideSensorClockFrequency(0, 4));
  std::uint8_t config[124] = {};
  const IOReturn configured = device.ISP_GetSensorConfigInfo(2, 1, config);
  // Byte 123 is the last of the 124, so printing it shows whether the answer reaches the end of
  // the buffer.
  std::printf("ISP_GetSensorConfigInfo: 0x%08X, channel %u, config %u, byte 123 0x%02X\n", configured, config[0], config[4], config[123]);
  said("ISP_EnableFastMemory", device.ISP_EnableFastMemory(true));
  said("ISP_InstallFakeSensor", device.ISP_InstallFakeSensor(4, 0x9151));
  said("ISP_ReserveChannel", device.ISP_ReserveChannel(1));
  said("ISP_ReleaseChannel", device.ISP_ReleaseChannel(1));
  said("ISP_EnableFirmwareRecovery", device.ISP_EnableFirmwareRecovery(false));
  value = 0;
  {
    const IOReturn rc = device.ISP_PPMAdmissionCheck(0, 600, &value);
    answered("ISP_PPMAdmissionCheck", rc, value);
  }
  value = 0;
  {
    // The same check with a larger request, to show a refusal next to the one for 600. The stop
    // below names the 600 of the first check.
    const IOReturn rc = device.ISP_PPMAdmissionCheck(0, 1500, &value);
    answered("ISP_PPMAdmissionCheck refused", rc, value);
  }
  said("ISP_PPMActivityStopped", device.ISP_PPMActivityStopped(0, 600));
  platform::Data copy;
  said("ISP_CopySetfile of a camera without one", device.ISP_CopySetfile(4, 64, &copy));
  // Once the device has opened the result is 0 whatever the methods returned; the printed statuses
  // are the outcome.
  return 0;
}

}  // namespace

// Picks the command; without one the string is empty and falls through to the usage text with
// status 2. Only stream takes options, so the loop below is reached for it alone.
int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "general-process") return generalProcess();
  if (command == "torch") return torch(static_cast<std::uint16_t>(argc > 2 ? std::atoi(argv[2]) : 100));
  if (command == "tune") return tune();
  if (command == "pools") return pools();
  if (command == "driver") return driverMethods();
  if (command == "strobe-max-load") {
    std::printf("strobe load limit: %u\n", getCameraStrobeMaxLoad());
    return 0;
  }
  if (command == "firmware-log") return firmwareLog(argc > 2 ? std::atof(argv[2]) : 30);
  if (command != "stream") {
    std::fprintf(stderr, "usage: camera-capture stream [options] | general-process | torch [LEVEL] | tune | pools | driver | strobe-max-load | firmware-log [SECONDS]\n");
    return 2;
  }
  Options options;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the following argument and moves i past it. At the end of the line it gives an empty
    // string, which the number conversions read as 0.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--channel") options.channel = static_cast<std::uint32_t>(std::atoi(next()));
    else if (arg == "--frames") options.frames = std::atoi(next());
    else if (arg == "--width") options.width = std::atoi(next());
    else if (arg == "--height") options.height = std::atoi(next());
    else if (arg == "--print") options.print = std::atoi(next());
    else if (arg == "--report-every") options.reportEvery = std::atoi(next());
    else if (arg == "--png") options.png = next();
    else if (arg == "--png-frame") options.pngFrame = std::atoi(next());
    else if (arg == "--dump") options.dump = next();
    else if (arg == "--test-pattern") options.testPattern = true;
    else if (arg == "--no-faces") options.faces = false;
    else if (arg == "--face-pool-size") options.facePoolSize = std::atoi(next());
    else if (arg == "--compensate") options.compensate = true;
    else if (arg == "--compensator-raw") options.compensatorRaw = true;
    else if (arg == "--tnr") options.tnr = true;
    else if (arg == "--post-process") options.postProcess = true;
    else if (arg == "--depth") options.depth = static_cast<std::uint32_t>(std::strtoul(next(), nullptr, 0));
    else if (arg == "--projector") options.projector = std::atoi(next());
    else if (arg == "--switch-to") {
      const std::string size = next();
      // Both numbers are needed: "640x360" sets them, while "640" alone puts the width back to 0,
      // which means no switch.
      if (std::sscanf(size.c_str(), "%dx%d", &options.switchWidth, &options.switchHeight) != 2) options.switchWidth = 0;
    } else if (arg == "--switch-at") options.switchAt = std::atoi(next());
    else if (arg == "--timeout") options.timeout = std::atof(next());
    else if (arg == "--keys") {
      options.selectKeys = true;
      const std::string list = next();
      // Splits at commas and skips empty parts: "A,,B" gives A and B. A search without a hit is
      // cut to the list's length, so the last key is taken too, and the step past it ends the
      // loop.
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at) options.keys.push_back(list.substr(at, comma - at));
        at = comma + 1;
      }
    }
    else {
      std::fprintf(stderr, "camera-capture: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  // Checked after all arguments are read, so their order does not matter. Text that is not a
  // number was read as 0 and is refused here for the width and height.
  if (options.width < 16 || options.height < 16 || options.width > 8192 || options.height > 8192 || options.channel > 4) {
    std::fprintf(stderr, "camera-capture: a size of 16 to 8192 and a channel of 0 to 4\n");
    return 2;
  }
  return stream(options);
}
