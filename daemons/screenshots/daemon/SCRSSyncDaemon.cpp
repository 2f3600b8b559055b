/*
 * Receives picture records sent by a paired device and files them by kind: a PNG face picture goes
 * into that device's pairing store and is announced by a notification, a JPEG screenshot becomes
 * an asset in the photo library. Incoming data passes from the messaging delegate through
 * handleData and the endpoint to takePicture, on the serial queue_. Wake connections run apart on
 * wakeQueue_ and carry no pictures. An object has to come from create(), since the endpoint, the
 * delegates and the handlers all hold it weakly through its shared_ptr.
 */
#include "daemons/screenshots/daemon/SCRSSyncDaemon.h"

#include <mutex>
#include <optional>

#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/photos/PHJpeg.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"

namespace screenshots {
namespace {

namespace msg = platform::messaging;
namespace files = platform::files;
namespace ph = platform::photos;
using platform::Data;
using platform::Value;

auto& screenshotLog() { return platform::log::Logger::get("com.orvek.pixmar", "screenshot"); }

// The asset subtype of a screenshot in the photo library.
constexpr std::uint64_t kScreenshotSubtype = 4;

// Needs at + 3 to be inside data; nothing is checked here, so callers test the size first. Bytes
// 00 00 01 86 give 1 * 256 + 134 = 390. Each byte is widened before its shift so that a top byte
// of 0x80 or more does not overflow a signed int.
std::uint32_t readBigEndian(const Data& data, std::size_t at) {
  return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) | (std::uint32_t{data[at + 2]} << 8) |
         std::uint32_t{data[at + 3]};
}

}  // namespace

// Reads the dimensions from the header alone, without decoding pixels or verifying the checksum,
// so a picture cut off after its header still yields a size.
std::optional<std::pair<int, int>> SCRSPngSize(const Data& data) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 33 bytes cover the signature (8) and the whole first chunk: length (4), type (4), body (13)
  // and checksum (4). Every fixed offset read below lies within them.
  if (data.size() < 33 || !std::equal(std::begin(kSignature), std::end(kSignature), data.begin())) return std::nullopt;
  if (readBigEndian(data, 8) != 13 || std::string(data.begin() + 12, data.begin() + 16) != "IHDR") return std::nullopt;
  const std::uint32_t width = readBigEndian(data, 16), height = readBigEndian(data, 20);
  // A side of 16384 passes and 16385 does not. The bound also keeps both casts to int lossless.
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return std::nullopt;
  return std::make_pair(static_cast<int>(width), static_cast<int>(height));
}

SCRSSyncDaemon::Environment SCRSSyncDaemon::Environment::production() {
  namespace reg = platform::registry;
  // Only the store lookup is set here; the other fields, libraryWait among them, keep their
  // defaults.
  Environment environment;
  environment.storeForDevice = reg::ZRDevicePairingStoreSourceOf(reg::ZRPairedDeviceRegistry::sharedInstance());
  return environment;
}

// The daemon owns the endpoint, so the handler gets the daemon weakly; a strong pointer would make
// a cycle and neither would be freed.
std::shared_ptr<peer::Endpoint<SCRSPeerProtocol>> SCRSSyncDaemon::makeEndpoint(
    std::weak_ptr<SCRSSyncDaemon> daemon, std::shared_ptr<platform::dispatch::Queue> queue) {
  auto endpoint = std::make_shared<peer::Endpoint<SCRSPeerProtocol>>(peer::Side::Phone, std::move(queue));
  endpoint->on(SCRSPeerProtocol::kPicture, peer::weakly(std::move(daemon), &SCRSSyncDaemon::takePicture));
  return endpoint;
}

std::shared_ptr<SCRSSyncDaemon> SCRSSyncDaemon::create(Environment environment) {
  auto daemon = std::make_shared<SCRSSyncDaemon>(Private{}, std::move(environment));
  // Done after construction because a weak pointer to the daemon exists only once make_shared has
  // returned.
  daemon->endpoint_ = makeEndpoint(daemon, daemon->queue_);
  return daemon;
}

SCRSSyncDaemon::SCRSSyncDaemon(Private, Environment environment)
    : environment_(std::move(environment)),
      queue_(platform::dispatch::Queue::serial("com.orvek.pixmar.messages")),
      wakeQueue_(platform::dispatch::Queue::serial("com.orvek.pixmar.wakes")) {}

void SCRSSyncDaemon::start() {
  rvx_ = std::make_shared<msg::RVXService>(kSCRSMessagingService);
  rvx_->addDelegate(weak_from_this(), queue_);
}

// On failure the error is returned and wakeListener_ stays as it was; the listener is kept only
// once it owns its name.
platform::Status SCRSSyncDaemon::listenForWakes() {
  auto listener = platform::ipc::Listener::create(msg::RVXWakeServiceName(kSCRSMessagingService));
  listener->setQueue(wakeQueue_);
  listener->setDelegate(weak_from_this());
  if (auto owned = listener->resumeOwningName(); !owned.ok()) {
    screenshotLog().error("Cannot listen as %{public}@: %@", listener->serviceName(), owned.error());
    return owned;
  }
  wakeListener_ = std::move(listener);
  return platform::ok();
}

// Being woken needs no work beyond the reply: the pictures themselves arrive through
// serviceAccountIncomingData.
std::shared_ptr<SCRSSyncDaemon::WakeService> SCRSSyncDaemon::makeWakeService() {
  auto service = std::make_shared<WakeService>();
  service->on(msg::RVXWakeInterface::kMessageWaiting,
              [](platform::ipc::RequestFor<msg::RVXWakeInterface::kMessageWaiting> request, const std::string& waiting) {
                screenshotLog().log("Woken for the traffic of %{public}@", waiting);
                request.reply();
              });
  return service;
}

bool SCRSSyncDaemon::shouldAcceptNewConnection(platform::ipc::Listener&,
                                               const std::shared_ptr<platform::ipc::Connection>& connection) {
  connection->setQueue(wakeQueue_);
  WakeService::exportOn(*connection, makeWakeService());
  std::weak_ptr<SCRSSyncDaemon> weak = weak_from_this();
  // Used only for comparison, never dereferenced. Capturing the shared_ptr instead would let the
  // connection's own handler keep it alive.
  const platform::ipc::Connection* key = connection.get();
  connection->setInvalidationHandler([weak, key] {
    if (auto self = weak.lock()) std::erase_if(self->wakeConnections_, [key](const auto& c) { return c.get() == key; });
  });
  connection->resume();
  // Holds the connection until its invalidation handler erases it. The list has no lock and relies
  // on listener and connection both being set to the serial wakeQueue_.
  wakeConnections_.push_back(connection);
  return true;
}

void SCRSSyncDaemon::serviceAccountIncomingData(const std::shared_ptr<msg::RVXService>& service,
                                                const std::shared_ptr<msg::RVXAccount>&, const Data& data,
                                                const std::string& fromID, const msg::RVXMessageContext& context) {
  handleData(data, service->deviceForFromID(fromID), context.identifier);
}

void SCRSSyncDaemon::handleData(const Data& data, const std::shared_ptr<msg::RVXDevice>& sender,
                                const std::string& identifier) {
  screenshotLog().log("Received message with ID: %{public}@,", identifier);
  peer::Envelope envelope;
  // The type is assigned, not read from the message, so all incoming data is treated as a picture
  // record and receive() decides whether it fits.
  envelope.type = SCRSPeerProtocol::kPicture.type;
  envelope.payload = data;
  envelope.identifier = identifier;
  // The handler runs inside receive(), on this queue, one message at a time.
  sender_ = sender;
  if (!endpoint_->receive(envelope)) screenshotLog().error("The message is no picture record; dropped");
  // Cleared so that no sender outlives its message and gets credited with the next one.
  sender_.reset();
  screenshotLog().log("Finished processing image from message with ID: %{public}@,", identifier);
}

// The sender comes from sender_, as the record does not carry it; this must therefore run only
// from within handleData. Kind 1 is a face picture, kind 0 a screenshot, and any other kind is
// ignored without a log line.
void SCRSSyncDaemon::takePicture(peer::RequestFor<SCRSPeerProtocol::kPicture>, const SCRSPictureRecord& picture) {
  const platform::Dictionary* payload = &picture.values;
  const std::shared_ptr<msg::RVXDevice>& sender = sender_;
  const std::int64_t kind = payload->get("t").int64Value(0);
  const Data* image = payload->get("d").asData();
  if (kind == 1) {
    screenshotLog().info("Message is watchface.");
    auto size = image ? SCRSPngSize(*image) : std::nullopt;
    if (!size) {
      // A null sender, an unset lookup and a device without a store all end up as an empty store
      // and drop the picture.
      screenshotLog().error("Did not generate image.");
    } else if (auto store = sender && environment_.storeForDevice ? environment_.storeForDevice(*sender) : std::nullopt;
               !store) {
      screenshotLog().error("The face picture's sender has no pairing data store here; dropped");
    } else {
      screenshotLog().info("Generated image, processing.");
      // The file name is fixed, so a new face picture replaces the device's previous one. The
      // notification follows only a successful write, so observers that read the file on hearing
      // it find the new picture.
      auto written = files::writeAtomically(store->path / kSCRSFacePictureFileName, *image,
                                            files::DataProtection::CompleteUntilFirstUserAuthentication);
      if (!written.ok()) {
        screenshotLog().error("The face picture could not be written: %{public}@", written.error());
      } else {
        (void)platform::notify::post(kSCRSWatchFaceChangedNotification);
      }
    }
  } else if (kind == 0) {
    screenshotLog().info("Message is screenshot.");
    // A missing image is turned into an error result, letting one check handle both absent and
    // unreadable data.
    auto info = image ? ph::jpegInfo(*image) : platform::Result<ph::PHJpegInfo>(platform::Error::withDescription(
                                                                                      "com.orvek.pixmar", 1, "no image"));
    if (!info.ok()) {
      screenshotLog().error("Did not generate image.");
    } else {
      addScreenshot(*image, info->width, info->height, payload->get("c").asDate().value_or(platform::Date::now()));
    }
  }
}

namespace {
// What the library's answer and the waiting message share: the answer may come after the
// wait has given up on it.
struct LibraryAnswer {
  platform::dispatch::Semaphore answered{0};
  std::mutex mutex;
  // Guarded by mutex, as is status. Once true, the completion only logs and leaves status alone.
  bool givenUp = false;
  std::optional<platform::Status> status;
};
}  // namespace

// Blocks the calling queue until the library answers or libraryWait runs out, so later messages
// wait behind it. The outcome is only logged.
void SCRSSyncDaemon::addScreenshot(const Data& image, int width, int height, platform::Date created) {
  screenshotLog().info("Generated image, sending to PhotoLibrary.");
  auto library = ph::PHPhotoLibrary::sharedPhotoLibrary();
  ph::PHAsset asset;
  asset.uuid = platform::Uuid::random();
  asset.mediaSubtypes = kScreenshotSubtype;
  asset.creationDate = created;
  asset.pixelWidth = width;
  asset.pixelHeight = height;
  // Relative to the library folder. The random id means that a screenshot delivered twice becomes
  // two assets.
  asset.imageFile = "Photos/" + asset.uuid.string() + ".jpg";
  const auto folder = library->folder();
  auto answer = std::make_shared<LibraryAnswer>();
  const std::string id = asset.uuid.string();
  library->performChanges(
      [&](ph::PHLibrarySnapshot& l) -> platform::Status {
        (void)files::createDirectory(folder / "Photos", files::Intermediates::Create);
        // The file is written before the asset is listed, so a failed write leaves no asset
        // pointing at nothing. A folder that could not be created also surfaces here.
        if (auto w = files::writeAtomically(folder / asset.imageFile, image, files::DataProtection::None); !w.ok()) return w;
        l.assets.push_back(asset);
        return platform::ok();
      },
      [answer, id](platform::Status status) {
        std::lock_guard lock(answer->mutex);
        if (answer->givenUp) {
          screenshotLog().log("The photo library answered late for screenshot %{public}@: success: %d", id,
                              status.ok() ? 1 : 0);
          return;
        }
        answer->status = std::move(status);
        answer->answered.signal();
      });
  // The semaphore takes seconds: a libraryWait of 2500 ms becomes 2.5.
  const double waitSeconds = std::chrono::duration<double>(environment_.libraryWait).count();
  platform::Status status = platform::ok();
  // Waits without holding the mutex, which the completion needs before it can signal.
  const bool answered = answer->answered.wait(waitSeconds);
  {
    std::lock_guard lock(answer->mutex);
    if (answered && answer->status) {
      status = *answer->status;
    } else {
      // Giving up does not cancel the change: the asset may still be added after the failure is
      // logged, and the completion then reports the late result.
      answer->givenUp = true;
      status = platform::Error::withDescription(
          "com.orvek.pixmar", 2,
          "The photo library did not answer within " + std::to_string(environment_.libraryWait.count()) + " ms");
    }
  }
  if (status.ok()) {
    screenshotLog().info("Finished with success: 1 and error: (null)");
  } else {
    screenshotLog().error("Finished with success: 0 and error: %{public}@", status.error().description());
  }
}

}  // namespace screenshots
