// The sensor setfile a camera module loads: chosen by its sensor and variant words and the
// platform, packaged with the daemon (the tuning here is a stand-in's, at each file's size),
// and overridable by a file of the same name in the override folder.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/Value.h"

namespace J58ISP {

class J58ISPSetfileSelector {
 public:
  // The further module words (bytes 856 and 860 of the module parameters) choose nothing.
  J58ISPSetfileSelector(std::uint16_t sensor, std::uint16_t variantA, std::uint16_t variantB, std::int32_t platform,
                        std::uint16_t further = 0, std::uint32_t furtherWord = 0);
  // "5121_01XX" and the like; empty for a sensor without a setfile.
  const std::string& name() const { return name_; }
  // The packaged setfile's bytes (empty without one) and its size.
  const platform::Data& blob() const { return blob_; }
  std::uint32_t blobSize() const { return static_cast<std::uint32_t>(blob_.size()); }
  // The override folder's file of that name ("<folder><name>.dat"); empty without a setfile.
  const std::string& overridePath() const { return path_; }

 private:
  std::string name_;
  platform::Data blob_;
  std::string path_;
};

}  // namespace J58ISP
