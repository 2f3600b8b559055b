// The migration's routing slip, as the phone migrator reads the slip a migration left on
// disk (fromArchive with the migration's transaction classes), then read as a resumed
// rollback reads it: its state, its current entry, every entry's operands and transaction.
// Whatever decoded must archive again and read back.
#include <cstdint>
#include <cstdlib>

#include "daemons/registry/migrator/KXMigrationRoutingSlip.h"
#include "daemons/registry/workflows/KXRoutingSlip.h"
#include "fuzz/support/FuzzScratch.h"

using namespace quellind;
using workflows::KXRoutingSlip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& classes = migrator::KXMigrationTransactionClasses();
  auto decoded = KXRoutingSlip::fromArchive(platform::Data(data, data + size), classes);
  if (!decoded.ok()) return 0;
  auto slip = decoded.value();
  if (!slip) std::abort();
  (void)workflows::KXRoutingSlipStateName(slip->state());
  (void)slip->transactionIndex();
  (void)slip->didFail();
  (void)slip->currentEntry();
  for (const auto& entry : *slip) {
    if (!entry) std::abort();
    (void)entry->description();
    (void)entry->newTransaction();
    for (const auto& [name, operand] : entry->operands()) {
      (void)(*entry)[name];
      (void)entry->stringOperand(name);
      (void)entry->uuidOperand(name);
      (void)entry->boolOperand(name);
      (void)entry->diffOperand(name);
    }
  }
  auto again = slip->archivedData();
  if (!again.ok()) fuzzscratch::fail("the slip does not archive", again.error().description());
  auto reread = KXRoutingSlip::fromArchive(again.value(), classes);
  if (!reread.ok()) fuzzscratch::fail("the slip does not read back", reread.error().description());
  return 0;
}
