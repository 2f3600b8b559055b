// Colours, fonts, attributed text, text layout (pango), drawing contexts (cairo), paths
// and images.
//
// Everything here is for the main queue. Text is laid out by pango at 72 units per inch,
// so one pango point is one point of the view tree; metrics are hinted off, so a text
// measures the same at every scale and draws where it measured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Geometry.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace platform::ui {

struct UIColor {
  double red = 0, green = 0, blue = 0, alpha = 1;

  static UIColor colorWithRGBA(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
  static UIColor colorWithWhite(double w, double a = 1) { return {w, w, w, a}; }
  static UIColor whiteColor() { return {1, 1, 1, 1}; }
  static UIColor blackColor() { return {0, 0, 0, 1}; }
  static UIColor clearColor() { return {0, 0, 0, 0}; }
  static UIColor redColor() { return {1, 0, 0, 1}; }
  static UIColor greenColor() { return {0, 1, 0, 1}; }
  static UIColor blueColor() { return {0, 0, 1, 1}; }
  static UIColor grayColor() { return colorWithWhite(0.5); }
  static UIColor darkGrayColor() { return colorWithWhite(1.0 / 3); }
  static UIColor lightGrayColor() { return colorWithWhite(2.0 / 3); }
  static UIColor orangeColor() { return {1, 0.5, 0, 1}; }
  static UIColor systemRedColor() { return {1, 59 / 255.0, 48 / 255.0, 1}; }
  static UIColor systemGreenColor() { return {52 / 255.0, 199 / 255.0, 89 / 255.0, 1}; }
  static UIColor systemBlueColor() { return {0, 122 / 255.0, 1, 1}; }
  static UIColor systemOrangeColor() { return {1, 149 / 255.0, 0, 1}; }
  static UIColor systemGrayColor() { return {142 / 255.0, 142 / 255.0, 147 / 255.0, 1}; }
  static UIColor systemMidGrayColor() { return colorWithWhite(0.4); }
  static UIColor groupTableViewBackgroundColor() { return {239 / 255.0, 239 / 255.0, 244 / 255.0, 1}; }
  static UIColor separatorColor() { return {200 / 255.0, 199 / 255.0, 204 / 255.0, 1}; }
  // The alpha of content drawn disabled.
  static constexpr double kDisabledAlpha = 0.35;

  UIColor colorWithAlphaComponent(double a) const { return {red, green, blue, a}; }
  bool operator==(const UIColor&) const = default;
};

// Content-size categories in increasing order; the default is L.
enum class UIContentSizeCategory {
  ExtraSmall, Small, Medium, Large, ExtraLarge, ExtraExtraLarge, ExtraExtraExtraLarge,
  AccessibilityMedium, AccessibilityLarge, AccessibilityExtraLarge, AccessibilityExtraExtraLarge,
  AccessibilityExtraExtraExtraLarge,
};
const char* contentSizeCategoryName(UIContentSizeCategory c);
inline bool isAccessibilityCategory(UIContentSizeCategory c) { return c >= UIContentSizeCategory::AccessibilityMedium; }

enum class UIFontTextStyle { LargeTitle, Title1, Title2, Title3, Headline, Body, Callout, Subheadline, Footnote, Caption1, Caption2 };

enum class UIFontWeight { UltraLight, Thin, Light, Regular, Medium, Semibold, Bold, Heavy, Black };
enum class UIFontDesign { Default, Alternate, Rounded, Monospaced };

// The traits a font descriptor adds to its text style's font, as the font registry numbers
// them. Tight leading sets the lines of a text closer than the style's own (a negative
// leading, which a label's lines follow).
enum UIFontDescriptorSymbolicTraits : std::uint32_t {
  UIFontDescriptorTraitItalic = 1u << 0,
  UIFontDescriptorTraitBold = 1u << 1,
  UIFontDescriptorTraitTightLeading = 1u << 15,
};

// A text style's font as a description: the style, its size at the application's content-
// size category when it was made, and the traits asked on top of the style's own.
struct UIFontDescriptor {
  UIFontTextStyle textStyle = UIFontTextStyle::Body;
  double pointSize = 17;
  std::uint32_t symbolicTraits = 0;
  static UIFontDescriptor preferredFontDescriptorWithTextStyle(UIFontTextStyle style);
  // The same description with exactly these traits.
  UIFontDescriptor fontDescriptorWithSymbolicTraits(std::uint32_t traits) const {
    UIFontDescriptor d = *this;
    d.symbolicTraits = traits;
    return d;
  }
};

class UIFont {
 public:
  UIFont() = default;
  UIFont(std::string family, double pointSize, UIFontWeight weight = UIFontWeight::Regular,
         UIFontDesign design = UIFontDesign::Default, bool italic = false);

  static UIFont systemFontOfSize(double size, UIFontWeight weight = UIFontWeight::Regular);
  static UIFont boldSystemFontOfSize(double size) { return systemFontOfSize(size, UIFontWeight::Bold); }
  static UIFont italicSystemFontOfSize(double size);
  // The alternate design (tabular, narrower) of the system font.
  static UIFont systemFontOfSizeAlternate(double size, UIFontWeight weight = UIFontWeight::Regular);
  static UIFont monospacedSystemFontOfSize(double size, UIFontWeight weight = UIFontWeight::Regular);
  // The font of a text style at the application's current content-size category, or at
  // the one given.
  static UIFont preferredFontForTextStyle(UIFontTextStyle style);
  static UIFont preferredFontForTextStyle(UIFontTextStyle style, UIContentSizeCategory category);
  // Point size of a text style at the default category.
  static double defaultPointSize(UIFontTextStyle style);
  // The font a descriptor describes, at `size` points (0: the descriptor's own size).
  static UIFont fontWithDescriptor(const UIFontDescriptor& descriptor, double size);
  bool hasTightLeading() const { return tightLeading_; }

  const std::string& familyName() const { return family_; }
  double pointSize() const { return size_; }
  UIFontWeight weight() const { return weight_; }
  UIFontDesign design() const { return design_; }
  bool isItalic() const { return italic_; }
  std::optional<UIFontTextStyle> textStyle() const { return textStyle_; }
  UIFont fontWithSize(double size) const;
  // Typographic features (type, selector) asked of the font, as the font registry numbers
  // them: kept with the font, and left to pango's defaults when drawing.
  using FeatureSetting = std::pair<int, int>;
  UIFont fontWithFeatureSettings(std::vector<FeatureSetting> settings) const {
    UIFont f = *this;
    f.features_ = std::move(settings);
    return f;
  }
  const std::vector<FeatureSetting>& featureSettings() const { return features_; }

  // Metrics in points, from the font pango picks for the description.
  double ascender() const;
  double descender() const;  // negative, below the baseline
  double capHeight() const;
  double xHeight() const;
  // The ascender to the descender, with the leading (negative for a tight-leading font).
  double lineHeight() const;
  double leading() const;
  // How far the glyphs of the language's text (the sample the font engine keeps for the
  // language, set in this font and its fallbacks) reach beyond this font's line box, in
  // points; zero on the sides where they stay inside.
  UIEdgeInsets languageAwareOutsets(const std::string& language) const;

  // A pango font description string ("Noto Sans, DejaVu Sans Bold 17").
  std::string pangoDescription() const;
  bool operator==(const UIFont&) const = default;

 private:
  friend class UIFontMetrics;
  std::string family_ = "Noto Sans, DejaVu Sans";
  double size_ = 17;
  UIFontWeight weight_ = UIFontWeight::Regular;
  UIFontDesign design_ = UIFontDesign::Default;
  bool italic_ = false;
  std::optional<UIFontTextStyle> textStyle_;
  std::vector<FeatureSetting> features_;
  bool tightLeading_ = false;
};

// Scales values and fonts by the content-size category, as the body style grows.
class UIFontMetrics {
 public:
  explicit UIFontMetrics(UIFontTextStyle style = UIFontTextStyle::Body) : style_(style) {}
  static UIFontMetrics defaultMetrics() { return UIFontMetrics(); }
  double scaledValueForValue(double value) const;
  double scaledValueForValue(double value, UIContentSizeCategory category) const;
  UIFont scaledFontForFont(const UIFont& font) const;

 private:
  UIFontTextStyle style_;
};

enum class NSTextAlignment { Left = 0, Center = 1, Right = 2, Justified = 3, Natural = 4 };
enum class NSLineBreakMode {
  ByWordWrapping = 0, ByCharWrapping, ByClipping, ByTruncatingHead, ByTruncatingTail, ByTruncatingMiddle,
};
enum class UIUserInterfaceLayoutDirection { LeftToRight = 0, RightToLeft = 1 };

// A range in UTF-16 code units, as the text operations count.
struct NSRange {
  std::size_t location = 0, length = 0;
  std::size_t end() const { return location + length; }
  bool operator==(const NSRange&) const = default;
};
std::size_t utf16Length(const std::string& utf8);
// Byte offset of a UTF-16 offset in a UTF-8 string (clamped to the end).
std::size_t utf8OffsetOfUtf16(const std::string& utf8, std::size_t utf16Offset);
std::string replaceUtf16Range(const std::string& utf8, NSRange range, const std::string& replacement);
// The characters (code points) of a UTF-8 text, each as its own string, as typing
// delivers them.
std::vector<std::string> utf8Characters(const std::string& utf8);

struct NSParagraphStyle {
  NSTextAlignment alignment = NSTextAlignment::Natural;
  NSLineBreakMode lineBreakMode = NSLineBreakMode::ByWordWrapping;
  double lineSpacing = 0;
  double paragraphSpacing = 0;
  double hyphenationFactor = 0;
  bool operator==(const NSParagraphStyle&) const = default;
};

struct NSTextAttributes {
  std::optional<UIFont> font;
  std::optional<UIColor> foregroundColor;
  std::optional<UIColor> backgroundColor;
  std::optional<NSParagraphStyle> paragraphStyle;
  std::optional<std::string> link;
  std::optional<double> kern;
  // Points above the baseline (negative: below), as raised and lowered parts of a title.
  std::optional<double> baselineOffset;
  bool underline = false;
  bool operator==(const NSTextAttributes&) const = default;
};

class NSAttributedString {
 public:
  struct Run {
    NSRange range;  // UTF-16
    NSTextAttributes attributes;
    bool operator==(const Run&) const = default;
  };
  NSAttributedString() = default;
  explicit NSAttributedString(std::string text, NSTextAttributes attributes = {});

  const std::string& string() const { return text_; }
  std::size_t length() const { return utf16Length(text_); }
  const std::vector<Run>& runs() const { return runs_; }
  // The attributes that hold at a UTF-16 offset (later runs over earlier ones).
  NSTextAttributes attributesAtIndex(std::size_t index) const;
  // Bounding box of the text laid out within `size` (height 0: no limit), from the
  // line-fragment origin.
  CGRect boundingRectWithSize(CGSize size) const;

  void addAttributes(const NSTextAttributes& attributes, NSRange range);
  void append(const NSAttributedString& other);
  bool operator==(const NSAttributedString&) const = default;

 private:
  std::string text_;
  std::vector<Run> runs_;
};
using NSMutableAttributedString = NSAttributedString;

// One text laid out for measuring or drawing.
struct TextLayoutParams {
  NSAttributedString text;
  UIFont font;                   // where the text carries no font
  UIColor color = UIColor::blackColor();
  double width = -1;             // < 0: no wrapping width
  std::size_t numberOfLines = 0; // 0: any
  NSLineBreakMode lineBreakMode = NSLineBreakMode::ByWordWrapping;
  NSTextAlignment alignment = NSTextAlignment::Natural;
  UIUserInterfaceLayoutDirection direction = UIUserInterfaceLayoutDirection::LeftToRight;
  bool operator==(const TextLayoutParams&) const = default;
};

struct TextMetrics {
  CGSize size;                 // logical size of the lines shown
  std::size_t lineCount = 0;   // lines shown
  bool truncated = false;      // an ellipsis was put in or lines were left out
  double firstBaseline = 0;    // from the top of the first line
  double lastBaseline = 0;     // from the top of the first line
  double capTop = 0;           // top of the first line's capitals, from the top
  bool rightToLeft = false;    // the first paragraph's resolved direction
};

// Measurements are remembered per thread (the last thousand or so), as layout asks the
// same question of the same label many times and text layout is the dearest part of it.
TextMetrics measureText(const TextLayoutParams& params);
// Draws the text with its layout box's top-left at `origin`.
void drawText(cairo_t* cr, const TextLayoutParams& params, CGPoint origin);
// The lines as they show, ellipsis included (for the tree dump and tests).
std::vector<std::string> layoutLines(const TextLayoutParams& params);
// Direction of a text's first strong character; nothing for neutral text.
std::optional<UIUserInterfaceLayoutDirection> textDirection(const std::string& utf8);
// Direction of a language code ("ar", "he-IL": right to left).
UIUserInterfaceLayoutDirection characterDirectionForLanguage(const std::string& language);

// A drawing context over a cairo context, with the current fill and stroke colours.
class CGContext {
 public:
  explicit CGContext(cairo_t* cr, double scale = 1) : cr_(cr), scale_(scale) {}
  cairo_t* cairo() const { return cr_; }
  double scale() const { return scale_; }
  void setFillColor(const UIColor& c) { fill_ = c; }
  void setStrokeColor(const UIColor& c) { stroke_ = c; }
  void setLineWidth(double w) { lineWidth_ = w; }
  const UIColor& fillColor() const { return fill_; }
  const UIColor& strokeColor() const { return stroke_; }
  void fillRect(const CGRect& r);
  void strokeRect(const CGRect& r);
  void fillEllipseInRect(const CGRect& r);
  void saveGState();
  void restoreGState();
  void translate(double x, double y);
  void scaleBy(double sx, double sy);
  void clipToRect(const CGRect& r);

 private:
  cairo_t* cr_;
  double scale_;
  UIColor fill_ = UIColor::blackColor();
  UIColor stroke_ = UIColor::blackColor();
  double lineWidth_ = 1;
};

void setSourceColor(cairo_t* cr, const UIColor& c);
void roundedRectPath(cairo_t* cr, const CGRect& r, double radius);

enum class CGLineCap { Butt, Round, Square };
enum class CGLineJoin { Miter, Round, Bevel };

class UIBezierPath {
 public:
  static UIBezierPath bezierPathWithRect(const CGRect& r);
  static UIBezierPath bezierPathWithOvalInRect(const CGRect& r);
  static UIBezierPath bezierPathWithRoundedRect(const CGRect& r, double cornerRadius);

  void moveToPoint(CGPoint p);
  void addLineToPoint(CGPoint p);
  void addArc(CGPoint centre, double radius, double startAngle, double endAngle, bool clockwise);
  void closePath();
  void setLineWidth(double w) { lineWidth_ = w; }
  double lineWidth() const { return lineWidth_; }
  void setLineCapStyle(CGLineCap c) { cap_ = c; }
  void setLineJoinStyle(CGLineJoin j) { join_ = j; }
  // Draw with the current context's fill or stroke colour.
  void fill() const;
  void stroke() const;
  void fillInContext(CGContext& ctx) const;
  void strokeInContext(CGContext& ctx) const;
  CGRect bounds() const;

 private:
  struct Element {
    enum Kind { Move, Line, Arc, Close, Oval, Rect, RoundRect } kind;
    CGRect rect;  // point in origin for Move/Line, centre + radius for Arc
    double a0 = 0, a1 = 0, radius = 0;
    bool clockwise = false;
  };
  void append(cairo_t* cr) const;
  std::vector<Element> elements_;
  double lineWidth_ = 1;
  CGLineCap cap_ = CGLineCap::Butt;
  CGLineJoin join_ = CGLineJoin::Miter;
};

enum class UIImageRenderingMode { Automatic, AlwaysOriginal, AlwaysTemplate };
enum class UIImageOrientation { Up = 0, Down, Left, Right, UpMirrored };

// A bitmap at a scale. Size is in points (pixels / scale). Images are shared and never
// change once made; the operations return new images.
class UIImage {
 public:
  // Takes a reference on the surface (an ARGB32 or RGB24 image surface).
  UIImage(cairo_surface_t* surface, double scale, UIImageRenderingMode mode = UIImageRenderingMode::Automatic);
  ~UIImage();
  UIImage(const UIImage&) = delete;
  UIImage& operator=(const UIImage&) = delete;

  // By name from a resource directory (the main bundle's when none is given): tries
  // "name@<scale>x.png" for the screen's scale, then the other scales from high to low,
  // then "name.png" and "name" itself. Nothing when no file is there or it is not a PNG.
  static std::shared_ptr<UIImage> imageNamed(const std::string& name);
  static std::shared_ptr<UIImage> imageNamed(const std::string& name, const std::filesystem::path& directory);
  // Scale from an "@2x"/"@3x" suffix in the file name, else 1.
  static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::filesystem::path& path);
  static std::shared_ptr<UIImage> imageWithPNGData(const std::string& bytes, double scale = 1);
  // Where imageNamed looks without a directory; set by the application.
  static void setMainBundleResourcePath(const std::filesystem::path& path);
  static std::filesystem::path mainBundleResourcePath();

  CGSize size() const;
  double scale() const { return scale_; }
  UIImageRenderingMode renderingMode() const { return mode_; }
  bool isTemplate() const { return mode_ == UIImageRenderingMode::AlwaysTemplate; }
  bool flipsForRightToLeftLayoutDirection() const { return flipsForRTL_; }
  UIImageOrientation imageOrientation() const { return orientation_; }
  cairo_surface_t* surface() const { return surface_; }
  int pixelWidth() const;
  int pixelHeight() const;

  std::shared_ptr<UIImage> imageWithRenderingMode(UIImageRenderingMode mode) const;
  std::shared_ptr<UIImage> imageFlippedForRightToLeftLayoutDirection() const;
  // Mirrored left to right.
  std::shared_ptr<UIImage> imageWithHorizontallyFlippedOrientation() const;
  // Every pixel takes the colour, keeping its alpha.
  std::shared_ptr<UIImage> imageWithTintColor(const UIColor& color) const;
  // Same pixels at another scale and orientation.
  std::shared_ptr<UIImage> imageWithScale(double scale, UIImageOrientation orientation = UIImageOrientation::Up) const;
  std::shared_ptr<UIImage> resizableImageWithCapInsets(const UIEdgeInsets& caps) const;
  const UIEdgeInsets& capInsets() const { return caps_; }

  // Draws into `rect`; a template image (or any image with a tint given) in the tint.
  void drawInRect(cairo_t* cr, const CGRect& rect, std::optional<UIColor> tint = std::nullopt, double alpha = 1) const;
  void drawInRect(const CGRect& rect) const;  // into the current image context
  bool writePNG(const std::filesystem::path& path) const;
  std::string pngData() const;
  // RGBA of one pixel (for tests).
  UIColor pixelAt(int x, int y) const;

 private:
  std::shared_ptr<UIImage> copyWith() const;
  cairo_surface_t* surface_;
  double scale_;
  UIImageRenderingMode mode_;
  bool flipsForRTL_ = false;
  UIImageOrientation orientation_ = UIImageOrientation::Up;
  UIEdgeInsets caps_;
};

// Image contexts: a stack of offscreen bitmaps. Drawing calls without a context given go
// to the top one.
void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale);  // scale 0: screen
CGContext* UIGraphicsGetCurrentContext();
std::shared_ptr<UIImage> UIGraphicsGetImageFromCurrentImageContext();
void UIGraphicsEndImageContext();

// Compares two images pixel by pixel: the share of pixels (0..1) whose channels differ by
// more than `channelTolerance` (0..255). Different sizes give 1.
double imageDifference(const UIImage& a, const UIImage& b, int channelTolerance);

// Time spent inside cairo and pango (text layout and drawing, fills, image drawing, PNG
// encoding), for the rendering benchmark; the outermost call counts once.
namespace detail {
std::int64_t graphicsNanoseconds();
void resetGraphicsNanoseconds();
// Text layouts made so far (measuring and drawing), to show where one text is laid out twice.
std::int64_t textLayoutsBuilt();
// An opaque image context drawn into the caller's surface, which is referenced for the
// context's life and not cleared: for a caller that paints every pixel and keeps the
// surface for its next frame.
void beginImageContextOnSurface(cairo_surface_t* surface, double scale);
class GraphicsTimer {
 public:
  GraphicsTimer();
  ~GraphicsTimer();
  GraphicsTimer(const GraphicsTimer&) = delete;
  GraphicsTimer& operator=(const GraphicsTimer&) = delete;

 private:
  std::int64_t start_;
};
}  // namespace detail

// Process-wide values the graphics need from the screen and the application; UIScreen and
// UIApplication keep them current.
double currentScreenScale();
void setCurrentScreenScale(double scale);
UIContentSizeCategory currentContentSizeCategory();
void setCurrentContentSizeCategory(UIContentSizeCategory category);

}  // namespace platform::ui
