// The baseline of the IPC benchmark: the same echo as ipc_bench_server, as a plain sd-bus
// method (one variant in, the same variant out) on a single-threaded bus loop; and Take, which
// reads a byte array where it lies in the message and answers one byte: a large message's one
// way across the bus, with nothing copied back.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

int take(sd_bus_message* m, void*, sd_bus_error*) {
  const void* bytes = nullptr;
  std::size_t size = 0;
  int r = sd_bus_message_read_array(m, 'y', &bytes, &size);
  if (r < 0) return r;
  return sd_bus_reply_method_return(m, "y", static_cast<unsigned char>(size != 0));
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Echo", "v", "v", echo, 0),
    SD_BUS_METHOD("Take", "ay", "y", take, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

// With "--direct-fd N" the server answers on the socket N alone, the other end's peer to
// peer, past the bus daemon: the plain form of a daemon's direct socket to one client.
int main(int argc, char** argv) {
  const bool direct = argc == 3 && std::strcmp(argv[1], "--direct-fd") == 0;
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (direct) {
    const int fd = std::atoi(argv[2]);
    sd_id128_t id;
    if (r >= 0) r = sd_bus_set_fd(bus, fd, fd);
    if (r >= 0) r = sd_id128_randomize(&id);
    if (r >= 0) r = sd_bus_set_server(bus, 1, id);
    if (r >= 0) r = sd_bus_set_anonymous(bus, 1);
  } else {
    const char* address = std::getenv("DBUS_STARTER_ADDRESS");
    if (!address || !*address) address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (r >= 0) r = sd_bus_set_address(bus, address ? address : "");
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  }
  if (r >= 0) r = sd_bus_start(bus);
  if (r >= 0) r = sd_bus_add_object_vtable(bus, nullptr, "/", "platform.ipc.bench.PlainEcho", kVtable, nullptr);
  if (r >= 0 && !direct) r = sd_bus_request_name(bus, "platform.ipc.bench.PlainEcho", 0);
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
