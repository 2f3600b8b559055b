/*
 * Routes the free functions to one centre shared by the whole process, kept behind a mutex and
 * made when first needed. Each call looks the centre up anew, so a replacement takes effect with
 * the next call, and a token should be used only while the centre that made it is installed.
 */
#include "platform/notify/Notify.h"

#include <mutex>

#include "platform/base/Utf8.h"
#include "platform/notify/BusCenter.h"
#include "platform/notify/InProcessCenter.h"

namespace platform::notify {

const char* statusCodeName(StatusCode status) {
  switch (status) {
    case StatusCode::Ok: return "ok";
    case StatusCode::InvalidName: return "invalid name";
    case StatusCode::InvalidToken: return "invalid token";
    case StatusCode::InvalidRequest: return "invalid request";
    case StatusCode::Failed: return "failed";
  }
  // Reached for a value outside the enumerators, such as 7 cast to StatusCode.
  return "failed";
}

namespace {

// Names travel as D-Bus strings, which must be UTF-8 without NUL.
bool isUtf8WithoutNul(std::string_view text) {
  return text.find('\0') == std::string_view::npos && isValidUtf8(text);
}

struct Current {
  std::mutex mutex;
  std::shared_ptr<Center> center;
};

Current& current() {
  static Current* instance = new Current;  // outlives static destructors that may post
  return *instance;
}

}  // namespace

bool isValidName(std::string_view name) { return !name.empty() && isUtf8WithoutNul(name); }

std::shared_ptr<Center> currentCenter() {
  auto& c = current();
  std::lock_guard lock(c.mutex);
  // Made under the lock, so two threads that arrive first together get the same centre. The
  // returned pointer keeps it alive through a call even if setCenter() replaces it meanwhile.
  if (!c.center) c.center = BusCenter::create();
  return c.center;
}

void setCenter(std::shared_ptr<Center> center) {
  // Declared before the lock so that it is destroyed after the unlock: if this was the last
  // reference, the old centre's destructor runs without the mutex and cannot deadlock on it.
  std::shared_ptr<Center> previous;
  auto& c = current();
  std::lock_guard lock(c.mutex);
  previous = std::exchange(c.center, std::move(center));
}

std::shared_ptr<InProcessCenter> useInProcess() {
  auto center = std::make_shared<InProcessCenter>();
  setCenter(center);
  return center;
}

StatusCode post(std::string_view name) { return currentCenter()->post(name); }
Registration registerCheck(std::string_view name) { return currentCenter()->registerCheck(name); }
Registration registerDispatch(std::string_view name, Queue queue, Handler handler) {
  return currentCenter()->registerDispatch(name, std::move(queue), std::move(handler));
}
bool check(Token token) { return currentCenter()->check(token); }
StatusCode setState(Token token, std::uint64_t state) { return currentCenter()->setState(token, state); }
StateResult getState(Token token) { return currentCenter()->getState(token); }
StatusCode cancel(Token token) { return currentCenter()->cancel(token); }

}  // namespace platform::notify
