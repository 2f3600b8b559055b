// Finding places for the city picker: offline at once from the phone's city table (made
// from the time-zone database's zone1970.tab and iso3166.tab), online from the weather
// server's search.
//
// Contract:
// - offlineMatches is synchronous: places whose name starts with the text (or a word of
//   it does), ignoring case, at most `max`, in name order.
// - search answers once on the main queue, with the server's places or an error; a
//   cancelled search (a newer one, or cancel()) answers nothing.
// - A place's identifier is checked (isValidLocationID); places the server sends without
//   a usable one, a name or a zone are dropped.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace platform::weather {

struct WFLocation {
  std::string displayName, country, locationID, timeZone;
  double latitude = 0, longitude = 0;
  bool offline = false;
};

std::vector<WFLocation> offlineMatches(const std::string& text, std::size_t max = 20);

class CitySearch {
 public:
  using Completion = std::function<void(Result<std::vector<WFLocation>>)>;
  void search(const std::string& text, Completion completion);
  void cancel() { ++generation_; }

 private:
  std::uint64_t generation_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace platform::weather
