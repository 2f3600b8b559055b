// Paired rounds: the measured work and its baseline timed in turns, one of each per round, the
// one that goes first alternating, so that a machine whose load drifts moves both alike. The
// ratio is taken per round and its median is the figure; the spread shows how far the load
// moved it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// One side of a round: does its work and answers the seconds per operation it timed, or
// nothing when the work failed (the reason goes to the state).
using RoundSide = std::function<std::optional<double>()>;

struct PairedFigures {
  double measured = 0;  // medians, in seconds per operation
  double baseline = 0;
  double ratio = 0;  // the median of the rounds' ratios
  double ratioLow = 0;
  double ratioHigh = 0;
  double ratioQ1 = 0;
  double ratioQ3 = 0;
  int rounds = 0;
};

inline double medianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double quantileOf(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double at = q * static_cast<double>(values.size() - 1);
  const auto below = static_cast<std::size_t>(at);
  const std::size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

// Times `body` run `count` times and answers the seconds per run, or nothing when a run
// answered false.
inline std::optional<double> timePerOperation(int count, const std::function<bool()>& body) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (!body()) return std::nullopt;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count() / count;
}

// Runs `rounds` pairs and answers their figures; nothing when a side failed. The ratio is
// ours over the baseline's time, or, `asRate`, the baseline's time over ours (our rate as a
// share of the baseline's).
inline std::optional<PairedFigures> runPairedRounds(int rounds, const RoundSide& measured, const RoundSide& baseline,
                                                    bool asRate = false) {
  std::vector<double> ours, bare, ratios;
  for (int round = 0; round < rounds; ++round) {
    std::optional<double> a, b;
    if (round % 2 == 0) {
      a = measured();
      b = a ? baseline() : std::nullopt;
    } else {
      b = baseline();
      a = b ? measured() : std::nullopt;
    }
    if (!a || !b) return std::nullopt;
    ours.push_back(*a);
    bare.push_back(*b);
    ratios.push_back(asRate ? (*a > 0 ? *b / *a : 0) : (*b > 0 ? *a / *b : 0));
  }
  PairedFigures figures;
  figures.measured = medianOf(ours);
  figures.baseline = medianOf(bare);
  figures.ratio = medianOf(ratios);
  figures.ratioLow = *std::min_element(ratios.begin(), ratios.end());
  figures.ratioHigh = *std::max_element(ratios.begin(), ratios.end());
  figures.ratioQ1 = quantileOf(ratios, 0.25);
  figures.ratioQ3 = quantileOf(ratios, 0.75);
  figures.rounds = rounds;
  return figures;
}

// Puts the figures in the state's counters (times in microseconds) and prints one line of
// them, so that a run's log holds the baseline beside the ratio.
inline void reportPaired(benchmark::State& state, const std::string& what, const PairedFigures& figures,
                         double goal, bool goalIsCeiling = true) {
  state.counters["ours_us"] = figures.measured * 1e6;
  state.counters["baseline_us"] = figures.baseline * 1e6;
  state.counters["ratio_median"] = figures.ratio;
  state.counters["ratio_min"] = figures.ratioLow;
  state.counters["ratio_max"] = figures.ratioHigh;
  state.counters["ratio_q1"] = figures.ratioQ1;
  state.counters["ratio_q3"] = figures.ratioQ3;
  state.counters["pairs"] = figures.rounds;
  const bool met = goalIsCeiling ? figures.ratio <= goal : figures.ratio >= goal;
  std::printf("%s: %.4g us against %.4g us, ratio %.3f (quartiles %.3f to %.3f, %.3f to %.3f) over %d pairs; goal %s %.2f: %s\n",
              what.c_str(), figures.measured * 1e6, figures.baseline * 1e6, figures.ratio, figures.ratioQ1,
              figures.ratioQ3, figures.ratioLow, figures.ratioHigh, figures.rounds,
              goalIsCeiling ? "at most" : "at least", goal, met ? "met" : "missed");
  std::fflush(stdout);
}

}  // namespace bench
