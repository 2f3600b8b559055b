// launch-start-through: the activation of a daemon's further bus names.
//
//   launch-start-through <first name> <this name>
//
// A daemon that serves several names is started by the bus through its first name only:
// the activation file of each further name runs this program instead of the daemon, so
// that clients of different names arriving together never get one daemon each. It asks
// the bus to start the first name's service (nothing happens when it runs already) and
// waits until this name has an owner, which the daemon takes with its first; the bus then
// hands this name's waiting requests to the daemon. Ends with 0 once the name is owned,
// with 1 when that does not happen within the bound.
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
// As long as the bus waits for a service it starts, at most.
constexpr auto kBound = std::chrono::seconds(120);

bool hasOwner(sd_bus* bus, const char* name) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus, kBus, kBusPath, kBus, "NameHasOwner", &error, &reply, "s", name);
  int owned = 0;
  if (r >= 0) r = sd_bus_message_read(reply, "b", &owned);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return r >= 0 && owned;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: launch-start-through <first name> <this name>\n");
    return 2;
  }
  const char* first = argv[1];
  const char* name = argv[2];
  sd_bus* bus = nullptr;
  int r = sd_bus_open_user(&bus);
  if (r < 0) {
    std::fprintf(stderr, "launch-start-through: no session bus: %s\n", std::strerror(-r));
    return 1;
  }
  // Watched before anything is asked, so an owner that comes meanwhile is not missed.
  std::string rule = std::string("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                 "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
                     name + "'";
  r = sd_bus_add_match(bus, nullptr, rule.c_str(), nullptr, nullptr);
  if (r >= 0) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    r = sd_bus_call_method(bus, kBus, kBusPath, kBus, "StartServiceByName", &error, nullptr, "su", first, 0u);
    if (r < 0) {
      std::fprintf(stderr, "launch-start-through: cannot start %s for %s: %s\n", first, name,
                   error.message ? error.message : std::strerror(-r));
    }
    sd_bus_error_free(&error);
  }
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  bool owned = false;
  while (r >= 0) {
    if ((owned = hasOwner(bus, name))) break;
    // A message that came (the owner change among them) is a reason to ask again at once.
    bool came = false;
    for (;;) {
      sd_bus_message* message = nullptr;
      int processed = sd_bus_process(bus, &message);
      sd_bus_message_unref(message);
      if (processed <= 0) break;
      came = true;
    }
    if (came) continue;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    r = sd_bus_wait(bus, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
  }
  sd_bus_flush_close_unref(bus);
  if (!owned) {
    std::fprintf(stderr, "launch-start-through: %s got no owner through %s\n", name, first);
    return 1;
  }
  return 0;
}
