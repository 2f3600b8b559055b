// The application's one client of the telephony service's baseband manager: it installs and
// clears the metric configuration, asks for one metric, and hands every metric report and
// trigger event to its delegate on the main queue.
//
// Contract:
// - Commands act only for the application name "fieldtest" (exactly, with case); any other
//   name answers false with nothing sent or logged. Each command waits for the manager's
//   (code, message), logs it ("%s: error=%d msg=%s") and answers code == 0.
// - An install whose file cannot be read sends nothing and answers false.
// - listen() registers both handlers (a second registration replaces the first, so a
//   second listen never delivers a report twice), switches delivery off and on, and logs.
// - Reports are logged with their dictionary private, then handed to the delegate on the
//   main queue in arrival order; the delegate is read again when the task runs, and one
//   that has gone gets nothing. Without a delegate a report is logged and dropped.
// - The process's wrapper is the one the composition root installs (installShared);
//   sharedInstance() makes one over telephonyd's baseband manager when none was installed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace morquist {

inline constexpr const char* kOBMClientName = "fieldtest";
inline constexpr std::int64_t kOBMApplicationID = 2;

// What the wrapper needs of the baseband manager client.
class OBMManagerConnection {
 public:
  struct Answer {
    std::int64_t code = 0;
    std::string message;
  };
  using Handler = std::function<void(const platform::Dictionary& message, const platform::Value& group)>;
  virtual ~OBMManagerConnection() = default;
  virtual Answer perform(const std::string& command, const platform::Dictionary& message) = 0;
  virtual void registerHandler(const std::string& event, Handler handler) = 0;
  virtual void setEventDelivery(bool on) = 0;
};
// Opens a manager for a client name, its handlers called on the queue.
using OBMManagerOpener =
    std::function<std::shared_ptr<OBMManagerConnection>(const std::string& clientName, std::shared_ptr<platform::dispatch::Queue> queue)>;
// telephonyd's baseband manager, on the bus.
OBMManagerOpener OBMTelephonyManagerOpener();

class OBMWrapperDelegate {
 public:
  virtual ~OBMWrapperDelegate() = default;
  virtual void metricsDidUpdate(const platform::Dictionary& report) = 0;
  virtual void eventsDidUpdate(const std::optional<platform::Dictionary>& event) = 0;
};

class OBMWrapper : public std::enable_shared_from_this<OBMWrapper> {
 public:
  static std::shared_ptr<OBMWrapper> create(OBMManagerOpener opener);
  static std::shared_ptr<OBMWrapper> sharedInstance();
  static void installShared(std::shared_ptr<OBMWrapper> wrapper);

  const std::shared_ptr<platform::dispatch::Queue>& queue();
  bool addOWDConfigForAppId(const std::string& appName, const std::string& protoFilePath);
  bool removeOWDConfigForAppid(const std::string& appName);
  bool querySpecificMetric(const std::string& appName, std::int32_t triggerRef, std::int32_t triggerType, std::int32_t triggerID,
                           std::int32_t profileID, std::int32_t metricID);
  void listen();

  std::shared_ptr<OBMWrapperDelegate> delegate() const;
  void setDelegate(std::weak_ptr<OBMWrapperDelegate> delegate);

  struct Private {};
  OBMWrapper(Private, OBMManagerOpener opener);

 private:
  bool perform(const char* logName, const std::string& command, const platform::Dictionary& message);
  void hand(const char* format, const platform::Dictionary& dictionary, bool metric);

  std::shared_ptr<OBMManagerConnection> obmManager_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::once_flag queueOnce_;
  mutable std::mutex lock_;
  std::weak_ptr<OBMWrapperDelegate> delegate_;
};

}  // namespace morquist
