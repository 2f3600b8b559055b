// A phone application for the lifecycle tests: once it runs, it writes what it was given
// into its data container ("launched": its pid and payload URL), and on SIGTERM it writes
// "terminated" and ends.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {
volatile sig_atomic_t stop = 0;
void onTerm(int) { stop = 1; }
}  // namespace

int main() {
  const char* container = std::getenv("APP_DATA_CONTAINER");
  const char* payload = std::getenv("APP_PAYLOAD_URL");
  if (!container) return 2;
  struct sigaction action {};
  action.sa_handler = onTerm;
  sigaction(SIGTERM, &action, nullptr);
  {
    std::ofstream out(std::string(container) + "/launched.tmp");
    out << ::getpid() << " " << (payload ? payload : "-") << "\n";
  }
  std::rename((std::string(container) + "/launched.tmp").c_str(), (std::string(container) + "/launched").c_str());
  while (!stop) ::pause();
  std::ofstream(std::string(container) + "/terminated") << "bye\n";
  return 0;
}
