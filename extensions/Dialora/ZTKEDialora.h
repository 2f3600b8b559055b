// Dialora, the watch-face creation action extension: pictures shared from another app (photo
// library items or plain images) become watch faces; the user picks one in the chooser and
// adds it in the face detail screen, which hands it to hostrand for the paired watch.
//
// Contract:
// - Loading takes each image attachment once: a photo-library identifier when the
//   attachment gives one, else its image. Identifiers win over images. Loading always
//   finishes: an attachment that answers neither way, or not within the load limit, adds
//   nothing.
// - Fewer than two assets: the chooser (a Snapface face made of all assets and a Gradient
//   face made of the first); two or more: the detail of the Snapface face at once. Every
//   first screen carries the cancel item, which ends the request as cancelled by the user.
// - The request completes, with its own input items, only once hostrand has the face on
//   disk; a face that could not be added leaves the request open and says why.
// Everything but the attachment loads runs on the main queue.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScrollView.h"
#include "platform/watchface/ZTKFace.h"

namespace dialora {

inline constexpr const char* kUTTypeImage = "public.image";
inline constexpr std::int64_t kZTKEPhotoFaceStyle = 22;
inline constexpr std::int64_t kZTKEPrismaticFaceStyle = 23;
inline constexpr std::int64_t kZTKECustomEditMode = 12;
inline constexpr std::int64_t kZTKEPhotosContentCustom = 1;
inline constexpr std::int64_t kZTKECustomAssetOption = 1000;
// The extension host's error for a request the user cancelled.
inline constexpr const char* kNSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::int64_t kNSUserCancelledError = 3072;
// Posted (in process) once the face detail has added its face to the watch.
inline constexpr const char* ZTKCFaceDetailViewControllerDidAddFace = "ZTKCFaceDetailViewControllerDidAddFace";
// The stand-in attachments' setting (domain, key): "fail" (no string, no image), a lag in
// seconds ("2.5"), or "silent" (never answers). Unset: at once.
inline constexpr const char* kZTKEAttachmentSettingsDomain = "com.orvek.Dialora";
inline constexpr const char* kZTKEAttachmentLoadSetting = "AttachmentLoad";

std::string ZTKELocalizedString(const std::string& key);

// The shared pictures: photo-library assets, or images (encoded bytes), never both.
struct ZTKEAssets {
  std::vector<platform::photos::PHAssetRef> photos;
  std::vector<platform::Data> images;
  bool isPhotoLibrary() const { return !photos.empty(); }
  std::size_t count() const { return isPhotoLibrary() ? photos.size() : images.size(); }
};

// One attachment of a shared item, as the host's item provider hands it over. Each
// completion runs at most once, on any thread.
class ZTKEAttachment {
 public:
  virtual ~ZTKEAttachment() = default;
  virtual std::string description() const = 0;
  virtual bool hasItemConformingToTypeIdentifier(const std::string& type) const = 0;
  virtual void loadItemAsString(const std::string& type, std::function<void(std::optional<std::string>)> completion) = 0;
  virtual void loadItemAsImage(const std::string& type, std::function<void(platform::Result<platform::Data>)> completion) = 0;
};

struct ZTKEInputItem {
  std::string description;
  std::vector<std::shared_ptr<ZTKEAttachment>> attachments;
};

// An attachment made by a sharing app: a photo's local identifier, or an image file's
// bytes, under the attachment setting (see above).
std::shared_ptr<ZTKEAttachment> ZTKEMakeAttachment(std::string type, std::optional<std::string> localIdentifier,
                                                   std::optional<platform::Data> image);

// Loads the pictures of the input items (the work runs on a high-priority worker queue);
// `done` runs once on the main queue. An attachment still silent after `limit` seconds
// counts as one that gave nothing.
void ZTKELoadAssets(const std::vector<ZTKEInputItem>& items, std::shared_ptr<platform::photos::PHPhotoLibrary> library,
                    double limit, std::function<void(ZTKEAssets)> done);

// A face template with the assets applied: its pictures go into a new resource directory
// below `resourceRoot`. None for a face the library cannot make.
std::optional<platform::watchface::ZTKFace> ZTKEMakeFace(std::int64_t style, const ZTKEAssets& assets,
                                                         const platform::photos::PHPhotoLibrary& library,
                                                         const std::filesystem::path& resourceRoot);

// The chooser's geometry for a screen width, the face size and the text size.
struct ZTKEChooserMetrics {
  double edgeMargin = 0;      // m
  double titleBaseline = 0;   // c, below the face
  double choiceWidth = 0;     // both choices
  bool bareTitle = false;     // the face's name alone
};
inline constexpr double kZTKCScreenEdgeMargin = 16;
ZTKEChooserMetrics ZTKEChooserMetricsFor(double guideWidth, int screenStyle, bool accessibilitySize);
// The title of a choice under those metrics.
std::string ZTKEChoiceTitle(const platform::watchface::ZTKFace& face, bool bareTitle);
// The face size shown in a choice.
platform::ui::CGSize ZTKEFaceSizeForScreenStyle(int screenStyle, platform::ui::CGSize deviceScreen);
// H = max(visible height, the guide's height).
double ZTKEContentHeight(double frameHeight, double insetTop, double insetBottom, double guideHeight);

// Where the face detail adds faces: hostrand's collection for the active watch, in the
// tool that links it. The completion runs once with none when the face is on hostrand's
// disk, else with why.
using ZTKEAddFace = std::function<void(const platform::watchface::ZTKFace&,
                                       std::function<void(std::optional<std::string>)>)>;

class _ZTKEFaceChoice;

// The chooser: the two faces one above the other, on black, centred when they fit and
// scrolling when they do not (a large text size on a short screen).
class ZTKEChooseWatchFaceViewController : public platform::ui::UIViewController, public platform::ui::UIScrollViewDelegate {
 public:
  ZTKEChooseWatchFaceViewController(ZTKEAssets assets, platform::watchface::ZTKFace photoFace,
                                    platform::watchface::ZTKFace prismaticFace);
  std::string className() const override { return "ZTKEChooseWatchFaceViewController"; }
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void didChooseFace(const platform::watchface::ZTKFace& face);
  const std::vector<std::shared_ptr<_ZTKEFaceChoice>>& choices() const { return choices_; }
  platform::ui::UIScrollView* scrollView() const { return scrollView_.get(); }
  platform::ui::UIView* contentView() const { return contentView_.get(); }
  // The push of a chosen face's detail.
  std::function<void(platform::watchface::ZTKFace)> onChoose;

 private:
  ZTKEAssets assets_;
  platform::watchface::ZTKFace faces_[2];
  std::shared_ptr<platform::ui::UIScrollView> scrollView_;
  std::shared_ptr<platform::ui::UIView> contentView_;
  std::vector<std::shared_ptr<_ZTKEFaceChoice>> choices_;
};

// A face preview with its title; touching it highlights, lifting inside chooses.
class _ZTKEFaceChoice : public platform::ui::UIView {
 public:
  _ZTKEFaceChoice(platform::watchface::ZTKFace face, platform::ui::CGSize faceSize);
  ~_ZTKEFaceChoice() override;
  std::string className() const override { return "_ZTKEFaceChoice"; }
  const platform::watchface::ZTKFace& face() const { return face_; }
  platform::ui::UILabel& title() const { return *title_; }
  platform::ui::UIView& faceHighlight() const { return *highlight_; }
  platform::ui::UIControl& faceButton() const { return *faceButton_; }
  double titleBaseline() const { return baseline_; }
  void buttonDidHighlight(bool highlighted);
  // The title and its baseline for the text size now (again on every text-size change).
  void updateTitle();
  void layoutSubviews() override;
  std::function<void(const platform::watchface::ZTKFace&)> didChoose;

 private:
  platform::watchface::ZTKFace face_;
  platform::ui::CGSize faceSize_;
  double baseline_ = 0;
  std::uint64_t textSizeObserver_ = 0;
  std::shared_ptr<platform::ui::UIView> container_;
  std::shared_ptr<platform::ui::UIView> highlight_;
  std::shared_ptr<platform::ui::UILabel> title_;
  std::shared_ptr<platform::ui::UIControl> faceButton_;
  std::shared_ptr<platform::ui::UIControl> titleButton_;
};

// The library's face detail: the face large, and "Add" which hands it to the watch.
class ZTKCFaceDetailViewController : public platform::ui::UIViewController {
 public:
  ZTKCFaceDetailViewController(platform::watchface::ZTKFace face, ZTKEAddFace add);
  std::string className() const override { return "ZTKCFaceDetailViewController"; }
  void viewDidLoad() override;
  const platform::watchface::ZTKFace& face() const { return face_; }
  // The add button's work; `done` hears none once the face is on the watch's side.
  // Posts ZTKCFaceDetailViewControllerDidAddFace once hostrand has the face.
  void addFace(std::function<void(std::optional<std::string>)> done);

 private:
  platform::watchface::ZTKFace face_;
  ZTKEAddFace add_;
  bool adding_ = false;
};

// The first screen for the assets: the chooser for fewer than two, else the detail.
std::shared_ptr<platform::ui::UIViewController> ZTKEFirstScreenForAssets(
    const ZTKEAssets& assets, const platform::photos::PHPhotoLibrary& library, const std::filesystem::path& resourceRoot,
    ZTKEAddFace add, std::function<void(std::shared_ptr<ZTKCFaceDetailViewController>)> pushDetail,
    std::function<void()> cancel);

// The extension's principal controller: the loading screen, then the first screen.
class ZTKEDialoraViewController : public platform::ui::UINavigationController {
 public:
  struct Request {
    std::vector<ZTKEInputItem> inputItems;
    // Once: the input items when a face was added, else the cancellation.
    std::function<void(platform::Result<std::vector<ZTKEInputItem>>)> complete;
  };
  // With the loading screen as its only screen.
  static std::shared_ptr<ZTKEDialoraViewController> create(std::shared_ptr<platform::photos::PHPhotoLibrary> library,
                                                           std::filesystem::path resourceRoot, ZTKEAddFace add,
                                                           double loadLimit = 10);
  ZTKEDialoraViewController(std::shared_ptr<platform::photos::PHPhotoLibrary> library,
                            std::filesystem::path resourceRoot, ZTKEAddFace add, double loadLimit);
  ~ZTKEDialoraViewController() override;
  std::string className() const override { return "ZTKEDialoraViewController"; }
  void viewDidLoad() override;
  // Portrait only, whatever screen is on top.
  unsigned supportedInterfaceOrientations() const override { return platform::ui::UIInterfaceOrientationMaskPortrait; }
  void beginRequest(Request request);
  const ZTKEAssets& assets() const { return assets_; }
  bool assetsLoaded() const { return assetsLoaded_; }
  bool finishedLoading() const { return finished_; }
  // The cancel item's action.
  void cancel();

 private:
  void finishedLoadingAssets();
  void displayChooser();
  void faceAdded();
  void complete(platform::Result<std::vector<ZTKEInputItem>> result);

  std::shared_ptr<platform::photos::PHPhotoLibrary> library_;
  std::filesystem::path resourceRoot_;
  ZTKEAddFace add_;
  double loadLimit_;
  Request request_;
  ZTKEAssets assets_;
  bool assetsLoaded_ = false, finished_ = false, completed_ = false;
  std::uint64_t addedObserver_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace dialora
