// A handler that calls a member function of an object it keeps alive:
//
//     service->on(EchoService::kCount, ipc::holding(handlers, &Handlers::count));
//
// binds handlers->count(request, arguments...) and is checked against the method's
// signature as weakly() is. It is for an object made for one service alone (one
// connection's handlers, say), which then lives exactly as long as the service; an
// object with a life of its own is bound weakly().
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "platform/ipc/Service.h"

namespace platform::ipc {

template <class T, class Member>
struct Holding {
  static_assert(std::is_member_function_pointer_v<Member>, "holding() takes a member function");
  std::shared_ptr<T> object;
  Member member;

  template <class... A>
  void operator()(A&&... values) const {
    (object.get()->*member)(std::forward<A>(values)...);
  }
};

template <class T, class Member>
Holding<T, Member> holding(std::shared_ptr<T> object, Member member) {
  return {std::move(object), member};
}

namespace internal {
template <class M, class T, class Member, class... Args>
struct HandlerCheck<M, Holding<T, Member>, std::tuple<Args...>> : HandlerCheck<M, Weakly<T, Member>, std::tuple<Args...>> {};
template <class M, class Context, class T, class Member, class... Args>
struct ContextHandlerCheck<M, Context, Holding<T, Member>, std::tuple<Args...>>
    : ContextHandlerCheck<M, Context, Weakly<T, Member>, std::tuple<Args...>> {};
}  // namespace internal

}  // namespace platform::ipc
