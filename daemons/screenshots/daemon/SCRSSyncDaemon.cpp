#include "daemons/screenshots/daemon/SCRSSyncDaemon.h"

#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/photos/PHJpeg.h"
#include "platform/photos/PHPhotoLibrary.h"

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

// Only plain values are taken: a dictionary of numbers, strings, data and dates.
std::optional<platform::Dictionary> readPayload(const Data& data) {
  auto root = platform::archive::KeyedUnarchiver::unarchiveRootValue(data);
  if (!root.ok() || !root.value().asDictionary()) return std::nullopt;
  for (const auto& [key, value] : *root.value().asDictionary()) {
    switch (value.type()) {
      case platform::ValueType::Int:
      case platform::ValueType::UInt:
      case platform::ValueType::Double:
      case platform::ValueType::Bool:
      case platform::ValueType::String:
      case platform::ValueType::Data:
      case platform::ValueType::Date: break;
      default: return std::nullopt;
    }
  }
  return *root.value().asDictionary();
}

std::uint32_t readBigEndian(const Data& data, std::size_t at) {
  return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) | (std::uint32_t{data[at + 2]} << 8) |
         std::uint32_t{data[at + 3]};
}

}  // namespace

std::optional<std::pair<int, int>> SCRSPngSize(const Data& data) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (data.size() < 33 || !std::equal(std::begin(kSignature), std::end(kSignature), data.begin())) return std::nullopt;
  if (readBigEndian(data, 8) != 13 || std::string(data.begin() + 12, data.begin() + 16) != "IHDR") return std::nullopt;
  const std::uint32_t width = readBigEndian(data, 16), height = readBigEndian(data, 20);
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return std::nullopt;
  return std::make_pair(static_cast<int>(width), static_cast<int>(height));
}

std::shared_ptr<SCRSSyncDaemon> SCRSSyncDaemon::create(StoreForDevice storeForDevice) {
  return std::make_shared<SCRSSyncDaemon>(Private{}, std::move(storeForDevice));
}

SCRSSyncDaemon::SCRSSyncDaemon(Private, StoreForDevice storeForDevice)
    : storeForDevice_(std::move(storeForDevice)), queue_(platform::dispatch::Queue::serial("com.orvek.pixmar.messages")) {}

void SCRSSyncDaemon::start() {
  rvx_ = std::make_shared<msg::RVXService>(kSCRSMessagingService);
  rvx_->addDelegate(weak_from_this(), queue_);
}

void SCRSSyncDaemon::serviceAccountIncomingData(const std::shared_ptr<msg::RVXService>& service,
                                                const std::shared_ptr<msg::RVXAccount>&, const Data& data,
                                                const std::string& fromID, const msg::RVXMessageContext& context) {
  handleData(data, service->deviceForFromID(fromID), context.identifier);
}

void SCRSSyncDaemon::handleData(const Data& data, const std::shared_ptr<msg::RVXDevice>& sender,
                                const std::string& identifier) {
  screenshotLog().log("Received message with ID: %{public}@,", identifier);
  auto payload = readPayload(data);
  if (!payload) {
    screenshotLog().error("The message is no picture record; dropped");
    payload = platform::Dictionary{};
  }
  const std::int64_t kind = payload->get("t").int64Value(0);
  const Data* image = payload->get("d").asData();
  if (kind == 1) {
    screenshotLog().info("Message is watchface.");
    auto size = image ? SCRSPngSize(*image) : std::nullopt;
    if (!size) {
      screenshotLog().error("Did not generate image.");
    } else if (auto store = sender && storeForDevice_ ? storeForDevice_(*sender) : std::nullopt; !store) {
      screenshotLog().error("The face picture's sender has no pairing data store here; dropped");
    } else {
      screenshotLog().info("Generated image, processing.");
      auto written = files::writeAtomically(*store / kSCRSFacePictureFileName, *image,
                                            files::DataProtection::CompleteUntilFirstUserAuthentication);
      if (!written.ok()) {
        screenshotLog().error("The face picture could not be written: %{public}@", written.error());
      } else {
        (void)platform::notify::post(kSCRSWatchFaceChangedNotification);
      }
    }
  } else if (kind == 0) {
    screenshotLog().info("Message is screenshot.");
    auto info = image ? ph::jpegInfo(*image) : platform::Result<ph::PHJpegInfo>(platform::Error::withDescription(
                                                                                      "com.orvek.pixmar", 1, "no image"));
    if (!info.ok()) {
      screenshotLog().error("Did not generate image.");
    } else {
      screenshotLog().info("Generated image, sending to PhotoLibrary.");
      auto library = ph::PHPhotoLibrary::sharedPhotoLibrary();
      ph::PHAsset asset;
      asset.uuid = platform::Uuid::random();
      asset.mediaSubtypes = kScreenshotSubtype;
      asset.creationDate = payload->get("c").asDate().value_or(platform::Date::now());
      asset.pixelWidth = info->width;
      asset.pixelHeight = info->height;
      asset.imageFile = "Photos/" + asset.uuid.string() + ".jpg";
      const auto folder = library->folder();
      auto status = library->performChanges([&](ph::PHLibrarySnapshot& l) -> platform::Status {
        (void)files::createDirectory(folder / "Photos", files::Intermediates::Create);
        if (auto w = files::writeAtomically(folder / asset.imageFile, *image, files::DataProtection::None); !w.ok()) return w;
        l.assets.push_back(asset);
        return platform::ok();
      });
      screenshotLog().info("Finished with success: %d and error: %{public}@", status.ok() ? 1 : 0,
                           status.ok() ? std::string("(null)") : status.error().description());
    }
  }
  screenshotLog().log("Finished processing image from message with ID: %{public}@,", identifier);
}

}  // namespace screenshots
