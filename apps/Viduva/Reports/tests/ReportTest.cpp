// The report engine: pages counted before they are drawn, breaks where a piece does not
// fit, running headers and footers on every page, and its refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/Viduva/Reports/SMReport.h"

using namespace viduva;

namespace {

// A content of fixed-height pieces that records where each landed.
std::shared_ptr<SMReportBlockContent> pieces(int count, double height, std::vector<std::pair<long, double>>* placed) {
  return std::make_shared<SMReportBlockContent>("pieces", [=](SMReport& r, SMReportBlockContent&, bool draw) {
    for (int i = 0; i < count; ++i) {
      r.prepareToDrawHeight(height);
      if (draw && placed) placed->push_back({static_cast<long>(r.currentPage()), r.cursor().y});
      r.moveCursorDown(height);
    }
  });
}

TEST(ReportTest, PiecesBreakOntoPagesBetweenTheRunningHeadersAndFootersAndThePagesAreCountedFirst) {
  SMReport report(200, 300);
  std::vector<std::string> footers;
  auto header = std::make_shared<SMReportBlockContent>("h", [](SMReport&, SMReportBlockContent&, bool) {});
  header->height = 50;
  auto footer = std::make_shared<SMReportBlockContent>("f", [&](SMReport& r, SMReportBlockContent&, bool draw) {
    if (draw) footers.push_back(std::to_string(r.currentPage() + 1) + "/" + std::to_string(r.totalPages()));
  });
  footer->height = 50;
  EXPECT_FALSE(report.pushHeaderContent(std::make_shared<SMReportBlockContent>("zero", nullptr)));  // no height
  ASSERT_TRUE(report.pushHeaderContent(header));
  ASSERT_TRUE(report.unshiftFooterContent(footer));
  EXPECT_EQ(report.pageContentHeight(), 200);
  std::vector<std::pair<long, double>> placed;
  ASSERT_TRUE(report.addContent(pieces(5, 90, &placed)));  // two a page
  ASSERT_TRUE(report.addContent(pieces(1, 500, &placed)));  // taller than a page: a page of its own
  std::vector<unsigned char> pdf;
  int calls = 0;
  report.createReportWithCompletionHandler([&](std::vector<unsigned char> bytes) {
    pdf = std::move(bytes);
    ++calls;
  });
  EXPECT_EQ(calls, 1);
  ASSERT_GT(pdf.size(), 4u);
  EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + 4), "%PDF");
  EXPECT_EQ(report.totalPages(), 4);
  const std::vector<std::pair<long, double>> expected = {{0, 50}, {0, 140}, {1, 50}, {1, 140}, {2, 50}, {3, 50}};
  EXPECT_EQ(placed, expected);
  EXPECT_EQ(footers, (std::vector<std::string>{"1/4", "2/4", "3/4", "4/4"}));
  // Once generated, the body is fixed.
  EXPECT_FALSE(report.addContent(pieces(1, 10, nullptr)));
  EXPECT_EQ(report.locationOfPoint({0, 10}), 1);
  EXPECT_EQ(report.locationOfPoint({0, 120}), 2);
  EXPECT_EQ(report.locationOfPoint({0, 260}), 3);
  EXPECT_EQ(report.locationOfPoint({0, 310}), 0);
  EXPECT_TRUE(report.popHeaderContent());
  EXPECT_FALSE(report.popHeaderContent());
  EXPECT_TRUE(report.shiftFooterContent());
  EXPECT_FALSE(report.shiftFooterContent());
}

}  // namespace
