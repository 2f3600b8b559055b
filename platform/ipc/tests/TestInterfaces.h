// The interfaces of the test service and its clients, shared by both sides.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/ipc/Connection.h"
#include "platform/ipc/Interface.h"

namespace platform::ipc::test {

inline constexpr const char* kServerName = "platform.ipc.test.Server";
inline constexpr const char* kInProcessName = "platform.ipc.test.InProcess";
inline constexpr const char* kMissingName = "platform.ipc.test.Missing";
inline constexpr const char* kGuardedEntitlement = "platform.ipc.test.guarded";

inline Interface serverInterface() {
  using T = ValueType;
  Interface i("platform.ipc.test.Server");
  i.addMethod("echo", {ArgumentSpec::any()});
  i.addMethod("identify", {});
  i.addMethod("guarded", {});
  i.requireEntitlement("guarded", kGuardedEntitlement);
  i.addMethod("guardedEcho", {ArgumentSpec::any()});
  i.requireEntitlement("guardedEcho", kGuardedEntitlement);
  i.addMethod("refuseMe", {});
  i.addMethod("refuseMissing", {});
  i.addMethod("ignoreTerminate", {});
  i.addMethod("typed", {{T::String}, {ArgumentSpec({T::Array}, {T::Uuid})}}, std::vector<ArgumentSpec>{{T::String}});
  i.addMethod("typedCount", {});
  i.addMethod("replyFromOtherQueue", {});
  i.addOneWayMethod("notify", {{T::String}});
  i.addMethod("never", {});
  // How many "never" requests the service holds.
  i.addMethod("neverCount", {});
  i.addMethod("dropReply", {});
  i.addMethod("replyTwice", {});
  i.addMethod("pid", {});
  i.addMethod("environment", {});
  i.addOneWayMethod("exit", {});
  i.addMethod("invalidateMe", {});
  // One-way requests the service counts, and the count so far.
  i.addOneWayMethod("tally", {{T::String}});
  i.addMethod("tallied", {});
  // (descriptor of a sealed memory file, its declared length) -> (sum of its bytes, count)
  i.addMethod("sealedSum", {{T::Dictionary}, {T::UInt}});
  // (one end of a stream socket, the length it carries) -> as sealedSum
  i.addMethod("streamedSum", {{T::Dictionary}, {T::UInt}});
  // Takes a descriptor and leaves it.
  i.addMethod("ignoreDescriptor", {{T::Dictionary}});
  // How many descriptors the service's process holds open.
  i.addMethod("openDescriptors", {});
  return i;
}

// What the service may call on its clients.
inline Interface clientInterface() {
  Interface i("platform.ipc.test.Client");
  i.addOneWayMethod("notified", {{ValueType::String}});
  return i;
}

// An untyped exported object of one handler per method name, for the tests of the
// connection itself, which send values of every shape (and wrong ones) on purpose.
class RawMethodTable : public ExportedObject {
 public:
  using Handler = std::function<void(const Array& arguments, Reply reply)>;
  RawMethodTable& on(const std::string& method, Handler handler) {
    handlers_[method] = std::move(handler);
    return *this;
  }
  bool handleRequest(const std::string& method, const Array& arguments, Reply reply) override {
    auto it = handlers_.find(method);
    if (it == handlers_.end() || !it->second) return false;
    it->second(arguments, std::move(reply));
    return true;
  }

 private:
  std::map<std::string, Handler> handlers_;
};

}  // namespace platform::ipc::test
