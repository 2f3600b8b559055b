/*
 * Sends the stocks code's requests to the quote server and, while a process-wide switch is on,
 * also keeps the good answers on disk. With the switch off a request passes straight to the JSON
 * client. With it on, the caller's completion is wrapped: the answer is written to its file first
 * and then handed on unchanged. The file name comes from the kind and a hash of path and query, so
 * repeating a request replaces its own file instead of adding one.
 */
#include "platform/stocks/QuoteClient.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <functional>

#include "platform/base/Files.h"
#include "platform/log/Log.h"
#include "platform/stocks/StocksNames.h"

namespace platform::stocks {

namespace {
// Atomic, so that setting it on one thread while another starts a request is no data race.
std::atomic<bool> generateOfflineData{false};
const platform::log::Logger& quoteClientLog() { return platform::log::Logger::get("com.orvek.stocks", "network"); }

// FNV-1a over the request: a stable name across runs, unlike std::hash.
std::uint64_t fingerprint(const std::string& text) {
  // The hash of an empty text is this starting value. Changing it or the multiplier below renames
  // every kept file, and earlier ones are no longer found.
  std::uint64_t h = 14695981039346656037ull;
  // Unsigned, because a plain char above 0x7F may be negative and would flip the upper bits of h
  // when widened.
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string requestText(const std::string& path, const std::map<std::string, std::string>& query) {
  std::string text = path;
  // The map runs in key order, so equal queries give equal text however they were built: symbol=X
  // and interval=0 on /v1/chart give "/v1/chart", "interval=0" and "symbol=X", joined by newlines.
  for (const auto& [key, value] : query) text += '\n' + key + '=' + value;
  return text;
}
}  // namespace

QuoteClient& QuoteClient::shared() {
  static QuoteClient* client = new QuoteClient();  // outlives the queues that use it
  return *client;
}

QuoteClient::QuoteClient()
    : JsonServiceClient({kStocksServiceDomain, kQuoteServerURLKey, kQuoteServerAnchorKey, "the quote server",
                         kStocksErrorDomain, kStocksErrorNetwork, kStocksErrorBadAnswer}) {}

void QuoteClient::setShouldGenerateOfflineData(bool generate) { generateOfflineData = generate; }
bool QuoteClient::shouldGenerateOfflineData() { return generateOfflineData; }

std::filesystem::path QuoteClient::offlineDataDirectory() {
  return files::devicePath("/var/mobile/Library/Caches/com.orvek.stocks.offline");
}

std::filesystem::path QuoteClient::offlineDataFile(const std::string& kind, const std::string& path,
                                                   const std::map<std::string, std::string>& query) {
  char name[32];
  // Padded with zeros to 16 hex digits, so names have one length; with the terminator that takes
  // 17 of the 32 bytes.
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(fingerprint(requestText(path, query))));
  // Only letters and digits of the kind are kept, so it can bring no separator or dot into the
  // path.
  std::string safeKind;
  for (char c : kind) {
    if (std::isalnum(static_cast<unsigned char>(c))) safeKind += c;
  }
  return offlineDataDirectory() / (safeKind + "-" + name + ".json");
}

QuoteClient::RequestId QuoteClient::get(const std::string& kind, const std::string& path,
                                       const std::map<std::string, std::string>& query, Completion completion) {
  // The switch is read once, as the request starts; turning it on later does not affect requests
  // already under way.
  if (!shouldGenerateOfflineData()) return JsonServiceClient::get(kind, path, query, std::move(completion));
  return JsonServiceClient::get(kind, path, query,
                         [kind, path, query, completion = std::move(completion)](Result<nlohmann::json> answer) {
                           if (answer) {
                             const nlohmann::json record = {{"path", path}, {"query", query}, {"answer", *answer}};
                             const std::string text = record.dump(1);
                             const auto file = offlineDataFile(kind, path, query);
                             std::error_code ec;
                             // The error code is not looked at: without the directory the write
                             // below fails, and that is logged.
                             std::filesystem::create_directories(file.parent_path(), ec);
                             // A cache of what the run saw: losing it to a power cut loses nothing.
                             auto written = files::writeAtomically(file, Data(text.begin(), text.end()), files::DataProtection::None,
                                                                   files::Durability::Deferred);
                             if (!written) {
                               quoteClientLog().error("Cannot keep the offline data of %{public}@: %{public}@", kind,
                                              written.error().description());
                             }
                           }
                           // Reached on a failed request and after a failed write too, so the
                           // caller is answered either way.
                           completion(std::move(answer));
                         });
}

}  // namespace platform::stocks
