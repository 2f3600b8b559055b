// The report engine: pages counted before they are drawn, breaks where a piece does not
// fit, running headers and footers on every page, and its refusals; the report views: the
// columns' layout and a view drawn at the cursor.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "apps/Viduva/Reports/SMReport.h"
#include "apps/Viduva/Reports/SMReportViews.h"

#include <stdexcept>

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
  ASSERT_TRUE(report.addContent(pieces(4, 90, &placed)));  // two a page
  ASSERT_TRUE(report.addContent(pieces(1, 200, &placed)));  // exactly the page's body: a page of its own
  std::vector<unsigned char> pdf;
  int calls = 0;
  report.createReportWithCompletionHandler([&](std::vector<unsigned char> bytes) {
    pdf = std::move(bytes);
    ++calls;
  });
  EXPECT_EQ(calls, 1);
  ASSERT_GT(pdf.size(), 4u);
  EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + 4), "%PDF");
  EXPECT_EQ(report.totalPages(), 3);
  const std::vector<std::pair<long, double>> expected = {{0, 50}, {0, 140}, {1, 50}, {1, 140}, {2, 50}};
  EXPECT_EQ(placed, expected);
  EXPECT_EQ(footers, (std::vector<std::string>{"1/3", "2/3", "3/3"}));
  EXPECT_TRUE(report.error().empty());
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

// A fixed-height title that records the pages it was drawn on and where.
std::shared_ptr<SMReportBlockContent> title(double height, std::vector<std::pair<long, double>>* drawn) {
  auto content = std::make_shared<SMReportBlockContent>("title", [=](SMReport& r, SMReportBlockContent&, bool draw) {
    if (draw) drawn->push_back({static_cast<long>(r.currentPage()), r.cursor().y});
    r.moveCursorDown(height);
  });
  content->height = height;
  content->minimumHeight = height;
  return content;
}

TEST(ReportTest, ASectionRepeatsItsTitleBelowThePageHeadersOnEveryPageItSpillsOnto) {
  SMReport report(200, 300);
  auto header = std::make_shared<SMReportBlockContent>("h", [](SMReport&, SMReportBlockContent&, bool) {});
  header->height = 50;
  ASSERT_TRUE(report.pushHeaderContent(header));
  std::vector<std::pair<long, double>> titles, placed, after;
  // Seven rows of 40 under a title of 20: the body of 250 holds the title and four rows
  // with a separator after each (20 + 4 x 50 = 220; the fifth row does not fit the 30
  // left), the next page the title again and the last three.
  std::vector<std::shared_ptr<SMReportContent>> rows;
  for (int i = 0; i < 7; ++i) {
    auto row = pieces(1, 40, &placed);
    row->minimumHeight = 40;
    rows.push_back(row);
  }
  ASSERT_TRUE(report.addContent(std::make_shared<SMReportSectionContent>(title(20, &titles), rows)));
  // After the section its title is no header any more.
  auto tail = pieces(1, 10, &after);
  ASSERT_TRUE(report.addContent(tail));
  report.createReportWithCompletionHandler([](std::vector<unsigned char>) {});
  EXPECT_TRUE(report.error().empty()) << report.error();
  EXPECT_EQ(report.totalPages(), 2);
  EXPECT_EQ(titles, (std::vector<std::pair<long, double>>{{0, 50}, {1, 50}}));
  EXPECT_EQ(placed, (std::vector<std::pair<long, double>>{{0, 70}, {0, 120}, {0, 170}, {0, 220}, {1, 70},
                                                         {1, 120}, {1, 170}}));
  EXPECT_EQ(after, (std::vector<std::pair<long, double>>{{1, 210}}));
  EXPECT_EQ(report.headerContentHeight(), 50);
}

TEST(ReportTest, APieceTallerThanThePageFailsTheReportWithoutADocument) {
  struct Case {
    double header, piece;
    bool fails;
  };
  // A body of 250; a section's title takes 20 of it while the section lasts.
  for (const Case& c : {Case{50, 250, false}, Case{50, 251, true}, Case{300, 1, true}}) {
    SMReport report(200, 300);
    auto header = std::make_shared<SMReportBlockContent>("h", [](SMReport&, SMReportBlockContent&, bool) {});
    header->height = c.header;
    ASSERT_TRUE(report.pushHeaderContent(header));
    ASSERT_TRUE(report.addContent(pieces(1, c.piece, nullptr)));
    std::vector<unsigned char> pdf;
    int calls = 0;
    report.createReportWithCompletionHandler([&](std::vector<unsigned char> bytes) {
      pdf = std::move(bytes);
      ++calls;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(pdf.empty(), c.fails) << c.header << " " << c.piece;
    EXPECT_EQ(report.error(), c.fails ? "Can not draw content larger than the page" : "") << c.header << " " << c.piece;
    EXPECT_EQ(report.headerContentHeight(), c.header);
  }
  SMReport report(200, 300);
  std::vector<std::pair<long, double>> titles;
  auto row = pieces(1, 281, nullptr);
  ASSERT_TRUE(report.addContent(std::make_shared<SMReportSectionContent>(
      title(20, &titles), std::vector<std::shared_ptr<SMReportContent>>{row})));
  std::vector<unsigned char> pdf{1};
  report.createReportWithCompletionHandler([&](std::vector<unsigned char> bytes) { pdf = std::move(bytes); });
  EXPECT_TRUE(pdf.empty());
  EXPECT_EQ(report.error(), "Can not draw content larger than the page");
  EXPECT_EQ(report.headerContentHeight(), 0);  // the section's title is not left behind
}

namespace ui = platform::ui;

std::shared_ptr<ui::UIView> box(double height) { return std::make_shared<ui::UIView>(ui::CGRect{{0, 0}, {0, height}}); }

TEST(ReportTest, ColumnsAreEquallyWideAndStackTheirViewsBelowAnySpanningOne) {
  // 612 wide, margins 50 and 30, spacing 18: (532 - 36) / 3 per column.
  SMReportColumnsContentView columns(3);
  columns.setWidth(612);
  const double w = (612.0 - 80 - 36) / 3;
  auto a = box(20), wide = box(12), b = box(30), c = box(5);
  columns.addView(a, 0);
  columns.addView(wide, 0, 1);  // below a; column 1 goes on below it too
  columns.addView(b, 1);
  columns.addSpacerOnColumn(2);
  columns.addView(c, 2);
  columns.fitContents();
  EXPECT_DOUBLE_EQ(columns.widthOfColumn(1), w);
  EXPECT_DOUBLE_EQ(columns.widthFromColumn(0, 1), 2 * w + 18);
  EXPECT_EQ(wide->frame().origin.y, 10 + 20);
  EXPECT_DOUBLE_EQ(wide->frame().size.width, 2 * w + 18);
  EXPECT_EQ(b->frame().origin.y, 10 + 32);
  EXPECT_DOUBLE_EQ(b->frame().origin.x, 50 + w + 18);
  EXPECT_EQ(c->frame().origin.y, 10 + 8);
  EXPECT_EQ(columns.heightOfColumn(0), 32);
  EXPECT_EQ(columns.heightOfColumn(1), 62);
  EXPECT_EQ(columns.heightOfColumn(2), 13);
  EXPECT_EQ(columns.frame().size.height, 10 + 62);  // the top margin and the tallest column

  // Out of range or backwards: refused, nothing added.
  const std::size_t before = columns.subviews().size();
  EXPECT_THROW(columns.addView(box(4), 3), std::out_of_range);
  EXPECT_THROW(columns.addView(box(4), 1, 3), std::out_of_range);
  EXPECT_THROW(columns.addView(box(4), 2, 1), std::invalid_argument);
  EXPECT_THROW(columns.heightOfColumn(-1), std::out_of_range);
  EXPECT_THROW(columns.widthFromColumn(1, 1), std::invalid_argument);
  EXPECT_EQ(columns.subviews().size(), before);
}

TEST(ReportTest, AViewIsDrawnAtTheCursorAndOneOfNoHeightIsRefused) {
  SMReport report(200, 300);
  auto columns = std::make_shared<SMReportColumnsContentView>(2);
  columns->setWidth(200);
  columns->addView(box(40), 1);
  columns->fitContents();
  std::vector<double> tops;
  auto flat = box(0);
  bool refused = false;
  report.addContent(std::make_shared<SMReportBlockContent>("views", [&](SMReport& r, SMReportBlockContent&, bool draw) {
    r.moveCursorDown(260);
    r.prepareToDrawView(*columns);  // 50 high, 40 left: the next page
    if (draw) tops.push_back(r.cursor().y + static_cast<double>(r.currentPage()) * 1000);
    r.drawView(*columns);
    if (draw) tops.push_back(r.cursor().y);
    try {
      r.drawView(*flat);
    } catch (const std::logic_error& e) {
      refused = std::string(e.what()) == "Rendered views must never have 0 height";
    }
  }));
  std::vector<unsigned char> pdf;
  report.createReportWithCompletionHandler([&](std::vector<unsigned char> bytes) { pdf = std::move(bytes); });
  EXPECT_FALSE(pdf.empty());
  EXPECT_EQ(report.totalPages(), 2);
  EXPECT_EQ(tops, (std::vector<double>{1000, 50}));
  EXPECT_TRUE(refused);
}

}  // namespace

namespace {

// Labels asked of one helper at one size until its text is used up (at most 50), each
// with where in the text it began.
std::vector<std::pair<std::size_t, std::shared_ptr<SMReportLabel>>> flow(SMReportTextHelper& helper, double width,
                                                                         double height) {
  std::vector<std::pair<std::size_t, std::shared_ptr<SMReportLabel>>> labels;
  while (!helper.allTextUsed() && labels.size() < 50) {
    const std::size_t start = helper.usedLength();
    labels.emplace_back(start, helper.labelWithSize(width, height));
  }
  return labels;
}

}  // namespace

TEST(ReportTest, FlowingTextFillsLabelsWithWholeLinesAndGoesOnWhereTheLastStopped) {
  const auto font = ui::UIFont::systemFontOfSize(10);
  std::string words;
  for (int i = 0; i < 60; ++i) words += "Grüße" + std::to_string(i) + (i % 13 == 12 ? "\n" : " ");
  words += "end";
  ui::TextLayoutParams one;
  one.text = ui::NSAttributedString("Xg");
  one.font = font;
  const double lineHeight = ui::measureText(one).size.height;
  for (const double lines : {1.0, 3.0, 3.5}) {
    SCOPED_TRACE(lines);
    SMReportTextHelper helper(words, font);
    const auto labels = flow(helper, 120, lines * lineHeight + 0.5);
    ASSERT_TRUE(helper.allTextUsed());
    ASSERT_GT(labels.size(), 1u);
    std::size_t next = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const auto& [start, label] = labels[i];
      // Each goes on where the one before stopped, after the spaces and breaks that
      // closed it, and shows the text from there.
      EXPECT_EQ(start, next);
      EXPECT_EQ(words.compare(start, label->text().size(), label->text()), 0) << label->text();
      EXPECT_NE(label->text().back(), ' ');
      EXPECT_FALSE(label->text().empty());
      EXPECT_LE(label->frame().size.width, 120);
      EXPECT_LE(label->frame().size.height, std::ceil(lines * lineHeight + 0.5));
      EXPECT_EQ(label->frame().size.height, std::ceil(label->frame().size.height));
      // Full labels hold as many whole lines as fit; only the last may hold fewer.
      ui::TextLayoutParams laid;
      laid.text = ui::NSAttributedString(label->text());
      laid.font = font;
      laid.width = 120;
      if (i + 1 < labels.size()) {
        EXPECT_EQ(ui::layoutLines(laid).size(), static_cast<std::size_t>(lines));
      }
      // Never cut inside a character of several bytes.
      EXPECT_NE(static_cast<unsigned char>(label->text().front()) & 0xC0, 0x80);
      next = start + label->text().size();
      while (next < words.size() && (words[next] == ' ' || words[next] == '\n')) ++next;
    }
    EXPECT_EQ(next, words.size());
    EXPECT_EQ(helper.usedLength(), words.size());
  }

  // Too low for a line: an empty label, nothing taken; a larger one then takes the text.
  SMReportTextHelper helper("A short note", font);
  const auto none = helper.labelWithSize(200, lineHeight / 2);
  EXPECT_EQ(none->text(), "");
  EXPECT_EQ(none->frame().size.height, 0);
  EXPECT_EQ(helper.usedLength(), 0u);
  EXPECT_EQ(helper.labelWithSize(200, 100)->text(), "A short note");
  EXPECT_TRUE(helper.allTextUsed());
  EXPECT_TRUE(SMReportTextHelper("", font).allTextUsed());
}
