// A sealed migration payload from the wrist device, opened as the migration's pairing step
// opens the out-of-band read it gets over the radio (openPayload with the phone's role, in
// the windows around the clock), and the plaintext read as that step reads it.
#include <cstdint>
#include <cstdlib>

#include "daemons/registry/migration/cipher/KXMigrationCipher.h"
#include "daemons/registry/protocol/ZRPBBTMigration.h"
#include "fuzz/migration/EnvelopeKey.h"
#include "fuzz/support/FuzzScratch.h"

using namespace quellind;
using namespace quellind::migration;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto plaintext =
      KXMigrationCipher::openPayload(envelope_key::migrationKey(), platform::Data(data, data + size), kKXPhoneRole,
                                     envelope_key::sealedAt());
  if (!plaintext) return 0;
  registry::protocol::ZRPBBTMigrationOOBRead record;
  if (!record.readFromData(*plaintext)) return 0;
  (void)record.oobKey();
  (void)record.challenge();
  if (record.errorCode() != 0) (void)record.errorIsFatal();
  return 0;
}
