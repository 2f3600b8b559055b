#include "apps/Dralven/common/PHTableViewCell.h"

#include <cairo.h>

#include <cctype>
#include <numbers>

#include "platform/base/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/DrawnImage.h"
#include "platform/ui/Graphics.h"

namespace dralven {

namespace ui = platform::ui;

namespace {

bool accessibilitySize() { return ui::isAccessibilityCategory(ui::currentContentSizeCategory()); }

// The glyph before a subtitle: nothing wide without an image, so the subtitle then starts
// where the title does (plus its gap); at the accessibility sizes the glyph grows with the text.
class PHSubtitleGlyphView : public ui::UIImageView {
 public:
  std::string className() const override { return "UIImageView"; }
  ui::CGSize intrinsicContentSize() const override {
    if (!image()) return {0, 0};
    const ui::CGSize s = image()->size();
    const double k = accessibilitySize() ? ui::UIFontMetrics(ui::UIFontTextStyle::Subheadline).scaledValueForValue(1) : 1;
    return {s.width * k, s.height * k};
  }
};

// The action glyphs, 14 points square, drawn once each; tinted by the view.
std::shared_ptr<ui::UIImage> actionGlyph(int kind) {
  const auto draw = [](int k) {
    const double scale = ui::UIScreen::mainScreen().scale();
    return ui::drawnImage(static_cast<int>(14 * scale), static_cast<int>(14 * scale), scale, [k, scale](cairo_t* cr) {
      cairo_scale(cr, scale, scale);
      cairo_set_source_rgba(cr, 0, 0, 0, 1);
      cairo_set_line_width(cr, 1.6);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      switch (k) {
        case 0:  // a handset
          cairo_set_line_width(cr, 2.4);
          cairo_arc(cr, 7, 7, 5, 0.75 * std::numbers::pi, 1.75 * std::numbers::pi);
          cairo_stroke(cr);
          break;
        case 1:  // an envelope
          cairo_rectangle(cr, 1, 3, 12, 8);
          cairo_move_to(cr, 1, 3);
          cairo_line_to(cr, 7, 8);
          cairo_line_to(cr, 13, 3);
          cairo_stroke(cr);
          break;
        case 2:  // a speech bubble
          cairo_arc(cr, 7, 6, 5.5, 0, 2 * std::numbers::pi);
          cairo_fill(cr);
          cairo_move_to(cr, 3, 9);
          cairo_line_to(cr, 1.5, 13);
          cairo_line_to(cr, 6.5, 11);
          cairo_fill(cr);
          break;
        case 3:  // a typewriter's keys, and for a relay a second row
        case 4:
          cairo_rectangle(cr, 1, 3, 12, 8);
          cairo_stroke(cr);
          for (int x = 0; x < 3; ++x) cairo_rectangle(cr, 3 + 3 * x, 5, 2, 1.5);
          if (k == 4)
            for (int x = 0; x < 3; ++x) cairo_rectangle(cr, 3 + 3 * x, 8, 2, 1.5);
          cairo_fill(cr);
          break;
        default:  // a camera
          cairo_rectangle(cr, 0.5, 4, 9, 7);
          cairo_fill(cr);
          cairo_move_to(cr, 9.5, 7.5);
          cairo_line_to(cr, 13.5, 4.5);
          cairo_line_to(cr, 13.5, 10.5);
          cairo_close_path(cr);
          cairo_fill(cr);
          break;
      }
    }, CAIRO_FORMAT_ARGB32, ui::UIImageRenderingMode::AlwaysTemplate);
  };
  static const std::shared_ptr<ui::UIImage> glyphs[] = {draw(0), draw(1), draw(2), draw(3), draw(4), draw(5)};
  return glyphs[kind];
}

std::string initialsOf(const std::string& name) {
  std::string out;
  bool start = true;
  for (std::size_t i = 0; i < name.size() && out.size() < 2;) {
    const auto c = static_cast<unsigned char>(name[i]);
    const std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (c == ' ') {
      start = true;
    } else if (start) {
      std::string letter = name.substr(i, len);
      if (len == 1) letter[0] = static_cast<char>(std::toupper(c));
      out += letter;
      start = false;
    }
    i += len;
  }
  return out;
}

}  // namespace

ui::UIFont PHEmphasizedShortBodyFont() { return ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Headline); }
ui::UIFont PHShortBodyFont() { return ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body); }
ui::UIFont PHShortSubheadlineFont() { return ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Subheadline); }

double PHScaledValueForFont(double value, const ui::UIFont& font) {
  const auto style = font.textStyle();
  return style ? ui::UIFontMetrics(*style).scaledValueForValue(value) : value;
}

bool PHDeviceSupportsPressureTouch() {
  bool known = false;
  const bool pressure = platform::UserDefaults::shared().getAppBooleanValue("PressureTouch", "com.orvek.device", &known);
  return !known || pressure;
}

// ---- The base ------------------------------------------------------------------------------

PHTableViewCell::PHTableViewCell(std::string reuseIdentifier)
    : UITableViewCell(ui::UITableViewCellStyle::Default, std::move(reuseIdentifier)) {
  sizeObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ui::UIContentSizeCategoryDidChangeNotification, nullptr, [this](const ui::NSNotification&) { contentSizeCategoryDidChange(); });
}

PHTableViewCell::~PHTableViewCell() { ui::NSNotificationCenter::defaultCenter().removeObserver(sizeObserver_); }

void PHTableViewCell::loadCell() {
  accessibilityConstraints_ = accessibilitySize();
  commonInit();
  loadContentView();
  updateFonts();
  loadConstraints();
}

void PHTableViewCell::contentSizeCategoryDidChange() {
  updateFonts();
  const bool accessibility = accessibilitySize();
  if (accessibility != accessibilityConstraints_) {
    unloadConstraints();
    accessibilityConstraints_ = accessibility;
    loadConstraints();
  } else {
    updateConstraintsConstants();
  }
  setNeedsLayout();
}

PHTableViewCell::Constraint PHTableViewCell::named(Constraint c, const char* identifier) {
  c->setIdentifier(identifier);
  c->setActive(true);
  return c;
}

void PHTableViewCell::loadContentView() {
  titleLabel_ = std::make_shared<ui::UILabel>();
  subtitleLabel_ = std::make_shared<ui::UILabel>();
  for (const auto& label : {titleLabel_, subtitleLabel_}) {
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    label->setContentCompressionResistancePriority(ui::UILayoutPriorityRequired, ui::UILayoutConstraintAxis::Vertical);
    label->setContentHuggingPriority(ui::UILayoutPriorityRequired, ui::UILayoutConstraintAxis::Vertical);
    contentView().addSubview(label);
  }
}

void PHTableViewCell::unloadConstraints() {
  for (Constraint* c : {&titleLabelLeadingLayoutConstraint, &titleLabelTrailingLayoutConstraint, &titleLabelFirstBaselineLayoutConstraint,
                        &titleLabelLastBaselineLayoutConstraint, &subtitleLabelLeadingLayoutConstraint,
                        &subtitleLabelTrailingLayoutConstraint, &subtitleLabelFirstBaselineLayoutConstraint,
                        &subtitleLabelLastBaselineLayoutConstraint}) {
    if (*c) (*c)->setActive(false);
    c->reset();
  }
}

void PHTableViewCell::updateFonts() {
  titleLabel_->setFont(PHEmphasizedShortBodyFont());
  subtitleLabel_->setFont(PHShortSubheadlineFont());
}

// ---- One line ------------------------------------------------------------------------------

PHSingleLineTableViewCell::PHSingleLineTableViewCell(std::string reuseIdentifier, bool load) : PHTableViewCell(std::move(reuseIdentifier)) {
  if (load) loadCell();
}

double PHSingleLineTableViewCell::titleLabelFirstBaselineLayoutConstraintConstant() const {
  return PHScaledValueForFont(36, titleLabel()->font());
}

double PHSingleLineTableViewCell::titleLabelLastBaselineLayoutConstraintConstant() const {
  return PHScaledValueForFont(24, titleLabel()->font());
}

void PHSingleLineTableViewCell::loadConstraints() {
  PHTableViewCell::loadConstraints();
  ui::UIView& content = contentView();
  ui::UILabel& title = *titleLabel();
  ui::UILabel& subtitle = *subtitleLabel();
  titleLabelLeadingLayoutConstraint = named(
      title.leadingAnchor().constraintEqualToAnchor(content.leadingAnchor(), titleLabelLeadingLayoutConstraintConstant()),
      "titleLabelLeadingLayoutConstraint");
  titleLabelTrailingLayoutConstraint = named(
      title.trailingAnchor().constraintEqualToAnchor(subtitle.leadingAnchor(), titleLabelTrailingLayoutConstraintConstant()),
      "titleLabelTrailingLayoutConstraint");
  titleLabelFirstBaselineLayoutConstraint =
      named(title.firstBaselineAnchor().constraintEqualToAnchor(content.topAnchor(), titleLabelFirstBaselineLayoutConstraintConstant()),
            "titleLabelFirstBaselineLayoutConstraint");
  titleLabelLastBaselineLayoutConstraint =
      named(content.bottomAnchor().constraintEqualToAnchor(title.lastBaselineAnchor(), titleLabelLastBaselineLayoutConstraintConstant()),
            "titleLabelLastBaselineLayoutConstraint");
  subtitleLabelTrailingLayoutConstraint = named(
      subtitle.trailingAnchor().constraintEqualToAnchor(content.trailingAnchor(), subtitleLabelTrailingLayoutConstraintConstant()),
      "subtitleLabelTrailingLayoutConstraint");
  subtitleLabelFirstBaselineLayoutConstraint =
      named(subtitle.firstBaselineAnchor().constraintEqualToAnchor(title.firstBaselineAnchor()), "subtitleLabelFirstBaselineLayoutConstraint");
}

void PHSingleLineTableViewCell::updateConstraintsConstants() {
  PHTableViewCell::updateConstraintsConstants();
  if (titleLabelFirstBaselineLayoutConstraint)
    titleLabelFirstBaselineLayoutConstraint->setConstant(titleLabelFirstBaselineLayoutConstraintConstant());
  if (titleLabelLastBaselineLayoutConstraint)
    titleLabelLastBaselineLayoutConstraint->setConstant(titleLabelLastBaselineLayoutConstraintConstant());
}

void PHSingleLineTableViewCell::updateFonts() {
  PHTableViewCell::updateFonts();
  subtitleLabel()->setFont(PHShortBodyFont());
}

// ---- Two lines -----------------------------------------------------------------------------

PHDoubleLineTableViewCell::PHDoubleLineTableViewCell(std::string reuseIdentifier, bool load) : PHTableViewCell(std::move(reuseIdentifier)) {
  if (load) loadCell();
}

double PHDoubleLineTableViewCell::titleLabelFirstBaselineLayoutConstraintConstant() const {
  return PHScaledValueForFont(27, PHShortBodyFont());
}

double PHDoubleLineTableViewCell::subtitleLabelFirstBaselineLayoutConstraintConstant() const {
  return PHScaledValueForFont(20, PHShortSubheadlineFont());
}

double PHDoubleLineTableViewCell::subtitleLabelLastBaselineLayoutConstraintConstant() const {
  return PHScaledValueForFont(13, PHShortBodyFont());
}

void PHDoubleLineTableViewCell::loadContentView() {
  PHTableViewCell::loadContentView();
  subtitleLabel()->setTextColor(ui::UIColor::systemGrayColor());
}

void PHDoubleLineTableViewCell::loadConstraints() {
  PHTableViewCell::loadConstraints();
  ui::UIView& content = contentView();
  ui::UILabel& title = *titleLabel();
  ui::UILabel& subtitle = *subtitleLabel();
  titleLabelLeadingLayoutConstraint =
      named(title.leadingAnchor().constraintEqualToAnchor(content.leadingAnchor()), "titleLabelLeadingLayoutConstraint");
  titleLabelTrailingLayoutConstraint =
      named(title.trailingAnchor().constraintEqualToAnchor(content.trailingAnchor()), "titleLabelTrailingLayoutConstraint");
  titleLabelFirstBaselineLayoutConstraint =
      named(title.firstBaselineAnchor().constraintEqualToAnchor(content.topAnchor(), titleLabelFirstBaselineLayoutConstraintConstant()),
            "titleLabelFirstBaselineLayoutConstraint");
  subtitleLabelLeadingLayoutConstraint =
      named(subtitle.leadingAnchor().constraintEqualToAnchor(content.leadingAnchor()), "subtitleLabelLeadingLayoutConstraint");
  subtitleLabelTrailingLayoutConstraint =
      named(subtitle.trailingAnchor().constraintEqualToAnchor(content.trailingAnchor()), "subtitleLabelTrailingLayoutConstraint");
  subtitleLabelFirstBaselineLayoutConstraint = named(
      subtitle.firstBaselineAnchor().constraintEqualToAnchor(title.lastBaselineAnchor(), subtitleLabelFirstBaselineLayoutConstraintConstant()),
      "subtitleLabelFirstBaselineLayoutConstraint");
  subtitleLabelLastBaselineLayoutConstraint = named(
      content.bottomAnchor().constraintEqualToAnchor(subtitle.lastBaselineAnchor(), subtitleLabelLastBaselineLayoutConstraintConstant()),
      "subtitleLabelLastBaselineLayoutConstraint");
  if (isAccessiblityConstraintsEnabled()) loadAccessibilityContraints();
}

void PHDoubleLineTableViewCell::loadAccessibilityContraints() { titleLabel()->setNumberOfLines(2); }

void PHDoubleLineTableViewCell::updateConstraintsConstants() {
  PHTableViewCell::updateConstraintsConstants();
  if (subtitleLabelFirstBaselineLayoutConstraint)
    subtitleLabelFirstBaselineLayoutConstraint->setConstant(subtitleLabelFirstBaselineLayoutConstraintConstant());
  if (subtitleLabelLastBaselineLayoutConstraint)
    subtitleLabelLastBaselineLayoutConstraint->setConstant(subtitleLabelLastBaselineLayoutConstraintConstant());
  if (titleLabelFirstBaselineLayoutConstraint)
    titleLabelFirstBaselineLayoutConstraint->setConstant(titleLabelFirstBaselineLayoutConstraintConstant());
}

// ---- The avatar ----------------------------------------------------------------------------

PHContactAvatarViewController::PHContactAvatarViewController() = default;

void PHContactAvatarViewController::loadView() {
  label_ = std::make_shared<ui::UILabel>();
  label_->setTextAlignment(ui::NSTextAlignment::Center);
  label_->setTextColor(ui::UIColor::whiteColor());
  label_->setFont(ui::UIFont::systemFontOfSize(15, ui::UIFontWeight::Semibold));
  label_->setBackgroundColor(ui::UIColor::colorWithWhite(0.62));
  label_->layer().cornerRadius = 18.5;
  label_->setClipsToBounds(true);
  label_->setText(initials_);
  label_->setAccessibilityIdentifier("avatar");
  setView(label_);
}

void PHContactAvatarViewController::setContactName(const std::string& name) {
  const std::string initials = initialsOf(name);
  initials_ = initials.empty() ? "#" : initials;
  if (label_) label_->setText(initials_);
}

// ---- A contact's row -----------------------------------------------------------------------

PHContactTableViewCell::PHContactTableViewCell(std::string reuseIdentifier, bool load)
    : PHDoubleLineTableViewCell(std::move(reuseIdentifier), false) {
  if (load) loadCell();
}

std::shared_ptr<ui::UIImage> PHContactTableViewCell::imageForActionType(const std::optional<std::string>& actionType) {
  if (!actionType) return nullptr;
  static const std::pair<const char*, int> kinds[] = {{"call", 0}, {"mail", 1}, {"message", 2}, {"tty", 3}, {"tty-relay", 4}, {"video", 5}};
  for (const auto& [type, kind] : kinds)
    if (*actionType == type) return actionGlyph(kind);
  return nullptr;
}

double PHContactTableViewCell::subtitleLabelLeadingLayoutConstraintConstant() const {
  return PHScaledValueForFont(4, subtitleLabel()->font());
}

void PHContactTableViewCell::commonInit() {
  actionType_.reset();
  PHDoubleLineTableViewCell::commonInit();
}

void PHContactTableViewCell::loadContentView() {
  PHDoubleLineTableViewCell::loadContentView();
  accessoryType = ui::UITableViewCellAccessoryType::DetailButton;
  avatarGuide_ = std::make_shared<ui::UIView>();
  avatarGuide_->setTranslatesAutoresizingMaskIntoConstraints(false);
  avatarGuide_->setUserInteractionEnabled(false);
  avatarGuide_->setHidden(true);
  contentView().addSubview(avatarGuide_);
  subtitleImage_ = std::make_shared<PHSubtitleGlyphView>();
  subtitleImage_->setTintColor(ui::UIColor::systemMidGrayColor());
  subtitleImage_->setTranslatesAutoresizingMaskIntoConstraints(false);
  subtitleImage_->setUserInteractionEnabled(false);
  subtitleImage_->setAccessibilityIdentifier("favorites.glyph");
  contentView().addSubview(subtitleImage_);
}

void PHContactTableViewCell::loadConstraints() {
  PHDoubleLineTableViewCell::loadConstraints();
  ui::UIView& content = contentView();
  ui::UIView& guide = *avatarGuide_;
  ui::UILabel& title = *titleLabel();
  ui::UILabel& subtitle = *subtitleLabel();
  avatarLayoutGuideWidthAnchorLayoutConstraint = named(
      guide.widthAnchor().constraintEqualToConstant(avatarLayoutGuideWidthAnchorLayoutConstraintConstant()), "avatarLayoutGuideWidthAnchorLayoutConstraint");
  avatarLayoutGuideLeadingAnchorLayoutConstraint =
      named(guide.leadingAnchor().constraintEqualToAnchor(content.leadingAnchor(), avatarLayoutGuideLeadingAnchorLayoutConstraintConstant()),
            "avatarLayoutGuideLeadingAnchorLayoutConstraint");
  avatarLayoutGuideCenterYAnchorLayoutConstraint =
      named(guide.centerYAnchor().constraintEqualToAnchor(content.centerYAnchor()), "avatarLayoutGuideCenterYAnchorLayoutConstraint");
  avatarLayoutGuideHeightAnchorLayoutConstraint = named(
      guide.heightAnchor().constraintEqualToConstant(avatarLayoutGuideHeightAnchorLayoutConstraintConstant()), "avatarLayoutGuideHeightAnchorLayoutConstraint");
  if (titleLabelLeadingLayoutConstraint) titleLabelLeadingLayoutConstraint->setActive(false);
  titleLabelLeadingLayoutConstraint =
      named(title.leadingAnchor().constraintEqualToAnchor(guide.trailingAnchor(), titleLabelLeadingLayoutConstraintConstant()),
            "titleLabelLeadingLayoutConstraint");
  subtitleImageViewLeadingAnchorLayoutConstraint =
      named(subtitleImage_->leadingAnchor().constraintEqualToAnchor(title.leadingAnchor()), "subtitleImageViewLeadingAnchorLayoutConstraint");
  subtitleImageViewCenterYAnchorLayoutConstraint =
      named(subtitleImage_->centerYAnchor().constraintEqualToAnchor(subtitle.centerYAnchor()), "subtitleImageViewCenterYAnchorLayoutConstraint");
  if (subtitleLabelLeadingLayoutConstraint) subtitleLabelLeadingLayoutConstraint->setActive(false);
  subtitleLabelLeadingLayoutConstraint =
      named(subtitle.leadingAnchor().constraintEqualToAnchor(subtitleImage_->trailingAnchor(), subtitleLabelLeadingLayoutConstraintConstant()),
            "subtitleLabelLeadingLayoutConstraint");
}

void PHContactTableViewCell::unloadConstraints() {
  for (const Constraint& c : {avatarLayoutGuideWidthAnchorLayoutConstraint, avatarLayoutGuideLeadingAnchorLayoutConstraint,
                              avatarLayoutGuideCenterYAnchorLayoutConstraint, avatarLayoutGuideHeightAnchorLayoutConstraint,
                              subtitleImageViewLeadingAnchorLayoutConstraint, subtitleImageViewCenterYAnchorLayoutConstraint})
    if (c) c->setActive(false);
  PHDoubleLineTableViewCell::unloadConstraints();
}

void PHContactTableViewCell::updateConstraintsConstants() {
  PHDoubleLineTableViewCell::updateConstraintsConstants();
  if (subtitleLabelLeadingLayoutConstraint) subtitleLabelLeadingLayoutConstraint->setConstant(subtitleLabelLeadingLayoutConstraintConstant());
}

void PHContactTableViewCell::setActionType(std::optional<std::string> actionType) {
  if (actionType == actionType_) return;
  actionType_ = std::move(actionType);
  subtitleImage_->setImage(imageForActionType(actionType_));
  setNeedsLayout();
}

void PHContactTableViewCell::setAvatarViewController(std::shared_ptr<PHContactAvatarViewController> avatar) {
  if (avatar == avatar_) return;
  if (avatar_ && avatar_->isViewLoaded()) avatar_->view()->removeFromSuperview();
  avatar_ = std::move(avatar);
  if (avatar_) contentView().addSubview(avatar_->view());
  setNeedsLayout();
}

void PHContactTableViewCell::setEditing(bool editing, bool animated) {
  PHDoubleLineTableViewCell::setEditing(editing, animated);
  if (avatar_) avatar_->previewEnabled = !editing && PHDeviceSupportsPressureTouch();
}

void PHContactTableViewCell::layoutSubviews() {
  PHDoubleLineTableViewCell::layoutSubviews();
  // The content view's constraints are solved now, so the avatar can take the guide's place.
  contentView().setNeedsLayout();
  contentView().layoutIfNeeded();
  if (avatar_ && avatar_->isViewLoaded()) avatar_->view()->setFrame(avatarGuide_->frame());
  if (!subtitleImage_->image()) {
    ui::CGRect f = subtitleImage_->frame();
    f.size = {0, 0};
    subtitleImage_->setFrame(f);
  }
}

}  // namespace dralven
