// A phone process that takes the paired wrist device's files on one service, through the
// link service of the device root it runs under: a receiver that can be killed in the
// middle of a file.
//
//   phone-file-receiver SERVICE RECORD
//     prints "ready" once the link service has the service open for it, then appends
//     "NAME LENGTH SHA256HEX" to RECORD for each file it is handed, until it is killed
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/Files.h"
#include "platform/crypto/Digest.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/RVXService.h"
#include "platform/base/testing/WaitUntil.h"

namespace {

using namespace platform;
using namespace platform::messaging;

class Receiver : public RVXServiceDelegate {
 public:
  explicit Receiver(std::string record) : record_(std::move(record)) {}

  void serviceAccountIncomingResourceAtURL(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                           const std::filesystem::path& url, const Dictionary&, const std::string&,
                                           const RVXMessageContext& context) override {
    auto bytes = files::readFile(url);
    const std::string line = context.resourceName + " " + std::to_string(bytes.ok() ? bytes->size() : 0) + " " +
                             (bytes.ok() ? hexString(crypto::sha256(*bytes)) : std::string("unreadable")) + "\n";
    // One append a line: the test reads the record while this process runs.
    int fd = ::open(record_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  }

 private:
  std::string record_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: phone-file-receiver SERVICE RECORD\n");
    return 2;
  }
  auto receiver = std::make_shared<Receiver>(argv[2]);
  auto service = std::make_shared<RVXService>(argv[1]);
  service->addDelegate(receiver, dispatch::Queue::serial("phone-file-receiver"));
  // The service's devices come with the link service's answer to its opening.
  if (!platform::testing::waitUntil([&] { return !service->devices().empty(); }, 60)) {
    std::fprintf(stderr, "the link service did not open %s\n", argv[1]);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
