// The voice memos' items in the system search index (platform/search), which the store's
// recording service writes: a memo is found by its title and by the word "Recording".
//
// Contract:
// - Each call writes the index in one transaction and answers its outcome: an index that
//   is not available answers an error and is never reported as indexed.
// - reload indexes every memo of the model; clearAndReload first removes every memo item,
//   so items of memos that are gone go too; update indexes the memos of the URIs to insert
//   and to update that the model still holds and removes those of the URIs to delete.
// - Call them where the model may be used (its owner's queue).
#pragma once

#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/search/CSSearchableIndex.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace platform::voicememos {

inline constexpr const char* kRCSearchBundleIdentifier = "com.orvek.Recordel";

// A memo as a searchable item; its identifier is its URI.
search::CSSearchableItem RCSearchableItemForRecording(const RCSavedRecording& recording);

Status RCReloadExistingSearchMetadata(const RCSavedRecordingsModel& model);
Status RCClearAndReloadSearchMetadata(const RCSavedRecordingsModel& model);
Status RCUpdateSearchMetadata(const RCSavedRecordingsModel& model, const std::vector<std::string>& insert,
                              const std::vector<std::string>& update, const std::vector<std::string>& remove);

}  // namespace platform::voicememos
