// The quote service's connection to its server: the JSON client of platform/webservice on the
// settings QuoteServerURL and QuoteServerAnchor of the stocks service's domain, failing with
// kStocksErrorNetwork and kStocksErrorBadAnswer.
//
// A launch timed by the performance runner has the requests generate offline data: each
// answer the server gave is kept, with the request it answered, as one JSON file per
// request under offlineDataDirectory(), so that the run's data can be looked at or served
// again without the network. Only answers that came whole are kept; a failed request
// writes nothing.
#pragma once

#include <filesystem>

#include "platform/webservice/JsonServiceClient.h"

namespace platform::stocks {

class QuoteClient : public webservice::JsonServiceClient {
 public:
  static QuoteClient& shared();
  QuoteClient();

  // The quote service's requests go through here (the offline data is kept on the way).
  RequestId get(const std::string& kind, const std::string& path, const std::map<std::string, std::string>& query,
                Completion completion);

  static void setShouldGenerateOfflineData(bool generate);
  static bool shouldGenerateOfflineData();
  static std::filesystem::path offlineDataDirectory();
  // The file that keeps the answer of a request; its name depends on the request only, and
  // holds no character of it (a symbol from a URL names no path).
  static std::filesystem::path offlineDataFile(const std::string& kind, const std::string& path,
                                               const std::map<std::string, std::string>& query);
};

}  // namespace platform::stocks
