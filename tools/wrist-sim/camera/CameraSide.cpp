/*
 * Plays the wrist's end of the camera protocol: words of a control command become framed requests
 * to the phone, and what the phone sends back becomes counters and strings that one status line
 * reports. control() reads the words into a closure, then takes mutex_, points the endpoint at the
 * current outbox and runs the closure, which sends through ask() or sendBytes(). Answers arrive
 * later through handleMessage(), which holds the same mutex_ while the endpoint runs the
 * constructor's handlers or a completion that calls took(). So the "ok" of a sending command
 * speaks only for the send; the phone's answer shows in a later status.
 */
#include "tools/wrist-sim/camera/CameraSide.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "daemons/companion-camera/records/ZCRecords.h"
#include "platform/photos/PHJpeg.h"
#include "tools/wrist-sim/PeerSide.h"

namespace wristsim {

using namespace companioncamera;
using platform::Data;

namespace {

// Names are compared first and case counts; a word that matches none is then read as a decimal
// number, so a value without a name can still be sent.
std::optional<std::int32_t> enumValue(const ZCEnumNames& names, const std::string& word) {
  for (const auto& [v, n] : names.names) {
    if (word == n) return v;
  }
  try {
    std::size_t used = 0;
    const long v = std::stol(word, &used);
    // stol stops at the first character it cannot use, so the whole word must be consumed: "7"
    // gives 7, while "7x" leaves used at 1 of 2 and gives nullopt. A word without leading digits,
    // or out of range, throws and ends as nullopt too.
    if (used == word.size()) return static_cast<std::int32_t>(v);
  } catch (...) {
  }
  return std::nullopt;
}

// "1" when an answer says it succeeded, "0" when it says not or did not decode.
template <class A>
std::string successOf(const A* answer) {
  return answer && answer->success() ? "1" : "0";
}

// Two fixed decimals keep the status text stable, so 1.5 reads "1.50". snprintf cuts a longer
// number at 31 characters instead of running past the buffer.
std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

}  // namespace

// Merges a partial state: a field the record does not carry keeps its last known value, and a body
// that does not decode changes nothing. It takes both the state nested in an answer and a state
// change message of its own, as both are read as the same record. The caller holds mutex_.
void CameraSide::takeState(const Data& body, bool) {
  auto state = ZCRecordFromData<ZCCameraStateChangedRequest>(body);
  if (!state) return;
  if (state->hasCaptureMode()) mode_ = ZCCaptureModeNames().name(state->captureMode());
  if (state->hasZoomAmount()) zoom_ = number(state->zoomAmount());
  if (state->hasFlashMode()) flash_ = ZCFlashModeNames().name(state->flashMode());
  if (state->hasHdrMode()) hdr_ = ZCHDRModeNames().name(state->hdrMode());
  if (state->hasCapturing()) capturing_ = state->capturing();
}

// The endpoint starts without a transport; use() supplies one when the first message or command
// brings an outbox.
CameraSide::CameraSide()
    : endpoint_(std::make_shared<Endpoint>(platform::messaging::peer::Side::Device, nullptr)) {
  using P = ZCCameraPeerProtocol;
  namespace peer = platform::messaging::peer;
  // The handlers and the answers' completions run inside handleMessage, which holds mutex_.
  endpoint_->on(P::kCameraOpenStateChange, [this](peer::RequestFor<P::kCameraOpenStateChange> request, const auto& wire) {
    const auto& change = *wire.record;
    // Appended, not replaced, so the status shows the order of the open states; took() adds the
    // one from the answer to an open request to the same list.
    openStates_.push_back(ZCOpenStateNames().name(change.openState()));
    if (change.internalState()) takeState(change.internalState()->data(), true);
    // The acknowledgement goes out only when the phone's envelope asks for a response.
    if (request.envelope().expectsResponse) {
      ZCWire<ZCCameraOpenStateChangeResponse> ack;
      ack.record->setAcknowledge(true);
      (void)request.respond(ack);
    }
  });
  endpoint_->on(P::kUpdateThumbnail, [this](peer::RequestFor<P::kUpdateThumbnail>, const auto& wire) {
    const auto& thumbnail = *wire.record;
    // Without JPEG data the message is ignored whole: it is not counted and the last duration
    // stays.
    if (!thumbnail.jpegData()) return;
    thumbnails_.push_back(*thumbnail.jpegData());
    // A thumbnail without a duration resets this to "none", so a duration from an earlier one does
    // not linger.
    lastDuration_ = thumbnail.hasCaptureDuration() ? number(thumbnail.captureDuration()) : "none";
  });
  endpoint_->on(P::kCameraStateChanged, [this](peer::RequestFor<P::kCameraStateChanged>, const auto& wire) {
    // Counts the message itself, even when its record carries no field that changes the state.
    ++states_;
    takeState(wire.record->data(), false);
  });
  endpoint_->on(P::kCancelCountdown, [this](peer::RequestFor<P::kCancelCountdown>, const auto&) { ++cancels_; });
}

// Keeps the present transport while the same outbox comes in, and builds a new one when the outbox
// differs or the remembered one has expired, as lock() then gives null. A null outbox leaves
// everything as it was. The caller holds mutex_.
void CameraSide::use(const std::shared_ptr<Outbox>& outbox) {
  if (!outbox || (transport_ && outbox_.lock() == outbox)) return;
  outbox_ = outbox;
  // Every frame carries priority byte 0 and leaves at the link's priority 300.
  transport_ = std::make_shared<FramedOutboxTransport>(kCameraProxyService, outbox, 0, 300);
  endpoint_->setTransport(transport_);
}

void CameraSide::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  std::lock_guard lock(mutex_);
  // Comes before receive(), so that an acknowledgement sent by a handler leaves through the outbox
  // that came with this message.
  use(outbox);
  auto envelope = framedEnvelopeOf(message);
  if (!envelope) return;
  (void)endpoint_->receive(*envelope);
}

// Records the outcome of one request in last_. The branch is chosen at compile time by the
// response type, not by the message, so messages that share a response type share a branch. A null
// wire means the request ended without a usable answer. Runs as a completion, under mutex_.
template <class M>
void CameraSide::took(const M& message, const typename M::Response* wire) {
  using P = ZCCameraPeerProtocol;
  using R = typename M::Response;
  const auto* answer = wire ? wire->record.get() : nullptr;
  if constexpr (std::is_same_v<R, decltype(P::kOpenCamera)::Response>) {
    // With no answer last_ keeps the previous outcome, although the caller has already raised
    // answers_. Most other branches write a "0" or "none" instead.
    if (!answer) return;
    openStates_.push_back(ZCOpenStateNames().name(answer->openState()));
    if (answer->internalState()) takeState(answer->internalState()->data(), true);
    last_ = "open:" + openStates_.back();
  } else if constexpr (std::is_same_v<R, decltype(P::kPressShutter)::Response>) {
    last_ = "shutter:" + successOf(answer);
  } else if constexpr (std::is_same_v<R, decltype(P::kSetCaptureMode)::Response>) {
    if (!answer) return;
    if (answer->internalState()) takeState(answer->internalState()->data(), true);
    // Reads "mode:1:Photo" when the phone names the mode it settled on, and "mode:1" when it only
    // reports success.
    last_ = "mode:" + successOf(answer) + (answer->hasCaptureMode() ? ":" + ZCCaptureModeNames().name(answer->captureMode()) : "");
  } else if constexpr (std::is_same_v<R, decltype(P::kStartCapture)::Response>) {
    last_ = "record-start:" + successOf(answer);
  } else if constexpr (std::is_same_v<R, decltype(P::kStopCapture)::Response>) {
    last_ = "record-stop:" + successOf(answer);
  } else if constexpr (std::is_same_v<R, decltype(P::kSetZoom)::Response>) {
    last_ = answer && answer->hasZoomAmount() ? "zoom:" + number(answer->zoomAmount()) : "zoom:none";
    // The zoom shown is the amount the phone reports, which may differ from the one requested.
    if (answer && answer->hasZoomAmount()) zoom_ = number(answer->zoomAmount());
  } else if constexpr (std::is_same_v<R, decltype(P::kSetFlashMode)::Response>) {
    // Goes into last= alone; flash= in the status changes only through takeState(). The HDR answer
    // below works the same way.
    last_ = answer && answer->hasFlashMode() ? "flash:" + ZCFlashModeNames().name(answer->flashMode()) : "flash:none";
  } else if constexpr (std::is_same_v<R, decltype(P::kSetHDRMode)::Response>) {
    last_ = answer && answer->hasHdrMode() ? "hdr:" + ZCHDRModeNames().name(answer->hdrMode()) : "hdr:none";
  } else if constexpr (std::is_same_v<R, decltype(P::kSetLumentoMode)::Response>) {
    last_ = answer && answer->hasLumentoMode() ? "lumento:" + ZCLumentoModeNames().name(answer->lumentoMode())
                                               : "lumento:none";
  } else if constexpr (std::is_same_v<R, decltype(P::kBeginBurstCapture)::Response>) {
    last_ = "burst-begin:" + successOf(answer);
  } else if constexpr (std::is_same_v<R, decltype(P::kEndBurstCapture)::Response>) {
    last_ = "burst-end:" + successOf(answer) +
            (answer && answer->hasNumberOfPhotos() ? ":" + std::to_string(answer->numberOfPhotos()) : "");
  } else {
    // An answer the phone itself never gets asked for (the wrist's own acknowledgement).
    last_ = "answer:" + std::to_string(message.type);
  }
}

// Sends a typed request. A message that has an answer gets a completion, which holds its own copy
// of the message because it runs after this call has returned; any other is just sent. The result
// covers the sending only. The caller holds mutex_, which also guards answers_ and last_.
template <class M>
platform::Result<std::string> CameraSide::ask(const M& message, const typename M::Request& request) {
  if constexpr (M::kAnswered) {
    return endpoint_->request(message, request, [this, message](auto answer) {
      ++answers_;
      took(message, answer.ok() ? answer->get() : nullptr);
    });
  } else {
    return endpoint_->send(message, request);
  }
}

// Sends raw bytes under an ID known only at run time. The walk over the protocol's messages turns
// the ID back into a message type, so that a matching answer is decoded and handed to took() as
// for a typed request. When no answered message has the ID, or no answer is expected, sent stays
// empty and the bytes go straight to the transport.
platform::Result<std::string> CameraSide::sendBytes(std::uint16_t id, const Data& body, bool expects) {
  std::optional<platform::Result<std::string>> sent;
  platform::messaging::peer::forEachMessage<ZCCameraPeerProtocol>([&](const auto& message) {
    using M = std::remove_cvref_t<decltype(message)>;
    if constexpr (M::kAnswered) {
      if (message.type == id && expects) {
        sent = endpoint_->requestBytes(message, body, [this, message](auto answer) {
          ++answers_;
          took(message, answer.ok() ? answer->get() : nullptr);
        });
      }
    }
  });
  if (sent) return *sent;
  // A message that has no answer, or none of the protocol's: what the phone sends back, if
  // anything, is an answer no request waits for.
  if (!transport_) return platform::messaging::peer::peerError(platform::messaging::peer::PeerError::NotSent, "no link");
  platform::messaging::peer::SendOptions options;
  options.expectsResponse = expects;
  return transport_->send(id, body, options);
}

// The caller holds mutex_. Only the newest thumbnail is decoded for its size, and "0x0" stands
// both for no thumbnail and for one that does not decode; the thumbnails= count tells the two
// apart.
std::string CameraSide::status(const std::string& keepIn) {
  std::string opens;
  for (const auto& s : openStates_) opens += (opens.empty() ? "" : ",") + s;
  std::string size = "0x0";
  if (!thumbnails_.empty()) {
    if (auto decoded = platform::photos::decodeJpeg(thumbnails_.back()); decoded.ok()) {
      size = std::to_string(decoded->width) + "x" + std::to_string(decoded->height);
    }
  }
  // Writes every thumbnail received so far, numbered from 1 in order of arrival, so a second call
  // with the same directory rewrites the earlier files. The error code keeps a failed directory
  // creation from throwing.
  if (!keepIn.empty()) {
    std::error_code error;
    std::filesystem::create_directories(keepIn, error);
    for (std::size_t i = 0; i < thumbnails_.size(); ++i) {
      std::ofstream out(std::filesystem::path(keepIn) / ("thumbnail-" + std::to_string(i + 1) + ".jpg"), std::ios::binary);
      out.write(reinterpret_cast<const char*>(thumbnails_[i].data()), static_cast<std::streamsize>(thumbnails_[i].size()));
    }
  }
  // answers= adds the completions that ran to the answers no request was waiting for: one of each
  // gives answers=2.
  return "ok open=" + (opens.empty() ? std::string("none") : opens) + " answers=" + std::to_string(answers_ + endpoint_->unmatched()) +
         " states=" + std::to_string(states_) + " thumbnails=" + std::to_string(thumbnails_.size()) +
         " thumbnail=" + size + " duration=" + lastDuration_ + " mode=" + mode_ + " zoom=" + zoom_ + " flash=" + flash_ +
         " hdr=" + hdr_ + " capturing=" + (capturing_ ? "1" : "0") + " cancels=" + std::to_string(cancels_) +
         " last=" + last_;
}

// Gives nullopt for a command that is not for the camera, and otherwise a line starting with "ok"
// or "error". The words are checked in full before the lock is taken, so a malformed command sends
// nothing and leaves the state alone. Each closure captures its request by value, because the
// local one ends with its branch before send() runs.
std::optional<std::string> CameraSide::control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) {
  if (command.verb != ControlCommand::Verb::Camera) return std::nullopt;
  using P = ZCCameraPeerProtocol;
  const auto& w = command.arguments;
  if (w.empty()) return "error camera needs a command";
  // What the command sends, made once the words are read; it runs under mutex_.
  std::function<platform::Result<std::string>()> send;
  auto modeArg = [&](const std::string& word, const ZCEnumNames& names) -> std::optional<std::int32_t> {
    return enumValue(names, word);
  };
  // Answered on the spot without use(), so the status can be read while no link is up.
  if (w[0] == "status" && w.size() <= 2) {
    std::lock_guard lock(mutex_);
    return status(w.size() == 2 ? w[1] : std::string());
  } else if (w[0] == "open" && w.size() <= 2) {
    ZCWire<ZCOpenCameraRequest> request;
    if (w.size() == 2) {
      std::stringstream list(w[1]);
      std::string word;
      // Splits "Photo,Video" into two modes. One unknown or empty word, as in "Photo,,Video",
      // refuses the whole command, while a trailing comma adds no word. Without a list the request
      // goes out with no modes.
      while (std::getline(list, word, ',')) {
        auto mode = modeArg(word, ZCCaptureModeNames());
        if (!mode) return "error camera open needs capture modes such as Photo,Video";
        request.record->addSupportedCaptureModes(*mode);
      }
    }
    send = [this, request] { return ask(P::kOpenCamera, request); };
  } else if (w[0] == "close" && w.size() == 1) {
    send = [this] { return ask(P::kCloseCamera, {}); };
  } else if (w[0] == "shutter" && w.size() == 2) {
    ZCWire<ZCPressShutterRequest> request;
    try {
      request.record->setCountdown(static_cast<std::int32_t>(std::stol(w[1])));
    } catch (...) {
      return "error camera shutter needs a countdown";
    }
    send = [this, request] { return ask(P::kPressShutter, request); };
  } else if (w[0] == "mode" && w.size() == 2) {
    auto mode = modeArg(w[1], ZCCaptureModeNames());
    if (!mode) return "error camera mode needs a capture mode";
    ZCWire<ZCSetCaptureModeRequest> request;
    request.record->setCaptureMode(*mode);
    send = [this, request] { return ask(P::kSetCaptureMode, request); };
  } else if (w[0] == "record" && w.size() >= 2 && (w[1] == "start" || w[1] == "stop")) {
    if (w[1] == "start") {
      auto mode = modeArg(w.size() == 3 ? w[2] : "Video", ZCCaptureModeNames());
      if (!mode) return "error camera record start needs a capture mode";
      ZCWire<ZCStartCaptureRequest> request;
      request.record->setCaptureMode(*mode);
      send = [this, request] { return ask(P::kStartCapture, request); };
    } else {
      send = [this] { return ask(P::kStopCapture, {}); };
    }
  } else if (w[0] == "burst" && w.size() == 2 && (w[1] == "begin" || w[1] == "end")) {
    if (w[1] == "begin") {
      send = [this] { return ask(P::kBeginBurstCapture, {}); };
    } else {
      send = [this] { return ask(P::kEndBurstCapture, {}); };
    }
  } else if (w[0] == "zoom" && w.size() == 2) {
    ZCWire<ZCSetZoomRequest> request;
    try {
      request.record->setZoomAmount(std::stof(w[1]));
    } catch (...) {
      return "error camera zoom needs a number";
    }
    send = [this, request] { return ask(P::kSetZoom, request); };
  } else if ((w[0] == "flash" || w[0] == "hdr" || w[0] == "lumento") && w.size() == 2) {
    auto mode = modeArg(w[1], w[0] == "lumento" ? ZCLumentoModeNames() : ZCFlashModeNames());
    if (!mode) return "error camera " + w[0] + " needs a mode";
    if (w[0] == "flash") {
      ZCWire<ZCSetFlashModeRequest> request;
      request.record->setFlashMode(*mode);
      send = [this, request] { return ask(P::kSetFlashMode, request); };
    } else if (w[0] == "hdr") {
      ZCWire<ZCSetHDRModeRequest> request;
      request.record->setHdrMode(*mode);
      send = [this, request] { return ask(P::kSetHDRMode, request); };
    } else {
      ZCWire<ZCSetLumentoModeRequest> request;
      request.record->setLumentoMode(*mode);
      send = [this, request] { return ask(P::kSetLumentoMode, request); };
    }
  } else if (w[0] == "focus" && w.size() >= 2) {
    ZCWire<ZCSetFocusPointRequest> request;
    // Each word adds one coordinate in the order given: "focus 0.5 0.25" adds 0.5, then 0.25.
    for (std::size_t i = 1; i < w.size(); ++i) {
      try {
        request.record->addPoint(std::stof(w[i]));
      } catch (...) {
        return "error camera focus needs numbers";
      }
    }
    send = [this, request] { return ask(P::kSetFocusPoint, request); };
  } else if ((w[0] == "toggle" || w[0] == "cancel") && w.size() == 1) {
    if (w[0] == "toggle") {
      send = [this] { return ask(P::kToggleCameraDevice, {}); };
    } else {
      send = [this] { return ask(P::kCancelCountdown, {}); };
    }
  } else if (w[0] == "truncated" && w.size() == 2) {
    std::uint16_t id = 0;
    try {
      id = static_cast<std::uint16_t>(std::stoul(w[1]));
    } catch (...) {
      return "error camera truncated needs a message ID";
    }
    // A tag whose value never comes: a varint, a float or a length cut short.
    const Data body = id == 13 ? Data{0x0D, 0x00} : id == 7 ? Data{0x0A, 0x03, 0x00, 0x00, 0x00} : Data{0x08};
    // Goes through sendBytes() because a typed request would be encoded whole. Expecting a
    // response lets the phone's reaction to the broken body come back and be counted.
    send = [this, id, body] { return sendBytes(id, body, true); };
  } else if (w[0] == "ask" && w.size() == 2) {
    std::uint16_t id = 0;
    try {
      id = static_cast<std::uint16_t>(std::stoul(w[1]));
    } catch (...) {
      return "error camera ask needs a message ID";
    }
    Data body;
    // Only this message gets a body, a point of 0.5 and 0.5; any other ID is sent with an empty
    // one.
    if (id == 7) {
      ZCWire<ZCSetFocusPointRequest> request;
      request.record->addPoint(0.5f);
      request.record->addPoint(0.5f);
      body = request.encode();
    }
    // Expects a response even for an ID to which the protocol gives no answer; sendBytes() then
    // sends it without a completion.
    send = [this, id, body] { return sendBytes(id, body, true); };
  } else {
    return "error camera needs open [MODES], close, shutter N, mode M, record start M|stop, burst begin|end, zoom X, "
           "flash M, hdr M, lumento M, focus X Y, toggle, cancel, truncated ID, ask ID or status [DIR]";
  }
  std::lock_guard lock(mutex_);
  // Must precede send(), since the closure goes out through the transport that use() sets.
  use(outbox);
  auto sent = send();
  // Every failure to send reads the same here, whatever its cause.
  if (!sent.ok()) return "error link down";
  return "ok " + *sent;
}

}  // namespace wristsim
