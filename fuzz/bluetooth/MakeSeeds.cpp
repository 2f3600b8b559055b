// Writes the seed corpus of the station file target with the simulated radio itself: a
// host attached once, after one and two renewals of its identity, and bonded to another. Run by hand when the
// format changes:
//   bluetooth_fuzz_seeds fuzz/bluetooth/corpus
#include <cstdio>
#include <filesystem>

#include "fuzz/support/FuzzScratch.h"
#include "fuzz/support/SeedCorpus.h"
#include "platform/base/Files.h"
#include "platform/bluetooth/Air.h"
#include "platform/dispatch/Queue.h"

using namespace platform;
using namespace platform::bluetooth;

// Exits with 2 for a bad argument, 1 if a step failed and 0 otherwise.
int main(int argc, char** argv) {
  const auto argument = seedcorpus::corpusArgument(argc, argv);
  if (!argument) return 2;
  const std::filesystem::path& corpus = *argument;
  std::filesystem::create_directories(corpus);
  // Called for its effect, ahead of devicePath(); the result is not needed.
  fuzzscratch::root();
  // The file is named after the host, so it belongs to the session that attaches as "phone" below.
  const auto file = files::devicePath("/var/mobile/Library/Bluetooth/Hosts/phone.json");
  auto queue = dispatch::Queue::serial("fuzz.bluetooth.seeds");
  int failures = 0;
  queue->sync([&] {
    auto air = Air::create(queue);
    auto session = air->openSession([](const std::string&, Array) {});
    // A refused request adds one to the count, as the boolean converts to 1.
    air->handle(session, "attach", Array{Value("phone")}, [&](Result<Array> reply) { failures += !reply.ok(); });
    // Each copy must come right after its step, because the next renewal changes the same file.
    seedcorpus::copy(file, corpus, "attached");
    air->handle(session, "renewIdentity", Array{}, [&](Result<Array> reply) { failures += !reply.ok(); });
    seedcorpus::copy(file, corpus, "renewed");
    air->handle(session, "renewIdentity", Array{}, [&](Result<Array> reply) { failures += !reply.ok(); });
    seedcorpus::copy(file, corpus, "renewed-twice");
    air->closeSession(session);
  });
  // Two hosts bonded out of band: the phone's record then holds its bond.
  std::shared_ptr<Air> air;
  Air::SessionId phone = 0, watch = 0;
  // Declared outside the blocks because the attach replies fill them in and later blocks use them.
  Uuid phoneID, watchID;
  // A new radio attaches under the same name, so the phone starts from the record renewed twice
  // above.
  queue->sync([&] {
    air = Air::create(queue);
    phone = air->openSession([](const std::string&, Array) {});
    watch = air->openSession([](const std::string&, Array) {});
    air->handle(phone, "attach", Array{Value("phone")}, [&](Result<Array> reply) {
      if (reply.ok()) phoneID = *reply.value()[0].asUuid();
    });
    air->handle(watch, "attach", Array{Value("watch")}, [&](Result<Array> reply) {
      if (reply.ok()) watchID = *reply.value()[0].asUuid();
    });
  });
  // The queue is serial, so this empty block returns only once everything queued before it has
  // run.
  queue->sync([] {});
  // Both hosts are given this same key, each together with the other's identifier, before they
  // pair.
  const Data key(16, 0x42);
  std::string refused;
  // Names each refused step. The text is captured by reference, so it must outlive the replies.
  auto check = [&](const char* step) {
    return [&refused, step](Result<Array> reply) {
      if (!reply.ok()) refused += std::string(step) + ": " + reply.error().description() + "\n";
    };
  };
  queue->sync([&] {
    air->handle(phone, "setOOB", Array{Value(watchID), Value(true), Value(key)}, check("phone oob"));
    air->handle(watch, "setOOB", Array{Value(phoneID), Value(true), Value(key)}, check("watch oob"));
    air->handle(phone, "connect", Array{Value(std::uint64_t{1}), Value(watchID)}, check("connect"));
  });
  queue->sync([] {});
  // Pairing gets its own block, after the drain, so that work queued by the connect runs first.
  queue->sync([&] { air->handle(phone, "pair", Array{Value(watchID)}, check("pair")); });
  queue->sync([] {});
  queue->sync([&] {
    // Copied before the sessions close, so the seed shows the record while both hosts are still
    // attached.
    seedcorpus::copy(file, corpus, "bonded");
    air->closeSession(phone);
    air->closeSession(watch);
  });
  if (!refused.empty()) {
    std::fprintf(stderr, "%s", refused.c_str());
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
