// parlind's messaging layer: the class-A service that carries the salt and the class-C
// service that carries the dictionary removal request and the canned-reply archive. All
// of it goes from the phone to the wrist device; nothing incoming is handled.
//
// Contract:
// - sendProtobufData sends one record per destination, each alone, at priority 200: the
//   default paired device, or every device of the service (duplicates once). It stops at
//   the first refused send, logs "sendProtobufData failed - <why>" and answers false;
//   true when every send was accepted (or there was no device). Only the low 16 bits of
//   the type are sent.
// - sendQuipsterData sends the archive to the default paired device and calls the
//   completion once, on the service's queue, when the send's report comes: with nothing
//   on success, with why it failed, was refused or was not reported within the time-out.
//   The file must stay as it is until then. A service destroyed first calls nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/RVXService.h"

namespace messagesrelay {

inline constexpr const char* kPRErrorDomain = "com.orvek.parlind";
enum PRErrorCode : std::int64_t {
  kPRErrorArchive = 1,     // the canned replies could not be packed
  kPRErrorSend = 2,        // the archive's send was refused or failed
  kPRErrorSendTimedOut = 3,
};

// The destination loop on its own: `send` answers the send's identifier or why it was
// refused.
bool sendToEachDestination(const std::set<std::string>& destinations,
                           const std::function<platform::Result<std::string>(const std::string&)>& send);

class PRRVXService {
 public:
  PRRVXService(std::shared_ptr<platform::messaging::RVXService> classA,
               std::shared_ptr<platform::messaging::RVXService> classC);
  virtual ~PRRVXService() = default;

  bool sendProtobufData(const platform::Data& bytes, std::uint32_t type, platform::messaging::RVXService& service,
                        bool fireAndForget, bool includeInactiveDevices);
  platform::Result<std::string> sendFile(const std::filesystem::path& url, platform::messaging::RVXService& service);

  const std::shared_ptr<platform::messaging::RVXService>& classAService() const { return classA_; }
  const std::shared_ptr<platform::messaging::RVXService>& classCService() const { return classC_; }

 protected:
  std::shared_ptr<platform::messaging::RVXService> classA_;
  std::shared_ptr<platform::messaging::RVXService> classC_;
};

class PRCompanionRVXService : public PRRVXService,
                              public platform::messaging::RVXServiceDelegate,
                              public std::enable_shared_from_this<PRCompanionRVXService> {
 public:
  using SendCompletion = std::function<void(const std::optional<platform::Error>& error)>;

  // Opens both services at the link service; `queue` gets the class-C reports.
  static std::shared_ptr<PRCompanionRVXService> create(std::shared_ptr<platform::dispatch::Queue> queue,
                                                       double sendTimeoutSeconds);
  PRCompanionRVXService(std::shared_ptr<platform::messaging::RVXService> classA,
                        std::shared_ptr<platform::messaging::RVXService> classC,
                        std::shared_ptr<platform::dispatch::Queue> queue, double sendTimeoutSeconds);

  void sendDeviceSalt(const platform::Data& salt);
  // Called on the queue given at creation.
  void sendQuipsterData(const std::filesystem::path& archive, SendCompletion completion);
  void requestDynamicDictionariesRemoval();

  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<platform::messaging::RVXService>& service,
                                                  const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<platform::Error>& error) override;

 private:
  void finish(const std::string& identifier, const std::optional<platform::Error>& error);

  std::shared_ptr<platform::dispatch::Queue> queue_;
  const double sendTimeoutSeconds_;
  // Touched on queue_ only.
  std::map<std::string, SendCompletion> pendingFiles_;
};

}  // namespace messagesrelay
