// The messages app's part of the main job's messages step:
//
//   messages-salt make         puts a fresh random device salt in the phone's keychain, as
//                              the messages app does at its first start (one already there
//                              is kept); prints "made" or "kept"
//   messages-salt fingerprint [HEX]
//                              the first 8 hex digits of the SHA-256 of the keychain's salt,
//                              or of the bytes HEX spells (what the watch says it holds), so
//                              the two can be compared without showing the salt
//
// Exit status 0 on success.
#include <cstdio>
#include <optional>
#include <string>

#include "daemons/relays/messages-relay/daemon/PRVeskCryptographer.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/Random.h"
#include "platform/dispatch/Queue.h"
#include "platform/keychain/Keychain.h"

namespace {

namespace kc = platform::keychain;
namespace mr = messagesrelay;

constexpr std::size_t kSaltBytes = 16;

kc::Query saltQuery() {
  kc::Query query;
  query.label = mr::kPRSaltLabel;
  query.accessGroup = mr::kPRSaltAccessGroup;
  return query;
}

std::optional<platform::Data> fromHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  platform::Data bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const std::string pair = text.substr(i, 2);
    if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
  }
  return bytes;
}

std::string fingerprint(const platform::Data& bytes) {
  const platform::Data digest = platform::crypto::sha256(bytes);
  std::string text;
  char hex[3];
  for (std::size_t i = 0; i < 4 && i < digest.size(); ++i) {
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(digest[i]));
    text += hex;
  }
  return text;
}

int usage() {
  std::fprintf(stderr, "usage: messages-salt make | fingerprint [HEX]\n");
  return 2;
}

// Carries out the command the arguments name; the tool's exit status.
int run(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  auto keychain = kc::Keychain::forDeviceRoot();
  if (command == "make" && argc == 2) {
    if (keychain.copyMatching(saltQuery()).ok()) {
      std::printf("kept\n");
      return 0;
    }
    auto salt = platform::crypto::randomBytes(kSaltBytes);
    if (!salt.ok()) {
      std::fprintf(stderr, "messages-salt: no random bytes: %s\n", salt.error().description().c_str());
      return 1;
    }
    kc::Item item;
    item.label = mr::kPRSaltLabel;
    item.accessGroup = mr::kPRSaltAccessGroup;
    item.service = mr::kPRSaltAccessGroup;
    item.accessibility = kc::Accessibility::AfterFirstUnlock;
    item.value = std::move(salt.value());
    if (auto added = keychain.add(item); !added.ok()) {
      std::fprintf(stderr, "messages-salt: the keychain refused the salt: %s\n", added.error().description().c_str());
      return 1;
    }
    std::printf("made\n");
    return 0;
  }
  if (command == "fingerprint" && argc == 2) {
    auto item = keychain.copyMatching(saltQuery());
    if (!item.ok()) {
      std::fprintf(stderr, "messages-salt: no salt: %s\n", item.error().description().c_str());
      return 1;
    }
    std::printf("%s\n", fingerprint(item->value).c_str());
    return 0;
  }
  if (command == "fingerprint" && argc == 3) {
    auto bytes = fromHex(argv[2]);
    if (!bytes) {
      std::fprintf(stderr, "messages-salt: not hex: %s\n", argv[2]);
      return 1;
    }
    std::printf("%s\n", fingerprint(*bytes).c_str());
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  const int status = run(argc, argv);
  // The keychain tells of a new item through the notification center, whose connection has
  // a queue: none of its blocks may run while the exit handlers destroy the statics they use.
  platform::dispatch::endWorkBeforeExit();
  return status;
}
