#include "tools/wrist-sim/transfer/TransferSide.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/base/PropertyList.h"
#include "platform/crypto/Digest.h"
#include "platform/log/Log.h"

namespace wristsim {

using namespace platform;
namespace messaging = platform::messaging;
namespace wire = platform::messaging::wire;

namespace {

auto& transferLog() { return log::Logger::get("com.orvek.wristsim", "transfer"); }

std::optional<Data> fileDigest(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  crypto::Hasher hasher(crypto::DigestAlgorithm::SHA256);
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
    if (n == 0) break;
    hasher.update(crypto::ByteView(buffer.data(), n));
  }
  std::fclose(f);
  return hasher.finish();
}

wire::ResourceFrame badBegin(const std::string& service, const std::string& name, std::uint64_t length) {
  wire::ResourceFrame f;
  f.step = wire::ResourceStep::Begin;
  f.header.service = service;
  f.header.identifier = Uuid::random().string();
  f.header.priority = 200;
  f.name = name;
  f.length = length;
  return f;
}

}  // namespace

TransferSide::TransferSide(std::filesystem::path stateDirectory) : state_(std::move(stateDirectory)) {}

TransferSide::~TransferSide() = default;

std::size_t TransferSide::count() const {
  std::size_t n = 0;
  std::error_code ec;
  while (std::filesystem::exists(state_ / "received" / (std::to_string(n + 1) + ".plist"), ec)) ++n;
  return n;
}

void TransferSide::keep(const messaging::PeerEndpoint::Incoming& file) {
  const auto directory = state_ / "received";
  if (auto made = files::createDirectory(directory, files::Intermediates::Create); !made.ok()) {
    transferLog().error("Cannot keep the file %{public}@: %@", file.identifier, made.error());
    return;
  }
  const std::string number = std::to_string(count() + 1);
  std::error_code ec;
  std::uintmax_t length = std::filesystem::file_size(file.resourcePath, ec);
  auto digest = fileDigest(file.resourcePath);
  std::filesystem::rename(file.resourcePath, directory / number, ec);
  if (ec || !digest) {
    transferLog().error("Cannot keep the file %{public}@: %{public}@", file.identifier, ec.message());
    return;
  }
  Dictionary record{{"service", Value(file.service)},
                    {"name", Value(file.resourceName)},
                    {"length", Value(static_cast<std::int64_t>(length))},
                    {"sha256", Value(hexString(*digest))},
                    {"metadata", Value(file.metadata)}};
  auto bytes = plist::encode(Value(record), plist::Format::Xml);
  // The record is written last: a file without its record is not counted as kept.
  if (bytes.ok()) {
    auto written = files::writeAtomically(directory / (number + ".plist"), *bytes, files::DataProtection::None);
    if (!written.ok()) transferLog().error("Cannot record the file %{public}@: %@", file.identifier, written.error());
  }
  transferLog().log("Kept the file \"%{public}@\" of %{public}@ (%llu bytes) as %{public}@", file.resourceName,
                    file.service, static_cast<unsigned long long>(length), number);
}

std::optional<std::string> TransferSide::command(const std::vector<std::string>& words,
                                                 const std::shared_ptr<messaging::PeerEndpoint>& endpoint) {
  if (words.empty()) return std::nullopt;
  const std::string& verb = words[0];
  if (verb == "files") {
    if (words.size() != 1) return "error files takes nothing";
    return "ok count=" + std::to_string(count());
  }
  if (verb == "file") {
    if (words.size() != 2) return "error file needs a number";
    auto bytes = files::readFile(state_ / "received" / (words[1] + ".plist"));
    auto value = bytes.ok() ? plist::decode(*bytes) : Result<Value>(bytes.error());
    if (!value.ok() || !value->asDictionary()) return "error no file " + words[1];
    const Dictionary& d = *value->asDictionary();
    auto text = [&](const char* key) { return d.get(key).asString() ? *d.get(key).asString() : std::string(); };
    auto metadata = json::encode(d.get("metadata"));
    return "ok service=" + text("service") + " name=" + text("name") +
           " length=" + std::to_string(d.get("length").asInt64().value_or(-1)) + " sha256=" + text("sha256") +
           " metadata=" + (metadata.ok() ? *metadata : std::string("{}"));
  }
  if (verb == "file-ack") {
    if (words.size() != 2) return "error file-ack needs an identifier";
    if (!endpoint) return "ok pending";
    auto acks = endpoint->acknowledgements();
    auto it = acks.find(words[1]);
    return it == acks.end() ? std::string("ok pending") : "ok status=" + std::to_string(it->second);
  }
  const bool needsLink = verb == "stream" || verb == "send-file" || verb == "send-held-file" || verb == "hold-incoming" ||
                         verb == "send-bad-file" || verb == "garbage" || verb == "oversize";
  if (verb == "stream-status") {
    if (words.size() != 2) return "error stream-status needs a name";
    std::lock_guard lock(*mutex_);
    auto it = streams_->find(words[1]);
    if (it == streams_->end()) return "error no stream " + words[1];
    const Stream& s = it->second;
    if (s.error) return "error " + *s.error;
    return "ok joined=" + std::string(s.joined ? "yes" : "no") + " bytes=" + std::to_string(s.bytes) +
           " sha256=" + s.digest + " done=" + (s.done ? "yes" : "no");
  }
  if (!needsLink) return std::nullopt;
  if (!endpoint || !endpoint->isConnected()) return "error the link is down";

  if (verb == "stream") {
    if (words.size() < 2 || words.size() > 3) return "error stream needs a name and maybe seconds";
    double seconds = 60;
    if (words.size() == 3) {
      char* end = nullptr;
      seconds = std::strtod(words[2].c_str(), &end);
      if (!end || *end || !(seconds > 0)) return "error stream needs a positive number of seconds";
    }
    const std::string name = words[1];
    {
      std::lock_guard lock(*mutex_);
      (*streams_)[name] = Stream{};
    }
    auto mutex = mutex_;
    auto streams = streams_;
    endpoint->openStream(name, seconds, [mutex, streams, name](int fd, const std::optional<Error>& error) {
      if (error) {
        std::lock_guard lock(*mutex);
        (*streams)[name].error = error->localizedDescription();
        return;
      }
      {
        std::lock_guard lock(*mutex);
        (*streams)[name].joined = true;
      }
      // The stream is read to its end off the device's queue, so the device goes on.
      std::thread([mutex, streams, name, fd] {
        crypto::Hasher hasher(crypto::DigestAlgorithm::SHA256);
        std::vector<std::uint8_t> buffer(1 << 20);
        std::uint64_t total = 0;
        for (;;) {
          ssize_t n = ::read(fd, buffer.data(), buffer.size());
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          hasher.update(crypto::ByteView(buffer.data(), static_cast<std::size_t>(n)));
          total += static_cast<std::uint64_t>(n);
          std::lock_guard lock(*mutex);
          (*streams)[name].bytes = total;
        }
        const std::string digest = hexString(hasher.finish());
        const std::string answer = std::to_string(total) + " " + digest + "\n";
        (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(fd);
        std::lock_guard lock(*mutex);
        auto& s = (*streams)[name];
        s.digest = digest;
        s.done = true;
        transferLog().log("The stream %{public}@ ended after %llu bytes", name, static_cast<unsigned long long>(total));
      }).detach();
    });
    return "ok opening " + name;
  }
  if (verb == "send-file") {
    if (words.size() < 3) return "error send-file needs a service and a file";
    Dictionary metadata;
    for (std::size_t i = 3; i < words.size(); ++i) {
      auto eq = words[i].find('=');
      if (eq == std::string::npos || eq == 0) return "error metadata goes as KEY=VALUE, not \"" + words[i] + "\"";
      // "KEY:=NUMBER" sends a number rather than a string.
      if (eq > 1 && words[i][eq - 1] == ':') {
        char* end = nullptr;
        const long long number = std::strtoll(words[i].c_str() + eq + 1, &end, 10);
        if (*end != '\0' || end == words[i].c_str() + eq + 1) return "error \"" + words[i] + "\" is not a number";
        metadata.set(words[i].substr(0, eq - 1), Value(static_cast<std::int64_t>(number)));
        continue;
      }
      metadata.set(words[i].substr(0, eq), Value(words[i].substr(eq + 1)));
    }
    std::string id = endpoint->sendResource(words[1], words[2], std::move(metadata), {});
    if (id.empty()) return "error cannot read " + words[2];
    return "ok " + id;
  }
  if (verb == "hold-incoming") {
    if (words.size() != 2) return "error hold-incoming needs a number of bytes or off";
    if (words[1] == "off") {
      endpoint->setReceiveHold(std::nullopt);
      return "ok hold-incoming off";
    }
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(words[1].c_str(), &end, 10);
    if (*end != '\0' || end == words[1].c_str() || words[1][0] == '-') return "error \"" + words[1] + "\" is not a number";
    endpoint->setReceiveHold(bytes);
    return "ok hold-incoming " + words[1];
  }
  if (verb == "send-held-file") {
    if (words.size() != 4) return "error send-held-file needs a service, a file and a number of bytes";
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(words[3].c_str(), &end, 10);
    if (*end != '\0' || end == words[3].c_str() || words[3][0] == '-') return "error \"" + words[3] + "\" is not a number";
    messaging::PeerEndpoint::SendParameters parameters;
    parameters.holdAfter = bytes;
    std::string id = endpoint->sendResource(words[1], words[2], {}, parameters);
    if (id.empty()) return "error cannot read " + words[2];
    return "ok " + id;
  }
  if (verb == "send-bad-file") {
    const bool named = words.size() == 4 && words[2] == "unsafe-name";
    if (words.size() != 3 && !named) return "error send-bad-file needs a service and a fault";
    const std::string& service = words[1];
    const std::string& fault = words[2];
    if (fault == "unsafe-name") {
      const std::string name = !named ? "../escape" : words[3] == "-" ? std::string() : words[3];
      auto f = badBegin(service, name, 3);
      endpoint->sendRaw(*wire::encodeFrame(f));
      return "ok " + f.header.identifier;
    }
    if (fault == "oversize-length") {
      auto f = badBegin(service, "huge.bin", 3);
      Data bytes = *wire::encodeFrame(f);
      // The u64 length sits after the name, before the 4-byte pair count and the socket
      // byte at the end.
      std::size_t at = bytes.size() - 1 - 4 - 8;
      std::uint64_t huge = std::uint64_t{4} << 30;
      for (int i = 0; i < 8; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(huge >> (8 * i));
      endpoint->sendRaw(std::move(bytes));
      return "ok " + f.header.identifier;
    }
    if (fault == "key-without-value") {
      auto f = badBegin(service, "notes.txt", 3);
      f.metadata.set("kind", Value("notes"));
      Data bytes = *wire::encodeFrame(f);
      // Announce a second pair and give only its key.
      const std::string kind = "kind";
      auto key = std::search(bytes.begin(), bytes.end(), kind.begin(), kind.end());
      std::size_t countAt = static_cast<std::size_t>(key - bytes.begin()) - 2 - 4;
      bytes[countAt] = 2;
      const std::uint8_t lonely[] = {4, 0, 'l', 'a', 's', 't'};
      bytes.insert(bytes.end(), std::begin(lonely), std::end(lonely));
      std::uint32_t length = static_cast<std::uint32_t>(bytes.size() - 4);
      for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
      endpoint->sendRaw(std::move(bytes));
      return "ok " + f.header.identifier;
    }
    return "error send-bad-file takes unsafe-name, key-without-value or oversize-length";
  }
  if (verb == "garbage") {
    if (words.size() != 1) return "error garbage takes nothing";
    Data bytes = {8, 0, 0, 0, wire::kVersion, 0x7E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    endpoint->sendRaw(std::move(bytes));
    return "ok garbage sent";
  }
  if (verb == "oversize") {
    if (words.size() != 1) return "error oversize takes nothing";
    Data bytes = {0xFF, 0xFF, 0xFF, 0xFF, wire::kVersion, 1, 0, 0};
    endpoint->sendRaw(std::move(bytes));
    return "ok oversize sent";
  }
  return std::nullopt;
}

}  // namespace wristsim
