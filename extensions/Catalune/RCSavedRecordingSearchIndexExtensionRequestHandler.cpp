/*
 * Serves the search index's requests to index voice memos again, in full or by identifier. Each
 * request makes its own serial queue, opens the recordings model there through onModel, and passes
 * the resulting error or success to acknowledge, which answers on the main queue. Identifiers are
 * checked for URL form first, then sorted into memos to index and items to delete.
 */
#include "extensions/Catalune/RCSavedRecordingSearchIndexExtensionRequestHandler.h"

#include <cctype>

#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/voicememos/RCSearchMetadata.h"

namespace catalune {

using platform::voicememos::RCSavedRecordingsModel;

std::optional<std::string> savedRecordingURIForSearchableItemIdentifier(const std::string& identifier) {
  // A URL: a scheme (a letter, then letters, digits, "+", "-", "."), a colon, and no
  // blanks or control characters.
  const auto colon = identifier.find(':');
  // An empty identifier has no colon and returns here before its first character is read.
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(identifier[0]))) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(identifier[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  // The cast matters: where char is signed, UTF-8 bytes above 0x7F would be negative and be
  // refused as control characters.
  for (char c : identifier)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  return identifier;
}

std::string searchableItemIdentifierForSavedRecordingURI(const std::string& uri) { return uri; }

platform::search::CSSearchableItem searchableItem(const platform::voicememos::RCSavedRecording& recording) {
  return platform::voicememos::RCSearchableItemForRecording(recording);
}

namespace {

void acknowledge(const platform::search::CSAcknowledgementHandler& handler, std::optional<platform::Error> error) {
  platform::dispatch::Queue::main()->async([handler, error] {
    if (handler) handler(error);
  });
}

// Opens a fresh model for each call and folds both failures, opening and work, into one optional
// error; nullopt means success.
template <typename Work>
std::optional<platform::Error> onModel(const Work& work) {
  auto opened = RCSavedRecordingsModel::open(platform::files::devicePath(platform::voicememos::kRCRecordingsFolder));
  if (!opened.ok()) return opened.error();
  if (auto done = work(**opened); !done) return done.error();
  return std::nullopt;
}

}  // namespace

void RCSavedRecordingSearchIndexExtensionRequestHandler::reindexAllSearchableItems(platform::search::CSAcknowledgementHandler handler) {
  auto queue = platform::dispatch::Queue::serial("");
  // Runs after this method may have returned, so the handler is captured by value.
  queue->async([handler] {
    acknowledge(handler, onModel([](RCSavedRecordingsModel& model) { return platform::voicememos::RCReloadExistingSearchMetadata(model); }));
  });
}

void RCSavedRecordingSearchIndexExtensionRequestHandler::reindexSearchableItemsWithIdentifiers(
    const std::vector<std::string>& identifiers, platform::search::CSAcknowledgementHandler handler) {
  auto queue = platform::dispatch::Queue::serial("");
  // Blocks until the work is done, which is what lets the blocks capture the identifiers and the
  // handler by reference.
  queue->sync([&] {
    acknowledge(handler, onModel([&](RCSavedRecordingsModel& model) {
      std::vector<std::string> present, gone;
      for (const auto& identifier : identifiers) {
        auto uri = savedRecordingURIForSearchableItemIdentifier(identifier);
        if (!uri) continue;
        (model.recordingWithURIRepresentation(*uri) ? present : gone).push_back(*uri);
      }
      return platform::voicememos::RCUpdateSearchMetadata(model, {}, present, gone);
    }));
  });
}

}  // namespace catalune
