// A stand-in for the app registry's workspace service, in a process of its own: the
// built-in wrist apps the dock pane lists, or with "garbled" an answer that is no
// workspace. Prints "ready" once it owns the name.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/appcatalog/ZARApplicationWorkspace.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"

namespace {

using platform::Value;
using Interface = platform::appcatalog::ZARWorkspaceServiceInterface;

// Each accepted connection gets a service of its own with handlers for both workspace requests,
// and both build their reply through the same lambda.
class Workspace : public platform::ipc::ListenerDelegate {
 public:
  explicit Workspace(bool garbled) : garbled_(garbled) {}
  bool shouldAcceptNewConnection(platform::ipc::Listener&, const std::shared_ptr<platform::ipc::Connection>& connection) override {
    auto service = std::make_shared<platform::ipc::Service<Interface>>();
    // Captures a copy of the flag rather than this, so the handlers don't depend on the Workspace
    // object. Both returns must have the same type, as the lambda's return type is deduced. When
    // garbled, "applications" holds a string where the normal answer holds the list of apps.
    auto answer = [garbled = garbled_] {
      if (garbled) return platform::Dictionary{{"applications", Value("not a list")}};
      platform::appcatalog::ZARWorkspaceInfo info;
      for (auto [id, name] : {std::pair{"com.orvek.VeskMaps", "Maps"}, std::pair{"com.orvek.VeskAlarm", "Alarms"},
                              std::pair{"com.orvek.wrist.Kettle", "Kettle"}}) {
        platform::appcatalog::ZARApplication app;
        app.infoPlist.set("CFBundleIdentifier", Value(id));
        app.infoPlist.set("CFBundleDisplayName", Value(name));
        info.applications.push_back(app);
      }
      return info.toDictionary();
    };
    service->on(Interface::kGetWorkspaceInfo,
                [answer](platform::ipc::RequestFor<Interface::kGetWorkspaceInfo> request) { request.reply(answer()); });
    // The bool argument is ignored, so this request gets the same three apps as the plain one.
    service->on(Interface::kGetWorkspaceInfoIncludingHiddenApps,
                [answer](platform::ipc::RequestFor<Interface::kGetWorkspaceInfoIncludingHiddenApps> request, bool) {
                  request.reply(answer());
                });
    // The handlers are registered and exported before the resume, so the first request already
    // finds them.
    platform::ipc::Service<Interface>::exportOn(*connection, service);
    connection->resume();
    connections_.push_back(connection);
    return true;
  }

 private:
  bool garbled_;
  std::vector<std::shared_ptr<platform::ipc::Connection>> connections_;
};

}  // namespace

int main(int argc, char** argv) {
  // Only the exact word "garbled" switches the answer; no argument or any other gives the normal
  // list.
  auto workspace = std::make_shared<Workspace>(argc > 1 && std::string(argv[1]) == "garbled");
  auto listener = platform::ipc::Listener::create(platform::appcatalog::kZARWorkspaceServiceName);
  listener->setQueue(platform::dispatch::Queue::main());
  listener->setDelegate(workspace);
  // Queue and delegate are in place before the name is taken, since clients can connect from then
  // on. On failure the process exits with 1 and "ready" is never printed.
  if (!listener->resumeOwningName().ok()) return 1;
  std::printf("ready\n");
  // Stdout into a pipe is usually block-buffered, so without the flush a waiting parent might not
  // see the line while the main queue runs.
  std::fflush(stdout);
  platform::dispatch::runMain();
  return 0;
}
