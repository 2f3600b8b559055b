// Application icons and the memory-mappable bitmap file.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/ui/Graphics.h"

namespace platform::ui {

// Icon variants: the size of a square icon in pixels.
enum LIIconVariant : int { LIIconVariantSmall2x = 47, LIIconVariantSmall3x = 48 };
inline constexpr unsigned LIIconOptionPrecomposed = 1;  // no extra finish: the image is drawn as it is

int LIIconPixelSize(int variant);  // 0 for an unknown variant
// The image scaled to fill the variant's square (centred, the longer side cut) inside
// a rounded square. Nothing for no image or an unknown variant. The result has scale 1.
std::shared_ptr<UIImage> LICreateIconForImage(const UIImage* image, int variant, unsigned options = 0);

// The bitmap file: a 32-byte header ("RVDD", version 1, width, height, bytes per row,
// the scale as a double, 4 bytes zero) followed by premultiplied 32-bit ARGB rows in
// native byte order, so a reader can map it and use the pixels in place. Writing
// replaces the file atomically; reading refuses files whose header does not match
// their size. `flags` is reserved and must be 0.
bool UIImageWriteMappedBitmap(const UIImage& image, const std::filesystem::path& path, unsigned flags = 0);
std::shared_ptr<UIImage> UIImageReadMappedBitmap(const std::filesystem::path& path, unsigned flags = 0);

}  // namespace platform::ui
