/*
 * Takes the images of a share request, makes watch faces from them and lets the user pick and add
 * one. The principal controller shows a loading screen while the attachments are loaded on
 * background queues; the result comes back on the main queue and decides the first screen. Two or
 * more pictures lead straight to the face detail, fewer to a chooser between two faces. Adding a
 * face posts a notification that ends the request, and cancelling ends it with an error; whichever
 * comes first counts. Controller callbacks hold weak references, because loads and adds can
 * outlast the screens.
 */
#include "extensions/Dialora/ZTKEDialora.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/photos/PHJpeg.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/watchface/ZTKNames.h"
#include "platform/watchface/ZTKPictureFaces.h"

namespace dialora {

namespace fs = std::filesystem;
namespace ui = platform::ui;
namespace wf = platform::watchface;
namespace ph = platform::photos;
using platform::Array;
using platform::Data;
using platform::Dictionary;
using platform::Value;

namespace {

platform::log::Logger& dialoraLog() { return wf::ZTKLoggingObjectForDomain(24); }

// The attachment as a sharing app hands it over, answering as the setting says.
class SharedAttachment : public ZTKEAttachment {
 public:
  SharedAttachment(std::string type, std::optional<std::string> identifier, std::optional<Data> image)
      : type_(std::move(type)), identifier_(std::move(identifier)), image_(std::move(image)) {}
  std::string description() const override {
    return "<attachment " + type_ + (identifier_ ? " " + *identifier_ : std::string()) +
           (image_ ? " image " + std::to_string(image_->size()) + " bytes" : std::string()) + ">";
  }
  // Conformance here is equality with the type given at construction. An attachment has to carry
  // kUTTypeImage itself to be picked up by ZTKELoadAssets; a more specific image type would not
  // match.
  bool hasItemConformingToTypeIdentifier(const std::string& type) const override { return type == type_; }
  void loadItemAsString(const std::string&, std::function<void(std::optional<std::string>)> completion) override {
    // The closure gets a copy of the identifier instead of the attachment, since a delayed answer
    // may run after the attachment is gone. The image load does the same with its data.
    auto identifier = identifier_;
    answer([identifier, completion](bool failed) { completion(failed ? std::nullopt : identifier); });
  }
  void loadItemAsImage(const std::string&, std::function<void(platform::Result<Data>)> completion) override {
    auto image = image_;
    answer([image, completion](bool failed) {
      if (failed || !image) {
        completion(platform::Error::withDescription(kNSCocoaErrorDomain, 260, "the attachment holds no image"));
      } else {
        completion(*image);
      }
    });
  }

 private:
  // Reads the setting anew for each load. "silent" never replies, "fail" replies with failure
  // inside the call, and anything else is read as a delay in seconds. Empty or non-numeric text
  // gives 0 and a reply inside the call, so callers must not hold a lock that the reply needs.
  // With "0.5", an attachment without an identifier takes about a second in all: half for the
  // string load and half for the image load after it.
  void answer(std::function<void(bool failed)> reply) {
    const std::string setting = platform::UserDefaults::shared().getAppStringValue(kZTKEAttachmentLoadSetting,
                                                                                  kZTKEAttachmentSettingsDomain);
    if (setting == "silent") return;
    if (setting == "fail") return reply(true);
    const double lag = setting.empty() ? 0 : std::strtod(setting.c_str(), nullptr);
    if (lag > 0) {
      platform::dispatch::Queue::global(platform::dispatch::QoS::Default)->after(lag, [reply] { reply(false); });
    } else {
      reply(false);
    }
  }
  std::string type_;
  std::optional<std::string> identifier_;
  std::optional<Data> image_;
};

// One load in flight: the lists the completions fill, and how many are still out.
struct Load {
  // Guards the two lists, the count and the finished flag, which are touched from whatever queue
  // an answer arrives on. The callback and the library are set before the background work starts
  // and are not changed afterwards, so they are read without it.
  std::mutex mutex;
  std::vector<std::string> identifiers;
  std::vector<Data> images;
  std::size_t outstanding = 0;
  bool finished = false;
  std::function<void(ZTKEAssets)> done;
  std::shared_ptr<ph::PHPhotoLibrary> library;

  // Each attachment leaves once; the last one out (or the limit) ends the load, once.
  void leave() {
    std::unique_lock lock(mutex);
    // The count is unsigned, and the check keeps it from wrapping round to a huge number, which
    // would prevent it from ever reaching zero.
    if (outstanding > 0) --outstanding;
    if (outstanding == 0) finishLocked(lock);
  }
  // Expects the lock to be held. The first call marks the load finished, copies the lists and
  // releases the lock; a later call returns with the lock still held, for the caller's lock object
  // to release. Setting the flag under the lock is what makes the last answer and the time limit,
  // which may meet here, produce one callback between them.
  void finishLocked(std::unique_lock<std::mutex>& lock) {
    if (finished) return;
    finished = true;
    auto ids = identifiers;
    auto pictures = images;
    lock.unlock();
    auto lib = library;
    auto callback = done;
    // The callback always runs later on the main queue, never inside leave() or the caller of
    // ZTKELoadAssets, so it may touch views directly.
    platform::dispatch::Queue::main()->async([ids, pictures, lib, callback] {
      dialoraLog().log("all images loaded");
      ZTKEAssets assets;
      // Identifiers take precedence over raw images: with two identifiers and one image, the
      // result is made from the two identifiers. An identifier for which the library has no asset
      // is skipped, so the count can be lower than the number of identifiers. The order is that in
      // which the answers arrived.
      if (!ids.empty()) {
        auto fetched = lib->fetchAssetsWithLocalIdentifiers(ids);
        for (const auto& id : ids) {
          if (auto asset = fetched ? fetched->assetForLocalIdentifier(id) : nullptr) assets.photos.push_back(asset);
        }
      } else {
        assets.images = pictures;
      }
      dialoraLog().log("found assets: %@", std::to_string(assets.count()) + (assets.isPhotoLibrary() ? " photos" : " images"));
      callback(std::move(assets));
    });
  }
};

std::optional<fs::path> newResourceDirectory(const fs::path& root) {
  // The random part gives each face a folder of its own. Two faces can be made from the same
  // pictures under the same root, and neither overwrites the other's files or loses them when the
  // other's folder is removed.
  const fs::path folder = root / ("dialora-" + platform::Uuid::random().string());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    dialoraLog().error("Cannot make the folder %{public}@: %{public}@", folder.string(), ec.message());
    return std::nullopt;
  }
  return folder;
}

// Writes the pictures of a face into its resource directory; none when nothing could be.
std::optional<fs::path> writeResources(const ZTKEAssets& assets, std::size_t count, const ph::PHPhotoLibrary& library,
                                       const fs::path& root) {
  // The count must not exceed the number of assets, since the loop indexes without a check;
  // ZTKEMakeFace derives it from that number. A picture that cannot be converted is left out and
  // the rest go on, so the face may hold fewer pictures than were shared.
  auto folder = newResourceDirectory(root);
  if (!folder) return std::nullopt;
  Array list;
  // The editor takes shared ownership of a library, while this function has just a reference, so
  // it opens another object on the same folder.
  std::shared_ptr<ph::PHPhotoLibrary> shared = ph::PHPhotoLibrary::openAt(library.folder());
  wf::ZTKCompanionResourceDirectoryEditor editor(shared);
  for (std::size_t i = 0; i < count; ++i) {
    if (assets.isPhotoLibrary()) {
      const auto& asset = *assets.photos[i];
      if (auto picture = editor.transcodeAsset(asset, wf::ZTKSnapfaceDefaultCropForAsset(asset), *folder, true)) {
        list.push_back(Value(picture->encodeAsDictionary()));
      }
    } else {
      auto resized = ph::resizedJPEGDataForWatch(assets.images[i], wf::kZTKPictureFacePixelSize);
      // The name follows the position in the share, not in the list. If the second of three images
      // fails, the files are image-0.jpg and image-2.jpg, and the list has two entries that name
      // them.
      const std::string file = "image-" + std::to_string(i) + ".jpg";
      if (resized.ok() &&
          platform::files::writeAtomically(*folder / file, *resized, platform::files::DataProtection::None).ok()) {
        // A shared image has no identifier in the library: it gets one of its own.
        list.push_back(Value(Dictionary{{"file", Value(file)}, {"localIdentifier", Value("image-" + platform::Uuid::random().string())}}));
      } else {
        dialoraLog().error("An image of %u bytes is no picture", static_cast<unsigned>(assets.images[i].size()));
      }
    }
  }
  // Without a single usable picture, or without the list that names the pictures, the folder is of
  // no use to a face. It is removed, so that a failure leaves no half-filled folder for a reader
  // to find.
  if (list.empty() || !wf::ZTKSnapfaceWriteImageListForAssetCollection(list, std::nullopt, *folder)) {
    (void)platform::files::removeItem(*folder);
    return std::nullopt;
  }
  return folder;
}

// The first picture of a face's resource directory, for its preview.
std::shared_ptr<ui::UIImage> previewPicture(const wf::ZTKFace& face) {
  // Any step that fails, from the reader to the decoder, yields no picture, and the preview then
  // shows the plain dial colour. Sizes of zero or less are refused here, which also keeps drawRect
  // from dividing by zero when it scales the picture.
  auto reader = wf::ZTKSnapfaceReader::readerForResourceDirectory(face.resourceDirectory());
  if (!reader || !reader->firstObject()) return nullptr;
  auto bytes = platform::files::readFile(*face.resourceDirectory() / reader->firstObject()->file);
  if (!bytes.ok()) return nullptr;
  auto decoded = ph::decodeJpeg(*bytes);
  if (!decoded.ok() || decoded->width <= 0 || decoded->height <= 0) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, decoded->width, decoded->height);
  // Cairo requires a flush before its pixels are written directly and the mark-dirty call
  // afterwards; without the latter it may go on using what it had cached.
  cairo_surface_flush(surface);
  unsigned char* pixels = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < decoded->height; ++y) {
    for (int x = 0; x < decoded->width; ++x) {
      // The decoded rows are packed at three bytes a pixel, with no padding: at a width of 10, the
      // pixel at x 2, y 1 starts at byte (10 + 2) * 3 = 36. The surface has four bytes a pixel and
      // a row length of its own, so its rows are found through the stride.
      const std::uint8_t* p = decoded->rgb.data() + (static_cast<std::size_t>(y) * decoded->width + x) * 3;
      auto* out = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::size_t>(y) * stride) + x;
      *out = (0xffu << 24) | (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
    }
  }
  cairo_surface_mark_dirty(surface);
  auto image = std::make_shared<ui::UIImage>(surface, 1);
  cairo_surface_destroy(surface);
  return image;
}

// The face's look: its dial colour, with its first picture when it has pictures.
class FacePreview : public ui::UIView {
 public:
  // The picture is read and decoded once here, not at each drawing. A style without info gets
  // 0x333333, a dark grey with 51 / 255 = 0.2 in each channel.
  explicit FacePreview(const wf::ZTKFace& face) : picture_(previewPicture(face)) {
    const auto* info = wf::ZTKFaceStyleInfoFor(face.faceStyle());
    const std::uint32_t c = info ? info->color : 0x333333;
    dial_ = ui::UIColor::colorWithRGBA(((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0, (c & 0xff) / 255.0);
    gradient_ = face.faceStyle() == kZTKEPrismaticFaceStyle;
    // The preview is for looking at; touches are left to the buttons that a face choice lays over
    // it.
    setUserInteractionEnabled(false);
  }
  std::string className() const override { return "ZTKCompanionFaceView"; }
  void drawRect(ui::CGContext& ctx, const ui::CGRect& rect) override {
    cairo_t* cr = ctx.cairo();
    const double r = 12;
    const double w = rect.size.width, h = rect.size.height;
    cairo_save(cr);
    // Starts a path without a current point, so that the first arc is not joined to anything drawn
    // earlier. The four quarter arcs and the lines cairo adds between them make the rounded
    // outline, which then clips everything below.
    cairo_new_sub_path(cr);
    cairo_arc(cr, w - r, r, r, -1.5708, 0);
    cairo_arc(cr, w - r, h - r, r, 0, 1.5708);
    cairo_arc(cr, r, h - r, r, 1.5708, 3.14159);
    cairo_arc(cr, r, r, r, 3.14159, 4.71239);
    cairo_close_path(cr);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, dial_.red, dial_.green, dial_.blue);
    cairo_paint(cr);
    if (picture_) {
      // Snapface fills the dial; Gradient shows its picture in a centred disc.
      if (gradient_) {
        cairo_arc(cr, w / 2, h / 2, std::min(w, h) * 0.36, 0, 6.28318);
        // A new clip narrows the one already set, so the disc also stays within the rounded
        // corners. The restore at the end lifts both. On a dial of 114 by 142.5 the disc's radius
        // is 114 * 0.36, about 41.
        cairo_clip(cr);
      }
      const ui::CGSize size = picture_->size();
      // The larger of the two ratios fills the area and lets the excess be clipped. A 400 by 300
      // picture on a 114 by 142.5 dial has ratios of 0.285 and 0.475; at 0.475 it is 190 wide and
      // starts at (114 - 190) / 2 = -38, with equal parts cut off left and right.
      const double scale = std::max(w / size.width, h / size.height);
      const ui::CGRect fill((w - size.width * scale) / 2, (h - size.height * scale) / 2, size.width * scale,
                            size.height * scale);
      picture_->drawInRect(cr, fill, std::nullopt, gradient_ ? 0.85 : 1);
    }
    cairo_restore(cr);
  }

 private:
  std::shared_ptr<ui::UIImage> picture_;
  ui::UIColor dial_;
  bool gradient_ = false;
};

class HighlightButton : public ui::UIControl {
 public:
  explicit HighlightButton(std::function<void(bool)> didHighlight) : didHighlight_(std::move(didHighlight)) {}
  std::string className() const override { return "_ZTKEFaceChoiceHighlightButton"; }
  void setHighlighted(bool h) override {
    // Compared before the base class is called, since that call changes the state. Repeated calls
    // with the same value are not passed on, so they do not restart the fade.
    const bool changed = h != isHighlighted();
    ui::UIControl::setHighlighted(h);
    if (changed && didHighlight_) didHighlight_(h);
  }

 private:
  std::function<void(bool)> didHighlight_;
};

bool accessibilitySize() { return ui::isAccessibilityCategory(ui::currentContentSizeCategory()); }

std::shared_ptr<ui::UIBarButtonItem> cancelItem(std::function<void()> cancel) {
  return std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Cancel,
                                               [cancel](ui::UIBarButtonItem&) { if (cancel) cancel(); });
}

}  // namespace

std::string ZTKELocalizedString(const std::string& key) {
  static const std::map<std::string, std::string> table = {
      {"CHOOSE_WATCH_FACE", "Choose Watch Face"},
      {"CHOOSE_WATCH_FACE_BACK", "Faces"},
      {"CREATE_WATCH_FACE", "Create Watch Face"},
      {"FORMAT_WATCH_FACE", "%@ Watch Face"},
  };
  auto it = table.find(key);
  // An unknown key comes back as it is, so a text without an entry shows its key on screen instead
  // of an empty label.
  return it == table.end() ? key : it->second;
}

std::shared_ptr<ZTKEAttachment> ZTKEMakeAttachment(std::string type, std::optional<std::string> localIdentifier,
                                                   std::optional<Data> image) {
  return std::make_shared<SharedAttachment>(std::move(type), std::move(localIdentifier), std::move(image));
}

// Collects the image attachments on a background queue, asks each for a library identifier first
// and for its image data if it has none, and calls done once on the main queue. The load object is
// shared by the closures and lives as long as one of them does. The call itself returns before
// anything has been loaded.
void ZTKELoadAssets(const std::vector<ZTKEInputItem>& items, std::shared_ptr<ph::PHPhotoLibrary> library, double limit,
                    std::function<void(ZTKEAssets)> done) {
  dialoraLog().log("_loadImages");
  auto load = std::make_shared<Load>();
  load->done = std::move(done);
  load->library = std::move(library);
  platform::dispatch::Queue::global(platform::dispatch::QoS::UserInitiated)->async([items, load, limit] {
    std::vector<std::shared_ptr<ZTKEAttachment>> images;
    for (const auto& item : items) {
      dialoraLog().log("%@", item.description);
      for (const auto& attachment : item.attachments) {
        dialoraLog().log("%@", attachment->description());
        if (!attachment->hasItemConformingToTypeIdentifier(kUTTypeImage)) continue;
        dialoraLog().log("conforms to %@", std::string(kUTTypeImage));
        images.push_back(attachment);
      }
    }
    {
      std::lock_guard lock(load->mutex);
      load->outstanding = images.size() + 1;  // held until every load has started
    }
    for (const auto& attachment : images) {
      // Each attachment leaves at most once, whichever of its answers comes first.
      auto left = std::make_shared<std::atomic<bool>>(false);
      // The exchange returns the old value, so the first call gets false and counts the attachment
      // out; a repeated answer gets true and does nothing. Without this, an attachment answering
      // twice would use up another's place and end the load early.
      auto leave = [load, left] {
        if (!left->exchange(true)) load->leave();
      };
      // The closure is handed to the attachment itself, and a strong pointer in it could keep the
      // attachment alive through its own callback. The time-limit block below holds the list of
      // attachments, so the weak pointer stays good at least until the limit.
      std::weak_ptr<ZTKEAttachment> weak = attachment;
      attachment->loadItemAsString(kUTTypeImage, [load, leave, weak](std::optional<std::string> identifier) {
        if (identifier) {
          dialoraLog().log("localIdentifier: %@", *identifier);
          {
            // The lock lives in its own block because leave() takes the same mutex, which is not
            // recursive; calling it with the lock held would deadlock. The entry is added before
            // leaving, since the last one to leave copies the lists. After the load has finished,
            // a late answer adds nothing.
            std::lock_guard lock(load->mutex);
            if (!load->finished) load->identifiers.push_back(*identifier);
          }
          leave();
          return;
        }
        auto again = weak.lock();
        if (!again) return leave();
        again->loadItemAsImage(kUTTypeImage, [load, leave](platform::Result<Data> image) {
          if (image.ok()) {
            dialoraLog().log("loadItem: %@", "image of " + std::to_string(image->size()) + " bytes");
            std::lock_guard lock(load->mutex);
            if (!load->finished) load->images.push_back(*image);
          } else {
            dialoraLog().log("loadItem: %@", image.error().description());
          }
          leave();
        });
      });
    }
    // An attachment that never answers must not keep the share on the loading screen.
    if (!images.empty()) {
      // When the limit passes, the load ends with what has arrived: if two of three attachments
      // have answered, done gets those two. If it has finished already, finishLocked returns
      // without a second callback.
      platform::dispatch::Queue::global(platform::dispatch::QoS::UserInitiated)->after(limit, [load, images] {
        std::unique_lock lock(load->mutex);
        if (!load->finished) dialoraLog().error("%u attachments did not answer in time", unsigned(load->outstanding));
        load->finishLocked(lock);
      });
    }
    // Gives back the extra one in the count. Without image attachments it is the only one, so 1
    // goes to 0 and done gets empty assets at once. With two that answered inside the call, the
    // count has gone 3, 2, 1 and ends here.
    load->leave();
  });
}

std::optional<wf::ZTKFace> ZTKEMakeFace(std::int64_t style, const ZTKEAssets& assets, const ph::PHPhotoLibrary& library,
                                        const fs::path& resourceRoot) {
  // A style for which the library has no default face gives none, before anything is written to
  // disk.
  auto face = wf::ZTKFace::defaultFaceOfStyle(style);
  if (!face) return std::nullopt;
  std::size_t count = 0;
  if (style == kZTKEPhotoFaceStyle) {
    face->selectOption(kZTKEPhotosContentCustom, kZTKECustomEditMode);
    count = assets.count();
  } else if (style == kZTKEPrismaticFaceStyle) {
    face->selectOption(kZTKECustomAssetOption, kZTKECustomEditMode);
    // This face takes one picture at most: five shared images give 1, none gives 0. The photo face
    // above takes them all.
    count = std::min<std::size_t>(assets.count(), 1);
  }
  // No pictures (none shared, or none readable): the face keeps the library's own look.
  if (count > 0) face->setResourceDirectory(writeResources(assets, count, library, resourceRoot));
  return face;
}

ZTKEChooserMetrics ZTKEChooserMetricsFor(double guideWidth, int screenStyle, bool accessibility) {
  ZTKEChooserMetrics m;
  m.bareTitle = accessibility;
  m.edgeMargin = accessibility ? 0 : kZTKCScreenEdgeMargin;
  m.titleBaseline = accessibility ? 40 : screenStyle == -1 ? 30 : 36;
  // Never negative: updateTitle passes a width of 0 because it needs just the baseline and the
  // title form, and 0 less the two margins would fall below zero.
  m.choiceWidth = std::max(0.0, guideWidth - 2 * m.edgeMargin);
  return m;
}

std::string ZTKEChoiceTitle(const wf::ZTKFace& face, bool bareTitle) {
  const std::string name = wf::ZTKFaceStyleDescription(face.faceStyle());
  if (bareTitle) return name;
  std::string format = ZTKELocalizedString("FORMAT_WATCH_FACE");
  // Replaces the placeholder in the text itself instead of using the name as part of a format, so
  // a percent sign in a name has no effect. For a name "A" the result is "A Watch Face".
  if (auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, name);
  return format;
}

ui::CGSize ZTKEFaceSizeForScreenStyle(int screenStyle, ui::CGSize deviceScreen) {
  // For style -1 the size is fixed and the second argument is ignored, which is why the chooser
  // can pass an empty one.
  return screenStyle == -1 ? ui::CGSize{114, 142.5} : deviceScreen;
}

double ZTKEContentHeight(double frameHeight, double insetTop, double insetBottom, double guideHeight) {
  // At least the visible height, so that short content can be centred, and more when the guide
  // needs it. A frame of 600 with a top inset of 64 and a guide of 419 gives 536; with a frame of
  // 400 the guide's 419 wins and the view scrolls.
  return std::max(frameHeight - insetTop - insetBottom, guideHeight);
}

// --- The face choice ---

_ZTKEFaceChoice::_ZTKEFaceChoice(wf::ZTKFace face, ui::CGSize faceSize) : face_(std::move(face)), faceSize_(faceSize) {
  // The order of the subviews matters: the highlight lies over the preview, and the two buttons
  // are added last so that they lie on top and get the touches.
  container_ = std::make_shared<FacePreview>(face_);
  addSubview(container_);
  highlight_ = std::make_shared<ui::UIView>();
  highlight_->setBackgroundColor(ui::UIColor::colorWithWhite(1, 0.23));
  highlight_->layer().cornerRadius = 12;
  highlight_->setAlpha(0);
  highlight_->setUserInteractionEnabled(false);
  addSubview(highlight_);
  title_ = std::make_shared<ui::UILabel>();
  title_->setTextColor(ui::UIColor::colorWithRGBA(1, 0.58, 0));
  title_->setFont(ui::UIFont::systemFontOfSize(17));
  title_->setNumberOfLines(0);
  title_->setTextAlignment(ui::NSTextAlignment::Center);
  addSubview(title_);
  auto highlighted = [this](bool h) { buttonDidHighlight(h); };
  faceButton_ = std::make_shared<HighlightButton>(highlighted);
  titleButton_ = std::make_shared<HighlightButton>(highlighted);
  for (auto* button : {faceButton_.get(), titleButton_.get()}) {
    // Both buttons lead to the same choice, so tapping the title does what tapping the face does.
    // The callback is looked up at the tap, which lets the owner set didChoose after construction.
    button->addTarget(this, [this](ui::UIControl&) { if (didChoose) didChoose(face_); }, ui::UIControlEventTouchUpInside);
    addSubview(std::shared_ptr<ui::UIView>(button == faceButton_.get() ? faceButton_ : titleButton_));
  }
  updateTitle();
  textSizeObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ui::UIContentSizeCategoryDidChangeNotification, nullptr, [this](const ui::NSNotification&) { updateTitle(); });
}

// The observer's closure holds a plain pointer to this view, so it has to be removed before the
// view goes; a later text-size change would otherwise call into freed memory.
_ZTKEFaceChoice::~_ZTKEFaceChoice() { ui::NSNotificationCenter::defaultCenter().removeObserver(textSizeObserver_); }

void _ZTKEFaceChoice::updateTitle() {
  // Only the baseline and the title form are taken from these metrics. The constructor calls this
  // too, at a time when the view has no parent yet, hence the check before the parent is asked to
  // lay out again.
  const auto metrics = ZTKEChooserMetricsFor(0, -1, accessibilitySize());
  baseline_ = metrics.titleBaseline;
  title_->setText(ZTKEChoiceTitle(face_, metrics.bareTitle));
  setNeedsLayout();
  // The chooser's margins follow the text size too.
  if (auto* parent = superview()) parent->setNeedsLayout();
}

// Pressing shows the highlight at once, while releasing fades it out over 0.2 seconds. Starting
// from the current state lets a quick second press and release go on without a jump.
void _ZTKEFaceChoice::buttonDidHighlight(bool highlighted) {
  if (highlighted) {
    highlight_->setAlpha(1);
    title_->setAlpha(0.2);
    return;
  }
  // Begin from the current state, curve field 5.
  ui::UIView::animateWithDuration(0.2, 0, 0x50004, [this] {
    highlight_->setAlpha(0);
    title_->setAlpha(1);
  });
}

void _ZTKEFaceChoice::layoutSubviews() {
  const double width = bounds().size.width;
  const ui::CGRect face((width - faceSize_.width) / 2, 0, faceSize_.width, faceSize_.height);
  container_->setFrame(face);
  highlight_->setFrame(face);
  faceButton_->setFrame(face);
  const double titleHeight = 22;
  // With a baseline of 30 the title starts at 142.5 + 30 - 17 = 155.5 and ends at 177.5, inside
  // the 180.5 the chooser gives each choice. With the accessibility baseline of 40, both grow by
  // 10.
  const ui::CGRect title(0, face.size.height + baseline_ - 17, width, titleHeight);
  title_->setFrame(title);
  titleButton_->setFrame(title);
}

// --- The chooser ---

ZTKEChooseWatchFaceViewController::ZTKEChooseWatchFaceViewController(ZTKEAssets assets, wf::ZTKFace photoFace,
                                                                     wf::ZTKFace prismaticFace)
    : assets_(std::move(assets)), faces_{std::move(photoFace), std::move(prismaticFace)} {
  setTitle(ZTKELocalizedString("CHOOSE_WATCH_FACE"));
}

void ZTKEChooseWatchFaceViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::blackColor());
  scrollView_ = std::make_shared<ui::UIScrollView>(view()->bounds());
  // Needs the controller to be owned by a shared pointer already, because shared_from_this throws
  // otherwise; the view must therefore not be loaded from the constructor.
  scrollView_->setDelegate(std::static_pointer_cast<ZTKEChooseWatchFaceViewController>(shared_from_this()));
  scrollView_->setAccessibilityIdentifier("dialora.chooser.scroll");
  contentView_ = std::make_shared<ui::UIView>(ui::CGRect(0, 0, view()->bounds().size.width, 0));
  scrollView_->addSubview(contentView_);
  view()->addSubview(scrollView_);
  const ui::CGSize faceSize = ZTKEFaceSizeForScreenStyle(-1, {});
  for (const auto& face : faces_) {
    auto choice = std::make_shared<_ZTKEFaceChoice>(face, faceSize);
    // The controller owns the choices, so a strong pointer in their callback would form a cycle
    // and neither would be freed.
    std::weak_ptr<ui::UIViewController> weak = weak_from_this();
    choice->didChoose = [weak](const wf::ZTKFace& chosen) {
      if (auto self = std::static_pointer_cast<ZTKEChooseWatchFaceViewController>(weak.lock())) self->didChooseFace(chosen);
    };
    contentView_->addSubview(choice);
    choices_.push_back(choice);
  }
}

void ZTKEChooseWatchFaceViewController::viewDidLayoutSubviews() {
  const ui::CGRect bounds = view()->bounds();
  const auto metrics = ZTKEChooserMetricsFor(bounds.size.width, -1, accessibilitySize());
  const double choiceHeight = 142.5 + metrics.titleBaseline + 8;
  // With the 30 point baseline a choice is 142.5 + 30 + 8 = 180.5 high and the guide 14 + 180.5 +
  // 30 + 180.5 + 14 = 419. In a view 600 high without insets, top is 90.5 and the choices start at
  // 104.5 and 315. The sum counts two choices, so it has to change if the number of faces does.
  // The 142.5 must match the face height given to the choices in viewDidLoad.
  const double guideHeight = 14 + choiceHeight + 30 + choiceHeight + 14;
  scrollView_->setFrame(bounds);
  const ui::UIEdgeInsets& inset = scrollView_->contentInset();
  const double height = ZTKEContentHeight(bounds.size.height, inset.top, inset.bottom, guideHeight);
  contentView_->setFrame(ui::CGRect(0, 0, bounds.size.width, height));
  scrollView_->setContentSize({bounds.size.width, height});
  // Centred in the content, which is the visible height when both fit.
  const double top = (height - guideHeight) / 2;
  for (std::size_t i = 0; i < choices_.size(); ++i) {
    choices_[i]->setFrame(ui::CGRect(metrics.edgeMargin, top + 14 + static_cast<double>(i) * (choiceHeight + 30),
                                     metrics.choiceWidth, choiceHeight));
    choices_[i]->layoutSubviews();
  }
}

void ZTKEChooseWatchFaceViewController::didChooseFace(const wf::ZTKFace& face) {
  if (onChoose) onChoose(face);
}

// --- The face detail ---

ZTKCFaceDetailViewController::ZTKCFaceDetailViewController(wf::ZTKFace face, ZTKEAddFace add)
    : face_(std::move(face)), add_(std::move(add)) {
  setTitle(ZTKELocalizedString("CREATE_WATCH_FACE"));
}

void ZTKCFaceDetailViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::blackColor());
  auto preview = std::make_shared<FacePreview>(face_);
  const ui::CGRect bounds = view()->bounds();
  // The face is shown at one and a half times its size in the chooser: 114 * 1.5 = 171 and 142.5 *
  // 1.5 = 213.75. It ends at 313.75, which leaves room above the name at 330.
  preview->setFrame(ui::CGRect((bounds.size.width - 171) / 2, 100, 171, 213.75));
  view()->addSubview(preview);
  auto name = std::make_shared<ui::UILabel>(ui::CGRect(0, 330, bounds.size.width, 24));
  name->setText(wf::ZTKFaceStyleDescription(face_.faceStyle()));
  name->setTextColor(ui::UIColor::whiteColor());
  name->setTextAlignment(ui::NSTextAlignment::Center);
  view()->addSubview(name);
}

void ZTKCFaceDetailViewController::addFace(std::function<void(std::optional<std::string>)> done) {
  // A second tap while an add is under way is answered at once with a reason and does not reach
  // add_, so the face is not added twice.
  if (adding_) return done(std::string("the face is being added"));
  adding_ = true;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  add_(face_, [weak, done](std::optional<std::string> why) {
    // The answer may come on any queue, so the flag, the notification and the caller's closure are
    // all handled on the main queue. An empty reason means success. If the screen has gone by
    // then, the notification is still posted, with no sender, and done is still called; the
    // principal controller listens for any sender and so ends the request in that case too. After
    // a failure the flag is clear and the user can try again.
    platform::dispatch::Queue::main()->async([weak, done, why] {
      auto self = std::static_pointer_cast<ZTKCFaceDetailViewController>(weak.lock());
      if (self) self->adding_ = false;
      if (!why) ui::NSNotificationCenter::defaultCenter().postNotificationName(ZTKCFaceDetailViewControllerDidAddFace, self.get());
      done(why);
    });
  });
}

std::shared_ptr<ui::UIViewController> ZTKEFirstScreenForAssets(
    const ZTKEAssets& assets, const ph::PHPhotoLibrary& library, const fs::path& resourceRoot, ZTKEAddFace add,
    std::function<void(std::shared_ptr<ZTKCFaceDetailViewController>)> pushDetail, std::function<void()> cancel) {
  auto photoFace = ZTKEMakeFace(kZTKEPhotoFaceStyle, assets, library, resourceRoot);
  // With two or more pictures there is nothing to choose, as the second face could show just one
  // of them. That face is made further down, when the chooser needs it, because making a face
  // writes its pictures to disk.
  if (assets.count() >= 2) {
    auto detail = std::make_shared<ZTKCFaceDetailViewController>(*photoFace, add);
    detail->navigationItem().setLeftBarButtonItem(cancelItem(cancel));
    return detail;
  }
  auto prismaticFace = ZTKEMakeFace(kZTKEPrismaticFaceStyle, assets, library, resourceRoot);
  auto chooser = std::make_shared<ZTKEChooseWatchFaceViewController>(assets, *photoFace, *prismaticFace);
  chooser->navigationItem().setLeftBarButtonItem(cancelItem(cancel));
  // Set on the chooser and not on the detail, because a navigation bar takes its back button from
  // the screen that lies beneath.
  chooser->navigationItem().setBackBarButtonItem(std::make_shared<ui::UIBarButtonItem>(
      ZTKELocalizedString("CHOOSE_WATCH_FACE_BACK"), ui::UIBarButtonItemStyle::Plain));
  chooser->onChoose = [add, pushDetail](wf::ZTKFace face) {
    // The chosen face itself, its pictures already applied.
    pushDetail(std::make_shared<ZTKCFaceDetailViewController>(std::move(face), add));
  };
  return chooser;
}

// --- The principal controller ---

namespace {
class LoadingViewController : public ui::UIViewController {
 public:
  std::string className() const override { return "ZTKELoadingWatchFaceViewController"; }
  void viewDidLoad() override {
    view()->setBackgroundColor(ui::UIColor::blackColor());
    auto spinner = std::make_shared<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::WhiteLarge);
    spinner->color = ui::UIColor::colorWithWhite(0.3);
    const ui::CGRect bounds = view()->bounds();
    spinner->setCenter({bounds.size.width / 2, bounds.size.height / 2});
    spinner->startAnimating();
    view()->addSubview(spinner);
  }
};
}  // namespace

ZTKEDialoraViewController::ZTKEDialoraViewController(std::shared_ptr<ph::PHPhotoLibrary> library, fs::path resourceRoot,
                                                     ZTKEAddFace add, double loadLimit)
    : library_(std::move(library)), resourceRoot_(std::move(resourceRoot)), add_(std::move(add)), loadLimit_(loadLimit) {
  dialoraLog().log("initWithNibName:bundle:");
  // The closures here and below hold the controller as a plain pointer together with this weak
  // token. The token expires with the controller, so each closure must check it before touching
  // any member.
  std::weak_ptr<bool> alive = alive_;
  addedObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ZTKCFaceDetailViewControllerDidAddFace, nullptr, [this, alive](const ui::NSNotification&) {
        if (alive.lock()) faceAdded();
      });
}

std::shared_ptr<ZTKEDialoraViewController> ZTKEDialoraViewController::create(std::shared_ptr<ph::PHPhotoLibrary> library,
                                                                             fs::path resourceRoot, ZTKEAddFace add,
                                                                             double loadLimit) {
  // Controllers should be made through this function: it is what puts the loading screen in place,
  // and the constructor alone leaves the stack empty.
  auto controller = std::make_shared<ZTKEDialoraViewController>(std::move(library), std::move(resourceRoot),
                                                                std::move(add), loadLimit);
  controller->setViewControllers({std::make_shared<LoadingViewController>()});
  return controller;
}

ZTKEDialoraViewController::~ZTKEDialoraViewController() {
  ui::NSNotificationCenter::defaultCenter().removeObserver(addedObserver_);
}

void ZTKEDialoraViewController::viewDidLoad() {
  ui::UINavigationController::viewDidLoad();
  view()->setBackgroundColor(ui::UIColor::blackColor());
  // The assets may arrive before or after the view loads. If they came first,
  // finishedLoadingAssets has left the flag set and the first screen is built here; otherwise it
  // is built when they arrive. Either way the faces are written to disk once.
  if (assetsLoaded_) displayChooser();
}

void ZTKEDialoraViewController::beginRequest(Request request) {
  // The request is kept because its input items are handed back unchanged when a face has been
  // added, and because its completion is called much later.
  request_ = std::move(request);
  std::weak_ptr<bool> alive = alive_;
  ZTKELoadAssets(request_.inputItems, library_, loadLimit_, [this, alive](ZTKEAssets assets) {
    if (!alive.lock()) return;
    assets_ = std::move(assets);
    finishedLoadingAssets();
  });
}

void ZTKEDialoraViewController::finishedLoadingAssets() {
  finished_ = true;
  if (!isViewLoaded()) {
    assetsLoaded_ = true;
  } else {
    displayChooser();
  }
}

void ZTKEDialoraViewController::displayChooser() {
  std::weak_ptr<bool> alive = alive_;
  auto first = ZTKEFirstScreenForAssets(
      assets_, *library_, resourceRoot_, add_,
      [this, alive](std::shared_ptr<ZTKCFaceDetailViewController> detail) {
        if (alive.lock()) pushViewController(std::move(detail), false);
      },
      [this, alive] {
        if (alive.lock()) cancel();
      });
  // Replaces the whole stack instead of pushing, so the user cannot go back to the loading screen.
  setViewControllers({first}, false);
}

void ZTKEDialoraViewController::cancel() {
  complete(platform::Error::withDescription(kNSCocoaErrorDomain, kNSUserCancelledError, "The user cancelled."));
}

void ZTKEDialoraViewController::faceAdded() { complete(request_.inputItems); }

void ZTKEDialoraViewController::complete(platform::Result<std::vector<ZTKEInputItem>> result) {
  // Cancelling and adding can both reach this point, and the host must hear one result. The flag
  // is set before the callback runs, so a callback that leads back here is ignored as well.
  if (completed_) return;
  completed_ = true;
  if (request_.complete) request_.complete(std::move(result));
}

}  // namespace dialora
