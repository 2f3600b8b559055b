// The registry's two services as the daemon reads them at run time, made from their typed
// definitions (platform/registry-client's ZRPublicService and ZRPrivateService): each
// method's name, argument types, whether it has a reply, who may make it and what a
// refused or unservable request answers. Only the daemon answers refusals, so only the
// daemon keeps this table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/ipc/Interface.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace quellind {

// One request of a service (see ZRRefusedAnswer for what a refusal answers).
struct ZRServiceMethod {
  std::string name;
  std::vector<platform::ipc::ArgumentSpec> arguments;
  std::optional<std::vector<platform::ipc::ArgumentSpec>> reply;  // nothing: one way
  platform::registry::ZRGrant grant = platform::registry::ZRGrant::Anyone;
  platform::registry::ZRRefusedAnswer refused = platform::registry::ZRRefusedAnswer::Refusal;
  bool errorFirst = false;      // the reply's first value is an error or none
  platform::Array emptyAnswer;  // the reply's values after the error when nothing is there
};

// The error value a refused request with an empty reply answers.
platform::Error ZRRefusalError(const std::string& method);
// What a refused request answers (see ZRServiceMethod).
platform::Array ZRRefusedAnswer(const ZRServiceMethod& method);
// What a request answers when the part that serves it is not there: the refusal with
// pairing error 5 (internal) in place of error 20, or the empty answer.
platform::Array ZRUnavailableAnswer(const ZRServiceMethod& method);
// The method of either service with that name, or none.
const ZRServiceMethod* ZRFindServiceMethod(const std::string& name);

const std::vector<ZRServiceMethod>& ZRPublicServiceMethods();
const std::vector<ZRServiceMethod>& ZRPrivateServiceMethods();

}  // namespace quellind
