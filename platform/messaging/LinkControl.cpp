/*
 * Turns LinkControl calls into control frame bodies and replies back into value arrays, using the
 * key table kKeys for both directions. The calling side sends a body through the channel class,
 * which posts it, requests it with a callback, or blocks for the answer; the reply body is then
 * read back by the method's slot. The serving side uses the mirror pair, reading arguments from a
 * body and building the reply body. Slots index kKeys, whose entries must stay in the order of
 * kMethods.
 */
#include "platform/messaging/LinkControl.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/RVXTypes.h"

namespace platform::messaging {
namespace {

using D = ipc::Definition<LinkControl>;

template <std::size_t N>
Dictionary bodyOf(const std::array<const char*, N>& keys, const Array& values) {
  Dictionary body;
  for (std::size_t i = 0; i < values.size() && i < N; ++i) {
    // A null value leaves its key out, and the reader turns the absent key back into null, so an
    // optional argument survives the trip.
    if (!keys[i] || values[i].isNull()) continue;
    if (*keys[i] == '\0') {
      // The empty key spreads the dictionary's entries over the body itself; a value of another
      // type adds nothing.
      if (const Dictionary* whole = values[i].asDictionary())
        for (const auto& [key, value] : *whole) body.set(key, value);
      continue;
    }
    body.set(keys[i], values[i]);
  }
  return body;
}

template <std::size_t N>
Array valuesOf(const std::array<const char*, N>& keys, std::size_t count, const Dictionary& body) {
  Array values;
  for (std::size_t i = 0; i < count && i < N; ++i) {
    if (keys[i] && *keys[i] == '\0') {
      values.emplace_back(body);
    } else {
      const Value* v = keys[i] ? body.find(keys[i]) : nullptr;
      // An absent key still takes its place as null, so later values keep their positions: for
      // kOpen, a body with only "service" reads as two values, the second null.
      values.push_back(v ? *v : Value());
    }
  }
  return values;
}

template <std::size_t N>
constexpr std::size_t countOf(const std::array<const char*, N>& keys) {
  // Counts up to the first null key, so keys must be filled from the front without gaps.
  std::size_t n = 0;
  while (n < N && keys[n]) ++n;
  return n;
}

// Each method names a key for every argument and reply value, so that none is lost on
// the way and no key is read for a value the method does not have.
constexpr bool keysFitTheMethods() {
  bool fits = true;
  ipc::internal::forEachIndex<D::Methods>([&](auto index) {
    constexpr std::size_t i = decltype(index)::value;
    using M = std::tuple_element_t<i, D::Methods>;
    // Only counts are compared, so two entries of the same shape, such as those of kSubServices
    // and kDelivered, could be swapped and still compile.
    fits = fits && countOf(LinkControl::kKeys[i].arguments) == M::kArity &&
           countOf(LinkControl::kKeys[i].reply) == std::tuple_size_v<typename M::ReplyValues>;
  });
  return fits;
}
static_assert(keysFitTheMethods(), "LinkControl::kKeys does not match the methods");

}  // namespace

class LinkControlChannel : public ipc::Channel {
 public:
  explicit LinkControlChannel(std::weak_ptr<LinkConnection> connection) : connection_(std::move(connection)) {}

  void request(const ipc::MethodInfo& method, Array arguments, bool synchronous, std::chrono::milliseconds timeout,
               Done done) override {
    auto connection = connection_.lock();
    Dictionary body = linkControlBody(LinkControl::kKeys[method.slot].arguments, arguments);
    if (!connection) {
      if (done) done(makeRVXError(kRVXErrorLinkUnavailable, "The link service connection is gone"));
      return;
    }
    if (!done || method.oneWay) {
      connection->post(method.name, std::move(body));
      return;
    }
    // Copied because the reply handler can run after this call has returned, when the method
    // reference may no longer be valid.
    const std::size_t slot = method.slot;
    if (!synchronous) {
      connection->request(method.name, std::move(body),
                          [slot, done](const Dictionary& reply, const std::optional<Error>& error) {
                            if (error) return done(*error);
                            done(linkControlReplyValues(slot, reply));
                          });
      return;
    }
    struct Wait {
      std::mutex mutex;
      std::condition_variable ready;
      std::optional<Result<Array>> answer;
    };
    // Shared with the handler, since a reply arriving after the timeout still locks and fills it
    // when this stack frame is gone.
    auto wait = std::make_shared<Wait>();
    connection->request(method.name, std::move(body),
                        [slot, wait](const Dictionary& reply, const std::optional<Error>& error) {
                          std::lock_guard lock(wait->mutex);
                          wait->answer.emplace(error ? Result<Array>(*error) : linkControlReplyValues(slot, reply));
                          wait->ready.notify_all();
                        });
    std::unique_lock lock(wait->mutex);
    // The predicate covers a reply that came before the wait began. Replies are handled on the
    // connection's serial queue, so a synchronous call made on that queue blocks its own answer
    // until the timeout.
    if (!wait->ready.wait_for(lock, timeout, [&] { return wait->answer.has_value(); })) {
      done(makeRVXError(kRVXErrorLinkUnavailable, std::string(method.name) + " was not answered in time"));
      return;
    }
    done(std::move(*wait->answer));
  }

 private:
  std::weak_ptr<LinkConnection> connection_;
};

Dictionary linkControlBody(const std::array<const char*, 2>& keys, const Array& values) { return bodyOf(keys, values); }

Dictionary linkControlReplyBody(std::size_t slot, const Array& values) {
  return bodyOf(LinkControl::kKeys[slot].reply, values);
}

Array linkControlArguments(std::size_t slot, const Dictionary& body) {
  const auto& keys = LinkControl::kKeys[slot].arguments;
  return valuesOf(keys, countOf(keys), body);
}

Array linkControlReplyValues(std::size_t slot, const Dictionary& body) {
  const auto& keys = LinkControl::kKeys[slot].reply;
  return valuesOf(keys, countOf(keys), body);
}

std::shared_ptr<ipc::Channel> linkControlChannel(std::weak_ptr<LinkConnection> connection) {
  return std::make_shared<LinkControlChannel>(std::move(connection));
}

}  // namespace platform::messaging
