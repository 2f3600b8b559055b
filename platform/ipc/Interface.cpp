/*
 * Holds the table of methods an interface offers and checks the values of requests and replies
 * against it. The table is built first: a method is added, then given its entitlement or slot, and
 * each of these calls returns the interface so that they chain. Declaration mistakes caught here
 * abort the process, while values that do not fit come back as an error Status. Both checks look
 * the method up with find() and share checkValues(), which asks each ArgumentSpec in turn.
 */
#include "platform/ipc/Interface.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/ipc/Errors.h"

namespace platform::ipc {

namespace {

bool contains(const std::vector<ValueType>& types, ValueType t) {
  return std::find(types.begin(), types.end(), t) != types.end();
}

std::string typeList(const std::vector<ValueType>& types) {
  std::string out;
  for (ValueType t : types) {
    if (!out.empty()) out += "|";
    out += valueTypeName(t);
  }
  return out;
}

Status checkValues(const std::string& method, const char* what, const std::vector<ArgumentSpec>& specs,
                   const Array& values) {
  // The counts must agree before the loop, which indexes both arrays by the same i. With two specs
  // and three values the error says "expected 2" and "got 3", and no type is looked at.
  if (values.size() != specs.size()) {
    return makeError(ErrorCode::ArgumentsRefused, method + ": expected " + std::to_string(specs.size()) + " " +
                                                      what + ", got " + std::to_string(values.size()));
  }
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (!specs[i].accepts(values[i])) {
      return makeError(ErrorCode::ArgumentsRefused, method + ": " + what + " " + std::to_string(i) + " is " +
                                                        valueTypeName(values[i].type()) + ", allowed " +
                                                        specs[i].description());
    }
  }
  return ok();
}

}  // namespace

ArgumentSpec ArgumentSpec::any() {
  return ArgumentSpec({ValueType::Null, ValueType::Bool, ValueType::Int, ValueType::UInt, ValueType::Double,
                       ValueType::String, ValueType::Data, ValueType::Date, ValueType::Uuid, ValueType::Array,
                       ValueType::Dictionary});
}

// The check goes one level deep: elements of a nested array are tested for their own type, not for
// what they hold. With elements {Int}, [1, 2] passes, [1, "a"] fails and an empty array passes.
bool ArgumentSpec::accepts(const Value& value) const {
  if (!contains(types, value.type())) return false;
  if (elements.empty()) return true;
  if (const Array* a = value.asArray()) {
    return std::all_of(a->begin(), a->end(), [&](const Value& v) { return contains(elements, v.type()); });
  }
  if (const Dictionary* d = value.asDictionary()) {
    return std::all_of(d->begin(), d->end(), [&](const auto& e) { return contains(elements, e.second.type()); });
  }
  // Reached by a value that is neither array nor dictionary, such as a permitted Null: the element
  // types do not apply to it.
  return true;
}

std::string ArgumentSpec::description() const {
  std::string out = typeList(types);
  if (!elements.empty()) out += " of " + typeList(elements);
  return out;
}

bool Interface::isValidMethodName(const std::string& method) {
  // The empty test comes first because the next line reads method[0]. A name of 255 characters
  // passes, one of 256 does not.
  if (method.empty() || method.size() > 255) return false;
  if (method[0] >= '0' && method[0] <= '9') return false;
  return std::all_of(method.begin(), method.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

Interface& Interface::addMethod(const std::string& method, std::vector<ArgumentSpec> arguments,
                                std::optional<std::vector<ArgumentSpec>> reply) {
  if (!isValidMethodName(method)) {
    // A bad name is a programming error in the interface's declaration; it can never
    // be sent, so stop at once where the author sees it.
    std::fprintf(stderr, "platform::ipc: invalid method name \"%s\" in interface %s\n", method.c_str(),
                 name_.c_str());
    std::abort();
  }
  // Assignment replaces an earlier entry of the same name whole, its entitlement and slot
  // included, so those are set after the method is added.
  methods_[method] = MethodSpec{std::move(arguments), Delivery::WithReply, std::move(reply), {}, std::nullopt};
  return *this;
}

Interface& Interface::addOneWayMethod(const std::string& method, std::vector<ArgumentSpec> arguments) {
  // Leaves the reply unset, so checkReply() takes any values for a one-way method.
  addMethod(method, std::move(arguments));
  methods_[method].delivery = Delivery::OneWay;
  return *this;
}

Interface& Interface::requireEntitlement(const std::string& method, std::string entitlement) {
  auto it = methods_.find(method);
  if (it == methods_.end()) {
    std::fprintf(stderr, "platform::ipc: entitlement for undeclared method \"%s\" in interface %s\n",
                 method.c_str(), name_.c_str());
    std::abort();
  }
  it->second.entitlement = std::move(entitlement);
  return *this;
}

Interface& Interface::setSlot(const std::string& method, std::size_t slot) {
  auto it = methods_.find(method);
  if (it == methods_.end()) {
    std::fprintf(stderr, "platform::ipc: slot for undeclared method \"%s\" in interface %s\n", method.c_str(),
                 name_.c_str());
    std::abort();
  }
  it->second.slot = slot;
  return *this;
}

// The pointer goes into the map's own node: adding other methods leaves it valid, adding the same
// name again changes what it points to.
const MethodSpec* Interface::find(const std::string& method) const {
  auto it = methods_.find(method);
  return it == methods_.end() ? nullptr : &it->second;
}

Status Interface::checkArguments(const std::string& method, const Array& arguments) const {
  const MethodSpec* spec = find(method);
  if (!spec) return makeError(ErrorCode::UnknownMethod, "no method " + method + " in interface " + name_);
  return checkValues(method, "argument", spec->arguments, arguments);
}

Status Interface::checkReply(const std::string& method, const Array& values) const {
  const MethodSpec* spec = find(method);
  // An unset reply differs from an empty list: the first lets everything through, the second
  // demands exactly zero values.
  if (!spec || !spec->reply) return ok();
  return checkValues(method, "reply value", *spec->reply, values);
}

}  // namespace platform::ipc
