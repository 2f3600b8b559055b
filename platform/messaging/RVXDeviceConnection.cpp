/*
 * Asks the link for a named stream to a device and hands the joined socket to a completion.
 * initSocketWithDevice checks the options and sends an Open frame; the answer, or a refusal before
 * anything is sent, ends in finish, which takes effect once. One mutex guards the descriptor and
 * the finished and closed flags, so finish and close can meet in either order.
 */
#include "platform/messaging/RVXDeviceConnection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>

namespace platform::messaging {

RVXDeviceConnection::RVXDeviceConnection(Private, std::shared_ptr<LinkConnection> connection, std::string streamName)
    : connection_(std::move(connection)), streamName_(std::move(streamName)) {}

RVXDeviceConnection::~RVXDeviceConnection() { close(); }

std::shared_ptr<RVXDeviceConnection> RVXDeviceConnection::initSocketWithDevice(
    const std::shared_ptr<RVXDevice>& device, const Dictionary& options, Completion completion,
    std::shared_ptr<dispatch::Queue> queue, std::shared_ptr<LinkConnection> connection) {
  if (!queue) queue = dispatch::Queue::global(dispatch::QoS::Default);
  if (!connection) connection = LinkConnection::current();
  const std::string* name = options.get(RVXOpenSocketOptionStreamNameKey).asString();
  auto result = std::make_shared<RVXDeviceConnection>(Private{}, connection, name ? *name : std::string());
  result->completion_ = std::move(completion);
  result->queue_ = queue;

  // Refusals go through finish too, so the caller gets a connection back and learns the reason on
  // the queue; completion_ and queue_ must be set by then.
  auto refuse = [&](std::string why) {
    result->finish(nullptr, makeRVXError(kRVXErrorInvalidArgument, std::move(why)));
    return result;
  };
  if (!name || name->empty()) return refuse("A device connection needs a stream name");
  // Counted in bytes: 65535 pass, 65536 are refused.
  if (name->size() > 0xFFFF) return refuse("The stream name is too long");
  if (!device) return refuse("A device connection needs a device");
  double timeout = 60.0;
  if (const Value* v = options.find(RVXOpenSocketOptionClientTimeoutKey)) {
    auto seconds = v->isNumber() ? v->asDouble() : std::nullopt;
    // NaN needs its own test because NaN <= 0 is false.
    if (!seconds || std::isnan(*seconds) || *seconds <= 0) return refuse("The client time-out must be a positive number");
    timeout = *seconds;
  }
  for (const char* key : {RVXOpenSocketOptionTransportKey, RVXOpenSocketOptionPriorityKey}) {
    if (const Value* v = options.find(key); v && !v->isNumber()) return refuse(std::string(key) + " must be a number");
  }

  wire::StreamFrame open;
  open.step = wire::StreamStep::Open;
  open.name = *name;
  open.service = device->service();
  open.peer = RVXCopyIDForDevice(device);
  open.timeout = timeout;
  // A strong capture would let the pending request keep the connection alive, and its destructor
  // could not withdraw the request.
  std::weak_ptr<RVXDeviceConnection> weak = result;
  std::uint32_t request = connection->openStream(open, [weak](wire::StreamFrame&& answer) {
    auto self = weak.lock();
    if (!self) return;  // gone: the descriptor closes with the frame
    if (answer.step == wire::StreamStep::Joined && answer.descriptor) {
      self->finish(std::move(answer.descriptor), std::nullopt);
    } else {
      // A Joined answer without a descriptor lands here as well; a code of 0 becomes
      // kRVXErrorLinkUnavailable.
      std::int64_t code = answer.code ? answer.code : kRVXErrorLinkUnavailable;
      self->finish(nullptr, Error::withDescription(kRVXErrorDomain, code,
                                                   answer.description.empty() ? "The stream was not joined"
                                                                              : answer.description));
    }
  });
  std::lock_guard lock(result->mutex_);
  result->request_ = request;
  return result;
}

void RVXDeviceConnection::finish(std::shared_ptr<wire::Descriptor> descriptor, std::optional<Error> error) {
  Completion completion;
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    if (descriptor && !closed_) {
      // release() hands the number over to fd_, which close() then closes.
      fd_ = descriptor->release();
      // The link's ends are non-blocking for its own reads; a caller gets a plain socket.
      int flags = ::fcntl(fd_, F_GETFL);
      if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
      fd = fd_;
    } else if (closed_) {
      // Closed before the answer: the completion does not run, and a descriptor that came is left
      // unreleased.
      return;
    }
    // Moved out so the connection stops holding what the completion captured, which may be the
    // connection itself.
    completion = std::move(completion_);
  }
  if (!completion) return;
  queue_->async([completion, fd, error] { completion(fd, error); });
}

int RVXDeviceConnection::socket() const {
  std::lock_guard lock(mutex_);
  return fd_;
}

void RVXDeviceConnection::close() {
  std::uint32_t request = 0;
  bool withdraw = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Only a request sent and still unanswered is withdrawn; a refused one has finished_ set and
    // request_ 0.
    withdraw = !finished_ && request_ != 0;
    request = request_;
  }
  // Called after the lock is released, so the link is not entered with mutex_ held.
  if (withdraw && connection_) connection_->cancelStream(request, streamName_);
}

}  // namespace platform::messaging
