// A phone process that the build grants nothing: it asks the link service (of the device
// root in its environment) to change the paired devices, and prints each answer's code
// (0 for success) on one line: "add-new=N add-over=N setup=N delete=N unpair=N listed=N".
// Arguments: the Bluetooth UUID of a device it does not know, and of one that is paired.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "platform/dispatch/Semaphore.h"
#include "platform/messaging/RVXLocalPairing.h"

namespace msg = platform::messaging;

namespace {

long long codeOf(const std::function<void(msg::RVXCompletion)>& call) {
  platform::dispatch::Semaphore done;
  long long code = -1;
  call([&code, done](const std::optional<platform::Error>& error) mutable {
    code = error ? error->code() : 0;
    done.signal();
  });
  return done.wait(20.0) ? code : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const auto unknown = platform::Uuid::parse(argv[1]);
  const auto paired = platform::Uuid::parse(argv[2]);
  if (!unknown || !paired) return 2;
  const platform::Data key(32, 0x66);
  const auto addNew = codeOf([&](auto done) { msg::RVXLocalPairingAddPairedDevice(*unknown, key, done, nullptr); });
  const auto addOver = codeOf([&](auto done) { msg::RVXLocalPairingAddPairedDevice(*paired, key, done, nullptr); });
  const auto setup = codeOf([&](auto done) { msg::RVXLocalPairingSetupCompletedForPairedDevice(*unknown, done, nullptr); });
  const auto deleted = codeOf([&](auto done) { msg::RVXLocalPairingDeletePairedDevice(*paired, done, nullptr); });
  const auto unpaired = codeOf([&](auto done) { msg::RVXLocalPairingUnpairForDevice(*paired, done, nullptr); });
  // What changes nothing is still answered.
  platform::dispatch::Semaphore listedDone;
  long long listed = -1;
  msg::RVXLocalPairingGetPairedDevicesWithCompletionBlock(
      [&listed, listedDone](const std::vector<platform::Uuid>& devices, const std::optional<platform::Error>& error) mutable {
        listed = error ? -1 : static_cast<long long>(devices.size());
        listedDone.signal();
      },
      nullptr);
  if (!listedDone.wait(20.0)) listed = -1;
  std::printf("add-new=%lld add-over=%lld setup=%lld delete=%lld unpair=%lld listed=%lld\n", addNew, addOver, setup,
              deleted, unpaired, listed);
  return 0;
}
