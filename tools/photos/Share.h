// The share sheet's watch-face action: photos of the library (and image files) shared to
// Dialora, as the user would from a photo's share sheet.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/photos/PHPhotoLibrary.h"

// share [UUID]... [--image FILE]... [--choose 0|1] [--add] [--cancel] [--screen PNG] [--wait SECONDS]
int shareToWatchFaces(std::shared_ptr<platform::photos::PHPhotoLibrary> library, const std::vector<std::string>& args);
