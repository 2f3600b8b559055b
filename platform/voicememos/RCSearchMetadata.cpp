/*
 * Turns memos into search index items and writes them under one bundle identifier. Both reload
 * functions pass through indexAll and send the model's whole list, while the update function looks
 * up single URIs and sorts them into items to write and identifiers to remove. An unavailable
 * index ends each write early with its error.
 */
#include "platform/voicememos/RCSearchMetadata.h"

#include "platform/voicememos/RCStrings.h"

namespace platform::voicememos {

search::CSSearchableItem RCSearchableItemForRecording(const RCSavedRecording& recording) {
  search::CSSearchableItem item;
  item.uniqueIdentifier = recording.URIRepresentation;
  item.contentType = search::kCSContentTypeAudio;
  item.displayName = recording.title;
  item.contentCreationDate = recording.date;
  item.duration = recording.duration;
  const std::string keyword = RCFrameworkString("RECORDING_SEARCH_KEYWORD_RECORDING");
  // RCFrameworkString echoes a key it doesn't hold, so an answer equal to the key means no text;
  // an empty keyword then replaces the raw key.
  item.keywords = {keyword == "RECORDING_SEARCH_KEYWORD_RECORDING" ? std::string() : keyword};
  return item;
}

namespace {

Status indexAll(const RCSavedRecordingsModel& model, bool clearFirst) {
  auto index = search::CSSearchableIndex::defaultSearchableIndex();
  if (!index.ok()) return index.error();
  // Clearing must come first, or it would take out the items written below; if it fails, nothing
  // is indexed.
  if (clearFirst)
    if (auto cleared = (*index)->deleteAllSearchableItems(kRCSearchBundleIdentifier); !cleared) return cleared;
  std::vector<search::CSSearchableItem> items;
  for (const auto& r : model.recordings()) items.push_back(RCSearchableItemForRecording(r));
  return (*index)->indexSearchableItems(kRCSearchBundleIdentifier, items);
}

}  // namespace

Status RCReloadExistingSearchMetadata(const RCSavedRecordingsModel& model) { return indexAll(model, false); }
Status RCClearAndReloadSearchMetadata(const RCSavedRecordingsModel& model) { return indexAll(model, true); }

Status RCUpdateSearchMetadata(const RCSavedRecordingsModel& model, const std::vector<std::string>& insert,
                              const std::vector<std::string>& update, const std::vector<std::string>& remove) {
  auto index = search::CSSearchableIndex::defaultSearchableIndex();
  if (!index.ok()) return index.error();
  std::vector<search::CSSearchableItem> items;
  std::vector<std::string> gone = remove;
  for (const auto* list : {&insert, &update})
    for (const auto& uri : *list) {
      // A URI the model no longer holds joins the removals, so an update for a memo deleted
      // meanwhile drops its item.
      if (auto r = model.recordingWithURIRepresentation(uri)) items.push_back(RCSearchableItemForRecording(*r));
      else gone.push_back(uri);
    }
  // Removal runs last: a URI given both to insert and to remove ends up out of the index.
  if (!items.empty())
    if (auto indexed = (*index)->indexSearchableItems(kRCSearchBundleIdentifier, items); !indexed) return indexed;
  return (*index)->deleteSearchableItemsWithIdentifiers(kRCSearchBundleIdentifier, gone);
}

}  // namespace platform::voicememos
