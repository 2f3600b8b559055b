// A picture of the wrist device: its case for the device's material and size, with a
// screen image inside. Styles 1 to 5 are the host's picture sizes, smallest first.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Views.h"

namespace platform::settings {

// The picture of the wrist device in a style as an image. Styles 1 to 5 are the view's
// sizes; 6 to 8 are the larger pictures of headers and detail pages (8: the software
// update header). The version modifier ("-v2") picks the picture of a newer device. The
// application's "DeviceAssets/Watch-<style><modifier>" image when it has one, else the
// case drawn at BPSWatchImageSizeForStyle.
std::shared_ptr<ui::UIImage> BPSWatchImageForStyle(long style, const std::string& versionModifier = "");
ui::CGSize BPSWatchImageSizeForStyle(long style);

class BPSWatchView : public ui::UIView {
 public:
  explicit BPSWatchView(long style = 1);
  std::string className() const override { return "BPSWatchView"; }

  long style() const { return style_; }
  ui::UIImageView& watchScreenImageView() { return *screen_; }
  // The screen's size in points for the style.
  ui::CGSize screenImageSize() const;
  // The case's size in points for the style.
  ui::CGSize deviceSize() const;
  void setScreenImageName(std::string name);
  const std::string& screenImageName() const { return screenImageName_; }
  // Draws another material and case size than the device's (a set-up choice preview).
  void overrideMaterial(long material, long size);
  std::optional<long> overriddenMaterial() const { return material_; }
  std::optional<long> overriddenSize() const { return size_; }

  ui::CGSize sizeThatFits(ui::CGSize size) const override;
  void layoutSubviews() override;

 private:
  long style_;
  std::shared_ptr<ui::UIImageView> screen_;
  std::string screenImageName_;
  std::optional<long> material_, size_;
};

}  // namespace platform::settings
