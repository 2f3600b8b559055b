// The process's shared cache of answers, which the services' clients consult before they
// ask their server.
//
// Contract:
// - Only a whole 200 answer whose Cache-Control gives a max-age above 0, and says neither
//   no-store nor no-cache, is kept, under its whole URL (the query with it). An answer
//   without such a freshness is never kept: nothing is guessed from other headers.
// - A kept answer is given again, without asking the server, until its max-age has passed
//   on the dispatch clock; then it is dropped and the server asked.
// - Answers are kept in memory only, within the memory capacity (a URL and its body count):
//   the least recently used go first to make room, and an answer larger than the capacity
//   is not kept. A capacity of 0 keeps nothing. Nothing is written to disk, whatever the
//   disk capacity says, so no answer outlives the process.
// - Until an application installs one, the shared cache keeps nothing.
// - Safe to use from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::webservice {

class URLCache {
 public:
  URLCache(std::size_t memoryCapacity, std::size_t diskCapacity, std::string diskPath = {});
  static std::shared_ptr<URLCache> sharedURLCache();
  static void setSharedURLCache(std::shared_ptr<URLCache> cache);

  std::size_t memoryCapacity() const { return memoryCapacity_; }
  std::size_t diskCapacity() const { return diskCapacity_; }
  const std::string& diskPath() const { return diskPath_; }
  std::size_t currentMemoryUsage() const;

  // The body kept for the URL while it is fresh.
  std::optional<std::string> cachedBody(const std::string& url);
  // Keeps a 200 answer's body when its Cache-Control allows (see above).
  void storeBody(const std::string& url, const std::string& body, const std::string& cacheControl);
  void removeAllCachedResponses();

  // The freshness in seconds a Cache-Control value gives, or none when the answer must not
  // be kept.
  static std::optional<double> freshnessOf(const std::string& cacheControl);

 private:
  struct Entry {
    std::string body;
    std::int64_t expires = 0;
    std::list<std::string>::iterator use;
  };
  void dropLocked(std::map<std::string, Entry>::iterator it);
  const std::size_t memoryCapacity_, diskCapacity_;
  const std::string diskPath_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::list<std::string> uses_;  // most recent first
  std::size_t usage_ = 0;
};

}  // namespace platform::webservice
