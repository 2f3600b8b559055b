/*
 * Keeps answer bodies in memory by URL until their max-age runs out or room is needed. A map holds
 * the entries and a list their order of use; each entry keeps an iterator to its list node, so the
 * map, the list and the byte count must change together under mutex_. JsonServiceClient looks a
 * URL up before a transfer and stores the body only once it has parsed as a JSON object.
 */
#include "platform/webservice/URLCache.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/dispatch/Clock.h"

namespace platform::webservice {

namespace {

// Allocated once and never destroyed, like the slot below, so a thread still running at process
// exit can use both.
std::mutex& sharedMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::shared_ptr<URLCache>& sharedSlot() {
  static auto* slot = new std::shared_ptr<URLCache>(std::make_shared<URLCache>(0, 0));
  return *slot;
}

std::string trimmedLower(std::string text) {
  const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
  text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

URLCache::URLCache(std::size_t memoryCapacity, std::size_t diskCapacity, std::string diskPath)
    : memoryCapacity_(memoryCapacity), diskCapacity_(diskCapacity), diskPath_(std::move(diskPath)) {}

std::shared_ptr<URLCache> URLCache::sharedURLCache() {
  std::lock_guard lock(sharedMutex());
  return sharedSlot();
}

// Null is replaced by a cache of capacity 0, so sharedURLCache() never returns null and its
// callers need no check.
void URLCache::setSharedURLCache(std::shared_ptr<URLCache> cache) {
  std::lock_guard lock(sharedMutex());
  sharedSlot() = cache ? std::move(cache) : std::make_shared<URLCache>(0, 0);
}

std::size_t URLCache::currentMemoryUsage() const {
  std::lock_guard lock(mutex_);
  return usage_;
}

// The scan goes on after a max-age, because a later directive can still forbid keeping:
// "max-age=60, no-store" gives none, "Public, Max-Age=60" gives 60.
std::optional<double> URLCache::freshnessOf(const std::string& cacheControl) {
  std::optional<double> maxAge;
  std::size_t start = 0;
  while (start <= cacheControl.size()) {
    std::size_t end = cacheControl.find(',', start);
    if (end == std::string::npos) end = cacheControl.size();
    const std::string directive = trimmedLower(cacheControl.substr(start, end - start));
    start = end + 1;
    if (directive == "no-store" || directive == "no-cache") return std::nullopt;
    if (directive.rfind("max-age=", 0) != 0) continue;
    const std::string digits = directive.substr(8);
    // Nine digits at most fit a 32-bit long, and as nanoseconds (about 1e18) they also fit the
    // 64-bit expiry time.
    if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return std::nullopt;
    maxAge = static_cast<double>(std::strtol(digits.c_str(), nullptr, 10));
  }
  if (!maxAge || *maxAge <= 0) return std::nullopt;
  return maxAge;
}

// The caller holds mutex_. The map entry goes last, since the size and the list iterator are read
// from it.
void URLCache::dropLocked(std::map<std::string, Entry>::iterator it) {
  usage_ -= it->first.size() + it->second.body.size();
  uses_.erase(it->second.use);
  entries_.erase(it);
}

std::optional<std::string> URLCache::cachedBody(const std::string& url) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(url);
  if (it == entries_.end()) return std::nullopt;
  if (dispatch::nowNanoseconds() >= it->second.expires) {
    dropLocked(it);
    return std::nullopt;
  }
  // Splicing moves the node without invalidating the iterator stored in the entry.
  uses_.splice(uses_.begin(), uses_, it->second.use);
  return it->second.body;
}

void URLCache::storeBody(const std::string& url, const std::string& body, const std::string& cacheControl) {
  const auto freshness = freshnessOf(cacheControl);
  const std::size_t size = url.size() + body.size();
  std::lock_guard lock(mutex_);
  // The old body goes even when the new answer cannot be kept; otherwise it would still be served
  // after the server sent a newer one.
  if (auto old = entries_.find(url); old != entries_.end()) dropLocked(old);
  // Checking the size here also keeps an oversized answer from emptying the cache in the loop
  // below. With capacity 100 and entries of 50 (older) and 40, a new 30 drops only the 50 and
  // leaves 70 in use.
  if (!freshness || size > memoryCapacity_) return;
  while (usage_ + size > memoryCapacity_ && !uses_.empty()) dropLocked(entries_.find(uses_.back()));
  // The node must exist first, as the entry stores uses_.begin() as its own place in the list.
  uses_.push_front(url);
  entries_[url] = Entry{body, dispatch::nowNanoseconds() + dispatch::secondsToNanoseconds(*freshness), uses_.begin()};
  usage_ += size;
}

void URLCache::removeAllCachedResponses() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  uses_.clear();
  usage_ = 0;
}

}  // namespace platform::webservice
