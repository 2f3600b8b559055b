// health-report as a program: a section that spills onto the next page repeats its title at
// the top of it, below the running header, and each page renders to a PNG of its own; a chart
// taller than a page fails the report with its error, and no document is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::commandOutput;

class HealthReportProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("health-report-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string run(const std::string& args) {
    return commandOutput("'" + std::string(HEALTH_REPORT_PATH) + "' '" + pdf().string() + "' " + args + " 2>&1; echo status=$?");
  }
  fs::path pdf() const { return dir_ / "report.pdf"; }
  std::string page(int n) {
    return commandOutput("pdftotext -layout -f " + std::to_string(n) + " -l " + std::to_string(n) + " '" + pdf().string() +
                         "' -");
  }
  fs::path dir_;
};

// The first line of a page's body: what stands right below the running header.
std::string firstBodyLine(const std::string& text) {
  std::size_t at = 0;
  bool header = false;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    line.erase(0, line.find_first_not_of(" \f"));
    if (line.empty()) continue;
    if (!header) {
      header = true;  // the running header
      continue;
    }
    return line;
  }
  return {};
}

TEST_F(HealthReportProgramTest, ASpillingSectionRepeatsItsTitleOnEveryPageItTakes) {
  struct Case {
    std::string days;
    int pages;
    std::vector<std::string> firstLines;  // of each page's body, below the running header
  };
  // Ten days: the notes begin on the first page and spill onto the second. Ninety: the
  // readings take five pages, the notes following on the last.
  for (const Case& c : {Case{"", 2, {"Details", "Notes"}},
                        Case{"90", 5, {"Details", "Daily readings", "Daily readings", "Daily readings", "Daily readings"}}}) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string out = run(c.days);
    ASSERT_NE(out.find("status=0"), std::string::npos) << out;
    // The page count the footers were drawn with is the document's.
    EXPECT_NE(out.find(std::to_string(c.pages) + " pages"), std::string::npos) << out;
    EXPECT_EQ(commandOutput("pdfinfo '" + pdf().string() + "' | sed -n 's/^Pages: *//p'"), std::to_string(c.pages) + "\n");
    for (int n = 1; n <= c.pages; ++n) {
      const std::string text = page(n);
      EXPECT_EQ(firstBodyLine(text), c.firstLines[static_cast<std::size_t>(n - 1)]) << c.days << " page " << n << "\n" << text;
      EXPECT_NE(text.find("Page " + std::to_string(n) + " of " + std::to_string(c.pages)), std::string::npos) << text;
    }
    // The title stands once at the top of a page it spills onto, and the rows go on below it.
    const std::string second = page(2);
    EXPECT_EQ(second.find(c.firstLines[1]), second.rfind(c.firstLines[1])) << second;
    EXPECT_EQ(second.find("Details"), std::string::npos) << second;
    EXPECT_NE(second.find(c.days.empty() ? "Week 16:" : "Day 15:"), std::string::npos) << second;
    // A PNG per page.
    ASSERT_EQ(commandOutput("pdftoppm -png -r 40 '" + pdf().string() + "' '" + (dir_ / "page").string() + "'; echo $?"), "0\n");
    int pngs = 0;
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().extension() == ".png" && fs::file_size(entry.path()) > 0) ++pngs;
    EXPECT_EQ(pngs, c.pages) << c.days;
  }
}

TEST_F(HealthReportProgramTest, AChartTallerThanThePageFailsTheReportAndWritesNoDocument) {
  // Letter pages of 792 points less the header (64) and the footer (40) leave 688 for the
  // readings' title (22) and the chart below it.
  std::string out = run("14 --chart-height 666");
  EXPECT_NE(out.find("status=0"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(pdf()));
  fs::remove(pdf());
  out = run("14 --chart-height 667");
  EXPECT_NE(out.find("health-report: Can not draw content larger than the page"), std::string::npos) << out;
  EXPECT_NE(out.find("status=1"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(pdf()));
  out = run("--chart-height 20");
  EXPECT_NE(out.find("status=64"), std::string::npos) << out;
}

}  // namespace
