/*
 * Turns the settings dictionaries into binary property lists and back, and checks the figures of
 * the about info.
 */
#include "platform/watchsettings/ZSSProtocol.h"

#include "platform/watchsettings/ZSSPeerProtocol.h"

#include "platform/base/PropertyList.h"

namespace platform::watchsettings {

Data ZSSEncodeDictionary(const Dictionary& dictionary) {
  auto bytes = plist::encode(Value(dictionary), plist::Format::Binary);
  // A failed encoding gives empty data, which the decoder refuses in turn.
  return bytes.ok() ? *bytes : Data{};
}

std::optional<Dictionary> ZSSDecodeDictionary(const Data& payload) {
  auto value = plist::decode(payload);
  if (!value.ok()) return std::nullopt;
  const Dictionary* dictionary = value->asDictionary();
  if (!dictionary) return std::nullopt;
  return *dictionary;
}

Result<ZSSRecord> ZSSRecord::decode(const Data& bytes) {
  auto dictionary = ZSSDecodeDictionary(bytes);
  if (!dictionary) return Error::withDescription(kZSSErrorDomain, kZSSErrorBadAnswer, "no dictionary");
  return ZSSRecord{std::move(*dictionary)};
}

bool ZSSIsValidAboutInfo(const Dictionary& info) {
  for (const char* key : {kZSSAboutAppsKey, kZSSAboutSongsKey, kZSSAboutPhotosKey, kZSSAboutAvailableStorageKey}) {
    const Value* value = info.find(key);
    // An absent figure passes. A present one must be an integer that fits an unsigned 64-bit
    // value: 0 passes, while -1, 2.5 and text do not.
    if (value && (!value->isInteger() || !value->asUInt64())) return false;
  }
  return true;
}

}  // namespace platform::watchsettings
