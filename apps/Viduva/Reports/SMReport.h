// The report layout engine: an ordered list of contents laid out top to bottom on fixed-size
// pages with a cursor, with running headers and footers, drawn into a PDF held in memory.
//
// Contract:
// - createReportWithCompletionHandler runs two passes: a counting pass that lays every page
//   out without drawing (totalPages), then the drawing pass; the handler gets the PDF bytes
//   exactly once, before it returns. Contents may read totalPages and currentPage while they
//   draw ("page 1 of 2"); during the counting pass totalPages is -1.
// - A piece that does not fit in what is left of the page starts the next page; a piece
//   taller than the page's body fails the report ("Can not draw content larger than the
//   page"): the error is logged and kept (error()), and the handler gets what was written
//   before it, nothing when the counting pass failed.
// - A section pushes its title as a header while it renders, so the title repeats at the
//   top of every page the section spills onto, below the page's own headers.
// - Headers are a stack (push, pop from the end); footers a queue (unshift at the front,
//   shift from the front); each needs a height above 0.
// - Adding contents after generation started is refused (false), nothing changes.
// - Views (SMReportViews.h) are placed like any piece and drawn as vectors into the PDF.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {
class UIView;
}

namespace viduva {

class SMReport;
class SMReportSeparatorContent;

class SMReportContent {
 public:
  virtual ~SMReportContent() = default;
  // Places its pieces with prepareToDrawHeight and advances the cursor; draws when `draw`.
  virtual void renderAndDraw(SMReport& report, bool draw) = 0;
  // The room that must be free before the content starts; a plain content answers the
  // value its maker stored.
  virtual double minimumHeightNeeded() const { return minimumHeight; }
  double height = 0;
  double minimumHeight = 0;
};

// Content drawn by a caller's handler.
class SMReportBlockContent : public SMReportContent {
 public:
  using RenderHandler = std::function<void(SMReport& report, SMReportBlockContent& content, bool draw)>;
  SMReportBlockContent(std::string name, RenderHandler handler) : name(std::move(name)), renderHandler(std::move(handler)) {}
  void renderAndDraw(SMReport& report, bool draw) override {
    if (renderHandler) renderHandler(report, *this, draw);
  }
  std::string name;
  RenderHandler renderHandler;
};

// A titled group with a separator band (10 points) between its contents.
class SMReportSectionContent : public SMReportContent {
 public:
  SMReportSectionContent(std::shared_ptr<SMReportContent> title, std::vector<std::shared_ptr<SMReportContent>> contents);
  void renderAndDraw(SMReport& report, bool draw) override;
  // The title's and the first content's, so a title never stands alone at a page's foot;
  // 0 for a section without contents.
  double minimumHeightNeeded() const override;
  std::shared_ptr<SMReportContent> titleContent;
  std::vector<std::shared_ptr<SMReportContent>> contents;

 private:
  std::shared_ptr<SMReportSeparatorContent> separator_;
};

class SMReport {
 public:
  struct Point {
    double x = 0, y = 0;
  };
  SMReport(double width, double height) : width_(width), height_(height) {}
  static std::unique_ptr<SMReport> reportWithLetterPageSize() { return std::make_unique<SMReport>(612, 792); }

  bool pushHeaderContent(std::shared_ptr<SMReportContent> content);
  bool popHeaderContent();
  bool unshiftFooterContent(std::shared_ptr<SMReportContent> content);
  bool shiftFooterContent();
  bool addContent(std::shared_ptr<SMReportContent> content);
  void setTitle(std::string title) { title_ = std::move(title); }

  // The PDF bytes, once, before it returns; an empty buffer when the PDF could not be made
  // or the counting pass failed.
  void createReportWithCompletionHandler(const std::function<void(std::vector<unsigned char>)>& handler);
  // Why the last generation failed; empty when it did not.
  const std::string& error() const { return error_; }

  std::int64_t totalPages();
  std::int64_t currentPage() const { return currentPage_; }
  double pageWidth() const { return width_; }
  double pageHeight() const { return height_; }
  Point cursor() const { return cursor_; }
  void setCursor(Point p) { cursor_ = p; }
  void moveCursorDown(double d) { cursor_.y += d; }
  void moveCursorRight(double d) { cursor_.x += d; }
  bool isCursorValid() const { return cursor_.x >= 0 && cursor_.x < width_ && cursor_.y >= 0 && cursor_.y < height_; }
  double headerContentHeight() const;
  double footerContentHeight() const;
  double pageContentHeight() const { return height_ - headerContentHeight() - footerContentHeight(); }
  double remainingPageContentHeight() const { return height_ - cursor_.y - footerContentHeight(); }
  // 1 header band, 2 body, 3 footer, 0 outside the page.
  int locationOfPoint(Point p) const;
  bool isDrawing() const { return context_ != nullptr; }
  // Only while drawing.
  cairo_t* context() const { return context_; }

  void beginNextPage();
  // Starts the next page when `height` does not fit in what is left of this one; a height
  // above the page's body throws std::logic_error("Can not draw content larger than the page").
  void prepareToDrawHeight(double height);
  // Text at the cursor in the given font ("Sans 11"), wrapped to `width`; answers its height.
  // Draws only while drawing; moves the cursor down by the height.
  double drawText(const std::string& text, const std::string& font, double width, bool draw);
  // Room for a view of its present frame height (the caller sizes it first).
  void prepareToDrawView(const platform::ui::UIView& view);
  // Lays the view out and, while drawing, draws its tree as vectors at the cursor; moves
  // the cursor down by its height. A view of no height is refused (std::logic_error
  // "Rendered views must never have 0 height"): nothing is drawn, the cursor stays.
  void drawView(platform::ui::UIView& view);

 private:
  void runPass(cairo_t* context);
  void beginPage();
  void endPage();
  double width_, height_;
  std::string title_, error_;
  std::vector<std::shared_ptr<SMReportContent>> contents_, headers_, footers_;
  std::int64_t currentPage_ = -1, totalPages_ = -1;
  Point cursor_;
  cairo_t* context_ = nullptr;
  bool generating_ = false, inFooters_ = false, counting_ = false;
};

}  // namespace viduva
