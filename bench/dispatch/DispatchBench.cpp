// Costs of the dispatch layer in real mode: queueing, round trips, target chains, timers.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/dispatch/Dispatch.h"

namespace {

using namespace platform::dispatch;

// Queue `batch` empty blocks, then wait for the last one: cost per queued block.
void BM_AsyncOnSerialQueue(benchmark::State& state) {
  auto q = Queue::serial("bench.async");
  const int batch = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Semaphore done;
    for (int i = 0; i < batch - 1; ++i) q->async([] {});
    q->async([done]() mutable { done.signal(); });
    done.wait();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_AsyncOnSerialQueue)->Arg(1)->Arg(1000)->UseRealTime();

// Queueing alone: the queue is suspended, so no worker competes for the lock.
void BM_AsyncEnqueueOnly(benchmark::State& state) {
  auto q = Queue::serial("bench.enqueue", QoS::Default, nullptr, InitialState::Suspended);
  std::int64_t queued = 0;
  for (auto _ : state) {
    q->async([] {});
    if (++queued == 100'000) {
      state.PauseTiming();
      Semaphore done;
      q->async([done]() mutable { done.signal(); });
      q->resume();
      done.wait();
      q->suspend();
      queued = 0;
      state.ResumeTiming();
    }
  }
  q->resume();
  q->sync([] {});
}
BENCHMARK(BM_AsyncEnqueueOnly);

// A sync to an idle queue runs on the caller's thread.
void BM_SyncIdleQueue(benchmark::State& state) {
  auto q = Queue::serial("bench.sync");
  int counter = 0;
  for (auto _ : state) q->sync([&] { ++counter; });
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_SyncIdleQueue);

// A sync behind queued work hands over to a worker thread and back.
void BM_SyncRoundTripBehindWork(benchmark::State& state) {
  auto q = Queue::serial("bench.sync.busy");
  int counter = 0;
  for (auto _ : state) {
    q->async([&] { ++counter; });
    q->sync([&] { ++counter; });
  }
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_SyncRoundTripBehindWork)->UseRealTime();

// Blocks queued at the bottom of a chain of `depth` targets.
void BM_AsyncThroughTargetChain(benchmark::State& state) {
  std::vector<std::shared_ptr<Queue>> chain{Queue::serial("bench.chain.0")};
  for (int i = 1; i <= state.range(0); ++i) {
    chain.push_back(Queue::serial("bench.chain." + std::to_string(i), QoS::Default, chain.back()));
  }
  auto& leaf = chain.back();
  constexpr int kBatch = 1000;
  for (auto _ : state) {
    Semaphore done;
    for (int i = 0; i < kBatch - 1; ++i) leaf->async([] {});
    leaf->async([done]() mutable { done.signal(); });
    done.wait();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_AsyncThroughTargetChain)->Arg(0)->Arg(1)->Arg(3)->UseRealTime();

// Arming and cancelling a timer far in the future, with `armed` other timers pending.
void BM_TimerScheduleAndCancel(benchmark::State& state) {
  auto q = Queue::serial("bench.timers");
  std::vector<std::shared_ptr<TimerSource>> others;
  for (int i = 0; i < state.range(0); ++i) {
    auto t = TimerSource::create(q);
    t->scheduleOnce(3600 + i);
    t->start();
    others.push_back(t);
  }
  for (auto _ : state) {
    auto t = TimerSource::create(q);
    t->setEventHandler([] {});
    t->scheduleOnce(3600);
    t->start();
    t->cancel();
  }
}
BENCHMARK(BM_TimerScheduleAndCancel)->Arg(0)->Arg(1000);

// after() with a short delay, waiting for it to fire: latency of the timer path.
void BM_AfterFires(benchmark::State& state) {
  auto q = Queue::serial("bench.after");
  for (auto _ : state) {
    Semaphore done;
    q->after(0.0001, [done]() mutable { done.signal(); });
    done.wait();
  }
}
BENCHMARK(BM_AfterFires)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
