// The interactive charts' cache of fetched data blocks, as far as the chart data cache
// drives it: its data source, its operation manager, buffering of fetch operations, and
// invalidation of all blocks or of named ones. The interactive chart screens complete it.
//
// Blocks: at zoom level z (0 year to 4 hour) a series has a point every
// SMGraphZoomLevelConfiguration(z).approximateSeriesPointInterval seconds, and a block
// holds kSMGraphPointsPerBlock of them; block i of level z covers
// [i, i + 1) × interval × kSMGraphPointsPerBlock seconds since 1970.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/health/SMHealthTypes.h"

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
// The blocks a span of sample dates touches at every zoom level, widened by half a point
// interval (a point stands for its interval's middle); none when the span would cover
// more than kSMGraphMaxBlocksPerLevel blocks of some level.
inline constexpr std::int64_t kSMGraphMaxBlocksPerLevel = 10000;
std::optional<std::vector<SMGraphSeriesDataBlockPath>> SMGraphSeriesDataBlockPathsTouchedBySpan(double start, double end);

// What the interactive charts read through (SMInteractiveChartDataSource.h has the kinds).
class SMChartDataSource {
 public:
  virtual ~SMChartDataSource() = default;
};

struct SMChartPointRecord;

class SMChartCacheObserver {
 public:
  virtual ~SMChartCacheObserver() = default;
  // Blocks arrived, or some were invalidated and are being fetched again.
  virtual void chartCacheDidUpdate(class SMChartCache& cache) = 0;
};

class SMChartCache {
 public:
  void setDataSource(std::shared_ptr<SMChartDataSource> source) { source_ = std::move(source); }
  const std::shared_ptr<SMChartDataSource>& dataSource() const { return source_; }
  void setShouldBufferFetchOperations(bool b) { buffering_ = b; }
  bool shouldBufferFetchOperations() const { return buffering_; }
  void invalidateCache();
  void invalidateResultsForIdentifiers(const std::vector<SMGraphSeriesDataBlockPath>& blocks);
  // The sample types the cache's points are made of.
  void setSampleTypes(std::vector<std::string> types) { types_ = std::move(types); }
  const std::vector<std::string>& sampleTypes() const { return types_; }
  // Samples of these types changed within the span (none: anywhere). Of the cache's
  // types, only the blocks the span touches are fetched again; with no span, or one too
  // wide to name its blocks, all of them. Changes of other types leave the cache be.
  void samplesChanged(const std::vector<std::string>& types, const std::optional<health::SMDateRange>& span);
  // What was invalidated so far (for the screens that read the cache, and tests).
  std::size_t wholeInvalidations() const { return wholeInvalidations_; }
  const std::set<SMGraphSeriesDataBlockPath>& invalidatedBlocks() const { return invalidated_; }

  // The points of [start, end) at a zoom level from the loaded blocks (main queue). Blocks
  // not loaded, invalidated or failed are fetched, each at most once at a time; the old
  // points of an invalidated block are shown until its new ones arrive. A failed fetch is
  // tried again after a back-off (1 s doubling to 30 s), and one that never answers counts
  // as failed after kSMChartCacheFetchTimeout seconds. `complete` when every block is
  // loaded and current.
  struct Lookup {
    std::vector<SMChartPointRecord> points;
    bool complete = true;
  };
  Lookup pointsInRange(double start, double end, std::int64_t zoomLevel);
  // Held weakly; an observer added twice is told once, and those gone are dropped.
  void addObserver(std::weak_ptr<SMChartCacheObserver> observer);
  std::size_t fetchesStarted() const { return fetches_; }
  std::size_t failedFetches() const { return failures_; }
  static constexpr double kSMChartCacheFetchTimeout = 30;

 private:
  struct Block;
  void fetch(const SMGraphSeriesDataBlockPath& path, Block& block);
  void notify();
  std::shared_ptr<SMChartDataSource> source_;
  bool buffering_ = false;
  std::map<SMGraphSeriesDataBlockPath, std::shared_ptr<Block>> blocks_;
  std::vector<std::weak_ptr<SMChartCacheObserver>> observers_;
  std::size_t fetches_ = 0, failures_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::size_t wholeInvalidations_ = 0;
  std::set<SMGraphSeriesDataBlockPath> invalidated_;
  std::vector<std::string> types_;
};

}  // namespace platform::healthui
