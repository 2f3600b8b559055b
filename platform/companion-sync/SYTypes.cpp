/*
 * Builds the framework's errors and turns change records into binary property lists and back. Both
 * directions use the keys "id", "seq" and "content". The change type is not in the bytes, so the
 * caller has to carry it beside them and pass it in when decoding.
 */
#include "platform/companion-sync/SYTypes.h"

#include "platform/base/PropertyList.h"

namespace platform::companionsync {

Error SYError(SYErrorCode code, std::string description) {
  return Error::withDescription(SYErrorDomain, code, std::move(description));
}

std::optional<Data> SYSimpleChangeSerializer::dataFromChange(const SYChange& change) {
  Dictionary d{{"id", change.objectIdentifier()}, {"seq", change.sequencer()}};
  if (auto* simple = dynamic_cast<const SYSimpleChange*>(&change)) d.set("content", simple->content());
  auto bytes = plist::encode(Value(std::move(d)), plist::Format::Binary);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

std::shared_ptr<SYChange> SYSimpleChangeSerializer::changeFromData(const Data& data, SYChangeType type) {
  auto value = plist::decode(data);
  if (!value.ok()) return nullptr;
  const Dictionary* d = value.value().asDictionary();
  if (!d) return nullptr;
  const std::string* id = d->get("id").asString();
  const std::string* seq = d->get("seq").asString();
  // An empty identifier is refused here although encoding lets it through; an empty sequencer
  // passes.
  if (!id || id->empty() || !seq) return nullptr;
  const Data* content = d->get("content").asData();
  return std::make_shared<SYSimpleChange>(*id, *seq, type, content ? *content : Data{});
}

}  // namespace platform::companionsync
