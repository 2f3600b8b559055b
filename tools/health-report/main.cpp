// health-report: lays a report out with Viduva's report engine and writes the PDF.
//
//   health-report OUT.pdf [DAYS] [--chart-height POINTS]
//
// The report: a running header with its title, a footer "Page N of M", a section of the
// user's details laid out as report views (three columns under a spanning line), a section
// with a chart of the daily resting heart rate (POINTS high, 160 by default) and one line of
// invented readings per day (DAYS, 10 by default), and a section of notes, a long text
// flowed over labels from one page onto the next (two pages by default). A section that
// spills onto a page repeats its title at the top of it. Prints the page count and the
// pages the notes' labels stand on. Exit status 0 when the PDF was written; 1 when it could
// not be made (a chart taller than a page: "Can not draw content larger than the page") or
// written, and then no document is written; 64 for a bad command line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "apps/Viduva/Reports/SMReport.h"
#include "apps/Viduva/Reports/SMReportViews.h"
#include "platform/ui/UILabel.h"

using viduva::SMReport;
using viduva::SMReportBlockContent;
using viduva::SMReportSectionContent;

namespace {

std::shared_ptr<SMReportBlockContent> text(const std::string& name, const std::string& body, const std::string& font) {
  auto content = std::make_shared<SMReportBlockContent>(name, [body, font](SMReport& report, SMReportBlockContent&, bool draw) {
    report.setCursor({48, report.cursor().y});
    report.drawText(body, font, report.pageWidth() - 96, draw);
  });
  content->height = 16;
  content->minimumHeight = 16;
  return content;
}

// A section title: a running header while its section lasts.
std::shared_ptr<SMReportBlockContent> title(const std::string& name, const std::string& body) {
  auto content = text(name, body, "Sans Bold 12");
  content->height = 22;
  content->minimumHeight = 22;
  return content;
}

// Bars of the daily resting heart rate, `height` points high with its caption.
std::shared_ptr<SMReportBlockContent> chart(const std::vector<int>& rates, double height) {
  auto content = std::make_shared<SMReportBlockContent>("chart", [rates, height](SMReport& r, SMReportBlockContent&, bool draw) {
    r.prepareToDrawHeight(height);
    if (draw && r.context()) {
      cairo_t* c = r.context();
      const double left = 48, width = r.pageWidth() - 96, top = r.cursor().y + 4, bottom = r.cursor().y + height - 20;
      cairo_save(c);
      cairo_set_source_rgb(c, 0.85, 0.85, 0.85);
      cairo_set_line_width(c, 0.5);
      cairo_move_to(c, left, bottom);
      cairo_line_to(c, left + width, bottom);
      cairo_stroke(c);
      const double step = width / static_cast<double>(rates.size());
      cairo_set_source_rgb(c, 0.9, 0.22, 0.27);
      for (std::size_t i = 0; i < rates.size(); ++i) {
        // 40 to 80 count/min over the chart's height.
        const double fraction = std::clamp((rates[i] - 40) / 40.0, 0.0, 1.0);
        const double bar = (bottom - top) * fraction;
        cairo_rectangle(c, left + step * static_cast<double>(i) + step * 0.15, bottom - bar, step * 0.7, bar);
      }
      cairo_fill(c);
      cairo_restore(c);
    }
    const double end = r.cursor().y + height;
    r.setCursor({48, end - 16});
    r.drawText("Resting heart rate, count/min", "Sans 8", r.pageWidth() - 96, draw);
    r.setCursor({48, end});
  });
  content->height = height;
  content->minimumHeight = height;
  return content;
}

// The pages the notes' labels were drawn on, one entry a label.
using NotePages = std::shared_ptr<std::vector<std::int64_t>>;

// A long text flowed over labels, as much of it on each page as the page has room for.
std::shared_ptr<SMReportBlockContent> notes(double width, NotePages drawnOn) {
  std::string body;
  for (int week = 1; week <= 16; ++week)
    body += "Week " + std::to_string(week) +
            ": walked most mornings before work, slept a little longer on the weekend and kept the evening "
            "runs short while the knee healed. Resting heart rate stayed within its usual range; the two "
            "readings above it followed late coffee. ";
  auto content = std::make_shared<SMReportBlockContent>("notes", [body, width, drawnOn](SMReport& r, SMReportBlockContent&,
                                                                                     bool draw) {
    // A fresh helper each pass, so that counting and drawing break the text alike.
    viduva::SMReportTextHelper helper(body, platform::ui::UIFont::systemFontOfSize(10));
    bool pageIsFresh = false;
    while (!helper.allTextUsed()) {
      auto label = helper.labelWithSize(width, r.remainingPageContentHeight());
      if (label->text().empty()) {
        if (pageIsFresh) break;  // not one line fits a whole page
        r.beginNextPage();
        pageIsFresh = true;
        continue;
      }
      pageIsFresh = false;
      r.setCursor({48, r.cursor().y});
      r.prepareToDrawView(*label);
      if (draw) drawnOn->push_back(r.currentPage());
      r.drawView(*label);
    }
  });
  content->height = 16;
  content->minimumHeight = 16;
  return content;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  double chartHeight = 160;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--chart-height") continue;
    char* end = nullptr;
    chartHeight = i + 1 < args.size() ? std::strtod(args[i + 1].c_str(), &end) : 0;
    if (i + 1 >= args.size() || *end != 0 || !(chartHeight >= 40 && chartHeight <= 10000)) {
      std::cerr << "health-report: --chart-height takes 40 to 10000 points" << std::endl;
      return 64;
    }
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    break;
  }
  if (args.empty() || args.size() > 2) {
    std::cerr << "usage: health-report OUT.pdf [DAYS] [--chart-height POINTS]" << std::endl;
    return 64;
  }
  const int days = args.size() == 2 ? std::atoi(args[1].c_str()) : 10;
  if (days < 1 || days > 3650) {
    std::cerr << "health-report: DAYS is 1 to 3650" << std::endl;
    return 64;
  }
  const std::string out = args[0];
  auto report = SMReport::reportWithLetterPageSize();
  auto notePages = std::make_shared<std::vector<std::int64_t>>();
  report->setTitle("Health Report");
  auto header = std::make_shared<SMReportBlockContent>("header", [](SMReport& r, SMReportBlockContent&, bool draw) {
    r.setCursor({48, 28});
    r.drawText("Health Report \u2014 Mira Quendal", "Sans Bold 14", r.pageWidth() - 96, draw);
  });
  header->height = 64;
  report->pushHeaderContent(header);
  SMReport* raw = report.get();
  auto footer = std::make_shared<SMReportBlockContent>("footer", [raw](SMReport& r, SMReportBlockContent&, bool draw) {
    r.setCursor({48, r.cursor().y + 12});
    r.drawText("Page " + std::to_string(r.currentPage() + 1) + " of " + std::to_string(raw->totalPages()), "Sans 9",
               r.pageWidth() - 96, draw);
  });
  footer->height = 40;
  report->unshiftFooterContent(footer);
  // The details in three columns under a line that spans them, as report views.
  auto details = std::make_shared<viduva::SMReportColumnsContentView>(3);
  details->setWidth(report->pageWidth());
  auto label = [](const std::string& body, double size) {
    auto l = std::make_shared<viduva::SMReportLabel>();
    l->setText(body);
    l->setFont(platform::ui::UIFont::systemFontOfSize(size));
    return l;
  };
  details->addView(label("Mira Quendal, her details as Viduva keeps them", 10), 0, 2);
  for (std::int64_t column = 0; column < 3; ++column) details->addSpacerOnColumn(column);
  for (const auto& [column, title, value] : std::vector<std::tuple<std::int64_t, std::string, std::string>>{
           {0, "Date of birth", "12 April 1988"}, {1, "Blood type", "O+"}, {2, "Height and weight", "171 cm, 68.5 kg"}}) {
    details->addView(label(title, 9), column);
    details->addView(label(value, 11), column);
  }
  details->fitContents();
  report->addContent(std::make_shared<SMReportSectionContent>(
      title("details-title", "Details"),
      std::vector<std::shared_ptr<viduva::SMReportContent>>{std::make_shared<viduva::SMReportViewContent>(details)}));
  std::vector<int> rates;
  for (int d = 0; d < days; ++d) rates.push_back(54 + (d * 7) % 9);
  std::vector<std::shared_ptr<viduva::SMReportContent>> lines{chart(rates, chartHeight)};
  for (int d = 0; d < days; ++d) {
    char line[160];
    std::snprintf(line, sizeof line, "Day %d: resting heart rate %d count/min, %d steps, %d min of exercise", d + 1,
                  rates[static_cast<std::size_t>(d)], 6000 + (d * 1373) % 5000, 20 + (d * 11) % 40);
    lines.push_back(text("day", line, "Sans 10"));
  }
  report->addContent(std::make_shared<SMReportSectionContent>(title("days-title", "Daily readings"), lines));
  report->addContent(std::make_shared<SMReportSectionContent>(
      title("notes-title", "Notes"),
      std::vector<std::shared_ptr<viduva::SMReportContent>>{notes(report->pageWidth() - 96, notePages)}));
  bool written = false;
  report->createReportWithCompletionHandler([&](std::vector<unsigned char> pdf) {
    // A report that failed part way leaves no half document behind.
    if (pdf.empty() || !raw->error().empty()) return;
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(pdf.data()), static_cast<std::streamsize>(pdf.size()));
    written = static_cast<bool>(file);
  });
  if (!report->error().empty()) {
    std::cerr << "health-report: " << report->error() << std::endl;
    return 1;
  }
  if (!written) {
    std::cerr << "health-report: the report was not written to " << out << std::endl;
    return 1;
  }
  std::cout << report->totalPages() << " pages";
  if (!notePages->empty())
    std::cout << ", the notes flowed over " << notePages->size() << " labels from page " << notePages->front() + 1
              << " to page " << notePages->back() + 1;
  std::cout << std::endl;
  return 0;
}
