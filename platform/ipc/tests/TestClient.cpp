// A client process of the integration tests, with no entitlements of its own:
//   ipc_test_client <service> <method>
// calls the method with no arguments and prints "reply <values>" or "error <code>";
//   ipc_test_client <service> <method> nulls <count>
// sends, as the method's one argument, a list of that many nulls (a message of about
// <count> bytes) straight over the bus, and prints "reply" or "error <D-Bus error name>";
//   ipc_test_client <service> calls <method>...
// calls each method in turn on one connection, printing a line for each as the first form;
//   ipc_test_client <service> <method> number-for-descriptor
// sends a descriptor argument's values with a number where the descriptor would follow
// them, and prints as the nulls form;
//   ipc_test_client <service> tally <count>
// makes one call so that the service has taken the connection, sends <count> one-way
// "tally" requests and returns at once, leaving what is still to be sent to the exit.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <systemd/sd-bus.h>

#include "platform/ipc/Connection.h"
#include "platform/ipc/ValueCoding.h"

using namespace platform;
using namespace platform::ipc;

namespace {

void putVarint(Data& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v) | 0x80);
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

int callRaw(const char* service, const char* method, const Data& body, bool numberAfter) {
  sd_bus* bus = nullptr;
  sd_bus_message* m = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r >= 0) r = sd_bus_message_new_method_call(bus, &m, service, "/", "platform.ipc.Object", method);
  if (r >= 0) r = sd_bus_message_append_array(m, 'y', body.data(), body.size());
  if (r >= 0 && numberAfter) r = sd_bus_message_append(m, "u", 7u);
  if (r < 0) {
    std::printf("failed to send\n");
    return 1;
  }
  r = sd_bus_call(bus, m, 60 * 1000 * 1000, &error, &reply);
  std::printf("%s\n", r >= 0 ? "reply" : (std::string("error ") + (error.name ? error.name : "?")).c_str());
  std::fflush(stdout);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(m);
  sd_bus_flush_close_unref(bus);
  return 0;
}

// Built by hand: made as values, the list would cost this process what it costs the
// service to decode.
int sendNulls(const char* service, const char* method, std::uint64_t count) {
  constexpr std::uint8_t kArray = 10;
  Data body{kArray, 1, kArray};
  putVarint(body, count);
  body.resize(body.size() + count, 0);
  return callRaw(service, method, body, false);
}

bool tallying = false;

int sendTallies(const char* service, long count) {
  tallying = true;
  auto connection = Connection::create(service);
  if (std::getenv("IPC_TEST_DIRECT_PEER")) connection->setPrefersDirectPeer(true);
  connection->resume();
  bool accepted = false;
  connection->synchronousRemoteObjectProxyWithErrorHandler([](const Error&) {}, std::chrono::seconds(20))
      .call("pid", {}, [&](const Array&) { accepted = true; });
  if (!accepted) {
    std::printf("the service did not answer\n");
    return 1;
  }
  auto proxy = connection->remoteObjectProxyWithErrorHandler(nullptr);
  for (long i = 0; i < count; ++i) proxy.send("tally", {Value(std::to_string(i))});
  return 0;
}

}  // namespace

// The leak check of a sanitized build stops every thread of the ending process under a
// tracer; a service lets that hold pass only while it can tell the tracer for the
// process's own, and the moments its check ends in can look like any other tracer's. The
// tally run, whose point is what the service reads after the process has gone, ends without it.
extern "C" int __lsan_is_turned_off() { return tallying ? 1 : 0; }

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[2]) == "tally") return sendTallies(argv[1], std::strtol(argv[3], nullptr, 10));
  if (argc == 4 && std::string(argv[3]) == "number-for-descriptor") {
    Dictionary form;
    form.set("platform.ipc.descriptorIndex", Value(std::uint64_t{0}));
    return callRaw(argv[1], argv[2], encodeArguments({Value(std::move(form)), Value(std::uint64_t{4})}), true);
  }
  if (argc == 5 && std::string(argv[3]) == "nulls") return sendNulls(argv[1], argv[2], std::strtoull(argv[4], nullptr, 10));
  const bool several = argc >= 4 && std::string(argv[2]) == "calls";
  if (argc != 3 && !several) {
    std::fprintf(stderr, "usage: %s <service> (<method> [nulls <count>] | calls <method>...)\n", argv[0]);
    return 2;
  }
  auto connection = Connection::create(argv[1]);
  // Set by the tests that run every client connection over the service's direct socket.
  if (std::getenv("IPC_TEST_DIRECT_PEER")) connection->setPrefersDirectPeer(true);
  connection->resume();
  for (int i = several ? 3 : 2; i < argc; ++i) {
    std::string outcome = "nothing";
    connection->synchronousRemoteObjectProxyWithErrorHandler(
                  [&](const Error& error) { outcome = "error " + std::to_string(error.code()); },
                  std::chrono::seconds(20))
        .call(argv[i], {}, [&](const Array& values) { outcome = "reply " + Value(values).description(); });
    std::printf("%s\n", outcome.c_str());
  }
  std::fflush(stdout);
  connection->invalidate();
  return 0;
}
