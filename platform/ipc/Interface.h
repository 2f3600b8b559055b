// What a side of a connection offers: its methods by name, the Value types each argument
// (and each reply value) may have, and whether the method has a reply at all.
//
// A connection checks every incoming request against its exported interface before the
// request reaches the exported object; a request whose method is unknown or whose values
// do not fit is answered with an error (ArgumentsRefused or UnknownMethod) and never
// delivered, as is one from a caller without the method's entitlement (NotEntitled). These
// checks come before the request's values are decoded, from their encoding's tags. A
// client checks replies against the remote interface the same way.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::ipc {

// The types one value may have. For arrays and dictionaries, `elements` (when not empty)
// names the types that each array element or dictionary value may have; a Null in
// `types` lets the argument be "none".
struct ArgumentSpec {
  std::vector<ValueType> types;
  std::vector<ValueType> elements;

  ArgumentSpec(std::initializer_list<ValueType> t) : types(t) {}
  ArgumentSpec(std::vector<ValueType> t, std::vector<ValueType> e = {}) : types(std::move(t)), elements(std::move(e)) {}

  static ArgumentSpec any();
  bool accepts(const Value& value) const;
  std::string description() const;
};

enum class Delivery { WithReply, OneWay };

struct MethodSpec {
  std::vector<ArgumentSpec> arguments;
  Delivery delivery = Delivery::WithReply;
  // When set, replies must have exactly these values; when not, any reply is taken.
  std::optional<std::vector<ArgumentSpec>> reply;
  // When not empty, only a caller granted this entitlement may call the method: others
  // are answered NotEntitled before anything of the request is decoded.
  std::string entitlement;
  // The method's place in the typed definition the interface was made from
  // (platform/ipc/Service.h), which takes a request to its handler without a second look.
  std::optional<std::size_t> slot;
};

class Interface {
 public:
  Interface() = default;
  explicit Interface(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  // Method names travel as D-Bus member names: letters, digits and '_', not starting
  // with a digit, at most 255 characters. A name outside that is refused here.
  Interface& addMethod(const std::string& method, std::vector<ArgumentSpec> arguments,
                       std::optional<std::vector<ArgumentSpec>> reply = std::nullopt);
  Interface& addOneWayMethod(const std::string& method, std::vector<ArgumentSpec> arguments);
  // Only callers granted the entitlement (its value a boolean true, see Entitlements.h)
  // may call the method, which must have been added before. The check is the service's:
  // on a client connection the peer's entitlements are not known, so nothing passes.
  Interface& requireEntitlement(const std::string& method, std::string entitlement);

  // Records the method's place in the typed definition it comes from.
  Interface& setSlot(const std::string& method, std::size_t slot);

  const MethodSpec* find(const std::string& method) const;
  bool empty() const { return methods_.empty(); }

  // Checks a request's values against the method; the error says which argument failed.
  Status checkArguments(const std::string& method, const Array& arguments) const;
  Status checkReply(const std::string& method, const Array& values) const;

  static bool isValidMethodName(const std::string& method);

 private:
  std::string name_;
  std::map<std::string, MethodSpec> methods_;
};

}  // namespace platform::ipc
