#include "daemons/relays/messages-relay/daemon/PRVeskCryptographer.h"

#include <cstdio>

#include "platform/crypto/Digest.h"
#include "platform/keychain/Keychain.h"
#include "platform/launch/SharedInstance.h"

namespace messagesrelay {

namespace {
platform::Result<platform::Data> readSaltFromKeychain() {
  platform::keychain::Query query;
  query.label = kPRSaltLabel;
  query.accessGroup = kPRSaltAccessGroup;
  auto item = platform::keychain::Keychain::forDeviceRoot().copyMatching(query);
  if (!item.ok()) return item.error();
  return item->value;
}
}  // namespace

namespace {
platform::launch::SharedInstance<PRVeskCryptographer>& sharedSlot() {
  static platform::launch::SharedInstance<PRVeskCryptographer> slot("PRVeskCryptographer");
  return slot;
}
}  // namespace

std::shared_ptr<PRVeskCryptographer> PRVeskCryptographer::sharedCryptographer() { return sharedSlot().get(); }

void PRVeskCryptographer::setSharedCryptographer(const std::shared_ptr<PRVeskCryptographer>& made) { sharedSlot().set(made); }

PRVeskCryptographer::PRVeskCryptographer(SaltReader reader)
    : reader_(reader ? std::move(reader) : SaltReader(readSaltFromKeychain)),
      queue_(platform::dispatch::Queue::serial("com.orvek.Scrivel.crypto")) {}

std::optional<platform::Data> PRVeskCryptographer::deviceSalt() {
  queue_->assertCurrent();
  if (salt_) return salt_;
  auto read = reader_();
  if (!read.ok()) return std::nullopt;
  salt_ = std::move(read.value());
  return salt_;
}

std::string PRVeskCryptographer::digestText(const std::string& name, const platform::Data& salt) {
  platform::Data input(name.begin(), name.end());
  input.insert(input.end(), salt.begin(), salt.end());
  const platform::Data digest = platform::crypto::sha1(input);
  std::string text;
  text.reserve(40);
  char byte[4];
  for (std::uint8_t b : digest) {
    std::snprintf(byte, sizeof byte, "%x", static_cast<unsigned>(b));
    text += byte;
  }
  return text;
}

std::optional<std::string> PRVeskCryptographer::stringDigestForName(const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::optional<std::string> result;
  queue_->sync([&] {
    if (cachedRecipientName_ && *cachedRecipientName_ == name) {
      result = cachedRecipientDigest_;
      return;
    }
    auto salt = deviceSalt();
    if (!salt) return;
    result = digestText(name, *salt);
    cachedRecipientName_ = name;
    cachedRecipientDigest_ = result;
  });
  return result;
}

}  // namespace messagesrelay
