// One plain sd-bus call of a few bytes to ipc_bench_plain_server, in a process of its own on
// the same bus, and its echo: the bare cost of a hop between two processes over sd-bus, for
// the benchmarks that set a daemon's own hop beside it. (The server copies the variant piece
// by piece: for megabytes it measures its own copy, some 115 ms a MiB.) The caller's target
// depends on ipc_bench_plain_server and links libsystemd.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdlib>

#include "platform/base/Value.h"

namespace bench {

inline sd_bus* plainBus() {
  static sd_bus* bus = [] {
    sd_bus* b = nullptr;
    if (sd_bus_new(&b) < 0) return static_cast<sd_bus*>(nullptr);
    sd_bus_set_address(b, std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    sd_bus_set_bus_client(b, 1);
    if (sd_bus_start(b) < 0) {
      sd_bus_unref(b);
      return static_cast<sd_bus*>(nullptr);
    }
    return b;
  }();
  return bus;
}

// True when the same number of bytes came back.
inline bool plainEcho(const platform::Data& bytes) {
  sd_bus* bus = plainBus();
  if (!bus) return false;
  sd_bus_message* m = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(bus, &m, "platform.ipc.bench.PlainEcho", "/", "platform.ipc.bench.PlainEcho",
                                         "Echo");
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', "ay");
  if (r >= 0) r = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_call(bus, m, 10 * 1000 * 1000, &error, &reply);
  const void* echoed = nullptr;
  std::size_t size = 0;
  if (r >= 0) r = sd_bus_message_enter_container(reply, 'v', "ay");
  if (r >= 0) r = sd_bus_message_read_array(reply, 'y', &echoed, &size);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(m);
  return r >= 0 && size == bytes.size();
}

}  // namespace bench
