#include "platform/passes/ZQBBulletins.h"

#include "platform/base/Json.h"
#include "platform/passes/ZQBKivraDatabase.h"
#include "platform/passes/ZQBPass.h"

namespace platform::passes {

namespace {

constexpr const char* kProviderKey = "vazudaBulletinProvider";

Error archiveError(const std::string& why) {
  return Error::withDescription(kZQBBulletinErrorDomain, 1, "Unreadable bulletin archive: " + why);
}

void putOptional(Dictionary& entry, const char* key, const std::optional<std::string>& value) {
  if (value) entry.set(key, Value(*value));
}

bool readOptional(const Dictionary& entry, const char* key, std::optional<std::string>& out) {
  const Value* value = entry.find(key);
  if (!value || value->isNull()) return true;
  const std::string* text = value->asString();
  if (!text) return false;
  out = *text;
  return true;
}

}  // namespace

std::filesystem::path ZQBBulletinArchivePath() { return ZQBHomeDirectoryPath() / kZQBBulletinArchiveFileName; }

Data ZQBEncodeBulletinArchive(const std::vector<ZQBBulletin>& bulletins) {
  Array list;
  for (const auto& bulletin : bulletins) {
    Dictionary entry{{"recordID", Value(bulletin.recordID)},
                     {"title", Value(bulletin.title)},
                     {"message", Value(bulletin.message)},
                     {"date", Value(bulletin.date)}};
    putOptional(entry, "defaultButtonTitle", bulletin.defaultButtonTitle);
    putOptional(entry, "dismissButtonTitle", bulletin.dismissButtonTitle);
    putOptional(entry, "actionURL", bulletin.actionURL);
    putOptional(entry, "passUniqueID", bulletin.passUniqueID);
    list.push_back(Value(std::move(entry)));
  }
  auto text = json::encode(Value(Dictionary{{kProviderKey, Value(std::move(list))}}), true);
  const std::string out = text.ok() ? *text : std::string("{}");
  return Data(out.begin(), out.end());
}

Result<std::vector<ZQBBulletin>> ZQBDecodeBulletinArchive(const Data& bytes) {
  auto value = json::decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!value.ok()) return archiveError("no JSON");
  const Dictionary* root = value->asDictionary();
  const Array* list = root ? root->get(kProviderKey).asArray() : nullptr;
  if (!list) return archiveError("no bulletin list");
  std::vector<ZQBBulletin> out;
  for (const Value& item : *list) {
    const Dictionary* entry = item.asDictionary();
    if (!entry) return archiveError("an entry is no object");
    const std::string* recordID = entry->get("recordID").asString();
    const std::string* title = entry->get("title").asString();
    const std::string* message = entry->get("message").asString();
    const auto date = entry->get("date").asDouble();
    if (!recordID || !title || !message || !date) return archiveError("an entry lacks its record ID, texts or date");
    ZQBBulletin bulletin{*recordID, *title, *message, std::nullopt, std::nullopt, std::nullopt, std::nullopt, *date};
    if (!readOptional(*entry, "defaultButtonTitle", bulletin.defaultButtonTitle) ||
        !readOptional(*entry, "dismissButtonTitle", bulletin.dismissButtonTitle) ||
        !readOptional(*entry, "actionURL", bulletin.actionURL) ||
        !readOptional(*entry, "passUniqueID", bulletin.passUniqueID)) {
      return archiveError("an entry has a text of the wrong kind");
    }
    if (bulletin.passUniqueID && !ZQBIsValidUniqueID(*bulletin.passUniqueID)) return archiveError("a bad pass ID");
    out.push_back(std::move(bulletin));
  }
  return out;
}

}  // namespace platform::passes
