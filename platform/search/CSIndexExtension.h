// Index extensions: an app's program that the search index starts to index the app's items
// again, all of them or some by identifier, and that acknowledges when it is done.
//
// Contract:
// - CSIndexExtensionMain is an extension's whole main: it reads the request from its
//   arguments ("--reindex-all", or "--reindex ID..."), makes the handler, hands it the
//   request on a thread of its own and runs the main queue until the acknowledgement,
//   which the handler gives on the main queue. An acknowledgement with an error is a
//   failure: the program prints "failed: <why>" and exits 1; success prints "acknowledged"
//   and exits 0. Arguments it does not know exit 2 with a usage line.
// - CSRequestReindex is the index's side: it starts the extension's program with the
//   request and waits at most `timeoutSeconds` for it to end; a time-out stops the program
//   and is an error, as is any exit but 0.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace platform::search {

using CSAcknowledgementHandler = std::function<void(const std::optional<Error>&)>;

class CSIndexExtensionRequestHandler {
 public:
  virtual ~CSIndexExtensionRequestHandler() = default;
  virtual void reindexAllSearchableItems(CSAcknowledgementHandler acknowledgementHandler) = 0;
  virtual void reindexSearchableItemsWithIdentifiers(const std::vector<std::string>& identifiers,
                                                     CSAcknowledgementHandler acknowledgementHandler) = 0;
};

int CSIndexExtensionMain(int argc, char** argv, const std::function<std::unique_ptr<CSIndexExtensionRequestHandler>()>& factory);

enum class CSReindexScope { All, Identifiers };
Status CSRequestReindex(const std::filesystem::path& extension, CSReindexScope scope, const std::vector<std::string>& identifiers,
                        double timeoutSeconds);

}  // namespace platform::search
