/*
 * Takes the phone's messages on two services and keeps what they bring for the control commands to
 * read back: the last salt, the unpacked replies archive and two counters. handleMessage sends
 * files on the class-C service to takeArchive and other messages to the endpoint of their service,
 * whose handlers are bound in the constructor. What no endpoint takes goes to ignore. The results
 * are guarded by mutex_, which handlers, takeArchive and control each take for themselves.
 */
#include "tools/wrist-sim/messages/MessagesSide.h"

#include <algorithm>
#include <cstdio>

#include "daemons/relays/messages-relay/Common/PRMessagesRecords.h"
#include "platform/base/Files.h"
#include "platform/log/Log.h"
#include "platform/zip/SZMemoryArchive.h"
#include "tools/wrist-sim/control/ControlCommand.h"

namespace wristsim {

namespace fs = std::filesystem;
namespace mr = messagesrelay;

namespace {
const platform::log::Logger& logger() { return platform::log::Logger::get("wristsim", "messages"); }
}  // namespace

MessagesSide::MessagesSide(fs::path folder)
    : folder_(folder.empty() ? platform::files::devicePath("/wrist-sim/messages") : std::move(folder)) {
  using SaltRecord = mr::PRPeerRecord<mr::VeskMessagesProtoSyncDeviceSalt>;
  using RemovalRecord = mr::PRPeerRecord<mr::VeskMessagesProtoRemoveDynamicDictionaries>;
  classA_.endpoint().on(mr::PRClassAProtocol::kSyncDeviceSalt,
                        [this](auto, const SaltRecord& record) {
                          std::lock_guard lock(mutex_);
                          // A record that decodes but carries no salt counts as ignored and leaves
                          // the salt held before in place.
                          if (record.value.deviceSalt) {
                            salt_ = record.value.deviceSalt;
                          } else {
                            logger().error("A salt record without its salt");
                            ++ignored_;
                          }
                        });
  classC_.endpoint().on(
      mr::PRClassCProtocol::kRemoveDynamicDictionaries,
      [this](auto, const RemovalRecord&) {
        // Only the arrival is counted; nothing in the request is looked at, and the unpacked
        // replies stay.
        std::lock_guard lock(mutex_);
        ++removals_;
      });
}

void MessagesSide::handleMessage(const Message& message, const std::shared_ptr<Outbox>&) {
  // Responses are dropped without being counted as ignored.
  if (message.isResponse) return;
  // The type number is not checked: any file on the class-C service is treated as the replies
  // archive.
  if (message.service == mr::kPRClassCService && message.isResource) {
    takeArchive(message);
    return;
  }
  // Nothing here is answered, so no outbox is kept; a message of another type, or one that
  // does not read, is counted and dropped.
  bool taken = false;
  if (message.isResource) {
    // A file on any other service is no message of either.
  } else if (message.service == mr::PRClassAProtocol::kServiceName) {
    taken = classA_.endpoint().receive(envelopeOf(message));
  } else if (message.service == mr::PRClassCProtocol::kServiceName) {
    taken = classC_.endpoint().receive(envelopeOf(message));
  }
  if (!taken) ignore(message);
}

// Takes mutex_ itself, and std::mutex cannot be locked twice by one thread, so callers must not
// hold it.
void MessagesSide::ignore(const Message& message) {
  logger().info("Ignoring type %u on %{public}@", static_cast<unsigned>(message.type), message.service);
  std::lock_guard lock(mutex_);
  ++ignored_;
}

// Unpacks beside the replies in use and swaps the folders only once unpacking has succeeded, so an
// archive that cannot be read or unpacked leaves the earlier files and their list untouched.
void MessagesSide::takeArchive(const Message& message) {
  auto bytes = platform::files::readFile(message.resourcePath);
  const fs::path staging = folder_ / "Quipster.incoming";
  const fs::path replies = folder_ / "Quipster";
  std::error_code ec;
  // Clears what an interrupted unpacking may have left, which would otherwise be listed with the
  // new files.
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  platform::Status unpacked = bytes.ok() ? platform::zip::unzipData(*bytes, staging) : platform::Status(bytes.error());
  if (!unpacked.ok()) {
    logger().error("The replies archive does not unpack: %{public}@", unpacked.error().description());
    fs::remove_all(staging, ec);
    std::lock_guard lock(mutex_);
    ++ignored_;
    return;
  }
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(staging, ec); it != fs::recursive_directory_iterator(); ++it) {
    // Paths are kept relative to the archive's root, so they hold after the rename:
    // Quipster.incoming/a/b.txt is listed as a/b.txt. Directories are not listed.
    if (it->is_regular_file()) files.push_back(fs::relative(it->path(), staging).string());
  }
  // Directory iteration has no fixed order; sorting makes the "replies" answer repeatable.
  std::sort(files.begin(), files.end());
  // A directory cannot be renamed onto one that has files in it, so the old replies go first.
  fs::remove_all(replies, ec);
  fs::rename(staging, replies, ec);
  // The lock covers only the list; the file work above runs without it and does not hold up
  // control commands.
  std::lock_guard lock(mutex_);
  replies_ = std::move(files);
}

std::optional<std::string> MessagesSide::control(const ControlCommand& command, const std::shared_ptr<Outbox>&) {
  if (command.verb != ControlCommand::Verb::Messages) return std::nullopt;
  const auto& words = command.arguments;
  // No word, or more than one, becomes an empty string, which matches no command and ends in the
  // error at the bottom.
  const std::string what = words.size() == 1 ? words[0] : std::string();
  std::lock_guard lock(mutex_);
  if (what == "salt") {
    if (!salt_) return "ok none";
    std::string hex;
    // Two digits and the terminating zero; "%02x" keeps the leading zero, so byte 10 gives "0a".
    char byte[3];
    for (std::uint8_t b : *salt_) {
      std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>(b));
      hex += byte;
    }
    return "ok " + hex;
  }
  if (what == "replies") {
    std::string out = "ok " + std::to_string(replies_.size());
    // A space comes before the first path and commas before the others: two files give "ok 2
    // a.txt,b/c.txt".
    for (std::size_t i = 0; i < replies_.size(); ++i) out += (i == 0 ? " " : ",") + replies_[i];
    return out;
  }
  if (what == "removals") return "ok " + std::to_string(removals_);
  if (what == "ignored") return "ok " + std::to_string(ignored_);
  return "error messages needs salt, replies, removals or ignored";
}

}  // namespace wristsim
