/*
 * Refines the rotation and focal length between two cameras from matched pixel points and decides
 * whether the new values can replace the stored calibration. GMC_Controller runs the stages in a
 * fixed order: it thins and undistorts the matches, splits off a held-out test set, fits a
 * fundamental matrix to the rest, picks a start rotation and adjusts it. The list of inlier
 * indices and its count tie the middle stages together, and later steps shrink both in place. The
 * held-out points are measured before and after, so the last verdict rests on points that the fit
 * and the adjustment never used. Settings and accepted calibration share one params object, which
 * the controller modifies.
 */
#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_Controller.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_BundleAdjustment.h"
#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_QualityTests.h"
#include "daemons/camera-isp/GMC/MathLibs/GeomUtils/GeomUtils.h"
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/Interp.h"

namespace GMC {

// Read at each call of say, so it can be switched between runs. The "Bad configuration" messages
// call printf directly and appear whatever its value.
bool GMC_Verbose = true;

namespace {

template <typename... Args>
void say(const char* format, Args... args) {
  // The flag silences only the printing; the caller's arguments are evaluated either way.
  if (GMC_Verbose) std::printf(format, args...);
}

// The statistics store test outcomes as doubles, hence 1.0 and 0.0 instead of a bool.
double verdict(bool passed) { return passed ? 1.0 : 0.0; }

// Expansion along the first row. Its sign separates a rotation (+1) from a reflection (−1), which
// is what withinTolerance needs it for.
double determinant(const Matrix3x3& a) {
  return a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) - a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
         a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
}

// The tolerance test, and no reflection or non-finite rotation passes it.
bool withinTolerance(const Matrix3x3& R, const _GMC_Params& params, Vector3* angles) {
  const bool passed = GMC_ToleranceTest(R, params, angles);
  // A NaN entry makes the determinant NaN, and NaN > 0.0 is false, so such a matrix is rejected
  // here even if the angle test let it through.
  return passed && determinant(R) > 0.0;
}

// The mapping works on coordinates relative to the principal point in the units of pitch, so
// points are converted on the way in and back on the way out. With pitch 0.002 and px 1.5, pixel
// 1000 becomes 0.5; an unchanged 0.5 returns as (0.5 + 1.5) / 0.002 = 1000. Only rows 0 and 1 of
// out are written, so its third row keeps what the caller put there, and out must already have n
// columns.
void undistortSet(const MatrixNxPts<2>& in, const double* p, const double* q, double pitch, double px, double py,
                  MatrixNxPts<3>* out) {
  const std::uint32_t n = in.Cols();
  Matrix<double> shifted(2, n), mapped;
  for (std::uint32_t k = 0; k < n; ++k) {
    shifted(0, k) = in(0, k) * pitch - px;
    shifted(1, k) = in(1, k) * pitch - py;
  }
  DistortRadialLiteInternal(shifted, p, q, 256, &mapped, false, 0.0, true, false, false);
  for (std::uint32_t k = 0; k < n; ++k) {
    (*out)(0, k) = (mapped(0, k) + px) / pitch;
    (*out)(1, k) = (mapped(1, k) + py) / pitch;
  }
}

}  // namespace

// The two sets belong to different cameras: pts1 goes with the op pitch and principal point, pts2
// with the asm ones, and swapping them would undistort with the wrong geometry. Both outputs must
// be sized beforehand.
int GMC_Undistort(const MatrixNxPts<2>& pts1, const MatrixNxPts<2>& pts2, const _GMC_Params& params,
                  MatrixNxPts<3>* out1, MatrixNxPts<3>* out2) {
  if (!params.undistortEnabled) {
    // The column count comes from pts1 alone, so pts2 must have at least as many columns.
    for (std::uint32_t k = 0; k < pts1.Cols(); ++k)
      for (std::uint32_t r = 0; r < 2; ++r) {
        (*out1)(r, k) = pts1(r, k);
        (*out2)(r, k) = pts2(r, k);
      }
    return 0;
  }
  const MatrixNxPts<2> table = params.distortionTable;
  GMC_REQUIRE(table.Cols() == 256, kMatrixSource);
  // The two table rows lie one after the other in memory, 256 values each, so the second starts at
  // offset 256. The local table keeps both pointers valid through the two calls.
  const double* row0 = table.data();
  const double* row1 = table.data() + 256;
  undistortSet(pts2, row1, row0, params.asmPixelPitch, params.asmPrincipalX, params.asmPrincipalY, out2);
  undistortSet(pts1, row1, row0, params.opPixelPitch, params.opPrincipalX, params.opPrincipalY, out1);
  return 0;
}

// Takes testSetSize evenly spaced columns as the test set and packs the columns between them, in
// order, into the training set. For M = 10 and testSetSize = 4 the ratio is 2.5, so columns 0, 3,
// 5 and 8 are tested and 1, 2, 4, 6, 7 and 9 train. The caller must size the outputs to
// testSetSize and M − testSetSize columns.
int GMC_ExtractTestSamples(const MatrixNxPts<3>& pts1, const MatrixNxPts<3>& pts2, std::uint32_t testSetSize,
                           bool maskPresent, const MatrixNxPts<1, bool>& faceMask, MatrixNxPts<3>* train1,
                           MatrixNxPts<3>* train2, MatrixNxPts<3>* test1, MatrixNxPts<3>* test2,
                           MatrixNxPts<1, bool>* trainMask) {
  const std::uint32_t M = pts1.Cols();
  const double x = static_cast<double>(M) / testSetSize;
  // A ratio above 1 keeps the rounded test positions distinct. Written as a negation, the check
  // also catches the NaN of 0/0.
  if (!(x > 1.0)) {
    *train1 = pts1;
    *train2 = pts2;
    std::printf("Bad configuration\n");
    return -1;
  }
  const auto r = [x](std::uint32_t k) { return static_cast<std::uint32_t>(std::round(x * k)); };
  std::uint32_t next = 0;
  for (std::uint32_t i = 1; i <= testSetSize; ++i) {
    const std::uint32_t from = r(i - 1);
    for (std::uint32_t row = 0; row < 3; ++row) {
      (*test1)(row, i - 1) = pts1(row, from);
      (*test2)(row, i - 1) = pts2(row, from);
    }
    // The last gap runs to M itself, so the tail does not depend on rounding.
    const std::uint32_t until = i == testSetSize ? M : r(i);
    for (std::uint32_t j = from + 1; j < until; ++j) {
      for (std::uint32_t row = 0; row < 3; ++row) {
        (*train1)(row, next) = pts1(row, j);
        (*train2)(row, next) = pts2(row, j);
      }
      // Keeps the mask aligned with the packed training columns. Without a mask, trainMask keeps
      // the values it came with.
      if (maskPresent) (*trainMask)(0, next) = faceMask(0, j);
      ++next;
    }
  }
  GMC_REQUIRE_TEXT(M - testSetSize == next, "pts1.GetNumOfPoints() - testSetSize == newPts1->GetNumOfPoints()",
                   kMatrixSource);
  return 0;
}

// Returns −1 when adjustment is switched off, and otherwise the status of the bundle adjustment.
// The caller treats only positive values as failure, so −1 passes with the start rotation and the
// nominal focal length as the result.
int GMCAlgorithm(const MatrixNxPts<3>& pts1, const MatrixNxPts<3>& pts2, MatrixNxPts<3>& world,
                 const _GMC_Params& params, const Matrix3x3& initialRotation, _GMC_Results* results,
                 GMCInnerStatistics* stats) {
  // Set before the branch because both paths must deliver it and the adjustment below reads it
  // from results.
  results->translation = params.t();
  if (!params.bundleAdjustEnabled) {
    results->eflInPixels = params.opEfl / params.opPixelPitch;
    results->rotation = initialRotation;
    return -1;
  }
  std::uint32_t first = 0, second = 0;
  const int status = GMC_BundleAdjustment(pts1, pts2, world, initialRotation, results->translation, params,
                                          &results->rotation, &results->eflInPixels, &first, &second);
  say("BA iternumber1: %d,\titerNumber2: %d\n", first, second);
  stats->baIterNumber1 = first;
  stats->baIterNumber2 = second;
  return status;
}

// Returns kGmcPass or the code of the test that ended the run. On success params holds the new
// focal length and rotation. After a late failure results may already hold adjusted values, so the
// return code decides whether they count.
int GMC_Controller(const MatrixNxPts<2>& pts1, const MatrixNxPts<2>& pts2, const MatrixNxPts<1>& scores,
                   MatrixMxN<1, 4> face, _GMC_Params& params, bool continueOnFailure, _GMC_Results* results,
                   GMCInnerStatistics* stats) {
  // True means return now. With continueOnFailure set, a failed test is recorded and the run goes
  // on, except for the codes listed here, which end it in either mode.
  const auto stop = [continueOnFailure](int code) { return !continueOnFailure || code == -7 || code == -8 ||
                                                           code == -9 || code == -10 || code == -13 || code == -14; };
  // 1. Start values.
  results->rotation = _GMC_Params::identity3();
  // Focal length divided by pixel pitch gives pixels: 4.5 / 0.0015 = 3000. Filling these values
  // first leaves an early return with an identity rotation and the nominal focal length.
  results->eflInPixels = params.opEfl / params.opPixelPitch;
  stats->asmEfl = params.asmEfl;
  stats->eflInPixels = results->eflInPixels;
  for (int i = 0; i < 9; ++i) stats->rotation[i] = results->rotation(i);
  for (double& a : stats->angles) a = 0.0;

  // 2. Enough points.
  const std::uint32_t N = pts1.Cols();
  say("Num of points: %d\n", N);
  stats->numPoints = N;
  stats->tests.isEnoughInPoints = verdict(N >= params.minNumPoints);
  say("outStats->tests.isEnoughInPoints = %lf\n", stats->tests.isEnoughInPoints);
  if (N < params.minNumPoints && stop(kGmcFailNotEnoughPoints)) return kGmcFailNotEnoughPoints;

  // 3, 4. Thinning.
  std::uint32_t M = params.estimationPoints + params.testSetSize;
  if (N < M) {
    say("Required points: %d+%d, available points: %d. Only these will be used.\n", params.estimationPoints,
        params.testSetSize, N);
    M = N;
  }
  MatrixNxPts<2> thin1(M), thin2(M);
  // Spreads the M picks over all N matches instead of taking the first M. For N = 1000 and M = 300
  // the step is 3.33, so i = 299 reads column 996; since i < M, the index stays below N.
  const double step = static_cast<double>(N) / M;
  for (std::uint32_t i = 0; i < M; ++i) {
    const std::uint32_t k = step > 1.0 ? static_cast<std::uint32_t>(step * i) : i;
    for (std::uint32_t r = 0; r < 2; ++r) {
      thin1(r, i) = pts1(r, k);
      thin2(r, i) = pts2(r, k);
    }
  }

  // 5, 6. Undistortion and the reference plane.
  MatrixNxPts<3> u1(M), u2(M);
  GMC_Undistort(thin1, thin2, params, &u1, &u2);
  const int homography = GMC_Homography(u1, u2, params);
  GMC_REQUIRE(homography == 0, kMatrixSource);

  // 7. Spatial coverage.
  double coverage = 0.0;
  const bool covered = GMC_SpatialCoverageTest(u1, params, &coverage);
  stats->coverage = coverage;
  say("GMC_SpatialCoverageTest, coverage: %lf\n", coverage);
  stats->tests.isSpatialCoverageTestPass = verdict(covered);
  if (!covered && stop(kGmcFailSpatialCoverage)) return kGmcFailSpatialCoverage;

  // 8. Face.
  const bool facePresent = face(0) >= 0;
  MatrixNxPts<1, bool> faceMask(M, false);
  std::uint32_t faceCount = 0;
  double faceCoverage = -1.0;
  bool faceOk = true;
  if (facePresent) faceOk = GMC_FaceCoverageTest(u1, params, face, &faceMask, &faceCount, &faceCoverage);
  stats->faceCoverage = faceCoverage;
  say("GMC_FaceCoverageTest, coverage: %lf, num points: %d\n", faceCoverage, faceCount);
  stats->tests.isFaceCoverageTestPass = verdict(faceOk);
  if (!faceOk && stop(kGmcFailFaceCoverage)) return kGmcFailFaceCoverage;

  // 9. Scores.
  if (N > 0) {
    double sum = 0.0;
    for (std::uint32_t k = 0; k < N; ++k) sum += scores(0, k);
    stats->scoresMean = sum / N;
    Algo::Median(scores, &stats->scoresMedian);
  }
  say("Scores Mean: %lf,\tScores Median: %lf\n", stats->scoresMean, stats->scoresMedian);

  // 10. Held-out split; none can be made from no more points than the test set.
  if (M <= params.testSetSize) {
    std::printf("Bad configuration\n");
    return kGmcFailNotEnoughPoints;
  }
  const std::uint32_t trainSize = M - params.testSetSize;
  MatrixNxPts<3> A1(trainSize), A2(trainSize), T1(params.testSetSize), T2(params.testSetSize);
  MatrixNxPts<1, bool> trainMask(trainSize, false);
  const int split = GMC_ExtractTestSamples(u1, u2, params.testSetSize, facePresent, faceMask, &A1, &A2, &T1, &T2,
                                           &trainMask);
  GMC_REQUIRE(split == 0, kMatrixSource);

  // 11. Before.
  calcProjectionDists(T1, T2, params, &stats->pdmBefore);
  say("PDM Before: perc50:%lf, perc95:%lf, perc997:%lf, mean: %lf\n", stats->pdmBefore.perc50, stats->pdmBefore.perc95,
      stats->pdmBefore.perc997, stats->pdmBefore.mean);

  // 12. Robust fit.
  Matrix3x3 F;
  // Holds column numbers of A1 and A2, not points. Only the first count entries are meaningful,
  // here and in every later step.
  MatrixNxPts<1, unsigned int> inliers(trainSize, 0u);
  unsigned int count = 0;
  bool nonSingular = false;
  double measure = 0.0;
  if (GMC_RansacFitFundMatrix(A1, A2, params, facePresent, &trainMask, &F, &inliers, &count, &nonSingular, &measure) !=
      0) {
    say("Fail in RANSAC: cannot find good model.");
    return kGmcFailRansac;
  }
  if (inliers.Cols() < trainSize) inliers.Resize(trainSize);

  // 13. Inliers.
  say("nInliers: %d\n", count);
  stats->nInliers = count;
  stats->tests.isEnoughNinliers = verdict(count >= params.minNumInliers);
  say("outStats->tests.isEnoughNinliers = %lf\n", stats->tests.isEnoughNinliers);
  if (count < params.minNumInliers && stop(kGmcFailNotEnoughInliers1)) return kGmcFailNotEnoughInliers1;

  // 14. Singularity.
  say("singularityMeasure: %lf\n", measure);
  stats->singularityMeasure = measure;
  // A singular result does not end the run; it skips the estimate below and makes the
  // calibration's own rotation the start value.
  stats->tests.isSingularityTestPass = verdict(nonSingular);
  say("outStats->tests.isSingularityTestPass = %lf\n", stats->tests.isSingularityTestPass);

  // 15. Rotation estimate and the depth gate.
  Matrix3x3 R;
  MatrixNxPts<3> A1n, A2n, W;
  // Captures count by reference and overwrites the figures of step 13, so the statistics show the
  // latest count. It runs twice when the fit is non-singular but ambiguous and the run continues.
  const auto countAfterConstraint = [&]() -> bool {
    say("nInliers after 3D constraints: %d\n", count);
    stats->nInliers = count;
    stats->tests.isEnoughNinliers = verdict(count >= params.minNumInliers);
    say("outStats->tests.isEnoughNinliers = %lf\n", stats->tests.isEnoughNinliers);
    return count >= params.minNumInliers;
  };
  // When this is skipped, R, A1n, A2n and W stay unfilled, which holds no danger for the
  // adjustment because a singular fit always takes the override branch that fills them.
  if (nonSingular) {
    GMC_ConstrainWorldPoints(A1, A2, params, &F, &inliers, &count, &A1n, &A2n, &R, &W);
    if (!countAfterConstraint() && stop(kGmcFailNotEnoughInliers2)) return kGmcFailNotEnoughInliers2;
  }

  // 16. Coverage of the inliers.
  MatrixNxPts<3> inlierPoints(count);
  CopyFirstNCols(A1, inliers, count, &inlierPoints);
  const bool inliersCovered = count > 0 && GMC_SpatialCoverageTest(inlierPoints, params, &coverage);
  // With no inliers the coverage test is not called, and the variable would still hold the value
  // from step 7.
  if (count == 0) coverage = 0.0;
  stats->coverage = coverage;
  say("GMC_SpatialCoverageTest for inliers, coverage: %lf\n", coverage);
  stats->tests.isInliersSpatialCoverageTestPass = verdict(inliersCovered);
  if (!inliersCovered && stop(kGmcFailInliersSpatialCoverage)) return kGmcFailInliersSpatialCoverage;

  // 17. Ambiguity.
  const double rate = static_cast<double>(count) / trainSize;
  // The tested percentile lies a margin below the inlier rate and is capped. With 180 inliers of
  // 200 and a margin of 0.1 it is 0.8; with all 200 and a margin of 0.02, 0.98 is cut to 0.95.
  const double p = std::min(rate - params.ambiguityRateMargin, 0.95);
  bool unambiguous = false;
  double distance = 0.0;
  // F was fitted to the training points, so the held-out pairs give an independent check of it.
  const int ambiguity = GMC_AmbiguityTest(T1, T2, F, params, p, &unambiguous, &distance);
  GMC_REQUIRE(ambiguity == 0, kMatrixSource);
  say("EPD thresh: %lf, inlier rate: %lf, tested percentile: %lf, result: %lf\n", params.ambiguityThreshold,
      p + params.ambiguityRateMargin, p, distance);
  stats->testedPercentile = p;
  stats->ambiguityResult = distance;
  stats->tests.isAmbiguityTestPass = verdict(unambiguous);
  say("outStats->tests.isAmbiguityTestPass = %lf\n", stats->tests.isAmbiguityTestPass);
  if (!unambiguous && stop(kGmcFailAmbiguity)) return kGmcFailAmbiguity;

  // 18–20. The estimate, or the calibration's own rotation.
  const bool overrideR = !nonSingular || !unambiguous;
  say("overrideREst: %d\n", overrideR ? 1 : 0);
  stats->overrideREst = overrideR ? 1.0 : 0.0;
  if (!overrideR) {
    Vector3 angles;
    const bool within = withinTolerance(R, params, &angles);
    stats->isToleranceTestPass = verdict(within);
    say("outStats->isToleranceTestPass = %lf\n", stats->isToleranceTestPass);
    say("GMC_ToleranceTest, angles: (%lf, %lf, %lf), tolerances: (%lf, %lf, %lf)\n", angles(0), angles(1), angles(2),
        params.angleToleranceX, params.angleToleranceY, params.angleToleranceZ);
    if (!within && stop(kGmcFailRotationTolerance)) return kGmcFailRotationTolerance;
  } else {
    // The stored rotation taken relative to the reference rotation; with an identity reference it
    // is params.rotation itself.
    R = params.rotation * params.referenceRotation.transposed();
    const Vector3 t = params.t();
    // Normalised points and world points are rebuilt for the whole training set, so the indices in
    // inliers still address their columns.
    A1n.ReferTo(normalizeCoords(A1, params.Kop()));
    A2n.ReferTo(normalizeCoords(A2, params.Kasm()));
    W.ReferTo(GMC_WorldFromPoints(A1n, A2n, _GMC_Params::identity3(), _GMC_Params::identity3(), R, t, false));
    unsigned int kept = 0;
    for (unsigned int j = 0; j < count; ++j) {
      const unsigned int index = inliers(0, j);
      // Compacts the list in place; kept never exceeds j, so no unread entry is overwritten.
      // Indices 4, 9, 12 with depths 5, −2, 3 and limits 0.1 and 10 leave 4, 12 and a count of 2.
      // A NaN depth fails both comparisons and is dropped.
      if (W(2, index) > params.minDepth && W(2, index) < params.maxDepth) inliers(0, kept++) = index;
    }
    count = kept;
    if (!countAfterConstraint() && stop(kGmcFailNotEnoughInliers2)) return kGmcFailNotEnoughInliers2;
  }
  if (count == 0) return kGmcFailNotEnoughInliers2;  // nothing left to adjust, whatever the flag

  // 21, 22. Bundle adjustment on a spread of the inliers.
  std::uint32_t B = params.baNumPoints;
  if (B > count) {
    say("Required points: %d, available inliers: %d. Only these will be used in BA.\n", params.baNumPoints, count);
    // params is the caller's object, so the lowered number remains after the run.
    params.baNumPoints = B = count;
  }
  MatrixNxPts<1, unsigned int> chosen(B);
  // Same spreading as in the thinning: count = 10 and B = 4 pick positions 0, 2, 5 and 7 of the
  // inlier list. What chosen stores are the training columns found there.
  const double spread = static_cast<double>(count) / B;
  for (std::uint32_t i = 0; i < B; ++i)
    chosen(0, i) = inliers(0, spread > 1.0 ? static_cast<std::uint32_t>(spread * i) : i);
  // The adjustment takes the world points by non-const reference, so it gets its own copy and W is
  // left alone.
  MatrixNxPts<3> B1(B), B2(B), BW(B);
  CopyFirstNCols(A1n, chosen, B, &B1);
  CopyFirstNCols(A2n, chosen, B, &B2);
  CopyFirstNCols(W, chosen, B, &BW);
  const int baStatus = GMCAlgorithm(B1, B2, BW, params, R, results, stats);

  // 23, 24. The result.
  say("OutGMC EFL: %lf\n", results->eflInPixels * params.opPixelPitch);
  const Matrix3x3& Rr = results->rotation;
  say("OutGMC R:\n%lf\t%lf\t%lf\n%lf\t%lf\t%lf\n%lf\t%lf\t%lf\n", Rr(0, 0), Rr(0, 1), Rr(0, 2), Rr(1, 0), Rr(1, 1),
      Rr(1, 2), Rr(2, 0), Rr(2, 1), Rr(2, 2));
  const Vector3 finalAngles = rotationMatrixToAngles(Rr);
  say("OUTGMC angles: %lf\t%lf\t%lf\n", finalAngles(0), finalAngles(1), finalAngles(2));
  stats->eflInPixels = results->eflInPixels;
  for (int i = 0; i < 3; ++i) stats->angles[i] = finalAngles(i);
  for (int i = 0; i < 9; ++i) stats->rotation[i] = Rr(i);

  // 25–27. Final tolerances and convergence.
  Vector3 ignored;
  // From here on a failed check returns at once, without asking stop.
  const bool finalWithin = withinTolerance(Rr, params, &ignored);
  stats->isFinalAngleToleranceTestPass = verdict(finalWithin);
  say("isFinalAngleToleranceTestPass: %d\n", finalWithin ? 1 : 0);
  if (!finalWithin) return kGmcFailFinalRotationTolerance;
  const double e = results->eflInPixels * params.opPixelPitch;
  // Compared with the old opEfl, which must therefore not be replaced until later. With opEfl 4.5,
  // e = 4.59 gives 1.02, which passes a tolerance of 0.03. Both limits are exclusive, and NaN
  // fails.
  const double q = e / params.opEfl;
  const bool eflOk = q < 1.0 + params.eflTolerance && q > 1.0 - params.eflTolerance;
  stats->isFinalEFLToleranceTestPass = verdict(eflOk);
  say("isFinalEFLToleranceTestPass: %d\n", eflOk ? 1 : 0);
  if (!eflOk) return kGmcFailFinalEflTolerance;
  say("BA status: %d\n", baStatus);
  // Checked after the tolerances, so a run failing both reports the tolerance code.
  if (baStatus > 0) return kGmcFailBundleAdjustment;

  // 28, 29. Accept and measure again.
  params.opEfl = e;
  params.rotation = Rr;
  calcProjectionDists(T1, T2, params, &stats->pdmAfter);
  say("PDM After: perc50:%lf, perc95:%lf, perc997:%lf, mean: %lf\n", stats->pdmAfter.perc50, stats->pdmAfter.perc95,
      stats->pdmAfter.perc997, stats->pdmAfter.mean);
  if (stats->pdmAfter.perc50 > params.maxMedianProjectionDist) return kGmcFailMedianTooLarge;
  // The small slack absorbs rounding when the median is practically unchanged: from 0.5, a result
  // of 0.5000005 passes and 0.500002 does not.
  if (stats->pdmAfter.perc50 > stats->pdmBefore.perc50 + 0.000001) return kGmcFailMedianIncreased;
  // Needed because a NaN median makes both comparisons above false and would otherwise reach
  // kGmcPass.
  if (!std::isfinite(stats->pdmAfter.perc50)) return kGmcFailMedianIncreased;
  return kGmcPass;
}

}  // namespace GMC
