// A second process for the integration tests:
//   notify_test_tool set <name> <value>    sets the name's state and exits
//   notify_test_tool post <name>           posts the name and exits
// The exit status is 0 when the centre answered ok.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/notify/Notify.h"

using namespace platform;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string command = argv[1];
  std::string name = argv[2];
  if (command == "post") return notify::post(name) == notify::StatusCode::Ok ? 0 : 1;
  if (command == "set" && argc == 4) {
    auto registration = notify::registerCheck(name);
    if (!registration.ok()) return 1;
    return notify::setState(registration.token, std::strtoull(argv[3], nullptr, 10)) == notify::StatusCode::Ok ? 0 : 1;
  }
  return 2;
}
