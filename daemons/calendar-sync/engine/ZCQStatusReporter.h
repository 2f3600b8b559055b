// The status service of the calendar sync ("com.orvek.calendrosync.statusreporter"): any
// process may ask whether failed sessions are waiting for a retry. It answers only that
// one boolean, read from the pairing's tiny store on the controller's queue.
#pragma once

#include <functional>
#include <memory>

#include "daemons/calendar-sync/Models/ZCQStatusReporterProtocol.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"

namespace calendarsync {

class ZCQStatusReporter : public platform::ipc::ListenerDelegate,
                          public std::enable_shared_from_this<ZCQStatusReporter> {
 public:
  // `faultCount` is asked on `queue`.
  ZCQStatusReporter(std::function<std::int64_t()> faultCount, std::shared_ptr<platform::dispatch::Queue> queue);
  void resume();
  static std::shared_ptr<platform::ipc::Service<ZCQStatusReporterProtocol>> makeService(
      std::function<std::int64_t()> faultCount, std::shared_ptr<platform::dispatch::Queue> queue);

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;

 private:
  std::function<std::int64_t()> faultCount_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::ipc::Listener> listener_;
  std::shared_ptr<platform::ipc::Service<ZCQStatusReporterProtocol>> service_;
};

}  // namespace calendarsync
