#include "tools/wrist-sim/camera/CameraSide.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "daemons/companion-camera/records/ZCRecords.h"
#include "platform/photos/PHJpeg.h"

namespace wristsim {

using namespace companioncamera;
using platform::Data;

namespace {

Data frameOf(std::uint16_t id, std::uint8_t priority, const Data& body) {
  Data frame{static_cast<std::uint8_t>(id & 0xff), static_cast<std::uint8_t>(id >> 8), priority};
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

std::optional<std::int32_t> enumValue(const ZCEnumNames& names, const std::string& word) {
  for (const auto& [v, n] : names.names) {
    if (word == n) return v;
  }
  try {
    std::size_t used = 0;
    const long v = std::stol(word, &used);
    if (used == word.size()) return static_cast<std::int32_t>(v);
  } catch (...) {
  }
  return std::nullopt;
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

}  // namespace

void CameraSide::takeState(const Data& body, bool) {
  auto state = ZCRecordFromData<ZCCameraStateChangedRequest>(body);
  if (!state) return;
  if (state->hasCaptureMode()) mode_ = ZCCaptureModeNames().name(state->captureMode());
  if (state->hasZoomAmount()) zoom_ = number(state->zoomAmount());
  if (state->hasFlashMode()) flash_ = ZCFlashModeNames().name(state->flashMode());
  if (state->hasHdrMode()) hdr_ = ZCHDRModeNames().name(state->hdrMode());
  if (state->hasCapturing()) capturing_ = state->capturing();
}

CameraSide::CameraSide()
    : endpoint_(std::make_shared<Endpoint>(platform::messaging::peer::Side::Device, nullptr)) {
  using P = ZCCameraPeerProtocol;
  namespace peer = platform::messaging::peer;
  // The handlers run inside handleMessage, which holds mutex_.
  endpoint_->on(P::kCameraOpenStateChange, [this](peer::RequestFor<P::kCameraOpenStateChange>, const auto& wire) {
    const auto& change = *wire.record;
    openStates_.push_back(ZCOpenStateNames().name(change.openState()));
    if (change.internalState()) takeState(change.internalState()->data(), true);
    if (delivering_ && deliveringOutbox_ && delivering_->expectsResponse) {
      ZCCameraOpenStateChangeResponse ack;
      ack.setAcknowledge(true);
      const Data encoded = ack.data();
      Data answer{static_cast<std::uint8_t>(P::kCameraOpenStateChange.type & 0xff),
                  static_cast<std::uint8_t>(P::kCameraOpenStateChange.type >> 8)};
      answer.insert(answer.end(), encoded.begin(), encoded.end());
      SendParameters parameters;
      parameters.payloadKind = platform::messaging::wire::PayloadKind::Data;
      deliveringOutbox_->respond(*delivering_, std::move(answer), parameters);
    }
  });
  endpoint_->on(P::kUpdateThumbnail, [this](peer::RequestFor<P::kUpdateThumbnail>, const auto& wire) {
    const auto& thumbnail = *wire.record;
    if (!thumbnail.jpegData()) return;
    thumbnails_.push_back(*thumbnail.jpegData());
    lastDuration_ = thumbnail.hasCaptureDuration() ? number(thumbnail.captureDuration()) : "none";
  });
  endpoint_->on(P::kCameraStateChanged, [this](peer::RequestFor<P::kCameraStateChanged>, const auto& wire) {
    ++states_;
    takeState(wire.record->data(), false);
  });
  endpoint_->on(P::kCancelCountdown, [this](peer::RequestFor<P::kCancelCountdown>, const auto&) { ++cancels_; });
}

void CameraSide::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  std::lock_guard lock(mutex_);
  const Data& frame = message.payload;
  if (message.isResponse) {
    if (frame.size() < 2) return;
    auto asked = asked_.find(message.inReplyTo);
    if (asked == asked_.end()) return;
    const std::uint16_t id = asked->second;
    asked_.erase(asked);
    const std::span<const std::uint8_t> body(frame.data() + 2, frame.size() - 2);
    ++answers_;
    switch (id) {
      case 1: {
        auto answer = ZCRecordFromData<ZCOpenCameraResponse>(body);
        if (!answer) return;
        openStates_.push_back(ZCOpenStateNames().name(answer->openState()));
        if (answer->internalState()) takeState(answer->internalState()->data(), true);
        last_ = "open:" + openStates_.back();
        break;
      }
      case 2: {
        auto answer = ZCRecordFromData<ZCPressShutterResponse>(body);
        last_ = std::string("shutter:") + (answer && answer->success() ? "1" : "0");
        break;
      }
      case 4: {
        auto answer = ZCRecordFromData<ZCSetCaptureModeResponse>(body);
        if (!answer) return;
        if (answer->internalState()) takeState(answer->internalState()->data(), true);
        last_ = std::string("mode:") + (answer->success() ? "1" : "0") +
                (answer->hasCaptureMode() ? ":" + ZCCaptureModeNames().name(answer->captureMode()) : "");
        break;
      }
      case 5:
      case 6: {
        auto answer = ZCRecordFromData<ZCStartCaptureResponse>(body);
        last_ = std::string(id == 5 ? "record-start:" : "record-stop:") + (answer && answer->success() ? "1" : "0");
        break;
      }
      case 13: {
        auto answer = ZCRecordFromData<ZCSetZoomResponse>(body);
        last_ = answer && answer->hasZoomAmount() ? "zoom:" + number(answer->zoomAmount()) : "zoom:none";
        if (answer && answer->hasZoomAmount()) zoom_ = number(answer->zoomAmount());
        break;
      }
      case 14: {
        auto answer = ZCRecordFromData<ZCSetFlashModeResponse>(body);
        last_ = answer && answer->hasFlashMode() ? "flash:" + ZCFlashModeNames().name(answer->flashMode()) : "flash:none";
        break;
      }
      case 16: {
        auto answer = ZCRecordFromData<ZCSetHDRModeResponse>(body);
        last_ = answer && answer->hasHdrMode() ? "hdr:" + ZCHDRModeNames().name(answer->hdrMode()) : "hdr:none";
        break;
      }
      case 17: {
        auto answer = ZCRecordFromData<ZCSetLumentoModeResponse>(body);
        last_ = answer && answer->hasLumentoMode() ? "lumento:" + ZCLumentoModeNames().name(answer->lumentoMode())
                                                   : "lumento:none";
        break;
      }
      case 18:
      case 19: {
        auto answer = ZCRecordFromData<ZCEndBurstCaptureResponse>(body);
        last_ = std::string(id == 18 ? "burst-begin:" : "burst-end:") + (answer && answer->success() ? "1" : "0") +
                (answer && answer->hasNumberOfPhotos() ? ":" + std::to_string(answer->numberOfPhotos()) : "");
        break;
      }
      default:
        last_ = "answer:" + std::to_string(id);
        break;
    }
    return;
  }
  if (frame.size() < 3) return;
  platform::messaging::peer::Envelope envelope;
  envelope.type = static_cast<std::uint16_t>(frame[0] | (frame[1] << 8));
  envelope.payload.assign(frame.begin() + 3, frame.end());
  envelope.identifier = message.identifier;
  envelope.expectsResponse = message.expectsResponse;
  delivering_ = &message;
  deliveringOutbox_ = outbox;
  (void)endpoint_->receive(envelope);
  delivering_ = nullptr;
  deliveringOutbox_ = nullptr;
}

std::string CameraSide::status(const std::string& keepIn) {
  std::string opens;
  for (const auto& s : openStates_) opens += (opens.empty() ? "" : ",") + s;
  std::string size = "0x0";
  if (!thumbnails_.empty()) {
    if (auto decoded = platform::photos::decodeJpeg(thumbnails_.back()); decoded.ok()) {
      size = std::to_string(decoded->width) + "x" + std::to_string(decoded->height);
    }
  }
  if (!keepIn.empty()) {
    std::error_code error;
    std::filesystem::create_directories(keepIn, error);
    for (std::size_t i = 0; i < thumbnails_.size(); ++i) {
      std::ofstream out(std::filesystem::path(keepIn) / ("thumbnail-" + std::to_string(i + 1) + ".jpg"), std::ios::binary);
      out.write(reinterpret_cast<const char*>(thumbnails_[i].data()), static_cast<std::streamsize>(thumbnails_[i].size()));
    }
  }
  return "ok open=" + (opens.empty() ? std::string("none") : opens) + " answers=" + std::to_string(answers_) +
         " states=" + std::to_string(states_) + " thumbnails=" + std::to_string(thumbnails_.size()) +
         " thumbnail=" + size + " duration=" + lastDuration_ + " mode=" + mode_ + " zoom=" + zoom_ + " flash=" + flash_ +
         " hdr=" + hdr_ + " capturing=" + (capturing_ ? "1" : "0") + " cancels=" + std::to_string(cancels_) +
         " last=" + last_;
}

std::optional<std::string> CameraSide::control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) {
  if (command.verb != ControlCommand::Verb::Camera) return std::nullopt;
  const auto& w = command.arguments;
  if (w.empty()) return "error camera needs a command";
  std::uint16_t id = 0;
  Data body;
  bool expects = true;
  auto modeArg = [&](const std::string& word, const ZCEnumNames& names) -> std::optional<std::int32_t> {
    return enumValue(names, word);
  };
  if (w[0] == "status" && w.size() <= 2) {
    std::lock_guard lock(mutex_);
    return status(w.size() == 2 ? w[1] : std::string());
  } else if (w[0] == "open" && w.size() <= 2) {
    ZCOpenCameraRequest request;
    if (w.size() == 2) {
      std::stringstream list(w[1]);
      std::string word;
      while (std::getline(list, word, ',')) {
        auto mode = modeArg(word, ZCCaptureModeNames());
        if (!mode) return "error camera open needs capture modes such as Photo,Video";
        request.addSupportedCaptureModes(*mode);
      }
    }
    id = 1;
    body = request.data();
  } else if (w[0] == "close" && w.size() == 1) {
    id = 11;
    expects = false;
  } else if (w[0] == "shutter" && w.size() == 2) {
    ZCPressShutterRequest request;
    try {
      request.setCountdown(static_cast<std::int32_t>(std::stol(w[1])));
    } catch (...) {
      return "error camera shutter needs a countdown";
    }
    id = 2;
    body = request.data();
  } else if (w[0] == "mode" && w.size() == 2) {
    auto mode = modeArg(w[1], ZCCaptureModeNames());
    if (!mode) return "error camera mode needs a capture mode";
    ZCSetCaptureModeRequest request;
    request.setCaptureMode(*mode);
    id = 4;
    body = request.data();
  } else if (w[0] == "record" && w.size() >= 2 && (w[1] == "start" || w[1] == "stop")) {
    if (w[1] == "start") {
      auto mode = modeArg(w.size() == 3 ? w[2] : "Video", ZCCaptureModeNames());
      if (!mode) return "error camera record start needs a capture mode";
      ZCStartCaptureRequest request;
      request.setCaptureMode(*mode);
      id = 5;
      body = request.data();
    } else {
      id = 6;
    }
  } else if (w[0] == "burst" && w.size() == 2 && (w[1] == "begin" || w[1] == "end")) {
    id = w[1] == "begin" ? 18 : 19;
  } else if (w[0] == "zoom" && w.size() == 2) {
    ZCSetZoomRequest request;
    try {
      request.setZoomAmount(std::stof(w[1]));
    } catch (...) {
      return "error camera zoom needs a number";
    }
    id = 13;
    body = request.data();
  } else if ((w[0] == "flash" || w[0] == "hdr" || w[0] == "lumento") && w.size() == 2) {
    auto mode = modeArg(w[1], w[0] == "lumento" ? ZCLumentoModeNames() : ZCFlashModeNames());
    if (!mode) return "error camera " + w[0] + " needs a mode";
    if (w[0] == "flash") {
      ZCSetFlashModeRequest request;
      request.setFlashMode(*mode);
      id = 14;
      body = request.data();
    } else if (w[0] == "hdr") {
      ZCSetHDRModeRequest request;
      request.setHdrMode(*mode);
      id = 16;
      body = request.data();
    } else {
      ZCSetLumentoModeRequest request;
      request.setLumentoMode(*mode);
      id = 17;
      body = request.data();
    }
  } else if (w[0] == "focus" && w.size() >= 2) {
    ZCSetFocusPointRequest request;
    for (std::size_t i = 1; i < w.size(); ++i) {
      try {
        request.addPoint(std::stof(w[i]));
      } catch (...) {
        return "error camera focus needs numbers";
      }
    }
    id = 7;
    expects = false;
    body = request.data();
  } else if ((w[0] == "toggle" || w[0] == "cancel") && w.size() == 1) {
    id = w[0] == "toggle" ? 15 : 12;
    expects = false;
  } else if (w[0] == "truncated" && w.size() == 2) {
    try {
      id = static_cast<std::uint16_t>(std::stoul(w[1]));
    } catch (...) {
      return "error camera truncated needs a message ID";
    }
    // A tag whose value never comes: a varint, a float or a length cut short.
    body = id == 13 ? Data{0x0D, 0x00} : id == 7 ? Data{0x0A, 0x03, 0x00, 0x00, 0x00} : Data{0x08};
  } else if (w[0] == "ask" && w.size() == 2) {
    try {
      id = static_cast<std::uint16_t>(std::stoul(w[1]));
    } catch (...) {
      return "error camera ask needs a message ID";
    }
    if (id == 7) {
      ZCSetFocusPointRequest request;
      request.addPoint(0.5f);
      request.addPoint(0.5f);
      body = request.data();
    }
  } else {
    return "error camera needs open [MODES], close, shutter N, mode M, record start M|stop, burst begin|end, zoom X, "
           "flash M, hdr M, lumento M, focus X Y, toggle, cancel, truncated ID, ask ID or status [DIR]";
  }
  SendParameters parameters;
  parameters.payloadKind = platform::messaging::wire::PayloadKind::Data;
  parameters.priority = 300;
  parameters.expectsResponse = expects;
  std::lock_guard lock(mutex_);
  const std::string sent = outbox->send(kCameraProxyService, 0, frameOf(id, 0, body), parameters);
  if (sent.empty()) return "error link down";
  if (expects) asked_[sent] = id;
  return "ok " + sent;
}

}  // namespace wristsim
