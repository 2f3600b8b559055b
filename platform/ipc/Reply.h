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
#pragma once

#include <memory>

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
  // False for an inert reply: the client waits for nothing.
  bool expectsReply() const { return state_ != nullptr; }

 private:
  std::shared_ptr<internal::ReplyState> state_;
};

}  // namespace platform::ipc
