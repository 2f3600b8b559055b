// A view that shows an image by its content mode.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

class UIImageView : public UIView {
 public:
  explicit UIImageView(std::shared_ptr<UIImage> image = nullptr);
  explicit UIImageView(CGRect frame) : UIView(frame) { setUserInteractionEnabled(false); }
  std::string className() const override { return "UIImageView"; }
  const std::shared_ptr<UIImage>& image() const { return image_; }
  void setImage(std::shared_ptr<UIImage> i) { image_ = std::move(i); invalidateIntrinsicContentSize(); }
  const std::shared_ptr<UIImage>& highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(std::shared_ptr<UIImage> i) { highlightedImage_ = std::move(i); }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h) { highlighted_ = h; }
  CGSize intrinsicContentSize() const override;
  CGSize sizeThatFits(CGSize) const override { return intrinsicContentSize(); }
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string dumpState() const override;

 private:
  std::shared_ptr<UIImage> image_, highlightedImage_;
  bool highlighted_ = false;
};

// Draws one image into a rect by content mode, mirrored for right-to-left when the image
// asks for it, tinted when it is a template.
void drawImageInRect(CGContext& ctx, const UIImage& image, const CGRect& bounds, UIViewContentMode mode,
                     const UIColor& tint, bool rightToLeft);

}  // namespace platform::ui
