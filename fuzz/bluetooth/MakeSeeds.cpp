// Writes the seed corpus of the station file target with the simulated radio itself: a
// host attached once, and after one and two renewals of its identity. Run by hand when the
// format changes:
//   bluetooth_fuzz_seeds fuzz/bluetooth/corpus
#include <cstdio>
#include <filesystem>

#include "fuzz/support/FuzzScratch.h"
#include "platform/base/Files.h"
#include "platform/bluetooth/Air.h"
#include "platform/dispatch/Queue.h"

using namespace platform;
using namespace platform::bluetooth;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus(argv[1]);
  std::filesystem::create_directories(corpus);
  fuzzscratch::root();
  const auto file = files::devicePath("/var/mobile/Library/Bluetooth/Hosts/phone.json");
  auto queue = dispatch::Queue::serial("fuzz.bluetooth.seeds");
  int failures = 0;
  queue->sync([&] {
    auto air = Air::create(queue);
    auto session = air->openSession([](const std::string&, Array) {});
    air->handle(session, "attach", Array{Value("phone")}, [&](Result<Array> reply) { failures += !reply.ok(); });
    std::filesystem::copy_file(file, corpus / "attached", std::filesystem::copy_options::overwrite_existing);
    air->handle(session, "renewIdentity", Array{}, [&](Result<Array> reply) { failures += !reply.ok(); });
    std::filesystem::copy_file(file, corpus / "renewed", std::filesystem::copy_options::overwrite_existing);
    air->handle(session, "renewIdentity", Array{}, [&](Result<Array> reply) { failures += !reply.ok(); });
    std::filesystem::copy_file(file, corpus / "renewed-twice", std::filesystem::copy_options::overwrite_existing);
    air->closeSession(session);
  });
  return failures == 0 ? 0 : 1;
}
