// Catalune, the voice memos' index extension: the search index starts it to index the
// memos again, all of them or some by identifier, and it hands the work to the voice-memo
// store's recording service.
//
// Contract:
// - Each request works on a private serial queue of its own, on a model of the store opened
//   there, and acknowledges once on the main queue with the service's outcome: a store or
//   index that failed is acknowledged as a failure, never as done.
// - Identifiers are memo URIs; one that is no URL is left out; one whose memo is gone (or
//   that names no memo) has its item deleted.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/search/CSIndexExtension.h"
#include "platform/search/CSSearchableIndex.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace catalune {

// The category on the store's recording: identifier <-> URI, and the memo as an item.
std::optional<std::string> savedRecordingURIForSearchableItemIdentifier(const std::string& identifier);
std::string searchableItemIdentifierForSavedRecordingURI(const std::string& uri);
platform::search::CSSearchableItem searchableItem(const platform::voicememos::RCSavedRecording& recording);

class RCSavedRecordingSearchIndexExtensionRequestHandler : public platform::search::CSIndexExtensionRequestHandler {
 public:
  void reindexAllSearchableItems(platform::search::CSAcknowledgementHandler acknowledgementHandler) override;
  void reindexSearchableItemsWithIdentifiers(const std::vector<std::string>& identifiers,
                                             platform::search::CSAcknowledgementHandler acknowledgementHandler) override;
};

}  // namespace catalune
