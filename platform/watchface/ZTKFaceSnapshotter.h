// Pictures of faces, and the image cache the daemon fills and its clients read.
//
// The snapshotter draws a face as the wrist would show it at ten past ten: its dial in the
// style's colour, the hour marks, the hands in the colour option's tint and a disc in each
// complication slot it uses (none for the unadorned picture).
//
// The cache is a folder of PNG files named by snapshot key ("<key>.png", keys that are one
// safe path component only), written whole in one atomic step, so a client never reads
// half a picture.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/ui/Graphics.h"
#include "platform/watchface/ZTKFace.h"

namespace platform::watchface {

class ZTKFaceSnapshotter {
 public:
  // `pixels`: the side of the square picture.
  static std::shared_ptr<ui::UIImage> takeSnapshotOfFace(const ZTKFace& face, bool unadornedContent, int pixels = 184);
  // The same, with another app's complications (type kZTKRemoteComplicationType) drawn
  // from their sample data: a client `hasSample` says it has none for comes out blank (a
  // ring in place of the disc), and `hasBlankComplication` says whether one did.
  static std::shared_ptr<ui::UIImage> takeSnapshotOfFace(const ZTKFace& face, bool unadornedContent,
                                                         const std::function<bool(const std::string&)>& hasSample,
                                                         bool* hasBlankComplication, int pixels = 184);
};

class ZTKSnapshotMappedImageCache {
 public:
  explicit ZTKSnapshotMappedImageCache(std::filesystem::path directory);
  const std::filesystem::path& directory() const { return directory_; }
  std::vector<std::string> allKeys() const;
  bool hasImageForKey(const std::string& key) const;
  Status setImage(const ui::UIImage& image, const std::string& key);
  void removeImageForKey(const std::string& key);

 private:
  std::filesystem::path directory_;
};

}  // namespace platform::watchface
