#include "platform/passes/ZQBCatalog.h"

#include <set>

#include "platform/base/PropertyList.h"
#include "platform/passes/ZQBPass.h"

namespace platform::passes {

namespace {
Error catalogError(const std::string& why) {
  return Error::withDescription(kZQBPassErrorDomain, kZQBPassErrorDamaged, "The catalog " + why);
}
}  // namespace

Value ZQBCatalog::value() const {
  Array list;
  for (const auto& group : groups) {
    Array ids;
    for (const auto& id : group) ids.push_back(Value(id));
    list.push_back(Value(std::move(ids)));
  }
  return Value(Dictionary{{"groups", Value(std::move(list))}});
}

Result<ZQBCatalog> ZQBCatalog::fromValue(const Value& value) {
  const Dictionary* object = value.asDictionary();
  const Array* list = object ? object->get("groups").asArray() : nullptr;
  if (!list) return catalogError("has no list of groups");
  ZQBCatalog catalog;
  std::set<std::string> seen;
  for (const Value& entry : *list) {
    const Array* ids = entry.asArray();
    if (!ids) return catalogError("holds a group that is no list");
    std::vector<std::string> group;
    for (const Value& id : *ids) {
      const std::string* text = id.asString();
      if (!text || !ZQBIsValidUniqueID(*text)) return catalogError("names a pass without a valid unique ID");
      if (!seen.insert(*text).second) return catalogError("names the pass " + *text + " twice");
      group.push_back(*text);
    }
    catalog.groups.push_back(std::move(group));
  }
  return catalog;
}

Data ZQBCatalog::archive() const {
  auto bytes = plist::encode(value(), plist::Format::Binary);
  return bytes.ok() ? *bytes : Data();
}

Result<ZQBCatalog> ZQBCatalog::unarchive(const Data& archive) {
  auto value = plist::decode(archive);
  if (!value.ok()) return catalogError("archive does not read: " + value.error().description());
  return fromValue(*value);
}

std::string ZQBCatalog::text() const {
  if (groups.empty()) return "empty";
  std::string out;
  for (const auto& group : groups) {
    if (!out.empty()) out += "|";
    for (std::size_t i = 0; i < group.size(); ++i) out += (i ? "," : "") + group[i];
  }
  return out;
}

}  // namespace platform::passes
