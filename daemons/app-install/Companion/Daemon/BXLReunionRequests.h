// The reunion requests (type 1) in flight, one per paired device (by pairing ID). A
// request whose send is refused or fails, or that gets no answer in time, ends the
// device's reunion and is sent again 5 s later, straight away without looking at the
// device again, up to retry count 10 (11 requests); then it is given up, and the device's
// reunion mark (kept by its state) has the next processing of its pending state ask again.
// While a retry waits, the device's reunion counts as running: a second begin does not
// start a second chain of requests.
//
// Contract: every call is made on the queue given at creation, where the retries run too.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"

namespace braxil {

inline constexpr double kBXLReunionRetryDelay = 5.0;
inline constexpr std::uint64_t kBXLReunionMaxRetry = 10;

class BXLReunionRequests : public std::enable_shared_from_this<BXLReunionRequests> {
 public:
  // Sends the request to the device; the send's identifier, or none when it was refused.
  using Send = std::function<std::optional<std::string>(const std::string& pairingID, std::uint64_t retry)>;

  static std::shared_ptr<BXLReunionRequests> create(std::shared_ptr<platform::dispatch::Queue> queue, Send send);

  bool running(const std::string& pairingID) const;
  // Starts the device's reunion; false (logged) when one runs already.
  bool begin(const std::string& pairingID);
  // The device whose request the identifier names, none for any other identifier. Its
  // reunion is over as far as requests go: the answer is the caller's to check.
  std::optional<std::string> answered(const std::string& identifier);
  // The send failed or no answer came in time.
  void failed(const std::string& identifier);
  // The answer came unasked (the device's own reunion response): it stands for the request.
  void end(const std::string& pairingID);

  struct Private {};
  BXLReunionRequests(Private, std::shared_ptr<platform::dispatch::Queue> queue, Send send);

 private:
  void send(const std::string& pairingID, std::uint64_t retry);
  void retryLater(const std::string& pairingID, std::uint64_t retry);

  struct Request {
    std::string identifier;
    std::uint64_t retry = 0;
  };
  std::shared_ptr<platform::dispatch::Queue> queue_;
  Send send_;
  std::map<std::string, Request> running_;  // pairing ID -> its request
};

}  // namespace braxil
