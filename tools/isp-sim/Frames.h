// isp-sim's frames: the buffers a capture client sends, the cameras that fill them at
// 30 or 60 frames a second with a scene, a metadata record and faces, and the
// completion ports that hand them back.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/ispdriver/IspDriver.h"

namespace ispsim {

// Answers a frame method of the user client on `connection`; nothing when it is not one.
std::optional<platform::ispdriver::CallResult> answerFrames(int connection, const platform::ispdriver::wire::Request& request);
// Answers the completion port's wait (selector 70); nothing for other selectors.
std::optional<platform::ispdriver::CallResult> answerCompletionPort(const platform::ispdriver::wire::Request& request);
// A client's connection closed: its cameras stop and its surfaces are taken back.
void clientClosed(int connection);
// "ctl scene ..." and friends.
int frameControl(int argc, char** argv);
// The module parameters of a channel (868 bytes): present modules, sensors, NVM shading.
platform::Data moduleParams(std::uint32_t channel);
// The sensor of a present module (channels 0 and 3 carry modules): --sensor CH:ID.
void setModuleSensor(std::uint32_t channel, std::uint16_t sensor);

}  // namespace ispsim
