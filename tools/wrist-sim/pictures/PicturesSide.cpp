/*
 * Turns `pictures` commands into messages for the phone. Most commands settle on a kind and image
 * bytes, which are wrapped with the current date in one record and sent through the peer endpoint.
 * The `junk` command goes around both record and endpoint and hands raw bytes straight to the
 * outbox. Either way the answer is "ok" with the identifier of the send, or an error text.
 */
#include "tools/wrist-sim/pictures/PicturesSide.h"

#include <vector>

#include "platform/log/Log.h"
#include "platform/photos/PHJpeg.h"
#include "tools/wrist-sim/control/ControlCommand.h"

namespace wristsim {
namespace {

using platform::Data;
using platform::Value;

// Builds only the first 33 bytes of a PNG: signature and header chunk, with no pixel data. That is
// enough for a reader that wants the dimensions, not for one that decodes the picture.
Data facePng(std::uint32_t width, std::uint32_t height) {
  Data d{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {width, height}) {
    // PNG stores sizes with the high byte first: 312 is 0x138, so it goes out as 0, 0, 1, 56.
    for (int shift : {24, 16, 8, 0}) d.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  d.insert(d.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  return d;
}

}  // namespace

void PicturesHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  // The phone sends nothing on this service: the endpoint drops and logs what comes.
  (void)side_.take(message, outbox);
}

std::optional<std::string> PicturesHandler::control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) {
  if (command.verb != ControlCommand::Verb::Pictures) return std::nullopt;
  const auto& words = command.arguments;
  if (words.empty()) return "error pictures needs a command";
  if (words[0] == "junk") {
    // Bytes that are no picture at all, past the endpoint: what a broken device sends.
    SendParameters parameters;
    parameters.payloadKind = platform::messaging::wire::PayloadKind::Data;
    const std::string id = outbox ? outbox->send(kPicturesService, 0, Data{'j', 'u', 'n', 'k'}, parameters) : "";
    return id.empty() ? "error the link is down" : "ok " + id;
  }
  std::int64_t kind = 0;
  Data image;
  if (words[0] == "screenshot" && words.size() == 1) {
    std::vector<std::uint8_t> rgb(8 * 8 * 3, 200);
    auto jpeg = platform::photos::encodeJpeg(rgb.data(), 8, 8, 90);
    if (!jpeg.ok()) return "error no screenshot could be made";
    image = *jpeg;
  } else if (words[0] == "face" && (words.size() == 1 || words.size() == 3)) {
    kind = 1;
    std::uint32_t w = 312, h = 390;
    if (words.size() == 3) {
      for (const auto& n : {words[1], words[2]}) {
        // Five digits at most keep std::stoul from throwing and the result, 99999 at the highest,
        // within 32 bits. Zero is accepted.
        if (n.empty() || n.size() > 5 || n.find_first_not_of("0123456789") != std::string::npos) {
          return "error face needs a width and a height";
        }
      }
      w = static_cast<std::uint32_t>(std::stoul(words[1]));
      h = static_cast<std::uint32_t>(std::stoul(words[2]));
    }
    image = facePng(w, h);
  } else if (words[0] == "garbage" && words.size() == 2 && (words[1] == "screenshot" || words[1] == "face")) {
    // The bad bytes still travel in a well-formed record under the right kind, so the phone gets
    // as far as the image before anything fails to decode.
    kind = words[1] == "face" ? 1 : 0;
    image = {'n', 'o', ' ', 'i', 'm', 'a', 'g', 'e'};
  } else {
    return "error unknown pictures command \"" + words[0] + "\"";
  }
  screenshots::SCRSPictureRecord picture{
      {{"t", Value(kind)}, {"d", Value(image)}, {"c", Value(platform::Date::now())}}};
  // A trial encoding, so that a record that cannot be archived gets its own error instead of being
  // reported as a link failure by the send below.
  if (picture.encode().empty()) return "error the picture could not be archived";
  side_.use(outbox);
  auto id = side_.endpoint().send(screenshots::SCRSPeerProtocol::kPicture, picture);
  return id.ok() ? "ok " + *id : "error the link is down";
}

}  // namespace wristsim
