// The face detail's way to the watch: hostrand's face library for the active paired watch.
// A face is added with its pictures (a folder below hostrand's staging folder, which
// hostrand copies), and counts as added only once hostrand answered the flush that follows
// it, so a face is never reported added before it is on hostrand's disk. The staging
// folders of the faces made for the share are removed once the share is over.
#pragma once

#include <chrono>

#include "extensions/Dialora/ZTKEDialora.h"

namespace dialora {

// Blocks a worker thread, never the main one; hostrand's silence ends after `limit`, and
// the face is then taken back, should hostrand still take it.
// `added` (when given) hears the new face's UUID.
ZTKEAddFace ZTKEHostrandAddFace(std::chrono::seconds limit, std::function<void(platform::Uuid)> added = {});

}  // namespace dialora
