/*
 * Measures and draws text, paths and images on top of cairo and pango. Text goes through
 * buildLayout for measuring and drawing alike, so a label breaks its lines the same way in both;
 * measuring keeps recent layouts per thread, and drawText looks there before laying out again.
 * Paths are recorded as elements and replayed into a cairo context, while images share
 * reference-counted surfaces. Image contexts form a stack per thread, so a begin call must be
 * matched by an end call on the same thread. Screen scale, content size category and bundle path
 * are shared by the whole process.
 */
#include "platform/ui/Graphics.h"
#include "platform/ui/DrawnImage.h"

#include <cairo.h>
#include <fribidi.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace platform::ui {

namespace {

// Serves as the scale of image contexts that are begun without one, and decides which file
// imageNamed tries first.
double gScreenScale = 2;
UIContentSizeCategory gCategory = UIContentSizeCategory::Large;
std::filesystem::path gMainBundle;

// Point sizes of each text style at each category, from extra small to the largest
// accessibility size. Accessibility sizes grow only the body-like styles much.
const double kBodySizes[] = {14, 15, 16, 17, 19, 21, 23, 28, 33, 40, 47, 53};

}  // namespace

namespace detail {
namespace {
std::int64_t gGraphicsNs = 0;
int gGraphicsDepth = 0;
// The steady clock does not jump when the wall clock is set, so a difference of two readings
// cannot be negative.
std::int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace
std::int64_t graphicsNanoseconds() { return gGraphicsNs; }
// A timer that is still open during a reset adds its full span when it closes, including the part
// before the reset.
void resetGraphicsNanoseconds() { gGraphicsNs = 0; }
// Only the timer that raises the depth from 0 reads the clock. A nested one stores 0 and adds
// nothing when it ends, so a 2 ms operation inside a 5 ms one brings the total to 5 ms, not 7.
GraphicsTimer::GraphicsTimer() : start_(gGraphicsDepth++ == 0 ? monotonicNs() : 0) {}
GraphicsTimer::~GraphicsTimer() {
  if (--gGraphicsDepth == 0) gGraphicsNs += monotonicNs() - start_;
}
}  // namespace detail

double currentScreenScale() { return gScreenScale; }
// A zero or negative scale becomes 1, so gScreenScale stays positive for the image contexts that
// use it as a factor.
void setCurrentScreenScale(double scale) { gScreenScale = scale > 0 ? scale : 1; }
UIContentSizeCategory currentContentSizeCategory() { return gCategory; }
void setCurrentContentSizeCategory(UIContentSizeCategory c) { gCategory = c; }

const char* contentSizeCategoryName(UIContentSizeCategory c) {
  // Indexed by the enum's numeric value, so the order here must follow the enum. A new category
  // needs an entry here and one in kBodySizes.
  static const char* names[] = {
      "UICTContentSizeCategoryXS", "UICTContentSizeCategoryS", "UICTContentSizeCategoryM",
      "UICTContentSizeCategoryL", "UICTContentSizeCategoryXL", "UICTContentSizeCategoryXXL",
      "UICTContentSizeCategoryXXXL", "UICTContentSizeCategoryAccessibilityM",
      "UICTContentSizeCategoryAccessibilityL", "UICTContentSizeCategoryAccessibilityXL",
      "UICTContentSizeCategoryAccessibilityXXL", "UICTContentSizeCategoryAccessibilityXXXL"};
  return names[static_cast<int>(c)];
}

// ---- fonts

UIFont::UIFont(std::string family, double pointSize, UIFontWeight weight, UIFontDesign design, bool italic)
    : family_(std::move(family)), size_(pointSize), weight_(weight), design_(design), italic_(italic) {}

UIFont UIFont::systemFontOfSize(double size, UIFontWeight weight) {
  // The families are a list in order of preference: pango turns to the second for what the first
  // cannot supply.
  return UIFont("Noto Sans, DejaVu Sans", size, weight);
}
UIFont UIFont::italicSystemFontOfSize(double size) {
  return UIFont("Noto Sans, DejaVu Sans", size, UIFontWeight::Regular, UIFontDesign::Default, true);
}
UIFont UIFont::systemFontOfSizeAlternate(double size, UIFontWeight weight) {
  return UIFont("DejaVu Sans Condensed, Noto Sans", size, weight, UIFontDesign::Alternate);
}
UIFont UIFont::monospacedSystemFontOfSize(double size, UIFontWeight weight) {
  return UIFont("DejaVu Sans Mono, Noto Sans Mono", size, weight, UIFontDesign::Monospaced);
}

// Sizes at the Large category, where the scaling ratio is 17 / 17 = 1. Other categories multiply
// these through UIFontMetrics.
double UIFont::defaultPointSize(UIFontTextStyle style) {
  switch (style) {
    case UIFontTextStyle::LargeTitle: return 34;
    case UIFontTextStyle::Title1: return 28;
    case UIFontTextStyle::Title2: return 22;
    case UIFontTextStyle::Title3: return 20;
    case UIFontTextStyle::Headline: return 17;
    case UIFontTextStyle::Body: return 17;
    case UIFontTextStyle::Callout: return 16;
    case UIFontTextStyle::Subheadline: return 15;
    case UIFontTextStyle::Footnote: return 13;
    case UIFontTextStyle::Caption1: return 12;
    case UIFontTextStyle::Caption2: return 11;
  }
  return 17;
}

UIFont UIFont::preferredFontForTextStyle(UIFontTextStyle style) { return preferredFontForTextStyle(style, gCategory); }

UIFont UIFont::preferredFontForTextStyle(UIFontTextStyle style, UIContentSizeCategory category) {
  // For example, Body at the largest category is 17 * 53 / 17 = 53 points, while LargeTitle stops
  // at 34 * 23 / 17 = 46 because styles other than Body are held back there.
  UIFont f = systemFontOfSize(UIFontMetrics(style).scaledValueForValue(defaultPointSize(style), category),
                              style == UIFontTextStyle::Headline ? UIFontWeight::Semibold : UIFontWeight::Regular);
  f.textStyle_ = style;
  return f;
}

UIFontDescriptor UIFontDescriptor::preferredFontDescriptorWithTextStyle(UIFontTextStyle style) {
  UIFontDescriptor d;
  d.textStyle = style;
  // The size is fixed here from the category in force now; a later category change does not alter
  // a descriptor that already exists.
  d.pointSize = UIFont::preferredFontForTextStyle(style).pointSize();
  return d;
}

UIFont UIFont::fontWithDescriptor(const UIFontDescriptor& descriptor, double size) {
  UIFont f = preferredFontForTextStyle(descriptor.textStyle);
  // A size of 0 or less means the size stored in the descriptor, which replaces the one
  // preferredFontForTextStyle has just worked out.
  f.size_ = size > 0 ? size : descriptor.pointSize;
  // Traits add to what the text style gives and do not take away: without the bold trait, a
  // Headline descriptor still yields a semibold font.
  if (descriptor.symbolicTraits & UIFontDescriptorTraitBold) f.weight_ = UIFontWeight::Bold;
  if (descriptor.symbolicTraits & UIFontDescriptorTraitItalic) f.italic_ = true;
  f.tightLeading_ = (descriptor.symbolicTraits & UIFontDescriptorTraitTightLeading) != 0;
  return f;
}

UIFont UIFont::fontWithSize(double size) const {
  UIFont f = *this;
  f.size_ = size;
  // A font with an explicit size no longer has the size of its text style, so it must not go on
  // claiming that style.
  f.textStyle_.reset();
  return f;
}

double UIFontMetrics::scaledValueForValue(double value) const { return scaledValueForValue(value, gCategory); }

double UIFontMetrics::scaledValueForValue(double value, UIContentSizeCategory category) const {
  // The table is indexed by category and compared with the 17 points of Large. At the next
  // category up, 19 / 17 turns a value of 10 into about 11.2.
  double body = kBodySizes[static_cast<int>(category)];
  double ratio = body / 17.0;
  // Styles other than body grow less in the accessibility sizes.
  if (style_ != UIFontTextStyle::Body && isAccessibilityCategory(category)) {
    // The ratio is held at that of the largest ordinary category, 23 / 17, so a 34-point title
    // stops at 46 points instead of reaching 106.
    ratio = kBodySizes[static_cast<int>(UIContentSizeCategory::ExtraExtraExtraLarge)] / 17.0;
  }
  return value * ratio;
}

UIFont UIFontMetrics::scaledFontForFont(const UIFont& font) const {
  // The argument should be an unscaled font. Passing in a result scales it a second time: 17
  // points becomes 19 at the category after Large, and then about 21.2.
  UIFont f = font.fontWithSize(scaledValueForValue(font.pointSize()));
  return f;
}

namespace {

// These are the words pango recognises in a font description. Regular is empty so that
// pangoDescription leaves it out, and Black shares the word of Heavy.
const char* weightName(UIFontWeight w) {
  switch (w) {
    case UIFontWeight::UltraLight: return "Ultra-Light";
    case UIFontWeight::Thin: return "Thin";
    case UIFontWeight::Light: return "Light";
    case UIFontWeight::Regular: return "";
    case UIFontWeight::Medium: return "Medium";
    case UIFontWeight::Semibold: return "Semi-Bold";
    case UIFontWeight::Bold: return "Bold";
    case UIFontWeight::Heavy: return "Heavy";
    case UIFontWeight::Black: return "Heavy";
  }
  return "";
}

PangoFontMap* fontMap() {
  // One map serves every context made here and lives as long as the process, so loaded fonts are
  // shared between measuring and drawing.
  static PangoFontMap* map = [] {
    PangoFontMap* m = pango_cairo_font_map_new();
    // At 72 dots per inch one point equals one cairo unit. With pangocairo's default of 96, a
    // 17-point font would come out about 22.7 units tall.
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(m), 72);
    return m;
  }();
  return map;
}

// Applied to the measuring context and to the drawing one. Without hinting, glyph advances do not
// depend on the pixel grid, so lines measured at scale 1 keep their width when drawn at 2 or 3. If
// the two contexts had different options, text could wrap differently from its measurement.
void setFontOptions(PangoContext* ctx) {
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
  // The context takes its own copy of the options, which is why they can be destroyed right after.
  pango_cairo_context_set_font_options(ctx, o);
  cairo_font_options_destroy(o);
}

PangoContext* measureContext() {
  static PangoContext* ctx = [] {
    PangoContext* c = pango_font_map_create_context(fontMap());
    setFontOptions(c);
    // Keeps fractional glyph advances. The context in drawText has the same setting, and both must
    // agree for line breaks to match.
    pango_context_set_round_glyph_positions(c, FALSE);
    return c;
  }();
  return ctx;
}

// Owns a pango description for the length of a scope. Layouts and attributes copy what they are
// given, so it may end before they do. Do not copy the struct itself: both copies would free the
// same description.
struct FontDescription {
  PangoFontDescription* d;
  explicit FontDescription(const UIFont& f) : d(pango_font_description_from_string(f.pangoDescription().c_str())) {}
  ~FontDescription() { pango_font_description_free(d); }
};

// Points, with ascent and descent both measured as positive distances from the baseline;
// UIFont::descender turns the sign of the second.
struct Metrics {
  double ascent, descent, cap, x;
};

Metrics fontMetrics(const UIFont& font) {
  // Keyed by the description string, which holds family, weight, italics and size. Tight leading
  // is not part of it and needs no entry of its own, since leading() is worked out apart from
  // these values.
  static std::map<std::string, Metrics> cache;
  auto key = font.pangoDescription();
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  FontDescription fd(font);
  // The language is fixed, so a font's ascent and descent do not change with the user's locale.
  // The extra room for other scripts comes from languageAwareOutsets.
  PangoFontMetrics* m = pango_context_get_metrics(measureContext(), fd.d, pango_language_from_string("en"));
  Metrics r{};
  r.ascent = pango_font_metrics_get_ascent(m) / double(PANGO_SCALE);
  r.descent = pango_font_metrics_get_descent(m) / double(PANGO_SCALE);
  pango_font_metrics_unref(m);
  // Cap height and x-height are measured from the ink of a flat-topped letter: the distance from
  // the top of its ink to the baseline. With the baseline 18 points down and the ink of H starting
  // at 6, the cap height is 12.
  for (auto [text, out] : {std::pair<const char*, double*>{"H", &r.cap}, {"x", &r.x}}) {
    PangoLayout* l = pango_layout_new(measureContext());
    pango_layout_set_font_description(l, fd.d);
    pango_layout_set_text(l, text, -1);
    PangoRectangle ink;
    pango_layout_get_pixel_extents(l, nullptr, nullptr);
    pango_layout_get_extents(l, &ink, nullptr);
    double baseline = pango_layout_get_baseline(l) / double(PANGO_SCALE);
    *out = baseline - ink.y / double(PANGO_SCALE);
    g_object_unref(l);
  }
  cache[key] = r;
  return r;
}

}  // namespace

// Pango parses this string and fontMetrics uses it as its cache key, so anything that changes a
// font's shape must appear in it. The order matters to the parser: families, then style words,
// then size, as in "Noto Sans, DejaVu Sans Semi-Bold 17".
std::string UIFont::pangoDescription() const {
  std::ostringstream s;
  s << family_;
  const char* w = weightName(weight_);
  if (*w) s << " " << w;
  if (italic_) s << " Italic";
  s << " " << size_;
  return s.str();
}

double UIFont::ascender() const { return fontMetrics(*this).ascent; }
// Negative, as a position below the baseline; code that needs the distance has to subtract it.
double UIFont::descender() const { return -fontMetrics(*this).descent; }
double UIFont::capHeight() const { return fontMetrics(*this).cap; }
double UIFont::xHeight() const { return fontMetrics(*this).x; }
// Subtracting the negative descender adds its depth: ascent 18 and descent 5 give 23. Leading is 0
// or less; a tight 13-point font has round(13 * 2 / 17 * 2) / 2 = 1.5 points taken off.
double UIFont::lineHeight() const { return ascender() - descender() + leading(); }
// Two points closer at the body's size, in proportion at the others.
double UIFont::leading() const { return tightLeading_ ? -std::round(size_ * 2 / 17 * 2) / 2 : 0; }

// Finds how far text in a language reaches outside this font's own box. It lays out pango's sample
// text for the language, compares its ink with the box on four sides, and for top and bottom also
// looks at the metrics of the fonts that language uses.
UIEdgeInsets UIFont::languageAwareOutsets(const std::string& language) const {
  PangoLanguage* lang = pango_language_from_string(language.c_str());
  const char* sample = pango_language_get_sample_string(lang);
  if (!sample || !*sample) return {};
  FontDescription fd(*this);
  PangoLayout* l = pango_layout_new(measureContext());
  pango_layout_set_font_description(l, fd.d);
  PangoAttrList* attrs = pango_attr_list_new();
  // A new attribute covers the whole text unless its indices are set. The list takes over the
  // attribute, and the layout keeps its own reference to the list, hence the unref below.
  pango_attr_list_insert(attrs, pango_attr_language_new(lang));
  pango_layout_set_attributes(l, attrs);
  pango_attr_list_unref(attrs);
  pango_layout_set_text(l, sample, -1);
  PangoRectangle ink, logical;
  pango_layout_get_extents(l, &ink, &logical);
  const double baseline = pango_layout_get_baseline(l) / double(PANGO_SCALE);
  g_object_unref(l);
  const double s = PANGO_SCALE;
  // The fonts the language falls back to can be taller than this one's box even where the
  // sample's ink stays inside it: the room is the larger of the two.
  PangoFontMetrics* m = pango_context_get_metrics(measureContext(), fd.d, lang);
  const double ascent = pango_font_metrics_get_ascent(m) / s, descent = pango_font_metrics_get_descent(m) / s;
  pango_font_metrics_unref(m);
  UIEdgeInsets out;
  // With the baseline at 20 and an ascender of 17, the box starts at 3. Ink from 1 sticks out by
  // 2, and a language ascent of 20 exceeds the ascender by 3, so the top outset is 3. The 0 keeps
  // a small sample from shrinking the box.
  out.top = std::max({0.0, (baseline - ascender()) - ink.y / s, ascent - ascender()});
  // The descender is negative, so subtracting it gives the bottom of the box, and adding it to the
  // language's descent gives the excess. Baseline 20 and descender -5 put the bottom at 25; ink
  // down to 27 needs 2.
  out.bottom = std::max({0.0, (ink.y + ink.height) / s - (baseline - descender()), descent + descender()});
  // Ink can start left of the logical box, as with slanted or overhanging glyphs; only that
  // overhang counts. The right side is the mirror case.
  out.left = std::max(0.0, (logical.x - ink.x) / s);
  out.right = std::max(0.0, (ink.x + ink.width - logical.x - logical.width) / s);
  return out;
}

// ---- UTF-16 ranges

namespace {
// Bytes of the UTF-8 sequence that starts with this byte.
std::size_t sequenceLength(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }
}  // namespace

std::size_t utf16Length(const std::string& s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += sequenceLength(static_cast<unsigned char>(s[i]))) {
    // A four-byte sequence lies beyond the range of one UTF-16 unit and takes a surrogate pair. An
    // ASCII letter, an accented letter of two bytes and an emoji of four make 1 + 1 + 2 = 4 units
    // out of 7 bytes.
    n += sequenceLength(static_cast<unsigned char>(s[i])) == 4 ? 2 : 1;
  }
  return n;
}

// Walks whole characters until enough units have been counted. A target in the middle of a
// surrogate pair therefore lands after the character, and one past the end gives the size of the
// string.
std::size_t utf8OffsetOfUtf16(const std::string& s, std::size_t target) {
  std::size_t n = 0, i = 0;
  while (i < s.size() && n < target) {
    std::size_t len = sequenceLength(static_cast<unsigned char>(s[i]));
    n += len == 4 ? 2 : 1;
    i += len;
  }
  // A sequence cut short at the end of the string would carry the offset past it; the limit keeps
  // it usable with substr.
  return std::min(i, s.size());
}

// Splits into code points, not into what a reader sees as one character: a letter followed by a
// combining mark becomes two entries.
std::vector<std::string> utf8Characters(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = sequenceLength(static_cast<unsigned char>(s[i]));
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string replaceUtf16Range(const std::string& s, NSRange range, const std::string& replacement) {
  // Ranges count UTF-16 units while the string holds bytes. In "héllo" the range at 1 of length 1
  // covers bytes 1 to 3. Both offsets are limited to the size, so a range beyond the end appends
  // the replacement.
  std::size_t a = utf8OffsetOfUtf16(s, range.location), b = utf8OffsetOfUtf16(s, range.end());
  return s.substr(0, a) + replacement + s.substr(b);
}

// ---- attributed strings

NSAttributedString::NSAttributedString(std::string text, NSTextAttributes attributes) : text_(std::move(text)) {
  // The length must come from the member, because the parameter has been moved from by now. Plain
  // text gets no run at all.
  if (attributes != NSTextAttributes{}) runs_.push_back({{0, utf16Length(text_)}, std::move(attributes)});
}

// Runs may overlap and are kept in the order they were added. A later one overrides the attributes
// it sets and leaves the rest, so a colour added over a bold range keeps the bold font. An index
// that no run covers yields the defaults.
NSTextAttributes NSAttributedString::attributesAtIndex(std::size_t index) const {
  NSTextAttributes out;
  for (const auto& r : runs_) {
    if (index < r.range.location || index >= r.range.end()) continue;
    const auto& a = r.attributes;
    if (a.font) out.font = a.font;
    if (a.foregroundColor) out.foregroundColor = a.foregroundColor;
    if (a.backgroundColor) out.backgroundColor = a.backgroundColor;
    if (a.paragraphStyle) out.paragraphStyle = a.paragraphStyle;
    if (a.link) out.link = a.link;
    if (a.kern) out.kern = a.kern;
    if (a.baselineOffset) out.baselineOffset = a.baselineOffset;
    // Underlining adds up, unlike the other attributes: a later run without it does not remove it.
    out.underline = out.underline || a.underline;
  }
  return out;
}

void NSAttributedString::addAttributes(const NSTextAttributes& attributes, NSRange range) {
  std::size_t len = length();
  if (range.location > len) return;
  // Comparing with the room that is left, rather than adding location and length, keeps a huge
  // length from overflowing. A range starting past the end has already been dropped above.
  range.length = std::min(range.length, len - range.location);
  runs_.push_back({range, attributes});
}

void NSAttributedString::append(const NSAttributedString& other) {
  // Taken before the text grows, since it is the shift for the incoming runs: after a text of 5
  // units, a run at 2 moves to 7.
  std::size_t base = length();
  text_ += other.text_;
  for (auto r : other.runs_) {
    r.range.location += base;
    runs_.push_back(r);
  }
}

CGRect NSAttributedString::boundingRectWithSize(CGSize size) const {
  TextLayoutParams p;
  p.text = *this;
  // A width of 0 or less means no limit, which the layout code expresses as -1. The height only
  // caps the result; it does not shorten or rewrap the text.
  p.width = size.width > 0 ? size.width : -1;
  auto m = measureText(p);
  CGSize s = m.size;
  if (size.height > 0) s.height = std::min(s.height, size.height);
  return {0, 0, s.width, s.height};
}

// ---- text layout

namespace {

void addColorAttr(PangoAttrList* list, const UIColor& c, guint start, guint end, bool background) {
  // Pango takes 16-bit channels, so 1.0 becomes 65535 and out-of-range values are clamped first.
  // Alpha is an attribute of its own in pango, which is why each colour puts two attributes into
  // the list.
  auto v = [](double x) { return static_cast<guint16>(std::clamp(x, 0.0, 1.0) * 65535); };
  PangoAttribute* a = background ? pango_attr_background_new(v(c.red), v(c.green), v(c.blue))
                                 : pango_attr_foreground_new(v(c.red), v(c.green), v(c.blue));
  a->start_index = start, a->end_index = end;
  pango_attr_list_insert(list, a);
  PangoAttribute* al = background ? pango_attr_background_alpha_new(v(c.alpha)) : pango_attr_foreground_alpha_new(v(c.alpha));
  al->start_index = start, al->end_index = end;
  pango_attr_list_insert(list, al);
}

// Atomic because layouts can be built on several threads at once.
std::atomic<std::int64_t> gLayoutsBuilt{0};

// Owns one reference to a pango layout together with what buildLayout found out about it.
// shownLines can be smaller than the layout's own line count, because pango may hold lines beyond
// the limit; whoever measures or draws must stop at shownLines. Share it through a pointer, as a
// copy would release the same reference twice.
struct Layout {
  PangoLayout* layout = nullptr;
  bool rtl = false;
  bool linesCut = false;
  std::size_t shownLines = 0;
  ~Layout() {
    if (layout) g_object_unref(layout);
  }
};

// Turns the parameters into a pango layout in the order text, font, attributes, direction,
// alignment, wrapping and truncation, and counts the lines last because each of those can change
// them. measureUncached, layoutLines and drawText go through here, so a change affects sizes and
// pixels together.
void buildLayout(Layout& out, PangoContext* ctx, const TextLayoutParams& p) {
  const std::string& text = p.text.string();
  PangoLayout* l = pango_layout_new(ctx);
  // From here the destructor of out releases the layout, so out has to arrive without one.
  out.layout = l;
  ++gLayoutsBuilt;
  pango_layout_set_text(l, text.c_str(), static_cast<int>(text.size()));

  // The paragraph style of the first character decides alignment and wrapping.
  NSTextAttributes first = p.text.attributesAtIndex(0);
  NSTextAlignment alignment = p.alignment;
  NSLineBreakMode mode = p.lineBreakMode;
  // A paragraph style replaces both settings of the parameters, even where it holds default
  // values.
  if (first.paragraphStyle) {
    alignment = first.paragraphStyle->alignment;
    mode = first.paragraphStyle->lineBreakMode;
  }

  FontDescription fd(first.font ? *first.font : p.font);
  // The layout's base font is p.font either way. A font set on the first character reaches its own
  // range through the attributes below, and the characters outside that range keep the base font.
  if (first.font) {
    FontDescription base(p.font);
    pango_layout_set_font_description(l, base.d);
  } else {
    pango_layout_set_font_description(l, fd.d);
  }
  // The lines of a tight-leading font stand closer than the font's own line height.
  if (const double leading = (first.font ? *first.font : p.font).leading(); leading != 0)
    pango_layout_set_spacing(l, static_cast<int>(leading * PANGO_SCALE));
  PangoAttrList* attrs = pango_attr_list_new();
  // The base colour goes in before the runs, so that a run starting at the same place comes later
  // in the list and wins.
  addColorAttr(attrs, p.color, 0, static_cast<guint>(text.size()), false);
  for (const auto& run : p.text.runs()) {
    // Runs count UTF-16 units but pango wants byte offsets. In "éa" a run at 1 of length 1 becomes
    // bytes 2 to 3.
    guint a = static_cast<guint>(utf8OffsetOfUtf16(text, run.range.location));
    guint b = static_cast<guint>(utf8OffsetOfUtf16(text, run.range.end()));
    if (run.attributes.font) {
      FontDescription rf(*run.attributes.font);
      PangoAttribute* at = pango_attr_font_desc_new(rf.d);
      at->start_index = a, at->end_index = b;
      pango_attr_list_insert(attrs, at);
    }
    if (run.attributes.foregroundColor) addColorAttr(attrs, *run.attributes.foregroundColor, a, b, false);
    if (run.attributes.backgroundColor) addColorAttr(attrs, *run.attributes.backgroundColor, a, b, true);
    // A link is underlined even if its run does not ask for it; its colour comes only from the run
    // or the base.
    if (run.attributes.underline || run.attributes.link) {
      PangoAttribute* at = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
      at->start_index = a, at->end_index = b;
      pango_attr_list_insert(attrs, at);
    }
    if (run.attributes.kern) {
      // Pango measures in units of 1 / 1024 point, so a kern of 0.5 is passed as 512.
      PangoAttribute* at = pango_attr_letter_spacing_new(static_cast<int>(*run.attributes.kern * PANGO_SCALE));
      at->start_index = a, at->end_index = b;
      pango_attr_list_insert(attrs, at);
    }
    if (run.attributes.baselineOffset) {
      // A positive offset lifts the text above the baseline, a negative one lowers it.
      PangoAttribute* at = pango_attr_rise_new(static_cast<int>(*run.attributes.baselineOffset * PANGO_SCALE));
      at->start_index = a, at->end_index = b;
      pango_attr_list_insert(attrs, at);
    }
  }
  pango_layout_set_attributes(l, attrs);
  pango_attr_list_unref(attrs);

  // Text without a letter of definite direction, such as a plain number, takes the direction of
  // the view.
  auto dir = textDirection(text);
  out.rtl = dir ? *dir == UIUserInterfaceLayoutDirection::RightToLeft
                : p.direction == UIUserInterfaceLayoutDirection::RightToLeft;
  // Natural alignment is the leading edge of the view's layout direction; explicit ones
  // hold whatever the text's direction. pango flips the alignment of a right-to-left
  // paragraph on its own, so that flip is undone here.
  pango_layout_set_auto_dir(l, TRUE);
  bool viewRTL = p.direction == UIUserInterfaceLayoutDirection::RightToLeft;
  PangoAlignment pa = alignment == NSTextAlignment::Center ? PANGO_ALIGN_CENTER
                      : alignment == NSTextAlignment::Right ? PANGO_ALIGN_RIGHT
                      : alignment == NSTextAlignment::Left  ? PANGO_ALIGN_LEFT
                      : viewRTL                             ? PANGO_ALIGN_RIGHT
                                                            : PANGO_ALIGN_LEFT;
  // Arabic text in a right-to-left view wants the right edge: it is set to left here and pango
  // turns it back to right. Latin text in the same view is not flipped by pango, so its right
  // alignment is passed unchanged. Centred text is the same either way.
  if (out.rtl && pa != PANGO_ALIGN_CENTER) pa = pa == PANGO_ALIGN_LEFT ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
  pango_layout_set_alignment(l, pa);
  if (alignment == NSTextAlignment::Justified) pango_layout_set_justify(l, TRUE);

  bool truncating = mode == NSLineBreakMode::ByTruncatingHead || mode == NSLineBreakMode::ByTruncatingMiddle ||
                    mode == NSLineBreakMode::ByTruncatingTail;
  // A negative width means unlimited, so the text breaks only at its own line ends.
  if (p.width >= 0) {
    pango_layout_set_width(l, static_cast<int>(p.width * PANGO_SCALE));
    // Outside character wrapping, lines break between words, and inside a word only when the word
    // alone is wider than the line.
    pango_layout_set_wrap(l, mode == NSLineBreakMode::ByCharWrapping ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
  }
  bool singleLineWrapped = p.numberOfLines == 1;
  // Any number of lines wraps the whole text; only a line limit makes room for an ellipsis.
  if (truncating && p.width >= 0 && p.numberOfLines > 0) {
    pango_layout_set_ellipsize(l, mode == NSLineBreakMode::ByTruncatingHead     ? PANGO_ELLIPSIZE_START
                                  : mode == NSLineBreakMode::ByTruncatingMiddle ? PANGO_ELLIPSIZE_MIDDLE
                                                                                : PANGO_ELLIPSIZE_END);
    // A negative height tells pango a number of lines, not a distance, and it counts them per
    // paragraph. Text with line breaks can therefore still end up with more lines than the limit,
    // which the count below takes care of.
    pango_layout_set_height(l, -static_cast<int>(p.numberOfLines));
  } else if (singleLineWrapped && p.width >= 0 && mode == NSLineBreakMode::ByClipping) {
    // A single clipped line must not wrap, or its end would move to a hidden second line. Without
    // a width it runs on past the edge.
    pango_layout_set_width(l, -1);
  }
  int lines = pango_layout_get_line_count(l);
  out.shownLines = static_cast<std::size_t>(lines);
  // Pango keeps the surplus lines in the layout; they are only marked as not shown. With a limit
  // of 2 and 5 lines laid out, shownLines is 2 and linesCut is set.
  if (p.numberOfLines > 0 && out.shownLines > p.numberOfLines) {
    out.shownLines = p.numberOfLines;
    out.linesCut = true;
  }
}

// The bottom edge of the last shown line, measured from the top of the layout: three lines of 20
// points with two shown give 40. The extents of the whole layout would include the hidden lines.
double shownHeight(const Layout& lay) {
  PangoLayoutIter* it = pango_layout_get_iter(lay.layout);
  double bottom = 0;
  std::size_t n = 0;
  do {
    if (n++ >= lay.shownLines) break;
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    bottom = (logical.y + logical.height) / double(PANGO_SCALE);
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  return bottom;
}

}  // namespace

namespace {

// Remembers metrics by their parameters. Different parameters may share a hash, so the full
// parameters are stored and compared on lookup.
struct MeasureCache {
  static constexpr std::size_t kLimit = 1024;
  std::unordered_multimap<std::size_t, std::pair<TextLayoutParams, TextMetrics>> entries;

  // Mixes in only some of the parameters. Those left out cannot cause a wrong answer, because find
  // compares the whole set; they only put more entries under one key. A field may be added here
  // freely, but every value hashed must be part of that comparison.
  static std::size_t keyOf(const TextLayoutParams& p) {
    std::size_t h = std::hash<std::string>()(p.text.string());
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(std::hash<double>()(p.width));
    mix(std::hash<double>()(p.font.pointSize()));
    mix(std::hash<std::string>()(p.font.familyName()));
    mix(p.numberOfLines);
    mix(static_cast<std::size_t>(p.lineBreakMode));
    return h;
  }
  // The pointer is good only until the next add, which may clear the table.
  const TextMetrics* find(std::size_t key, const TextLayoutParams& p) const {
    auto [first, last] = entries.equal_range(key);
    for (auto it = first; it != last; ++it) {
      if (it->second.first == p) return &it->second.second;
    }
    return nullptr;
  }
  void add(std::size_t key, const TextLayoutParams& p, const TextMetrics& m) {
    // Dropped all at once when full: simpler than an age order, and a layout refills
    // what it needs in one pass.
    if (entries.size() >= kLimit) entries.clear();
    entries.emplace(key, std::pair{p, m});
  }
};

TextMetrics measureUncached(const TextLayoutParams& p);

// The last few layouts made to measure a text. A label measures its line to fit it and then
// draws that line: drawing shows the layout it measured rather than laying the text out
// again. Measuring runs without the drawing target's transform, and the metrics are
// unhinted, so the layout holds at any scale.
struct MeasuredLayouts {
  static constexpr std::size_t kLimit = 8;
  std::vector<std::pair<TextLayoutParams, std::shared_ptr<Layout>>> entries;  // newest last

  std::shared_ptr<Layout> find(const TextLayoutParams& p) const {
    // Newest first, since the text about to be drawn was most likely measured last.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (it->first == p) return it->second;
    }
    return nullptr;
  }
  void add(const TextLayoutParams& p, std::shared_ptr<Layout> layout) {
    // The oldest measurement goes first; a lookup does not make an entry younger. A layout dropped
    // here stays alive for as long as a caller still holds its shared pointer.
    if (entries.size() >= kLimit) entries.erase(entries.begin());
    entries.emplace_back(p, std::move(layout));
  }
};

MeasuredLayouts& measuredLayouts() {
  // One list a thread, so lookups need no lock and a pango layout is not handed to another thread.
  thread_local MeasuredLayouts layouts;
  return layouts;
}

}  // namespace

namespace detail {
std::int64_t textLayoutsBuilt() { return gLayoutsBuilt; }
}  // namespace detail

TextMetrics measureText(const TextLayoutParams& p) {
  // Empty text measures 0 by 0 with no lines. A caller that wants an empty field to keep the
  // height of one line must take it from the font.
  if (p.text.string().empty()) return {};
  thread_local MeasureCache cache;
  std::size_t key = MeasureCache::keyOf(p);
  // A hit returns before any layout is made, so measuredLayouts is filled only on a miss. Text
  // whose metrics have been known for long may thus have to be laid out again when drawn.
  if (const TextMetrics* known = cache.find(key, p)) return *known;
  TextMetrics m = measureUncached(p);
  cache.add(key, p, m);
  return m;
}

namespace {

TextMetrics measureUncached(const TextLayoutParams& p) {
  detail::GraphicsTimer timer;
  TextMetrics m;
  // Held by a shared pointer because the list of recent layouts keeps it after this function
  // returns.
  auto kept = std::make_shared<Layout>();
  Layout& lay = *kept;
  buildLayout(lay, measureContext(), p);
  measuredLayouts().add(p, kept);
  PangoRectangle logical;
  pango_layout_get_extents(lay.layout, nullptr, &logical);
  // Rounded up to a thousandth so that a caller can pass the width back without the line wrapping.
  // A line of 46183 units is 45.10059 points and becomes 45.101, which converts back to 46183
  // units; rounding to the nearest thousandth could fall one unit short.
  m.size.width = std::ceil(logical.width / double(PANGO_SCALE) * 1000) / 1000;
  // A clipped single line is laid out without a width and can be longer than the space it was
  // given.
  if (p.width >= 0) m.size.width = std::min(m.size.width, p.width);
  m.size.height = shownHeight(lay);
  m.lineCount = lay.shownLines;
  // Text is lost in two ways: whole lines beyond the limit, or an ellipsis that pango put into a
  // line.
  m.truncated = lay.linesCut || pango_layout_is_ellipsized(lay.layout);
  m.rightToLeft = lay.rtl;
  m.firstBaseline = pango_layout_get_baseline(lay.layout) / double(PANGO_SCALE);
  PangoLayoutIter* it = pango_layout_get_iter(lay.layout);
  std::size_t n = 1;
  double last = m.firstBaseline;
  // Stops at the last line shown, so hidden lines do not move the last baseline. With a single
  // line both baselines are equal.
  while (n < lay.shownLines && pango_layout_iter_next_line(it)) {
    last = pango_layout_iter_get_baseline(it) / double(PANGO_SCALE);
    ++n;
  }
  pango_layout_iter_free(it);
  m.lastBaseline = last;
  NSTextAttributes first = p.text.attributesAtIndex(0);
  // The top of the capitals in the first line, measured from the top of the text: baseline 18 and
  // cap height 12 give 6.
  m.capTop = m.firstBaseline - (first.font ? *first.font : p.font).capHeight();
  return m;
}

}  // namespace

// Returns the text of each shown line as it would be drawn, with a cut marked by an ellipsis. It
// builds a layout of its own and leaves the measuring caches alone.
std::vector<std::string> layoutLines(const TextLayoutParams& p) {
  detail::GraphicsTimer timer;
  std::vector<std::string> out;
  if (p.text.string().empty()) return out;
  Layout lay;
  buildLayout(lay, measureContext(), p);
  PangoLayoutIter* it = pango_layout_get_iter(lay.layout);
  std::size_t n = 0;
  const std::string& text = p.text.string();
  do {
    if (n++ >= lay.shownLines) break;
    // The read-only call promises pango that the line is not changed, so the layout can keep its
    // cached extents.
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
    std::string s;
    // Walk the runs in logical order (pango keeps them in visual order), so that an
    // ellipsis that pango put in shows as its own character where the text was cut.
    std::vector<PangoGlyphItem*> runs;
    for (GSList* r = line->runs; r; r = r->next) runs.push_back(static_cast<PangoGlyphItem*>(r->data));
    // Runs are compared by their byte offset in the text, which is reading order even where
    // directions mix.
    std::stable_sort(runs.begin(), runs.end(), [](auto* a, auto* b) { return a->item->offset < b->item->offset; });
    for (auto* run : runs) {
      bool ellipsis = false;
      // Offsets are bytes of the original text; a run that reaches past its end cannot be copied
      // from it and is left out.
      if (run->item->offset + run->item->length <= static_cast<int>(text.size())) {
        std::string piece = text.substr(static_cast<std::size_t>(run->item->offset), static_cast<std::size_t>(run->item->length));
        // pango's ellipsis run reuses the offset of the text it replaces: tell it by its
        // single glyph standing for several characters.
        if (run->glyphs->num_glyphs == 1 && g_utf8_strlen(piece.c_str(), -1) > 1) ellipsis = true;
        s += ellipsis ? "\u2026" : piece;
      }
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
    // Trailing spaces and newlines have been stripped, so joining the lines does not restore the
    // original text.
    out.push_back(s);
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  return out;
}

namespace {

// Opposite directions get opposite signs, which lets measuredLayoutFor detect a conflict by
// comparing one with the negative of the other.
int directionSign(PangoDirection d) {
  switch (d) {
    case PANGO_DIRECTION_LTR:
    case PANGO_DIRECTION_WEAK_LTR:
    case PANGO_DIRECTION_TTB_RTL:
      return 1;
    case PANGO_DIRECTION_RTL:
    case PANGO_DIRECTION_WEAK_RTL:
    case PANGO_DIRECTION_TTB_LTR:
      return -1;
    default:
      return 0;
  }
}

// A layout measured for the same text, or one measured without a width where it can stand
// for the text wrapped to `p`'s width: a single line that fits, which wrapping leaves
// whole. `xOffset` (pango units) is where the wrapped layout's alignment puts that line.
std::shared_ptr<Layout> measuredLayoutFor(const TextLayoutParams& p, int& xOffset) {
  // Cleared before the lookup, because a layout made for these very parameters already contains
  // its alignment and must be drawn without a shift.
  xOffset = 0;
  if (auto same = measuredLayouts().find(p)) return same;
  if (p.width < 0) return nullptr;
  TextLayoutParams unwrapped = p;
  // Looks for the same text measured without a limit, as happens when a label asks for its natural
  // size before it gets a frame.
  unwrapped.width = -1;
  auto lay = measuredLayouts().find(unwrapped);
  // Several lines would each need an offset of their own, while the caller can shift the layout
  // only as a whole.
  if (!lay || pango_layout_get_line_count(lay->layout) != 1) return nullptr;
  PangoLayoutLine* line = pango_layout_get_line_readonly(lay->layout, 0);
  PangoRectangle logical;
  pango_layout_line_get_extents(line, nullptr, &logical);
  const int width = static_cast<int>(p.width * PANGO_SCALE);
  // A line wider than the space would wrap or be cut if laid out anew, so the unlimited layout
  // cannot stand in for it.
  if (logical.width > width || width == 0) return nullptr;
  // pango's own choice: the alignment flips for a line against the context's direction,
  // and a centred line's offset rounds to whole units when both widths are whole.
  PangoAlignment alignment = pango_layout_get_alignment(lay->layout);
  const PangoDirection base = pango_context_get_base_dir(pango_layout_get_context(lay->layout));
  if (alignment != PANGO_ALIGN_CENTER && pango_layout_get_auto_dir(lay->layout) &&
      directionSign(static_cast<PangoDirection>(line->resolved_dir)) == -directionSign(base)) {
    alignment = alignment == PANGO_ALIGN_LEFT ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
  }
  if (alignment == PANGO_ALIGN_RIGHT) {
    xOffset = width - logical.width;
  } else if (alignment == PANGO_ALIGN_CENTER) {
    xOffset = (width - logical.width) / 2;
    // Space of 100 points and a line of 41 leave 59, half of which is 29.5 points or 30208 units;
    // rounding gives 30720, exactly 30 points. The test looks at the low bits of both widths at
    // once: they are zero only if both are whole points.
    if (((width | logical.width) & (PANGO_SCALE - 1)) == 0) xOffset = PANGO_UNITS_ROUND(xOffset);
  }
  return lay;
}

void showLayout(cairo_t* cr, const Layout& lay, const TextLayoutParams& p, CGPoint origin) {
  cairo_save(cr);
  // Pango draws every line it holds, so hidden ones are cut off by a clip at the bottom of the
  // last shown line. The clip reaches 10000 units out on both sides so that slanted or overhanging
  // glyphs are not trimmed there, and the restore below removes it.
  if (lay.shownLines < static_cast<std::size_t>(pango_layout_get_line_count(lay.layout))) {
    double h = shownHeight(lay);
    cairo_rectangle(cr, origin.x - 10000, origin.y, 20000 + std::max(0.0, p.width), h);
    cairo_clip(cr);
  }
  // Pango draws with the top left corner of the layout, not its baseline, at the current point.
  cairo_move_to(cr, origin.x, origin.y);
  pango_cairo_show_layout(cr, lay.layout);
  cairo_restore(cr);
}

}  // namespace

void drawText(cairo_t* cr, const TextLayoutParams& p, CGPoint origin) {
  detail::GraphicsTimer timer;
  if (p.text.string().empty()) return;
  int xOffset = 0;
  if (auto measured = measuredLayoutFor(p, xOffset)) {
    // The offset is in pango units and must be divided down to points before it is added.
    showLayout(cr, *measured, p, {origin.x + xOffset / double(PANGO_SCALE), origin.y});
    return;
  }
  // One drawing context a thread, brought to the target's transform and options at each
  // call: what a fresh one would be, without making its font caches anew every time.
  struct Unref {
    void operator()(PangoContext* c) const { g_object_unref(c); }
  };
  thread_local std::unique_ptr<PangoContext, Unref> drawContext([] {
    PangoContext* c = pango_font_map_create_context(fontMap());
    pango_context_set_round_glyph_positions(c, FALSE);
    return c;
  }());
  PangoContext* ctx = drawContext.get();
  // Takes over the target's current transform, which can differ from call to call even for the
  // same target. It has to happen before the layout is built on this context.
  pango_cairo_update_context(cr, ctx);
  // The same options as for measuring, so lines break where measureText said they would.
  setFontOptions(ctx);
  Layout lay;
  buildLayout(lay, ctx, p);
  showLayout(cr, lay, p, origin);
}

std::optional<UIUserInterfaceLayoutDirection> textDirection(const std::string& utf8) {
  // The first strong character decides, as the bidirectional algorithm's paragraph level.
  for (const char* p = utf8.c_str(); *p; p = g_utf8_next_char(p)) {
    FriBidiCharType t = fribidi_get_bidi_type(g_utf8_get_char(p));
    // Digits, spaces and punctuation have no strong direction and are passed over: "123 abc" is
    // left to right because of the a. Text without any strong character has no result, and the
    // caller must choose.
    if (!FRIBIDI_IS_STRONG(t)) continue;
    return FRIBIDI_IS_RTL(t) ? UIUserInterfaceLayoutDirection::RightToLeft : UIUserInterfaceLayoutDirection::LeftToRight;
  }
  return std::nullopt;
}

UIUserInterfaceLayoutDirection characterDirectionForLanguage(const std::string& language) {
  // Keeps the part before the first separator, so "ar-EG" and "ar_EG" both give "ar"; a code
  // without one is used whole. The comparison is case-sensitive and expects lower case.
  std::string code = language.substr(0, language.find_first_of("-_"));
  static const char* rtl[] = {"ar", "he", "iw", "fa", "ur", "yi", "ps", "sd", "ug", "dv", "ckb"};
  for (const char* r : rtl) {
    if (code == r) return UIUserInterfaceLayoutDirection::RightToLeft;
  }
  return UIUserInterfaceLayoutDirection::LeftToRight;
}

// ---- contexts and paths

void setSourceColor(cairo_t* cr, const UIColor& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

void roundedRectPath(cairo_t* cr, const CGRect& r, double radius) {
  // A radius of more than half the shorter side would make the arcs overlap. A 100 by 20 rectangle
  // asked for 50 gets 10, which rounds its ends into half circles.
  radius = std::min({radius, r.width() / 2, r.height() / 2});
  if (radius <= 0) {
    cairo_rectangle(cr, r.minX(), r.minY(), r.width(), r.height());
    return;
  }
  double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
  // Without a new sub-path, cairo would draw a line from the previous point to the first arc.
  cairo_new_sub_path(cr);
  // The arcs start at the top right corner and go round clockwise on screen, since y points down.
  // Cairo joins each arc to the one before with a straight line, which forms the sides.
  cairo_arc(cr, x1 - radius, y0 + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x0 + radius, y1 - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x0 + radius, y0 + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void CGContext::fillRect(const CGRect& r) {
  detail::GraphicsTimer timer;
  // The cairo source is shared by all drawing on this context, so it is set before every fill and
  // stroke and not assumed to be left from the last one.
  setSourceColor(cr_, fill_);
  cairo_rectangle(cr_, r.minX(), r.minY(), r.width(), r.height());
  cairo_fill(cr_);
}
void CGContext::strokeRect(const CGRect& r) {
  setSourceColor(cr_, stroke_);
  // The stroke is centred on the edge: half of the line width falls outside the rectangle.
  cairo_set_line_width(cr_, lineWidth_);
  cairo_rectangle(cr_, r.minX(), r.minY(), r.width(), r.height());
  cairo_stroke(cr_);
}
void CGContext::fillEllipseInRect(const CGRect& r) {
  UIBezierPath::bezierPathWithOvalInRect(r).fillInContext(*this);
}
void CGContext::saveGState() { cairo_save(cr_); }
void CGContext::restoreGState() { cairo_restore(cr_); }
void CGContext::translate(double x, double y) { cairo_translate(cr_, x, y); }
void CGContext::scaleBy(double sx, double sy) { cairo_scale(cr_, sx, sy); }
void CGContext::clipToRect(const CGRect& r) {
  cairo_rectangle(cr_, r.minX(), r.minY(), r.width(), r.height());
  // A clip can only shrink the visible area. To widen it again, bracket the drawing with
  // saveGState and restoreGState.
  cairo_clip(cr_);
}

UIBezierPath UIBezierPath::bezierPathWithRect(const CGRect& r) {
  UIBezierPath p;
  p.elements_.push_back({Element::Rect, r});
  return p;
}
UIBezierPath UIBezierPath::bezierPathWithOvalInRect(const CGRect& r) {
  UIBezierPath p;
  p.elements_.push_back({Element::Oval, r});
  return p;
}
UIBezierPath UIBezierPath::bezierPathWithRoundedRect(const CGRect& r, double radius) {
  UIBezierPath p;
  Element e{Element::RoundRect, r};
  e.radius = radius;
  p.elements_.push_back(e);
  return p;
}
// Points are kept as the origin of a rectangle without size, so that one element type serves
// points and shapes.
void UIBezierPath::moveToPoint(CGPoint p) { elements_.push_back({Element::Move, CGRect(p, {})}); }
void UIBezierPath::addLineToPoint(CGPoint p) { elements_.push_back({Element::Line, CGRect(p, {})}); }
void UIBezierPath::addArc(CGPoint c, double radius, double a0, double a1, bool clockwise) {
  Element e{Element::Arc, CGRect(c, {})};
  e.radius = radius, e.a0 = a0, e.a1 = a1, e.clockwise = clockwise;
  elements_.push_back(e);
}
void UIBezierPath::closePath() { elements_.push_back({Element::Close, {}}); }

// Replays the recorded elements as the current path of cr, without painting. It first discards any
// path left there, so that an earlier unfinished shape is not painted along. Filling, stroking and
// bounds all start from here.
void UIBezierPath::append(cairo_t* cr) const {
  cairo_new_path(cr);
  for (const auto& e : elements_) {
    switch (e.kind) {
      case Element::Move: cairo_move_to(cr, e.rect.origin.x, e.rect.origin.y); break;
      case Element::Line: cairo_line_to(cr, e.rect.origin.x, e.rect.origin.y); break;
      case Element::Arc:
        // Screen coordinates point y down, so "clockwise" is cairo's positive direction.
        if (e.clockwise) cairo_arc(cr, e.rect.origin.x, e.rect.origin.y, e.radius, e.a0, e.a1);
        else cairo_arc_negative(cr, e.rect.origin.x, e.rect.origin.y, e.radius, e.a0, e.a1);
        break;
      case Element::Close: cairo_close_path(cr); break;
      case Element::Rect: cairo_rectangle(cr, e.rect.minX(), e.rect.minY(), e.rect.width(), e.rect.height()); break;
      case Element::RoundRect: roundedRectPath(cr, e.rect, e.radius); break;
      case Element::Oval:
        // The oval is a unit circle under a stretched transform. Restoring the transform keeps the
        // path, which cairo holds apart from the saved state, and makes a later stroke equally
        // thick all round.
        cairo_save(cr);
        cairo_translate(cr, e.rect.midX(), e.rect.midY());
        // A scale of 0 cannot be inverted and would put the cairo context into a lasting error
        // state, so a flat oval keeps a tiny extent.
        cairo_scale(cr, std::max(e.rect.width() / 2, 1e-6), std::max(e.rect.height() / 2, 1e-6));
        cairo_new_sub_path(cr);
        cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
        cairo_close_path(cr);
        cairo_restore(cr);
        break;
    }
  }
}

void UIBezierPath::fillInContext(CGContext& ctx) const {
  detail::GraphicsTimer timer;
  append(ctx.cairo());
  setSourceColor(ctx.cairo(), ctx.fillColor());
  cairo_fill(ctx.cairo());
}

void UIBezierPath::strokeInContext(CGContext& ctx) const {
  detail::GraphicsTimer timer;
  cairo_t* cr = ctx.cairo();
  append(cr);
  setSourceColor(cr, ctx.strokeColor());
  // The path brings its own line width, cap and join; only the colour comes from the context.
  cairo_set_line_width(cr, lineWidth_);
  cairo_set_line_cap(cr, cap_ == CGLineCap::Round ? CAIRO_LINE_CAP_ROUND
                         : cap_ == CGLineCap::Square ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, join_ == CGLineJoin::Round ? CAIRO_LINE_JOIN_ROUND
                          : join_ == CGLineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_MITER);
  cairo_stroke(cr);
}

void UIBezierPath::fill() const {
  // Does nothing outside an image context.
  if (auto* ctx = UIGraphicsGetCurrentContext()) fillInContext(*ctx);
}
void UIBezierPath::stroke() const {
  if (auto* ctx = UIGraphicsGetCurrentContext()) strokeInContext(*ctx);
}

CGRect UIBezierPath::bounds() const {
  // Cairo needs a context to work out a path, so a throwaway one is made. The extents depend
  // neither on its size nor on a line width, so a stroked path covers more than this rectangle. An
  // empty path gives zeros.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(s);
  append(cr);
  double x0, y0, x1, y1;
  cairo_path_extents(cr, &x0, &y0, &x1, &y1);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return {x0, y0, x1 - x0, y1 - y0};
}

// ---- images

UIImage::UIImage(cairo_surface_t* surface, double scale, UIImageRenderingMode mode)
    : surface_(cairo_surface_reference(surface)), scale_(scale > 0 ? scale : 1), mode_(mode) {}
// Gives back the reference the constructor took. A caller that created the surface still has its
// own to release.
UIImage::~UIImage() { cairo_surface_destroy(surface_); }

int UIImage::pixelWidth() const { return cairo_image_surface_get_width(surface_); }
int UIImage::pixelHeight() const { return cairo_image_surface_get_height(surface_); }
// Size in points: 60 pixels at scale 2 are 30 points wide. The constructor keeps the scale above
// 0, so the division holds.
CGSize UIImage::size() const { return {pixelWidth() / scale_, pixelHeight() / scale_}; }

void UIImage::setMainBundleResourcePath(const std::filesystem::path& p) { gMainBundle = p; }
std::filesystem::path UIImage::mainBundleResourcePath() { return gMainBundle; }

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name) { return imageNamed(name, gMainBundle); }

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name, const std::filesystem::path& dir) {
  if (name.empty() || dir.empty()) return nullptr;
  std::string stem = name;
  if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".png") == 0) stem.resize(stem.size() - 4);
  int screen = static_cast<int>(std::lround(gScreenScale));
  std::vector<int> scales{screen};
  for (int s : {3, 2, 1}) {
    if (s != screen) scales.push_back(s);
  }
  for (int s : scales) {
    auto p = dir / (stem + "@" + std::to_string(s) + "x.png");
    if (std::filesystem::is_regular_file(p)) {
      if (auto img = imageWithContentsOfFile(p)) return img;
    }
  }
  for (auto p : {dir / (stem + ".png"), dir / name}) {
    if (std::filesystem::is_regular_file(p)) {
      if (auto img = imageWithContentsOfFile(p)) return img;
    }
  }
  return nullptr;
}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::string name = path.stem().string();
  double scale = 1;
  // The digit before the x becomes the scale, so "icon@3x" gives 3. Any other character there
  // falls outside 1 to 4 and is reset to 1 below.
  if (name.size() > 3 && name[name.size() - 3] == '@' && name.back() == 'x') scale = name[name.size() - 2] - '0';
  if (scale < 1 || scale > 4) scale = 1;
  return imageWithPNGData(bytes, scale);
}

namespace {
struct ReadState {
  const std::string* bytes;
  std::size_t pos;
};
cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
  auto* st = static_cast<ReadState*>(closure);
  // Cairo asks for an exact number of bytes. If fewer are left, the read fails as a whole, and
  // truncated data ends as an error status on the surface.
  if (st->pos + length > st->bytes->size()) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, st->bytes->data() + st->pos, length);
  st->pos += length;
  return CAIRO_STATUS_SUCCESS;
}
cairo_status_t writePng(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace

std::shared_ptr<UIImage> UIImage::imageWithPNGData(const std::string& bytes, double scale) {
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  // Rejects data of another kind before cairo is asked to decode it.
  if (bytes.size() < 8 || bytes.compare(0, 8, kSignature, 8) != 0) return nullptr;
  ReadState st{&bytes, 0};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readPng, &st);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    // Cairo returns a surface object even on failure, and it is released like any other.
    cairo_surface_destroy(s);
    return nullptr;
  }
  auto img = std::make_shared<UIImage>(s, scale);
  // The image holds its own reference by now, so the one from creation is dropped and the image
  // becomes the sole owner.
  cairo_surface_destroy(s);
  return img;
}

// The copy shares the pixels and duplicates only the settings, which makes the variants below
// cheap and leaves the original unchanged. Drawing into the shared surface would show in both. A
// new member has to be copied here too, or the variants lose it.
std::shared_ptr<UIImage> UIImage::copyWith() const {
  auto img = std::make_shared<UIImage>(surface_, scale_, mode_);
  img->flipsForRTL_ = flipsForRTL_;
  img->orientation_ = orientation_;
  img->caps_ = caps_;
  return img;
}

std::shared_ptr<UIImage> UIImage::imageWithRenderingMode(UIImageRenderingMode mode) const {
  auto img = copyWith();
  img->mode_ = mode;
  return img;
}
std::shared_ptr<UIImage> UIImage::imageFlippedForRightToLeftLayoutDirection() const {
  auto img = copyWith();
  img->flipsForRTL_ = true;
  return img;
}
std::shared_ptr<UIImage> UIImage::resizableImageWithCapInsets(const UIEdgeInsets& caps) const {
  auto img = copyWith();
  img->caps_ = caps;
  return img;
}
std::shared_ptr<UIImage> UIImage::imageWithScale(double scale, UIImageOrientation o) const {
  auto img = copyWith();
  // The pixels stay as they are and only their size in points changes: 60 pixels go from 30 points
  // at scale 2 to 20 at scale 3.
  img->scale_ = scale > 0 ? scale : 1;
  img->orientation_ = o;
  return img;
}

std::shared_ptr<UIImage> UIImage::imageWithHorizontallyFlippedOrientation() const {
  int w = pixelWidth(), h = pixelHeight();
  return drawnImage(
      w, h, scale_,
      [&](cairo_t* cr) {
        // Mirroring alone would move the picture to negative x. With the shift, column x lands at
        // w - x, back inside the image.
        cairo_translate(cr, w, 0);
        cairo_scale(cr, -1, 1);
        cairo_set_source_surface(cr, surface_, 0, 0);
        cairo_paint(cr);
      },
      CAIRO_FORMAT_ARGB32, mode_);
}

std::shared_ptr<UIImage> UIImage::imageWithTintColor(const UIColor& color) const {
  int w = pixelWidth(), h = pixelHeight();
  return drawnImage(
      w, h, scale_,
      [&](cairo_t* cr) {
        setSourceColor(cr, color);
        // Uses only the alpha of the source and paints the colour through it, so the shape stays
        // and the original colours are lost.
        cairo_mask_surface(cr, surface_, 0, 0);
      },
      CAIRO_FORMAT_ARGB32, UIImageRenderingMode::AlwaysOriginal);
}

void UIImage::drawInRect(cairo_t* cr, const CGRect& rect, std::optional<UIColor> tint, double alpha) const {
  detail::GraphicsTimer timer;
  // Also keeps the scale factors below from dividing by zero.
  if (rect.isEmpty() || pixelWidth() == 0 || pixelHeight() == 0) return;
  if (!(caps_ == UIEdgeInsets{})) {
    // A resizable image keeps its caps at their size and stretches the middle.
    CGSize s = size();
    // Column edges in the source, in points; dx holds the matching edges in the target. A 30-point
    // image with caps of 10, drawn 100 wide from 0, has source edges 0, 10, 20, 30 and target
    // edges 0, 10, 90, 100, so only the middle stretches, from 10 to 80.
    double sx[4] = {0, caps_.left, s.width - caps_.right, s.width};
    double sy[4] = {0, caps_.top, s.height - caps_.bottom, s.height};
    // Caps that meet leave no middle: one pixel at their seam is what stretches.
    double pixel = 1 / scale_;
    // For a 20-point image at scale 2 with caps of 10 and 10, the middle becomes the half point
    // from 10 to 10.5, and the right cap gives up that much. The inner limits keep the pixel
    // inside the image when the left cap alone fills it.
    if (sx[2] - sx[1] < pixel) sx[1] = std::max(0.0, std::min(sx[1], s.width - pixel)), sx[2] = sx[1] + pixel;
    if (sy[2] - sy[1] < pixel) sy[1] = std::max(0.0, std::min(sy[1], s.height - pixel)), sy[2] = sy[1] + pixel;
    double dx[4] = {rect.minX(), rect.minX() + sx[1], rect.maxX() - (s.width - sx[2]), rect.maxX()};
    double dy[4] = {rect.minY(), rect.minY() + sy[1], rect.maxY() - (s.height - sy[2]), rect.maxY()};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        double sw = sx[i + 1] - sx[i], sh = sy[j + 1] - sy[j], dw = dx[i + 1] - dx[i], dh = dy[j + 1] - dy[j];
        // Skips caps of zero size, and the middle when the target is narrower than both caps
        // together; there its width is negative.
        if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) continue;
        cairo_save(cr);
        cairo_rectangle(cr, dx[i], dy[j], dw, dh);
        cairo_clip(cr);
        cairo_translate(cr, dx[i], dy[j]);
        // The surface is addressed in pixels, so the stretch is divided by the image scale. In the
        // 30-point example at scale 2, the middle has 20 pixels and a factor of 80 / 10 / 2 = 4,
        // which fills 80 points.
        cairo_scale(cr, dw / sw / scale_, dh / sh / scale_);
        // Moves the first pixel of this piece to the corner of its cell; the clip above hides the
        // rest of the surface.
        cairo_translate(cr, -sx[i] * scale_, -sy[j] * scale_);
        if (isTemplate() && tint) {
          // Masking takes no opacity of its own, so the requested alpha is multiplied into the
          // tint.
          setSourceColor(cr, tint->colorWithAlphaComponent(tint->alpha * alpha));
          cairo_mask_surface(cr, surface_, 0, 0);
        } else {
          cairo_set_source_surface(cr, surface_, 0, 0);
          cairo_paint_with_alpha(cr, alpha);
        }
        cairo_restore(cr);
      }
    }
    return;
  }
  cairo_save(cr);
  cairo_rectangle(cr, rect.minX(), rect.minY(), rect.width(), rect.height());
  // Keeps the smoothed edge of a scaled image from bleeding outside the target rectangle.
  cairo_clip(cr);
  cairo_translate(cr, rect.minX(), rect.minY());
  // Maps pixels straight onto the rectangle, so the image scale plays no part here and the
  // proportions follow the rectangle.
  cairo_scale(cr, rect.width() / pixelWidth(), rect.height() / pixelHeight());
  if (isTemplate() && tint) {
    setSourceColor(cr, tint->colorWithAlphaComponent(tint->alpha * alpha));
    cairo_mask_surface(cr, surface_, 0, 0);
  } else {
    cairo_set_source_surface(cr, surface_, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cr, alpha);
  }
  cairo_restore(cr);
}

void UIImage::drawInRect(const CGRect& rect) const {
  if (auto* ctx = UIGraphicsGetCurrentContext()) drawInRect(ctx->cairo(), rect);
}

std::string UIImage::pngData() const {
  detail::GraphicsTimer timer;
  std::string out;
  cairo_surface_write_to_png_stream(surface_, writePng, &out);
  return out;
}

bool UIImage::writePNG(const std::filesystem::path& path) const {
  std::string data = pngData();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

UIColor UIImage::pixelAt(int x, int y) const {
  // Coordinates are pixels, not points, and a position outside reads as clear.
  if (x < 0 || y < 0 || x >= pixelWidth() || y >= pixelHeight()) return UIColor::clearColor();
  // Drawing that cairo still holds back must reach memory before the bytes are read directly.
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  int stride = cairo_image_surface_get_stride(surface_);
  std::uint32_t px;
  std::memcpy(&px, data + y * stride + x * 4, 4);
  // The fourth byte of an RGB24 pixel is undefined, so it is read as fully opaque.
  double a = cairo_image_surface_get_format(surface_) == CAIRO_FORMAT_RGB24 ? 255 : (px >> 24) & 0xff;
  // Cairo stores colours multiplied by alpha, and dividing undoes that: a red byte of 128 at alpha
  // 128 is full red. A fully transparent pixel has no colour left to recover and gives 0.
  auto ch = [&](int shift) { return a == 0 ? 0.0 : ((px >> shift) & 0xff) / a; };
  return {ch(16), ch(8), ch(0), a / 255.0};
}

double imageDifference(const UIImage& a, const UIImage& b, int tolerance) {
  int w = a.pixelWidth(), h = a.pixelHeight();
  // Images of different size, or without pixels, count as wholly different, which also keeps the
  // final division away from zero.
  if (w != b.pixelWidth() || h != b.pixelHeight() || w == 0 || h == 0) return 1;
  cairo_surface_flush(a.surface());
  cairo_surface_flush(b.surface());
  const unsigned char* da = cairo_image_surface_get_data(a.surface());
  const unsigned char* db = cairo_image_surface_get_data(b.surface());
  int sa = cairo_image_surface_get_stride(a.surface()), sb = cairo_image_surface_get_stride(b.surface());
  bool opaqueA = cairo_image_surface_get_format(a.surface()) == CAIRO_FORMAT_RGB24;
  bool opaqueB = cairo_image_surface_get_format(b.surface()) == CAIRO_FORMAT_RGB24;
  std::size_t differing = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char* pa = da + y * sa + x * 4;
      const unsigned char* pb = db + y * sb + x * 4;
      for (int c = 0; c < 4; ++c) {
        int va = (c == 3 && opaqueA) ? 255 : pa[c];
        int vb = (c == 3 && opaqueB) ? 255 : pb[c];
        // A difference equal to the tolerance still passes: with 2, a step of 2 is ignored and one
        // of 3 counts. The pixel is then left at once, so it counts once however many channels
        // differ; 100 such pixels in a 200 by 50 image give 0.01.
        if (std::abs(va - vb) > tolerance) {
          ++differing;
          break;
        }
      }
    }
  }
  return double(differing) / (double(w) * h);
}

// ---- image contexts

namespace {
// One level of the stack. The surface and cairo context are raw references that
// UIGraphicsEndImageContext releases, not a destructor. The CGContext sits behind a pointer so
// that its address stays the same when the vector grows for a nested context.
struct ImageContext {
  cairo_surface_t* surface;
  cairo_t* cr;
  std::unique_ptr<CGContext> ctx;
  double scale;
};
// Per thread: icons and glyphs are drawn on loading queues while the main queue draws too.
std::vector<ImageContext>& contextStack() {
  thread_local std::vector<ImageContext> stack;
  return stack;
}
}  // namespace

void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale) {
  if (scale <= 0) scale = gScreenScale;
  // Rounds up so that a partial pixel still gets room: 33.3 points at scale 3 are 99.9 and become
  // 100. The small allowance keeps noise such as 30.0000000001 from adding a 31st column, and
  // negative sizes become 0.
  int w = std::max(0, static_cast<int>(std::ceil(size.width * scale - 1e-9)));
  int h = std::max(0, static_cast<int>(std::ceil(size.height * scale - 1e-9)));
  cairo_surface_t* s = cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  // Callers draw in points; from here on cairo converts to pixels.
  cairo_scale(cr, scale, scale);
  if (opaque) {
    detail::GraphicsTimer timer;
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
  }
  contextStack().push_back({s, cr, std::make_unique<CGContext>(cr, scale), scale});
}

void detail::beginImageContextOnSurface(cairo_surface_t* surface, double scale) {
  // Takes a reference of its own so that ending this context releases it as it does for a surface
  // made by the call above. Drawing goes directly into the caller's surface.
  cairo_surface_t* s = cairo_surface_reference(surface);
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, scale, scale);
  contextStack().push_back({s, cr, std::make_unique<CGContext>(cr, scale), scale});
}

CGContext* UIGraphicsGetCurrentContext() {
  auto& st = contextStack();
  // The innermost context of this thread. The pointer dies with the matching
  // UIGraphicsEndImageContext, so do not keep it beyond that.
  return st.empty() ? nullptr : st.back().ctx.get();
}

std::shared_ptr<UIImage> UIGraphicsGetImageFromCurrentImageContext() {
  auto& st = contextStack();
  if (st.empty()) return nullptr;
  detail::GraphicsTimer timer;
  cairo_surface_flush(st.back().surface);
  // A copy, so drawing on after taking the image does not change it.
  int w = cairo_image_surface_get_width(st.back().surface), h = cairo_image_surface_get_height(st.back().surface);
  cairo_surface_t* source = st.back().surface;
  return drawnImage(
      w, h, st.back().scale,
      [source](cairo_t* cr) {
        cairo_set_source_surface(cr, source, 0, 0);
        // Replaces the target's pixels, alpha included, instead of blending over what is there.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
      },
      cairo_image_surface_get_format(source));
}

void UIGraphicsEndImageContext() {
  auto& st = contextStack();
  // An end without a begin does nothing. Otherwise the context below, if there is one, becomes
  // current again.
  if (st.empty()) return;
  cairo_destroy(st.back().cr);
  cairo_surface_destroy(st.back().surface);
  st.pop_back();
}

}  // namespace platform::ui
