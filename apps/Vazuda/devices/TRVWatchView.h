// The picture of a paired watch with the face it shows on its screen area.
//
// Contract:
// - A watch that can customise its faces shows the face library's snapshot of its
//   selected face, scaled to the screen area. Each snapshot is kept in a process-wide
//   cache under the watch's pairing identifier and the picture's style, so another picture
//   of the same watch and style shows the last snapshot while the library has none.
// - Any other watch shows the explicit face file when one is set, else the first
//   "ActiveWatchFace" file of its pairing data folder; without either the screen is empty.
// - Screen style 1 multiplies the screen image onto the case; any other style draws it
//   normally.
// - Main queue only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "apps/Vazuda/devices/ZTKLibrarySelectedFaceSnapshotProvider.h"
#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "platform/settings/companion/BPSWatchView.h"

namespace vazuda {

inline constexpr std::uint64_t TRVWatchScreenStyleMultiply = 1;
// The picture style of the device rows and of the My Watch row: the settings host's
// smallest picture, as the rows' thumbnails are.
inline constexpr long TRVWatchViewStyleRowThumbnail = 1;
inline constexpr const char* kTRVActiveWatchFacePrefix = "ActiveWatchFace";

// The process-wide cache of scaled face snapshots: at most one entry more than the
// registry keeps paired watches; the oldest entry goes first.
class TRVWatchScreenCache {
 public:
  std::shared_ptr<platform::ui::UIImage> objectForKey(const std::string& key) const;
  void setObject(const std::string& key, std::shared_ptr<platform::ui::UIImage> image);
  std::size_t countLimit() const { return ZRAppRegistry::kMaxPairedDevices + 1; }
  std::size_t count() const { return entries_.size(); }
  void removeAllObjects() { entries_.clear(); }

 private:
  std::vector<std::pair<std::string, std::shared_ptr<platform::ui::UIImage>>> entries_;
};

class TRVWatchView : public platform::settings::BPSWatchView, public ZTKLibrarySelectedFaceSnapshotProviderDelegate {
 public:
  explicit TRVWatchView(long style);
  std::string className() const override { return "TRVWatchView"; }

  const ZRDevice& associatedDevice() const { return associatedDevice_; }
  void setAssociatedDevice(ZRDevice device);
  const std::optional<std::filesystem::path>& watchFaceFilePath() const { return watchFaceFilePath_; }
  void setWatchFaceFilePath(std::optional<std::filesystem::path> path);
  std::uint64_t screenStyle() const { return screenStyle_; }
  void setScreenStyle(std::uint64_t style);
  void applyScreenStyle();
  // The case size the picture stands for: the watch's own when it has one, else the one
  // the picture was told to draw.
  long deviceVariantSize() const;
  const ZTKLibrarySelectedFaceSnapshotProvider* snapshotProvider() const { return snapshotProvider_.get(); }

  // A picture drawn around a screen at this frame (the set-up's, whose movies play there):
  // it fits the screen with the same margin left and right, and above as below, and draws
  // the case with its band at that size; none draws the settings host's case of the style.
  void setScreenFrame(std::optional<platform::ui::CGRect> frame);
  const std::optional<platform::ui::CGRect>& screenFrame() const { return screenFrame_; }
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;

  void updateWatchFace();
  void layoutSubviews() override;
  // The case the screen sits in: the settings host's picture of a watch in this style.
  platform::ui::UIImageView& caseImageView() { return *case_; }
  void snapshotImageUpdated(ZTKLibrarySelectedFaceSnapshotProvider& provider) override;

  static TRVWatchScreenCache& _screenCache();

 private:
  std::optional<std::string> cacheKey() const;

  ZRDevice associatedDevice_;
  std::uint64_t screenStyle_ = 0;
  std::optional<std::filesystem::path> watchFaceFilePath_;
  std::unique_ptr<ZTKLibrarySelectedFaceSnapshotProvider> snapshotProvider_;
  std::shared_ptr<platform::ui::UIImageView> case_;
  long caseMaterial_ = 0;
  std::optional<platform::ui::CGRect> screenFrame_;
  // The size the drawn case was made for; none while the host's case shows.
  std::optional<platform::ui::CGSize> drawnCaseSize_;
};

// Whether the watch draws its faces from the face library.
bool TRVDeviceHasFaceCustomization(const ZRDevice& device);

// The brand number of a branded edition of the watch, as its record carries it (0 or
// absent: no brand).
inline constexpr const char* kTRVDevicePropertyDeviceBrand = "deviceBrand";
// The device's enclosure materials by part ("2" the top enclosure), and its housing colour.
inline constexpr const char* kTRVDevicePropertyDmin = "dmin";
inline constexpr const char* kTRVDevicePropertyHousingColor = "deviceHousingColor";
std::int64_t TRVDeviceBrand(const ZRDevice& device);
// The case material number of the watch (BPSMaterial): its record's, else what it told
// while it paired (MGBVazudaWatchAttributeController); 0 when not known.
std::int64_t TRVMaterialFromDevice(const ZRDevice& device);
// The case size of the watch (BPSVariantSize): by its product type, else by the case size
// it told while it paired (kTRVRegularCaseMillimetres and more is the regular case).
inline constexpr std::int64_t kTRVRegularCaseMillimetres = 42;
long TRVVariantSizeFromDevice(const ZRDevice& device);
// The watch's product type ("Kivra4,2"); empty when not known.
std::string TRVProductTypeOfDevice(const ZRDevice& device);

}  // namespace vazuda
