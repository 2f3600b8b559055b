// The answer to one request, handed to the exported object with the request.
//
// Contract:
// - A Reply may be copied and called from any thread or queue; the first call sends the
//   values, every later call is ignored and logged.
// - A request that was sent one way (or whose method has no reply) comes with an inert
//   Reply: calling it does nothing.
// - A Reply dropped without ever being called answers the client with a NoReply error, so
//   that no request waits forever for an answer the server forgot.
// - Once the connection has been invalidated (or its peer is gone) a call sends nothing;
//   pending replies are dropped then.
// - refuse() answers with an error instead of values, which the client tells from any
//   reply: RequestRefused for a request the service will not carry out, NotEntitled for
//   a caller that lacks an entitlement the service checked itself. It counts as the
//   answer, like a call.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/Value.h"

namespace platform::ipc {

namespace internal {
struct ReplyState;
}

class Reply {
 public:
  Reply() = default;  // inert
  explicit Reply(std::shared_ptr<internal::ReplyState> state) : state_(std::move(state)) {}

  void operator()(Array values = {}) const;
  // Answers RequestRefused, with the reason for the client's logs.
  void refuse(std::string reason) const;
  // Answers NotEntitled, naming the entitlement the caller lacks.
  void refuseMissingEntitlement(std::string_view entitlement) const;
  // False for an inert reply: the client waits for nothing.
  bool expectsReply() const { return state_ != nullptr; }

 private:
  std::shared_ptr<internal::ReplyState> state_;
};

}  // namespace platform::ipc
