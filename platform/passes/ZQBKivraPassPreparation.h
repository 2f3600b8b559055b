// Preparing a pass for the wrist device's small screen before it enters the mirror:
//
//   ZQBKivraDisplay display{ZQBKivraScreenScale(scales), ZQBKivraScreenSize(sizes)};
//   auto report = ZQBPreparePassForKivra(*pass, display);
//
// Contract:
// - The wrist's images are picked per image name of the front and logo sets, at the wrist's
//   scale N (rounded) and with its asset suffix: "<name>_kivra-Nx", "<name>_kivra",
//   "<name>-Nx", "<name>" (PNG, or PDF for the artwork), the first the bundle has. They go
//   to the pass's prepared images as "<name>.png" (or ".pdf"); the bundle's files and
//   hashes are left alone.
// - With a screen size (both sides above 0) the logo loses its transparent padding and
//   every PNG of the logo set larger than the screen is scaled down to fit it; without one
//   the logo set stays as picked. An image that cannot be decoded stays as it was.
// - A one-dimensional barcode (format 4), which the wrist cannot show, is replaced by the
//   first other barcode of the pass's "barcodes" list in a format the wrist shows (1 to 3);
//   with none the barcode stays.
// - Screen scale: the last paired device with a number wins; none gives 2.0. Screen size:
//   the largest width and the largest height over the devices, each taken separately, from
//   values of two numbers ([width, height] or {"width", "height"}); none gives 0 by 0.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/passes/ZQBPass.h"

namespace platform::passes {

inline constexpr const char* ZQBWatchSpecificAssetSuffix = "_kivra";
inline constexpr std::int64_t ZQBBarcodeFormatOneDimensional = 4;
// The registry's properties of a paired device that describe its screen.
inline constexpr const char* kZQBDevicePropertyScreenScale = "screenScale";
inline constexpr const char* kZQBDevicePropertyScreenSize = "screenSize";

struct ZQBScreenSize {
  double width = 0;
  double height = 0;
  bool operator==(const ZQBScreenSize&) const = default;
};

struct ZQBKivraDisplay {
  double scale = 2.0;
  ZQBScreenSize size;
};

// What preparing a pass did, for the agent's log.
struct ZQBPreparationReport {
  std::vector<std::string> picked;  // "<name>.png<-<bundle file>"
  bool hadScreenSize = false;
  bool logoCropped = false;
  std::optional<std::int64_t> replacedBarcodeFormat;
};

// The property values of every paired device, in the registry's order (none where a
// device has no value).
double ZQBKivraScreenScale(const std::vector<std::optional<Value>>& scales);
ZQBScreenSize ZQBKivraScreenSize(const std::vector<std::optional<Value>>& sizes);

// A PNG without the rows and columns around it whose pixels have an alpha below
// `minimumAlpha` (0 to 255), or none when it cannot be decoded or holds no such padding.
std::optional<Data> ZQBCreateImageByCroppingTransparentPadding(const Data& png, double minimumAlpha);
// A PNG scaled down, keeping its proportions, to fit within `width` by `height` pixels, or
// none when it already fits or cannot be decoded.
std::optional<Data> ZQBResizeImageToFit(const Data& png, double width, double height);
// Pixel size of a PNG, or none.
std::optional<ZQBScreenSize> ZQBImageSize(const Data& png);

// The barcode a wrist can show in place of a one-dimensional one, or none.
std::optional<Dictionary> ZQBSupportedBarcodeFromDataAccessor(const ZQBPass& pass);

ZQBPreparationReport ZQBPreparePassForKivra(ZQBPass& pass, const ZQBKivraDisplay& display,
                                            const std::string& suffix = ZQBWatchSpecificAssetSuffix);

}  // namespace platform::passes
