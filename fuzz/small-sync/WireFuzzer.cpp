// What the wrist device sends the small sync daemons: app registry envelopes (dunmard) with
// the mapping of what they carry to the store's records, trogand's icon records, and the
// image header pixmard reads. Every record read is turned back into its wire form.
#include <cstdint>
#include <cstdlib>

#include "daemons/app-registry/wire/ZARPBMessages.h"
#include "daemons/icons/wire/ZRGPBMessages.h"
#include "daemons/screenshots/daemon/SCRSSyncDaemon.h"
#include "platform/log/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    platform::log::setStderrEnabled(false);
    return true;
  }();
  (void)quiet;
  const platform::Data bytes(data, data + size);

  appregistry::ZARSYStoreSerializer serializer;
  if (auto change = serializer.changeFromData(bytes, platform::companionsync::SYChangeType::Add)) {
    if (!serializer.dataFromChange(*change)) std::abort();  // every record read writes back
    if (auto* app = dynamic_cast<appregistry::ZARPBApplicationWrapper*>(change.get())) {
      if (auto record = appregistry::ZARApplicationFromWrapper(*app)) (void)record->toValue();
      (void)app->dictionaryRepresentation();
    } else if (auto* glance = dynamic_cast<appregistry::ZARPBGlanceWrapper*>(change.get())) {
      (void)appregistry::ZARGlanceFromWrapper(*glance).toValue();
    }
  }
  namespace pb = platform::protobuf;
  if (auto full = pb::Codable::initWithData<icons::ZRGPBFullSyncResponse>(bytes)) (void)full->data();
  if (auto request = pb::Codable::initWithData<icons::ZRGPBFullSyncRequest>(bytes)) (void)request->dictionaryRepresentation();
  if (auto single = pb::Codable::initWithData<icons::ZRGPBResourceRequest>(bytes)) (void)single->data();
  (void)screenshots::SCRSPngSize(bytes);
  return 0;
}
