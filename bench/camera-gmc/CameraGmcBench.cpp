// varstind's geometry check of a 2,000-spot scene whose calibration is 3 mrad and 0.5 % off:
// from isp-sim's post (`isp-sim ctl post-gmc`) to the item's completion, with isp-sim and
// varstind on a private bus. Each round is followed by a round of the baseline, which does
// the same essential work with Eigen: the same eight-point fits over the same RANSAC samples
// (normalised points, JacobiSVD of AᵀA, rank 2 by JacobiSVD), the same damped dog-leg
// steps solved through their normal equations by Eigen's sparse Cholesky (SimplicialLDLT
// of JᵀJ) on the same Jacobians (both recorded once from the check run in this process on
// the same scene), the same durable 13,128-byte save and one bare round trip of the same
// buffers on the same isp-sim socket. `ratio_to_baseline` is the median check over the
// median baseline; the goal is at most 1.5. (Solving each 12,842 × 5,506 step by a sparse
// QR instead costs tens of seconds a step, far above any road the check could take, so it
// is no measure of the check.) The check's buffers reach varstind in a shared-memory
// surface; the baseline's round trip still carries them on the socket, as first stated.
// `post_ms` is the part of the check's round that `isp-sim ctl post-gmc` takes, a process
// started for each post, and `ratio_after_post_to_baseline` the rest of the round over the
// baseline; BM_GeometryCheckInProcess is the check alone in this process.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_Controller.h"
#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_Entry.h"
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/SparseMatrix.h"
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/WorkObserver.h"
#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "platform/base/Files.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ispdriver/IspDriver.h"
#include "platform/testing/ChildProcess.h"
#include "tools/isp-sim/GmcScene.h"

namespace {

namespace files = platform::files;
namespace isp = platform::ispdriver;
using Clock = std::chrono::steady_clock;
constexpr unsigned kSeed = 3;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

ispsim::GmcScene scene() {
  ispsim::GmcSceneOptions options;  // isp-sim's defaults for post-gmc
  options.spots = 2000;
  options.seed = kSeed;
  return ispsim::makeGmcScene(options);
}

struct Solve {
  int rows = 0, cols = 0;
  std::vector<Eigen::Triplet<double>> entries;
  Eigen::VectorXd rhs;
};

// What the check did: every fit's sample and every step's system.
struct Recorder : GMC::WorkObserver {
  std::vector<std::array<double, 48>> samples;  // x, y, w of 8 points, first view then second
  std::vector<Solve> solves;
  void eightPointFit(const GMC::MatrixNxPts<3>& pts1, const GMC::MatrixNxPts<3>& pts2) override {
    std::array<double, 48> s{};
    for (std::uint32_t k = 0; k < 8 && k < pts1.GetNumOfPoints(); ++k)
      for (std::uint32_t r = 0; r < 3; ++r) {
        s[3 * k + r] = pts1(r, k);
        s[24 + 3 * k + r] = pts2(r, k);
      }
    samples.push_back(s);
  }
  void leastSquaresSolve(const GMC::SparseMatrix& J, const GMC::MatrixNxPts<1>& rhs) override {
    Solve s;
    s.rows = J.GetMatrixHeight();
    s.cols = J.GetMatrixWidth();
    J.ForEachEntry([&](std::int32_t row, std::int32_t col, double value) { s.entries.emplace_back(row, col, value); });
    s.rhs.resize(s.rows);
    for (int i = 0; i < s.rows; ++i) s.rhs(i) = rhs(0, static_cast<std::uint32_t>(i));
    solves.push_back(std::move(s));
  }
};

Eigen::Matrix3d normalise(const double* pts, Eigen::Matrix<double, 3, 8>& out) {
  Eigen::Matrix<double, 3, 8> p;
  for (int k = 0; k < 8; ++k) p.col(k) << pts[3 * k] / pts[3 * k + 2], pts[3 * k + 1] / pts[3 * k + 2], 1.0;
  const Eigen::Vector2d centre = p.topRows<2>().rowwise().mean();
  double spread = 0;
  for (int k = 0; k < 8; ++k) spread += (p.col(k).head<2>() - centre).norm();
  const double scale = std::sqrt(2.0) / (spread / 8);
  Eigen::Matrix3d T;
  T << scale, 0, -scale * centre.x(), 0, scale, -scale * centre.y(), 0, 0, 1;
  out = T * p;
  return T;
}

// The textbook normalised eight-point fit with rank 2 enforced.
Eigen::Matrix3d eightPoint(const std::array<double, 48>& s) {
  Eigen::Matrix<double, 3, 8> n1, n2;
  const Eigen::Matrix3d T1 = normalise(s.data(), n1), T2 = normalise(s.data() + 24, n2);
  Eigen::Matrix<double, 8, 9> A;
  for (int k = 0; k < 8; ++k) {
    const double x1 = n1(0, k), y1 = n1(1, k), x2 = n2(0, k), y2 = n2(1, k);
    A.row(k) << x2 * x1, x2 * y1, x2, y2 * x1, y2 * y1, y2, x1, y1, 1.0;
  }
  const Eigen::Matrix<double, 9, 9> M = A.transpose() * A;
  Eigen::JacobiSVD<Eigen::Matrix<double, 9, 9>> svd(M, Eigen::ComputeFullV);
  const Eigen::Matrix<double, 9, 1> f = svd.matrixV().col(8);
  Eigen::Matrix3d Fh;
  Fh << f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7), f(8);
  Eigen::JacobiSVD<Eigen::Matrix3d> rank(Fh, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Vector3d sv = rank.singularValues();
  sv(2) = 0;
  return T2.transpose() * (rank.matrixU() * sv.asDiagonal() * rank.matrixV().transpose()) * T1;
}

double baselineRound(const Recorder& recorded, const platform::Data& calibration, const platform::Data& item,
                     isp::UserClient& port) {
  const auto start = Clock::now();
  double keep = 0;
  for (const auto& sample : recorded.samples) keep += eightPoint(sample)(2, 2);
  for (const Solve& s : recorded.solves) {
    Eigen::SparseMatrix<double> J(s.rows, s.cols);
    J.setFromTriplets(s.entries.begin(), s.entries.end());
    J.makeCompressed();
    const Eigen::SparseMatrix<double> normal = J.transpose() * J;
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(normal);
    keep += ldlt.solve(J.transpose() * s.rhs)(0);
  }
  benchmark::DoNotOptimize(keep);
  if (!files::writeAtomically(files::devicePath("/var/mobile/Library/ISP/Nacrel/baseline.bin"), calibration,
                              files::DataProtection::None)
           .ok())
    return -1;
  port.call(46, {}, item, 0, 0);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool completed(int id) {
  char name[96];
  std::snprintf(name, sizeof name, "/var/db/isp-sim/work/item-%06d.completed", id);
  return std::filesystem::exists(files::devicePath(name));
}

int spawnPost() {
  const std::string seed = std::to_string(kSeed);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execl(ISP_SIM_PATH, ISP_SIM_PATH, "ctl", "post-gmc", "--spots", "2000", "--seed", seed.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_GeometryCheckFromPostToCompletion(benchmark::State& state) {
  const ispsim::GmcScene gmc = scene();
  // The check's fits and solves, recorded on the same scene in this process.
  Recorder recorded;
  {
    GMC::GMC_Verbose = false;  // as the work item runs it
    GMC::SetWorkObserver(&recorded);
    GMC::GMCInnerStatistics statistics;
    const double face[4] = {-1, -1, -1, -1};
    GMC::runGmcOnGmsBuffer(gmc.words.data(), static_cast<int>(gmc.words.size()), gmc.depthConfig.data(),
                           gmc.calibration.data(), false, face, &statistics);
    GMC::SetWorkObserver(nullptr);
  }
  const platform::Data calibration(gmc.calibration.begin(), gmc.calibration.end());
  platform::Data item(2008 + 64 + 8 * gmc.words.size() + 13128 + 820, 0);

  platform::ipc::testing::PrivateBus bus;
  if (!bus.start().ok()) return state.SkipWithError("no private bus");
  platform::testing::ChildProcess sim, daemon;
  if (!sim.start({ISP_SIM_PATH, "--no-launch"})) return state.SkipWithError("isp-sim did not start");
  if (!daemon.start({VARSTIND_PATH})) return state.SkipWithError("varstind did not start");
  auto services = isp::matchServices(J58ISP::kServiceClass);
  if (services.empty()) return state.SkipWithError("no camera service");
  isp::UserClient port;
  if (port.open(services.front(), J58ISP::kWorkPortType) != 0) return state.SkipWithError("no work port");
  // The daemon's work processor registered: the first item is served at once.
  const auto ready = Clock::now();
  if (spawnPost() != 0) return state.SkipWithError("isp-sim did not post");
  int id = 1;
  while (!completed(id)) {
    if (Clock::now() - ready > std::chrono::seconds(60)) return state.SkipWithError("the first check did not complete");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::vector<double> checks, baselines, posts;
  for (auto _ : state) {
    ++id;
    const auto start = Clock::now();
    if (spawnPost() != 0) return state.SkipWithError("isp-sim did not post");
    posts.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    while (!completed(id)) {
      if (Clock::now() - start > std::chrono::seconds(60)) return state.SkipWithError("the check did not complete");
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    checks.push_back(seconds);
    state.SetIterationTime(seconds);
    const double bare = baselineRound(recorded, calibration, item, port);
    if (bare < 0) return state.SkipWithError("the baseline's round failed");
    baselines.push_back(bare);
  }
  port.close();
  daemon.stop();
  sim.stop();
  bus.stop();
  state.counters["fits"] = static_cast<double>(recorded.samples.size());
  state.counters["solves"] = static_cast<double>(recorded.solves.size());
  state.counters["baseline_ms"] = median(baselines) * 1000;
  state.counters["check_ms"] = median(checks) * 1000;
  // Of which `isp-sim ctl post-gmc` itself, a process of its own, until it has left the item.
  state.counters["post_ms"] = median(posts) * 1000;
  // The round once the post's process has left the item: the daemon's share.
  std::vector<double> afterPost;
  for (std::size_t i = 0; i < checks.size() && i < posts.size(); ++i) afterPost.push_back(checks[i] - posts[i]);
  state.counters["ratio_after_post_to_baseline"] = median(afterPost) / median(baselines);
  state.counters["ratio_to_baseline"] = median(checks) / median(baselines);
}
BENCHMARK(BM_GeometryCheckFromPostToCompletion)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The check alone, in this process, on the same scene: what the round above costs before
// the post, the transfer, the save and the completion are added.
void BM_GeometryCheckInProcess(benchmark::State& state) {
  const ispsim::GmcScene gmc = scene();
  GMC::GMC_Verbose = false;
  const double face[4] = {-1, -1, -1, -1};
  for (auto _ : state) {
    GMC::GMCInnerStatistics statistics;
    benchmark::DoNotOptimize(GMC::runGmcOnGmsBuffer(gmc.words.data(), static_cast<int>(gmc.words.size()),
                                                    gmc.depthConfig.data(), gmc.calibration.data(), false, face,
                                                    &statistics));
  }
}
BENCHMARK(BM_GeometryCheckInProcess)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
