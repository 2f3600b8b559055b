// The interactive charts' cache of fetched data blocks, as far as the chart data cache
// drives it: its data source, its operation manager, buffering of fetch operations, and
// invalidation of all blocks or of named ones. The interactive chart screens complete it.
//
// Blocks: at zoom level z (0 year to 4 hour) a series has a point every
// SMGraphZoomLevelConfiguration(z).approximateSeriesPointInterval seconds, and a block
// holds kSMGraphPointsPerBlock of them; block i of level z covers
// [i, i + 1) × interval × kSMGraphPointsPerBlock seconds since 1970.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace platform::healthui {

inline constexpr double kSMGraphPointsPerBlock = 64;

struct SMGraphSeriesDataBlockPath {
  std::int64_t index = 0;
  std::int64_t zoomLevel = 0;
  auto operator<=>(const SMGraphSeriesDataBlockPath&) const = default;
};

struct SMGraphZoomLevelConfiguration {
  double approximateSeriesPointInterval = 0;
  static SMGraphZoomLevelConfiguration configurationForZoomLevel(std::int64_t zoomLevel);
};

SMGraphSeriesDataBlockPath SMGraphSeriesDataBlockPathContainingDate(double date, std::int64_t zoomLevel);

// What the interactive charts read through; opaque here.
class SMChartDataSource {
 public:
  virtual ~SMChartDataSource() = default;
};

class SMChartCache {
 public:
  void setDataSource(std::shared_ptr<SMChartDataSource> source) { source_ = std::move(source); }
  const std::shared_ptr<SMChartDataSource>& dataSource() const { return source_; }
  void setShouldBufferFetchOperations(bool b) { buffering_ = b; }
  bool shouldBufferFetchOperations() const { return buffering_; }
  void invalidateCache() { ++wholeInvalidations_; invalidated_.clear(); }
  void invalidateResultsForIdentifiers(const std::vector<SMGraphSeriesDataBlockPath>& blocks) {
    invalidated_.insert(blocks.begin(), blocks.end());
  }
  // What was invalidated so far (for the screens that read the cache, and tests).
  std::size_t wholeInvalidations() const { return wholeInvalidations_; }
  const std::set<SMGraphSeriesDataBlockPath>& invalidatedBlocks() const { return invalidated_; }

 private:
  std::shared_ptr<SMChartDataSource> source_;
  bool buffering_ = false;
  std::size_t wholeInvalidations_ = 0;
  std::set<SMGraphSeriesDataBlockPath> invalidated_;
};

}  // namespace platform::healthui
