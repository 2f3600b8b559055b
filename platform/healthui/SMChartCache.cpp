/*
 * Serves chart points out of fixed blocks of time and fetches the blocks it lacks. pointsInRange
 * is what starts a fetch: it returns at once with what is held, and an observer told through
 * notify has to look up again to see what arrived. Invalidation only marks blocks stale, so
 * fetching them again waits for the next lookup. Answers, timeouts and retries settle on the main
 * queue and share blocks_ without a lock, so callers must be on that queue too.
 */
#include "platform/healthui/SMChartCache.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMInteractiveChartDataSource.h"

namespace platform::healthui {

// The interval sets a block's length: at 64 points a block, level 3 has blocks of 64 hours and
// level 4 blocks of 3840 seconds. Levels 1 and 2 share an interval but not their blocks, since the
// level is part of the path.
SMGraphZoomLevelConfiguration SMGraphZoomLevelConfiguration::configurationForZoomLevel(std::int64_t zoomLevel) {
  switch (zoomLevel) {
    case 0: return {30 * 86400.0};
    case 1:
    case 2: return {86400.0};
    case 3: return {3600.0};
    default: return {60.0};
  }
}

SMGraphSeriesDataBlockPath SMGraphSeriesDataBlockPathContainingDate(double date, std::int64_t zoomLevel) {
  const double span = SMGraphZoomLevelConfiguration::configurationForZoomLevel(zoomLevel).approximateSeriesPointInterval *
                      kSMGraphPointsPerBlock;
  // Floor rather than truncation keeps dates before 1970 in blocks of their own: -1 falls in block
  // -1, not 0. The clamp comes before the cast because converting an out-of-range double to an
  // integer is undefined.
  const double index = std::floor(date / span);
  return {std::isfinite(index) ? static_cast<std::int64_t>(std::clamp(index, -1e15, 1e15)) : 0, zoomLevel};
}

std::optional<std::vector<SMGraphSeriesDataBlockPath>> SMGraphSeriesDataBlockPathsTouchedBySpan(double start, double end) {
  if (!std::isfinite(start) || !std::isfinite(end)) return std::nullopt;
  std::vector<SMGraphSeriesDataBlockPath> out;
  for (std::int64_t z = 0; z < 5; ++z) {
    const double i = SMGraphZoomLevelConfiguration::configurationForZoomLevel(z).approximateSeriesPointInterval;
    // The half interval can reach a neighbour: at level 4 a sample at 7690 widens to 7660 to 7720,
    // which touches block 1 as well as block 2, their border being at 7680.
    const auto first = SMGraphSeriesDataBlockPathContainingDate(std::min(start, end) - i * 0.5, z);
    const auto last = SMGraphSeriesDataBlockPathContainingDate(std::max(start, end) + i * 0.5, z);
    if (last.index - first.index > kSMGraphMaxBlocksPerLevel) return std::nullopt;
    for (std::int64_t b = first.index; b <= last.index; ++b) out.push_back({b, z});
  }
  return out;
}

struct SMChartCache::Block {
  enum class State { Missing, Loading, Loaded, Failed };
  State state = State::Missing;
  bool stale = false;             // invalidated: fetched again, old points shown meanwhile
  std::uint64_t generation = 0;   // answers of an older fetch are dropped
  double backoff = 0;             // seconds before a failed block is tried again
  bool retryDue = true;
  SMChartPoints points;
};

void SMChartCache::invalidateCache() {
  ++wholeInvalidations_;
  invalidated_.clear();
  for (auto& [path, block] : blocks_) {
    block->stale = true;
    block->retryDue = true;
  }
  notify();
}

void SMChartCache::invalidateResultsForIdentifiers(const std::vector<SMGraphSeriesDataBlockPath>& blocks) {
  invalidated_.insert(blocks.begin(), blocks.end());
  bool touched = false;
  for (const auto& path : blocks) {
    auto found = blocks_.find(path);
    if (found == blocks_.end()) continue;
    found->second->stale = true;
    // Lets a failed block be fetched at the next lookup instead of waiting out its back-off.
    found->second->retryDue = true;
    touched = true;
  }
  if (touched) notify();
}

void SMChartCache::samplesChanged(const std::vector<std::string>& types, const std::optional<health::SMDateRange>& span) {
  const bool mine = std::any_of(types.begin(), types.end(), [this](const std::string& t) {
    return std::find(types_.begin(), types_.end(), t) != types_.end();
  });
  if (!mine) return;
  auto blocks = span ? SMGraphSeriesDataBlockPathsTouchedBySpan(span->startDate, span->endDate) : std::nullopt;
  if (blocks) invalidateResultsForIdentifiers(*blocks);
  else invalidateCache();
}

void SMChartCache::addObserver(std::weak_ptr<SMChartCacheObserver> observer) {
  auto added = observer.lock();
  std::erase_if(observers_, [](const auto& w) { return w.expired(); });
  for (const auto& w : observers_)
    if (w.lock() == added) return;
  if (added) observers_.push_back(std::move(observer));
}

void SMChartCache::notify() {
  // Loops over a copy, because an observer may add another while being told, which could move the
  // vector's storage under the loop.
  auto copy = observers_;
  for (const auto& weak : copy)
    if (auto observer = weak.lock()) observer->chartCacheDidUpdate(*this);
}

void SMChartCache::fetch(const SMGraphSeriesDataBlockPath& path, Block& block) {
  auto* source = dynamic_cast<SMInteractiveChartDataSource*>(source_.get());
  if (!source) {
    // A type without a source has nothing to chart: its blocks are empty, not loading.
    block.state = Block::State::Loaded;
    block.stale = false;
    block.points.clear();
    return;
  }
  const double span = SMGraphZoomLevelConfiguration::configurationForZoomLevel(path.zoomLevel).approximateSeriesPointInterval *
                      kSMGraphPointsPerBlock;
  const double start = static_cast<double>(path.index) * span;
  block.state = Block::State::Loading;
  const std::uint64_t generation = ++block.generation;
  ++fetches_;
  // The callbacks below hold a bare this, so they test this token first: it expires with the
  // cache.
  std::weak_ptr<bool> alive = alive_;
  auto main = dispatch::Queue::main();
  auto settle = [this, alive, path, generation](std::optional<SMChartPoints> points) {
    if (alive.expired()) return;
    auto found = blocks_.find(path);
    // A fetch settles once: whichever of answer and timeout comes first ends the Loading state,
    // and the other is dropped here, as is one from an earlier generation.
    if (found == blocks_.end() || found->second->generation != generation ||
        found->second->state != Block::State::Loading)
      return;
    Block& b = *found->second;
    if (points) {
      b.state = Block::State::Loaded;
      b.stale = false;
      b.points = std::move(*points);
      b.backoff = 0;
    } else {
      ++failures_;
      b.state = Block::State::Failed;
      b.retryDue = false;
      // Failures in a row wait 1, 2, 4, 8, 16 and then 30 seconds; a success starts the series
      // over.
      b.backoff = b.backoff == 0 ? 1 : std::min(30.0, b.backoff * 2);
      std::weak_ptr<Block> weak = found->second;
      dispatch::Queue::main()->after(b.backoff, [this, alive, weak] {
        if (alive.expired()) return;
        if (auto blk = weak.lock()) blk->retryDue = true;
        // Nothing is fetched here: the observers are prompted to look up again, and that lookup
        // starts the retry.
        notify();
      });
    }
    notify();
  };
  main->after(kSMChartCacheFetchTimeout, [settle] { settle(std::nullopt); });
  source->fetchPoints(start, start + span, path.zoomLevel, [main, settle](std::optional<SMChartPoints> points) {
    // Going through the main queue, even when the source answers at once, keeps settle from
    // replacing points or notifying in the middle of pointsInRange's loop.
    main->async([settle, points = std::move(points)]() mutable { settle(std::move(points)); });
  });
}

SMChartCache::Lookup SMChartCache::pointsInRange(double start, double end, std::int64_t zoomLevel) {
  Lookup out;
  if (!std::isfinite(start) || !std::isfinite(end) || !(end > start)) return out;
  const auto first = SMGraphSeriesDataBlockPathContainingDate(start, zoomLevel);
  // The end is excluded: at level 4 a range ending at 7680 stops in block 1 and does not fetch
  // block 2.
  const auto last = SMGraphSeriesDataBlockPathContainingDate(std::nextafter(end, start), zoomLevel);
  for (std::int64_t i = first.index; i <= last.index && i - first.index < 4096; ++i) {
    const SMGraphSeriesDataBlockPath path{i, zoomLevel};
    auto& slot = blocks_[path];
    if (!slot) slot = std::make_shared<Block>();
    Block& block = *slot;
    const bool wanted = block.state == Block::State::Missing || (block.state == Block::State::Failed && block.retryDue) ||
                        (block.state == Block::State::Loaded && block.stale);
    if (wanted) fetch(path, block);
    if (block.state != Block::State::Loaded || block.stale) out.complete = false;
    for (const auto& p : block.points)
      if (p.x >= start && p.x < end) out.points.push_back(p);
  }
  return out;
}

}  // namespace platform::healthui
