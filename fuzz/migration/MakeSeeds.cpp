// Writes the seed corpus of the envelope target: out-of-band reads sealed the way the
// wrist device seals them (its role, the target's key and clock). Run by hand when the
// format changes:
//   migration_fuzz_seeds fuzz/migration/corpus
#include <cstdio>
#include <filesystem>
#include <string>

#include "daemons/registry/migration/cipher/KXMigrationCipher.h"
#include "daemons/registry/protocol/ZRPBBTMigration.h"
#include "fuzz/migration/EnvelopeKey.h"
#include "fuzz/support/SeedCorpus.h"

using namespace quellind;
using namespace quellind::migration;

int main(int argc, char** argv) {
  const auto argument = seedcorpus::corpusArgument(argc, argv);
  if (!argument) return 2;
  const std::filesystem::path& corpus = *argument;
  std::filesystem::create_directories(corpus);
  int failures = 0;
  auto seal = [&](const std::string& name, const registry::protocol::ZRPBBTMigrationOOBRead& record, double offset) {
    auto sealed = KXMigrationCipher::sealPayload(envelope_key::migrationKey(), record.data(), kKXWristRole,
                                                 platform::Date::fromUnixTime(envelope_key::sealedAt().unixTime() + offset));
    if (!sealed) {
      ++failures;
      return;
    }
    seedcorpus::write(corpus / name, *sealed);
  };
  registry::protocol::ZRPBBTMigrationOOBRead oob;
  oob.setOobKey(platform::Data(16, 0xA5));
  oob.setChallenge(platform::Data(32, 0x11));
  seal("oob-key", oob, 0);
  seal("oob-key-previous-window", oob, -300);
  registry::protocol::ZRPBBTMigrationOOBRead refused;
  refused.setErrorCode(7);
  refused.setErrorIsFatal(true);
  seal("fatal-error", refused, 0);
  return failures == 0 ? 0 : 1;
}
