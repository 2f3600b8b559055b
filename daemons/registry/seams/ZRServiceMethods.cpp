/*
 * Turns the typed definitions of the two services into run-time tables, one per service, built at
 * first use and kept from then on. An entry already holds the empty reply values that a refusal
 * may need, so answering only has to combine them with an error. Refused and unavailable answers
 * share one path and differ in the pairing error and the fallback error they pass to it.
 */
#include "daemons/registry/seams/ZRServiceMethods.h"

#include <tuple>

#include "platform/ipc/Errors.h"
#include "platform/ipc/Service.h"

namespace quellind {

namespace ipc = platform::ipc;
namespace reg = platform::registry;
using platform::Array;
using platform::Error;

namespace {

template <class... R>
Array emptyValues(std::tuple<R...>*) {
  return Array{ipc::Codec<R>::encode(R{})...};
}

template <class M>
ZRServiceMethod runtimeMethod(const M& m, const ipc::Interface& interface) {
  ZRServiceMethod method;
  method.name = m.name;
  method.arguments = interface.find(m.name)->arguments;
  // Only the presence of the list is set, to tell a two-way method from a one-way one; it stays
  // empty even when the reply carries values.
  if (!M::kOneWay) method.reply = std::vector<ipc::ArgumentSpec>{};
  method.grant = m.grantedTo;
  method.refused = m.refused;
  method.errorFirst = M::kErrorFirst;
  // Filled only for methods that answer with values of their own, because answerWithError() takes
  // an empty list to mean that the error must be the whole answer.
  if (M::kErrorFirst || m.refused != reg::ZRRefusedAnswer::Refusal) {
    method.emptyAnswer = emptyValues(static_cast<typename M::ReplyValues*>(nullptr));
  }
  return method;
}

template <class Def>
std::vector<ZRServiceMethod> runtimeMethods() {
  const ipc::Interface& interface = ipc::Definition<Def>::interface();
  std::vector<ZRServiceMethod> methods;
  std::apply([&](const auto&... m) { (methods.push_back(runtimeMethod(m, interface)), ...); }, Def::kMethods);
  return methods;
}

// Picks one of three shapes. An error-first method with one reply value answers two values, the
// pairing error and the empty value; a method that declares empty values answers just those; with
// neither, emptyReplyError is the single value.
Array answerWithError(const ZRServiceMethod& method, std::int64_t pairingError, const Error& emptyReplyError) {
  if (method.errorFirst) {
    Array values{reg::encodeError(reg::zrGetPairingError(pairingError))};
    values.insert(values.end(), method.emptyAnswer.begin(), method.emptyAnswer.end());
    return values;
  }
  if (!method.emptyAnswer.empty()) return method.emptyAnswer;
  return {reg::encodeError(emptyReplyError)};
}

}  // namespace

const std::vector<ZRServiceMethod>& ZRPublicServiceMethods() {
  static const std::vector<ZRServiceMethod> methods = runtimeMethods<reg::ZRPublicService>();
  return methods;
}

const std::vector<ZRServiceMethod>& ZRPrivateServiceMethods() {
  static const std::vector<ZRServiceMethod> methods = runtimeMethods<reg::ZRPrivateService>();
  return methods;
}

const ZRServiceMethod* ZRFindServiceMethod(const std::string& name) {
  for (const auto* methods : {&ZRPublicServiceMethods(), &ZRPrivateServiceMethods()}) {
    for (const auto& m : *methods) {
      if (m.name == name) return &m;
    }
  }
  return nullptr;
}

Error ZRRefusalError(const std::string& method) {
  return ipc::makeError(ipc::ErrorCode::ConnectionRefused, method + " refused: the caller is not allowed to make it");
}

Array ZRRefusedAnswer(const ZRServiceMethod& method) {
  return answerWithError(method, reg::kZRPairingErrorMissingEntitlement, ZRRefusalError(method.name));
}

Array ZRUnavailableAnswer(const ZRServiceMethod& method) {
  return answerWithError(method, reg::kZRPairingErrorInternal,
                         ipc::makeError(ipc::ErrorCode::NoReply, method.name + " is not served by this build"));
}

}  // namespace quellind
