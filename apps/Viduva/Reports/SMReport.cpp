/*
 * Lays contents out by running the same code twice, first without a cairo context to count pages,
 * then with the context of a PDF surface. Contents call back into the report: they ask for room,
 * which may close the page and open the next, then draw at the cursor and move it down. Both
 * passes must measure alike, or the page count would not match the pages drawn. The header and
 * footer lists are shared state that sections change while rendering, and the room on a page
 * follows from their present heights.
 */
#include "apps/Viduva/Reports/SMReport.h"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <stdexcept>

#include "apps/Viduva/Reports/SMReportViews.h"
#include "platform/log/Log.h"
#include "platform/ui/View.h"

namespace viduva {

namespace {

platform::log::Logger& reportLog() { return platform::log::Logger::get("com.orvek.Viduva", "report"); }

}  // namespace

SMReportSectionContent::SMReportSectionContent(std::shared_ptr<SMReportContent> title,
                                               std::vector<std::shared_ptr<SMReportContent>> contents)
    : titleContent(std::move(title)), contents(std::move(contents)), separator_(std::make_shared<SMReportSeparatorContent>()) {}

double SMReportSectionContent::minimumHeightNeeded() const {
  if (contents.empty()) return 0;
  return contents.front()->minimumHeightNeeded() + (titleContent ? titleContent->minimumHeightNeeded() : 0);
}

void SMReportSectionContent::renderAndDraw(SMReport& report, bool draw) {
  if (report.cursor().y > report.headerContentHeight() + 1e-9) report.moveCursorDown(12);  // space above a section
  // Room for the title and the first content, asked before the title becomes a header so
  // that its height is not counted twice.
  report.prepareToDrawHeight(minimumHeightNeeded());
  if (titleContent) {
    const double top = report.cursor().y;
    titleContent->renderAndDraw(report, draw);
    // The title takes at least its declared height, the same it takes as a header on later pages:
    // with top 100 and height 20, a title that stopped at 115 leaves the cursor at 120.
    report.setCursor({report.cursor().x, std::max(report.cursor().y, top + titleContent->height)});
  }
  // While the section lasts its title is a running header: every page it spills onto
  // begins with it, below the page's own headers.
  const bool titled = titleContent && report.pushHeaderContent(titleContent);
  // Pops on every way out, a throwing content included, but only if the push was accepted. A title
  // of height 0 is refused, and popping anyway would take off a header of the page or of an outer
  // section.
  struct PopTitle {
    SMReport& report;
    bool titled;
    ~PopTitle() {
      if (titled) report.popHeaderContent();
    }
  } pop{report, titled};
  for (std::size_t i = 0; i < contents.size(); ++i) {
    report.prepareToDrawHeight(contents[i]->minimumHeightNeeded());
    contents[i]->renderAndDraw(report, draw);
    // A separator that does not fit is left out; it never breaks the page.
    if (i + 1 < contents.size() && report.remainingPageContentHeight() >= separator_->height) {
      // The band spans the page: drawn from its left edge, the cursor's x kept.
      const double x = report.cursor().x;
      report.setCursor({0, report.cursor().y});
      separator_->renderAndDraw(report, draw);
      report.setCursor({x, report.cursor().y});
    }
  }
}

bool SMReport::pushHeaderContent(std::shared_ptr<SMReportContent> content) {
  // Written as a negated comparison so that NaN is refused along with 0 and negative heights.
  if (!content || !(content->height > 0)) return false;
  headers_.push_back(std::move(content));
  return true;
}
bool SMReport::popHeaderContent() {
  if (headers_.empty()) return false;
  headers_.pop_back();
  return true;
}
bool SMReport::unshiftFooterContent(std::shared_ptr<SMReportContent> content) {
  if (!content || !(content->height > 0)) return false;
  // Footers are drawn front to back, so the newest one sits at the top of the footer band.
  footers_.insert(footers_.begin(), std::move(content));
  return true;
}
bool SMReport::shiftFooterContent() {
  if (footers_.empty()) return false;
  footers_.erase(footers_.begin());
  return true;
}
bool SMReport::addContent(std::shared_ptr<SMReportContent> content) {
  // runPass walks contents_ while contents render, and a push_back then could invalidate its
  // iterators. The flag is not cleared after a generation, so the refusal lasts.
  if (generating_ || !content) return false;
  contents_.push_back(std::move(content));
  return true;
}

double SMReport::headerContentHeight() const {
  double h = 0;
  for (const auto& c : headers_) h += c->height;
  return h;
}
double SMReport::footerContentHeight() const {
  double h = 0;
  for (const auto& c : footers_) h += c->height;
  return h;
}

int SMReport::locationOfPoint(Point p) const {
  // Each boundary belongs to the band below it. On a 792 page with 50 of headers and 40 of footers
  // the body is 702: y 49 gives 1, 50 gives 2, 752 gives 3 and 792 gives 0.
  const double header = headerContentHeight(), body = pageContentHeight(), footer = footerContentHeight();
  if (p.y < header) return 1;
  if (p.y < header + body) return 2;
  if (p.y < header + body + footer) return 3;
  return 0;
}

void SMReport::beginPage() {
  ++currentPage_;
  cursor_ = {0, 0};
  for (const auto& h : headers_) {
    const double top = cursor_.y;
    h->renderAndDraw(*this, isDrawing());
    // Steps by the declared height, wherever the header left the cursor, so the body starts at
    // headerContentHeight(); a section relies on that to see that it is at the top of a page.
    cursor_ = {0, top + h->height};
  }
}

void SMReport::endPage() {
  // At the footer band no body room is left, so a footer asking for room would start a new page,
  // whose end would draw the footers again, without end. The flag turns those requests into
  // no-ops.
  inFooters_ = true;
  double y = height_ - footerContentHeight();
  for (const auto& f : footers_) {
    cursor_ = {0, y};
    f->renderAndDraw(*this, isDrawing());
    y += f->height;
  }
  inFooters_ = false;
  if (context_) cairo_show_page(context_);
}

void SMReport::beginNextPage() {
  endPage();
  beginPage();
}

// May move the cursor to x 0 below the headers of a new page, so callers must read the cursor
// after this call and set any indent again. With a body of 702 and 52 left, a piece of 60 starts
// the next page, while one of 710 throws, since a fresh page would not hold it either.
void SMReport::prepareToDrawHeight(double height) {
  if (inFooters_) return;
  if (pageContentHeight() < height) throw std::logic_error("Can not draw content larger than the page");
  if (remainingPageContentHeight() < height) beginNextPage();
}

double SMReport::drawText(const std::string& text, const std::string& font, double width, bool draw) {
  cairo_surface_t* scratch = nullptr;
  cairo_t* c = context_;
  if (!c) {
    // The counting pass has no context, so a 1 by 1 surface stands in, just for measuring.
    scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    c = cairo_create(scratch);
  }
  PangoLayout* layout = pango_cairo_create_layout(c);
  // Unhinted metrics in both passes: the scratch surface of the counting pass would round
  // line heights where the PDF does not, and the passes would break pages apart.
  {
    PangoContext* pango = pango_layout_get_context(layout);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(pango, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(pango, FALSE);
    // The context was changed behind the layout's back; this makes the layout drop what it worked
    // out from the old settings.
    pango_layout_context_changed(layout);
  }
  PangoFontDescription* description = pango_font_description_from_string(font.c_str());
  pango_layout_set_font_description(layout, description);
  // Pango counts in 1/1024 of a unit: a width of 200 becomes 204800, and a measured height of
  // 14336 comes back as 14.
  pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_text(layout, text.c_str(), -1);
  int w = 0, h = 0;
  pango_layout_get_size(layout, &w, &h);
  const double height = static_cast<double>(h) / PANGO_SCALE;
  // The whole text is one piece: it moves to the next page entire and is not split between pages.
  prepareToDrawHeight(height);
  if (draw && context_) {
    cairo_save(context_);
    cairo_set_source_rgb(context_, 0.1, 0.1, 0.1);
    cairo_move_to(context_, cursor_.x, cursor_.y);
    pango_cairo_show_layout(context_, layout);
    cairo_restore(context_);
  }
  moveCursorDown(height);
  pango_font_description_free(description);
  g_object_unref(layout);
  if (scratch) {
    cairo_destroy(c);
    cairo_surface_destroy(scratch);
  }
  return height;
}

void SMReport::prepareToDrawView(const platform::ui::UIView& view) { prepareToDrawHeight(view.frame().size.height); }

// Asks for no room itself, so prepareToDrawView comes first. The layout runs in the counting pass
// too, so that the cursor moves by the same height in both.
void SMReport::drawView(platform::ui::UIView& view) {
  view.setNeedsLayout();
  view.layoutIfNeeded();
  const double height = view.frame().size.height;
  if (!(height > 0)) throw std::logic_error("Rendered views must never have 0 height");
  if (context_) {
    cairo_save(context_);
    cairo_translate(context_, cursor_.x, cursor_.y);
    platform::ui::CGContext ctx(context_);
    view.renderTree(ctx);
    cairo_restore(context_);
  }
  moveCursorDown(height);
}

void SMReport::runPass(cairo_t* context) {
  context_ = context;
  // beginPage raises this to 0, so pages count from 0 and even a report without contents has one
  // page.
  currentPage_ = -1;
  beginPage();
  for (const auto& content : contents_) content->renderAndDraw(*this, context != nullptr);
  endPage();
  context_ = nullptr;
}

std::int64_t SMReport::totalPages() {
  // Asked by a content during the counting pass itself: not known yet.
  if (totalPages_ < 0 && !counting_) {
    counting_ = true;
    try {
      runPass(nullptr);
    } catch (...) {
      // Left set, this would make later calls answer -1 without counting.
      counting_ = false;
      currentPage_ = -1;
      throw;
    }
    counting_ = false;
    totalPages_ = currentPage_ + 1;
    currentPage_ = -1;
  }
  return totalPages_;
}

void SMReport::createReportWithCompletionHandler(const std::function<void(std::vector<unsigned char>)>& handler) {
  generating_ = true;
  // Contents, headers or footers may have changed since an earlier count, so it is taken again.
  totalPages_ = -1;
  error_.clear();
  // A pass that throws leaves the headers a section pushed; each pass starts from the
  // report's own.
  const auto headers = headers_;
  try {
    (void)totalPages();
  } catch (const std::exception& e) {
    headers_ = headers;
    error_ = e.what();
    reportLog().error("[Report] Error while determining total pages: %@", error_);
    if (handler) handler({});
    return;
  }
  std::vector<unsigned char> pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      [](void* closure, const unsigned char* data, unsigned int length) {
        auto* out = static_cast<std::vector<unsigned char>*>(closure);
        out->insert(out->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &pdf, width_, height_);
  if (!title_.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title_.c_str());
  cairo_t* c = cairo_create(surface);
  try {
    runPass(c);
  } catch (const std::exception& e) {
    // The context is destroyed below, and runPass clears the pointer only when it ends normally.
    context_ = nullptr;
    inFooters_ = false;
    headers_ = headers;
    error_ = e.what();
    reportLog().error("[Report] Error during generation: %@", error_);
  }
  cairo_destroy(c);
  // Finishing writes out what cairo still holds, through the stream function into pdf; only then
  // are the bytes complete and the status final.
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  if (handler) handler(ok ? std::move(pdf) : std::vector<unsigned char>{});
}

}  // namespace viduva
