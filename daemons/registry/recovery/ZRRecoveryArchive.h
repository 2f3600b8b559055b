// The recovery file's archive: a keyed archive whose root is a "ZRRecoveryManager" with
// "recoverySteps", "isRecovering" and "deviceID"; each step an object of its own class
// with that class's keys. Decoding accepts only the sixteen step classes, and also reads
// the earlier layout (a plain dictionary with "steps", "requested" and "deviceID").
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "daemons/registry/seams/ZRRecoveryStep.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace quellind::ZRRecoveryArchive {

struct Contents {
  std::optional<platform::Uuid> deviceID;
  bool requested = false;
  std::vector<std::shared_ptr<ZRRecoveryStep>> steps;
};

platform::Result<platform::Data> encode(const Contents& contents);
// Nothing when the bytes are not a recovery file this build accepts.
std::optional<Contents> decode(const platform::Data& data);

}  // namespace quellind::ZRRecoveryArchive
