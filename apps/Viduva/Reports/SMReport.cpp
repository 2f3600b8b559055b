#include "apps/Viduva/Reports/SMReport.h"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <stdexcept>

#include "apps/Viduva/Reports/SMReportViews.h"
#include "platform/ui/View.h"

namespace viduva {

SMReportSectionContent::SMReportSectionContent(std::shared_ptr<SMReportContent> title,
                                               std::vector<std::shared_ptr<SMReportContent>> contents)
    : titleContent(std::move(title)), contents(std::move(contents)), separator_(std::make_shared<SMReportSeparatorContent>()) {}

void SMReportSectionContent::renderAndDraw(SMReport& report, bool draw) {
  if (report.cursor().y > report.headerContentHeight() + 1e-9) report.moveCursorDown(12);  // space above a section
  if (titleContent) titleContent->renderAndDraw(report, draw);
  for (std::size_t i = 0; i < contents.size(); ++i) {
    if (i > 0) {
      // The separator band, only when the next content's first piece fits after it too.
      report.prepareToDrawHeight(10 + contents[i]->height);
      // The band spans the page: drawn from its left edge, the cursor's x kept.
      const double x = report.cursor().x;
      report.setCursor({0, report.cursor().y});
      separator_->renderAndDraw(report, draw);
      report.setCursor({x, report.cursor().y});
    }
    contents[i]->renderAndDraw(report, draw);
  }
}

bool SMReport::pushHeaderContent(std::shared_ptr<SMReportContent> content) {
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
  footers_.insert(footers_.begin(), std::move(content));
  return true;
}
bool SMReport::shiftFooterContent() {
  if (footers_.empty()) return false;
  footers_.erase(footers_.begin());
  return true;
}
bool SMReport::addContent(std::shared_ptr<SMReportContent> content) {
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
    cursor_ = {0, top + h->height};
  }
}

void SMReport::endPage() {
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

void SMReport::prepareToDrawHeight(double height) {
  if (inFooters_) return;
  // A piece taller than a whole page goes to the top of a fresh page and is cut off there.
  const bool atTop = cursor_.y <= headerContentHeight() + 1e-9;
  if (height > remainingPageContentHeight() && !atTop) beginNextPage();
}

double SMReport::drawText(const std::string& text, const std::string& font, double width, bool draw) {
  cairo_surface_t* scratch = nullptr;
  cairo_t* c = context_;
  if (!c) {
    scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    c = cairo_create(scratch);
  }
  PangoLayout* layout = pango_cairo_create_layout(c);
  PangoFontDescription* description = pango_font_description_from_string(font.c_str());
  pango_layout_set_font_description(layout, description);
  pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_text(layout, text.c_str(), -1);
  int w = 0, h = 0;
  pango_layout_get_size(layout, &w, &h);
  const double height = static_cast<double>(h) / PANGO_SCALE;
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
    runPass(nullptr);
    counting_ = false;
    totalPages_ = currentPage_ + 1;
  }
  return totalPages_;
}

void SMReport::createReportWithCompletionHandler(const std::function<void(std::vector<unsigned char>)>& handler) {
  generating_ = true;
  totalPages_ = -1;
  (void)totalPages();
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
  runPass(c);
  cairo_destroy(c);
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  if (handler) handler(ok ? std::move(pdf) : std::vector<unsigned char>{});
}

}  // namespace viduva
