// What the wrist device sends the calendar sync daemon: the bytes of a toolkit message on
// the mutation service (type and content framed with their lengths), whose content is a
// calendar sync envelope, and envelopes the framework hands the serializer. Every record
// read from them is turned back into its wire form, as the daemon would.
#include <cstdint>
#include <cstdlib>

#include "daemons/calendar-sync/Models/ZCQPBMessages.h"
#include "daemons/calendar-sync/Models/ZCQProtobufSerializer.h"
#include "platform/log/Log.h"
#include "shared/toolkit/ZDTMessaging.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    platform::log::setStderrEnabled(false);
    return true;
  }();
  (void)quiet;
  const platform::Data bytes(data, data + size);
  calendarsync::ZCQProtobufSerializer serializer;

  if (auto message = toolkit::ZDTMessage::fromWireData(bytes)) {
    calendarsync::ZCQPBProtoBuffMessage envelope;
    if (message->data && envelope.readFromData(*message->data)) {
      (void)envelope.dictionaryRepresentation();
      (void)envelope.data();
    }
  }
  if (auto change = serializer.changeFromData(bytes, platform::companionsync::SYChangeType::Update)) {
    if (!serializer.dataFromChange(*change)) std::abort();  // every record read writes back
  }
  return 0;
}
