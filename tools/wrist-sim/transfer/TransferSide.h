// The wrist device's side of files and device connections: it keeps every file the phone
// sends, whole, under names of its own in its state directory, answers joined streams,
// and misbehaves on the link on command.
//
//   files                      "ok count=N": the files kept so far
//   file N                     "ok service=S name=NAME length=L sha256=HEX metadata=JSON"
//   stream NAME [SECONDS]      open the device's end of the stream NAME (default time-out
//                              60 s); once joined the device reads to the end of the
//                              stream and answers "<bytes> <sha256 hex>\n", then closes
//   stream-status NAME         "ok joined=yes|no bytes=N sha256=HEX done=yes|no"
//   send-file SERVICE PATH [KEY=VALUE]...
//                              send the file with the metadata (string values)
//   send-held-file SERVICE PATH BYTES
//                              send the file's first BYTES and hold the rest until the
//                              link goes (a kill then lands in the middle of the file)
//   hold-incoming BYTES|off     on the link as it stands, read only the first BYTES of each
//                              file the phone sends on a socket and hold the rest until the
//                              link goes, keeping none of it (a kill lands mid-file)
//   send-bad-file SERVICE unsafe-name [NAME]|key-without-value|oversize-length
//                              the start of a file the phone must refuse: named NAME
//                              (default "../escape"; "-" for an empty name), with a
//                              metadata key and no value after it, or announcing 4 GiB
//   file-ack ID                "ok status=N" once the phone acknowledged the device's file
//                              (or message) ID, 0 when it took it whole; "ok pending" before
//   garbage                    a frame of sound length and a body no reader decodes
//   oversize                   a frame header announcing 4 GiB, then a few bytes
//
// Contract: files arrive into <state dir>/incoming (emptied at every connection, so a
// transfer cut by a kill leaves nothing) and only whole ones are moved to
// <state dir>/received/<N> beside <N>.plist with their service, name, length, digest and
// metadata. Runs on the device's queue; stream reading runs on a thread of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/messaging/PeerEndpoint.h"

namespace wristsim {

class TransferSide {
 public:
  explicit TransferSide(std::filesystem::path stateDirectory);
  ~TransferSide();

  std::filesystem::path incomingDirectory() const { return state_ / "incoming"; }
  // A file that arrived whole (during the endpoint's handler call).
  void keep(const platform::messaging::PeerEndpoint::Incoming& file);

  // The transfer commands above; nothing when the verb is not one of them.
  std::optional<std::string> command(const std::vector<std::string>& words,
                                     const std::shared_ptr<platform::messaging::PeerEndpoint>& endpoint);

 private:
  struct Stream {
    bool joined = false;
    bool done = false;
    std::uint64_t bytes = 0;
    std::string digest;
    std::optional<std::string> error;
  };
  std::size_t count() const;

  std::filesystem::path state_;
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::map<std::string, Stream>> streams_ = std::make_shared<std::map<std::string, Stream>>();
};

}  // namespace wristsim
