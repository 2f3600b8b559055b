// The baseline of the IPC benchmark: the same echo as ipc_bench_server, as a plain sd-bus
// method (one variant in, the same variant out) on a single-threaded bus loop.
#include <cstdio>
#include <cstdlib>

#include <systemd/sd-bus.h>

namespace {

int echo(sd_bus_message* m, void*, sd_bus_error*) {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_copy(reply, m, 1);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Echo", "v", "v", echo, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main() {
  const char* address = std::getenv("DBUS_STARTER_ADDRESS");
  if (!address || !*address) address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, address ? address : "");
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r >= 0) r = sd_bus_add_object_vtable(bus, nullptr, "/", "platform.ipc.bench.PlainEcho", kVtable, nullptr);
  if (r >= 0) r = sd_bus_request_name(bus, "platform.ipc.bench.PlainEcho", 0);
  if (r < 0) {
    std::fprintf(stderr, "plain echo server: cannot start\n");
    return 1;
  }
  for (;;) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) break;
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
