// The errors of the inter-process message service, all in the domain kErrorDomain. Every
// refusal reaches the client as one of these errors, never as a reply.
#pragma once

#include <string>

#include "platform/base/Error.h"

namespace platform::ipc {

inline constexpr const char* kErrorDomain = "platform.ipc";

enum class ErrorCode : std::int64_t {
  // The connection ended (invalidated by either side, or the service is unknown).
  ConnectionInvalid = 4097,
  // The peer went away before it answered; it may come back.
  ConnectionInterrupted = 4099,
  // No reply arrived within the synchronous proxy's time limit.
  TimedOut = 4101,
  // The request's method is not part of the interface.
  UnknownMethod = 4102,
  // The request's (or reply's) values do not fit what the interface allows.
  ArgumentsRefused = 4103,
  // The message could not be decoded.
  MalformedMessage = 4104,
  // The server dropped the request without replying.
  NoReply = 4105,
  // The listener's delegate refused the connection.
  ConnectionRefused = 4106,
  // The bus could not be reached or refused the message.
  BusFailure = 4107,
  // The caller lacks the entitlement that the method (or the service) requires.
  NotEntitled = 4108,
  // The service refused the request (Reply::refuse): it was understood and not done.
  RequestRefused = 4109,
};

// Whether the error is one of the answers of a refusal: the request was not carried out
// because of who sent it or what it held, not because of a failure on the way.
bool isRefusal(const Error& error);

Error makeError(ErrorCode code, std::string description);
inline bool isError(const Error& error, ErrorCode code) {
  return error.is(kErrorDomain, static_cast<std::int64_t>(code));
}

}  // namespace platform::ipc
