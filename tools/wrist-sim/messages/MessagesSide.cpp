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
    : folder_(folder.empty() ? platform::files::devicePath("/wrist-sim/messages") : std::move(folder)) {}

void MessagesSide::handleMessage(const Message& message, const std::shared_ptr<Outbox>&) {
  if (message.isResponse) return;
  if (message.service == mr::kPRClassAService && !message.isResource && message.type == mr::kPRSyncDeviceSaltType) {
    auto record = mr::VeskMessagesProtoSyncDeviceSalt::decode(message.payload);
    std::lock_guard lock(mutex_);
    if (record && record->deviceSalt) {
      salt_ = record->deviceSalt;
    } else {
      logger().error("A salt record that does not read");
      ++ignored_;
    }
    return;
  }
  if (message.service == mr::kPRClassCService && message.isResource) {
    takeArchive(message);
    return;
  }
  if (message.service == mr::kPRClassCService && message.type == mr::kPRRemoveDynamicDictionariesType &&
      mr::VeskMessagesProtoRemoveDynamicDictionaries::decode(message.payload)) {
    std::lock_guard lock(mutex_);
    ++removals_;
    return;
  }
  logger().info("Ignoring type %u on %{public}@", static_cast<unsigned>(message.type), message.service);
  std::lock_guard lock(mutex_);
  ++ignored_;
}

void MessagesSide::takeArchive(const Message& message) {
  auto bytes = platform::files::readFile(message.resourcePath);
  const fs::path staging = folder_ / "Quipster.incoming";
  const fs::path replies = folder_ / "Quipster";
  std::error_code ec;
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
    if (it->is_regular_file()) files.push_back(fs::relative(it->path(), staging).string());
  }
  std::sort(files.begin(), files.end());
  fs::remove_all(replies, ec);
  fs::rename(staging, replies, ec);
  std::lock_guard lock(mutex_);
  replies_ = std::move(files);
}

std::optional<std::string> MessagesSide::control(const ControlCommand& command, const std::shared_ptr<Outbox>&) {
  if (command.verb != ControlCommand::Verb::Messages) return std::nullopt;
  const auto& words = command.arguments;
  const std::string what = words.size() == 1 ? words[0] : std::string();
  std::lock_guard lock(mutex_);
  if (what == "salt") {
    if (!salt_) return "ok none";
    std::string hex;
    char byte[3];
    for (std::uint8_t b : *salt_) {
      std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>(b));
      hex += byte;
    }
    return "ok " + hex;
  }
  if (what == "replies") {
    std::string out = "ok " + std::to_string(replies_.size());
    for (std::size_t i = 0; i < replies_.size(); ++i) out += (i == 0 ? " " : ",") + replies_[i];
    return out;
  }
  if (what == "removals") return "ok " + std::to_string(removals_);
  if (what == "ignored") return "ok " + std::to_string(ignored_);
  return "error messages needs salt, replies, removals or ignored";
}

}  // namespace wristsim
