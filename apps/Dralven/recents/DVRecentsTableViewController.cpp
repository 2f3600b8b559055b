/*
 * Shows the call history as a list that can be filtered, edited and dialled from, and lays out the
 * cell for its rows. reloadDataSource copies the model's calls into recentCalls_ and derives
 * missedRows_ as indexes into that copy; the mode picks which of the two the table counts. A
 * change announced during editing only sets dataSourceNeedsReload_, and ending the editing
 * reloads. Asking the model may let the main queue run and replace the list, so a row's call is
 * copied before the model is asked about it. The unread count reaches the tab bar through one
 * shared atomic.
 */
#include "apps/Dralven/recents/DVRecentsTableViewController.h"

#include "apps/Dralven/common/PHTableViewCell.h"
#include "apps/Dralven/voicemail/message/VMFormatting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "apps/Dralven/common/PHDialRequests.h"
#include "apps/Dralven/common/PHPhoneNumbers.h"
#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/common/PhoneViewController.h"
#include "apps/Dralven/keypad/DialerController.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "platform/base/UserDefaults.h"
#include "platform/contactsui/ContactsUI.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/TUDialRequest.h"
#include "platform/telephony/TUPhoneNumber.h"
#include "platform/ui/Application.h"
#include "platform/ui/DrawnImage.h"

namespace dralven {

namespace ui = platform::ui;
namespace tel = platform::telephony;
using platform::Value;

namespace {

// The badge every instance shares; read from any thread (the tab bar's badge producer).
std::atomic<std::uint64_t> gUnreadBadge{0};

std::string recentsText(const char* key) { return DVLocalizedString(key, "PHRecents", ""); }

// Compares the rows of a from aFrom on with the whole of b, by the identifiers each row groups.
// With four rows in a, aFrom 1 and three in b, a[1] to a[3] are held against b[0] to b[2]. aFrom
// must not exceed a's size, or the unsigned subtraction wraps.
bool sameRows(const std::vector<PHRecentCall>& a, std::size_t aFrom, const std::vector<PHRecentCall>& b) {
  if (a.size() - aFrom != b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (a[aFrom + i].uniqueIDs() != b[i].uniqueIDs()) return false;
  }
  return true;
}

}  // namespace

// ---- The cell ------------------------------------------------------------------------------

namespace {

bool accessibilityTextSize() { return ui::isAccessibilityCategory(ui::currentContentSizeCategory()); }

// A distance of the layout at the user's text size, as the style's font grows, rounded up to
// a whole point.
double scaled(double value, ui::UIFontTextStyle style) { return std::ceil(ui::UIFontMetrics(style).scaledValueForValue(value)); }

}  // namespace

// The order counts: the labels must be in the content view and in allViews_ before
// updateConstraints builds constraints between them, and accessibilityConstraints_ must be set
// before updateFonts, which picks the count's font by it. The observer comes last, when the cell
// is complete enough to be laid out again.
DVRecentsTableViewCell::DVRecentsTableViewCell(ui::UITableViewCellStyle style, std::string reuseIdentifier)
    : UITableViewCell(style, std::move(reuseIdentifier)) {
  nameLabel = std::make_shared<ui::UILabel>();
  nameLabel->setTextColor(ui::UIColor::blackColor());
  nameLabel->setLineBreakMode(ui::NSLineBreakMode::ByTruncatingTail);
  nameLabel->setAccessibilityIdentifier("DVRecentsTableViewCell_CallerName");
  nameLabel->setContentHuggingPriority(ui::UILayoutPriorityRequired, ui::UILayoutConstraintAxis::Horizontal);
  nameLabel->setContentHuggingPriority(ui::UILayoutPriorityRequired, ui::UILayoutConstraintAxis::Vertical);
  labelLabel = std::make_shared<ui::UILabel>();
  labelLabel->setTextColor(ui::UIColor::systemGrayColor());
  labelLabel->setAccessibilityIdentifier("DVRecentsTableViewCell_CallerLabel");
  countLabel = std::make_shared<ui::UILabel>();
  countLabel->setAccessibilityIdentifier("DVRecentsTableViewCell_CallerCount");
  dateLabel = std::make_shared<ui::UILabel>();
  dateLabel->setTextColor(ui::UIColor::systemGrayColor());
  dateLabel->setAccessibilityIdentifier("DVRecentsTableViewCell_CallerDate");
  for (const auto& l : {labelLabel, countLabel, dateLabel})
    l->setContentHuggingPriority(ui::UILayoutPriorityRequired, ui::UILayoutConstraintAxis::Vertical);
  // An initial image, so the view has a size before the first item; setItem replaces or hides it.
  callTypeIconView = std::make_shared<ui::UIImageView>(glyphImage("outgoing-audio"));
  callTypeIconView->setAccessibilityIdentifier("recents.glyph");
  callTypeIconView->setContentHuggingPriority(ui::UILayoutPriorityRequired, ui::UILayoutConstraintAxis::Vertical);
  for (const auto& v : {std::static_pointer_cast<ui::UIView>(nameLabel), std::static_pointer_cast<ui::UIView>(labelLabel),
                                             std::static_pointer_cast<ui::UIView>(countLabel), std::static_pointer_cast<ui::UIView>(dateLabel),
                                             std::static_pointer_cast<ui::UIView>(callTypeIconView)}) {
    // Otherwise the autoresizing mask would be turned into constraints of its own, which would
    // conflict with those built below.
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    content().addSubview(v);
  }
  // These names are the ones the visual formats in buildConstraints use. The pointers are plain;
  // the cell's own label members keep the views alive.
  allViews_ = {{"Name", nameLabel.get()}, {"Label", labelLabel.get()}, {"Date", dateLabel.get()}, {"Count", countLabel.get()},
               {"CallTypeIcon", callTypeIconView.get()}};
  accessoryType = ui::UITableViewCellAccessoryType::DetailButton;
  accessibilityConstraints_ = accessibilityTextSize();
  updateFonts();
  updateConstraints();
  sizeObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ui::UIContentSizeCategoryDidChangeNotification, nullptr, [this](const ui::NSNotification&) { contentSizeCategoryDidChange(); });
}

// The observer's closure captures this cell as a raw pointer, so it has to go before the cell
// does.
DVRecentsTableViewCell::~DVRecentsTableViewCell() { ui::NSNotificationCenter::defaultCenter().removeObserver(sizeObserver_); }

// Built on the first call and shared by the cells from then on. The visual formats look their
// distances up here by name, so renaming an entry means changing the format strings too.
const std::map<std::string, double>& DVRecentsTableViewCell::allMetrics() {
  static const std::map<std::string, double> metrics = [] {
    std::map<std::string, double> m;
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, float>>{
             {"IconMainContentSpacing", 11.0f}, {"CellTitleY", 3.0f}, {"CellLabelY", 23.0f}, {"DateLabelRightMargin", 0.0f},
             {"DateLabelRightMarginEditing", 8.0f}, {"LabelGlyphSpacing", 3.0f}, {"GlyphBottomMargin", 6.0f},
             {"DefaultSpacing", 4.0f}, {"LeftMarginSpacing", 34.0f}})
      m[name] = static_cast<double>(value);
    return m;
  }();
  return metrics;
}

// Runs once, guarded by builtConstraints_. It makes the constraints that both arrangements share
// or switch on and off, then lets setConstraintsForConfiguration make the rest. Most constants are
// still 0 afterwards; updateConstraints fills in the distances that grow with the text size.
void DVRecentsTableViewCell::buildConstraints() {
  ui::UIView& c = content();
  using ui::NSLayoutAttribute;
  using ui::NSLayoutRelation;
  auto make = [](ui::UIView* a, NSLayoutAttribute aa, NSLayoutRelation r, ui::UIView* b, NSLayoutAttribute ba) {
    return ui::NSLayoutConstraint::constraintWithItem(a, aa, r, b, ba, 1, 0);
  };
  topConstraint = make(nameLabel.get(), NSLayoutAttribute::FirstBaseline, NSLayoutRelation::Equal, &c, NSLayoutAttribute::Top);
  labelCountConstraint = make(countLabel.get(), NSLayoutAttribute::Leading, NSLayoutRelation::Equal, labelLabel.get(), NSLayoutAttribute::Trailing);
  labelCountConstraint->setPriority(ui::UILayoutPriorityDefaultHigh);
  // Measured from the name's last baseline, so a name that wraps to two lines at accessibility
  // sizes pushes the label down instead of running into it.
  labelConstraint = make(labelLabel.get(), NSLayoutAttribute::LastBaseline, NSLayoutRelation::GreaterThanOrEqual, nameLabel.get(),
                         NSLayoutAttribute::LastBaseline);
  nameLeftAlignConstraint = make(nameLabel.get(), NSLayoutAttribute::Leading, NSLayoutRelation::Equal, &c, NSLayoutAttribute::Leading);
  labelLeftAlignConstraint = make(labelLabel.get(), NSLayoutAttribute::Leading, NSLayoutRelation::Equal, &c, NSLayoutAttribute::Leading);
  const std::map<std::string, ui::UIView*> views(allViews_.begin(), allViews_.end());
  // A format that cannot be parsed is logged and gives an empty list: the cell then lacks those
  // constraints but is still built.
  auto visual = [&](const char* format) {
    auto made = ui::NSLayoutConstraint::constraintsWithVisualFormat(format, 0, allMetrics(), views);
    if (!made.ok()) {
      PHDefaultLog().error("** TUAssertion failure: %@", made.error().description());
      return std::vector<Constraint>{};
    }
    return *made;
  };
  // The count must stand exactly 4 points after the name. The gap of at least 4 before the date
  // has priority 500 and gives way first when the row is too narrow.
  nameCountDateVisualConstraints = visual("[Name]-(DefaultSpacing@1000)-[Count]-(>=DefaultSpacing@500)-[Date]");
  labelDateVisualConstraints = visual("[Label]-(>=DefaultSpacing@500)-[Date]");
  dateLeftAlignConstraint = make(dateLabel.get(), NSLayoutAttribute::Leading, NSLayoutRelation::Equal, &c, NSLayoutAttribute::Leading);
  dateTrailingConstraint = make(dateLabel.get(), NSLayoutAttribute::Trailing, NSLayoutRelation::Equal, &c, NSLayoutAttribute::Trailing);
  countTrailingConstraint = make(countLabel.get(), NSLayoutAttribute::Trailing, NSLayoutRelation::LessThanOrEqual, &c, NSLayoutAttribute::Trailing);
  // Negative because the label is the first item: its trailing edge equals the content's trailing
  // edge minus the clearance.
  dateTrailingConstraint->setConstant(-kTrailingClearance);
  countTrailingConstraint->setConstant(-kTrailingClearance);
  // Comes after the constraints above exist, since it sets constants on the left-aligning ones and
  // activates the lists made from the visual formats.
  setConstraintsForConfiguration(accessibilityConstraints_);
  // When a row is too narrow, the count, date and glyph keep their width, while name and label,
  // with low resistance, are shortened.
  for (ui::UIView* v : {static_cast<ui::UIView*>(countLabel.get()), static_cast<ui::UIView*>(dateLabel.get()),
                        static_cast<ui::UIView*>(callTypeIconView.get())})
    v->setContentCompressionResistancePriority(ui::UILayoutPriorityRequired, ui::UILayoutConstraintAxis::Horizontal);
  for (ui::UIView* v : {static_cast<ui::UIView*>(nameLabel.get()), static_cast<ui::UIView*>(labelLabel.get())})
    v->setContentCompressionResistancePriority(ui::UILayoutPriorityDefaultLow, ui::UILayoutConstraintAxis::Horizontal);
  builtConstraints_ = true;
}

// Switches between two arrangements. The standard one has name and count on the first line, the
// label under them, the date centred at the trailing edge and the glyph in the leading margin. The
// accessibility one stacks name, label with count, and date, with the glyph at the trailing end of
// the date's line. The constraints remade here start with a constant of 0 or their fixed offset,
// so updateConstraints has to follow.
void DVRecentsTableViewCell::setConstraintsForConfiguration(bool accessibility) {
  ui::UIView& c = content();
  using ui::NSLayoutAttribute;
  using ui::NSLayoutRelation;
  // What depends on the arrangement is switched off before it is replaced; an old constraint left
  // active would fight its successor. On the first run several of these are still null, hence the
  // check.
  for (const auto& k : {nameTrailingConstraint, bottomConstraint, dateYConstraint, countBaselineConstraint, iconYConstraint, iconXConstraint,
                        nameLeftAlignConstraint, labelLeftAlignConstraint, dateLeftAlignConstraint})
    if (k) k->setActive(false);
  auto make = [](ui::UIView* a, NSLayoutAttribute aa, NSLayoutRelation r, ui::UIView* b, NSLayoutAttribute ba, double constant = 0) {
    return ui::NSLayoutConstraint::constraintWithItem(a, aa, r, b, ba, 1, constant);
  };
  if (accessibility) {
    nameTrailingConstraint = make(nameLabel.get(), NSLayoutAttribute::Trailing, NSLayoutRelation::LessThanOrEqual, &c, NSLayoutAttribute::Trailing);
    bottomConstraint = make(&c, NSLayoutAttribute::Bottom, NSLayoutRelation::Equal, dateLabel.get(), NSLayoutAttribute::LastBaseline);
    dateYConstraint = make(dateLabel.get(), NSLayoutAttribute::LastBaseline, NSLayoutRelation::GreaterThanOrEqual, labelLabel.get(),
                           NSLayoutAttribute::LastBaseline);
    countBaselineConstraint = make(countLabel.get(), NSLayoutAttribute::LastBaseline, NSLayoutRelation::Equal, labelLabel.get(),
                                   NSLayoutAttribute::LastBaseline);
    iconYConstraint = make(callTypeIconView.get(), NSLayoutAttribute::CenterY, NSLayoutRelation::Equal, dateLabel.get(), NSLayoutAttribute::CenterY);
    // The glyph's centre sits 9 points inside the clearance, so a glyph 14 points wide ends 2
    // points short of it.
    iconXConstraint = make(callTypeIconView.get(), NSLayoutAttribute::CenterX, NSLayoutRelation::Equal, &c, NSLayoutAttribute::Trailing,
                           -9 - kTrailingClearance);
  } else {
    nameTrailingConstraint = make(nameLabel.get(), NSLayoutAttribute::Trailing, NSLayoutRelation::LessThanOrEqual, dateLabel.get(), NSLayoutAttribute::Leading);
    bottomConstraint = make(&c, NSLayoutAttribute::Bottom, NSLayoutRelation::Equal, labelLabel.get(), NSLayoutAttribute::LastBaseline);
    dateYConstraint = make(dateLabel.get(), NSLayoutAttribute::CenterY, NSLayoutRelation::Equal, &c, NSLayoutAttribute::CenterY);
    countBaselineConstraint = make(countLabel.get(), NSLayoutAttribute::LastBaseline, NSLayoutRelation::Equal, nameLabel.get(),
                                   NSLayoutAttribute::LastBaseline);
    iconYConstraint = make(callTypeIconView.get(), NSLayoutAttribute::CenterY, NSLayoutRelation::Equal, nameLabel.get(), NSLayoutAttribute::CenterY);
    // Centred 17 points from the leading edge, a glyph 14 points wide covers 10 to 24.
    iconXConstraint = make(callTypeIconView.get(), NSLayoutAttribute::CenterX, NSLayoutRelation::Equal, &c, NSLayoutAttribute::Leading, 17);
  }
  // The accessibility arrangement has no glyph in front of the text, so its lines begin at 15
  // points instead of the standard margin.
  const double left = accessibility ? 15 : kMarginWidth;
  nameLeftAlignConstraint->setConstant(left);
  labelLeftAlignConstraint->setConstant(left);
  dateLeftAlignConstraint->setConstant(left);
  nameLabel->setNumberOfLines(accessibility ? 2 : 1);
  nameTrailingConstraint->setPriority(ui::UILayoutPriorityDefaultHigh);
  // One below required: when the cell is briefly given a height other than the one its text asks
  // for, this constraint yields instead of conflicting.
  bottomConstraint->setPriority(999);
  iconYConstraint->setPriority(ui::UILayoutPriorityDefaultHigh);
  ui::NSLayoutConstraint::activateConstraints({nameTrailingConstraint, bottomConstraint, dateYConstraint, countBaselineConstraint, labelConstraint,
                                               topConstraint, iconYConstraint, iconXConstraint, nameLeftAlignConstraint, labelLeftAlignConstraint});
  const std::vector<Constraint> standardOnly = [&] {
    std::vector<Constraint> all = nameCountDateVisualConstraints;
    all.insert(all.end(), labelDateVisualConstraints.begin(), labelDateVisualConstraints.end());
    all.push_back(dateTrailingConstraint);
    return all;
  }();
  const std::vector<Constraint> accessibilityOnly{dateLeftAlignConstraint, labelCountConstraint, countTrailingConstraint};
  // One group is switched off before the other is switched on, so that the standard and the
  // accessibility constraints are not active together. The date, for example, is held at the
  // trailing edge in one and at the leading edge in the other.
  ui::NSLayoutConstraint::deactivateConstraints(accessibility ? standardOnly : accessibilityOnly);
  ui::NSLayoutConstraint::activateConstraints(accessibility ? accessibilityOnly : standardOnly);
  c.setNeedsLayout();
}

// Safe to repeat: the constraints are built on the first call, and after that only fonts and
// distances are renewed. At the default text size a standard row with a one-line name needs 27 to
// the name's baseline, 20 to the label's and 13 below it, 60 points in all.
void DVRecentsTableViewCell::updateConstraints() {
  if (!builtConstraints_) buildConstraints();
  updateFonts();
  topConstraint->setConstant(scaled(27, ui::UIFontTextStyle::Body));
  bottomConstraint->setConstant(scaled(13, ui::UIFontTextStyle::Body));
  labelConstraint->setConstant(scaled(20, ui::UIFontTextStyle::Subheadline));
  labelCountConstraint->setConstant(scaled(3, ui::UIFontTextStyle::Subheadline));
  // Has to follow the label's line above, whose distance it reuses. In the accessibility
  // arrangement the date stands one such step below the label; in the standard one it is centred
  // on the row and needs no offset.
  dateYConstraint->setConstant(accessibilityConstraints_ ? labelConstraint->constant() : 0);
}

// The arrangement is rebuilt only when the new size crosses the accessibility boundary.
// updateConstraints runs in either case, because a rebuild leaves fresh constants and a plain size
// change leaves outdated ones.
void DVRecentsTableViewCell::contentSizeCategoryDidChange() {
  const bool accessibility = accessibilityTextSize();
  if (accessibility != accessibilityConstraints_) {
    accessibilityConstraints_ = accessibility;
    setConstraintsForConfiguration(accessibility);
  }
  updateConstraints();
  setNeedsLayout();
}

// The fonts are asked for again rather than kept, which is how a new text size takes effect. The
// count goes last, since it copies its font from the name or the label.
void DVRecentsTableViewCell::updateFonts() {
  nameLabel->setFont(PHEmphasizedShortBodyFont());
  labelLabel->setFont(PHShortSubheadlineFont());
  dateLabel->setFont(labelLabel->font());
  updateCallerCountFont();
}

void DVRecentsTableViewCell::updateCallerCountFont() {
  // The count reads as part of the line it sits on.
  const auto& beside = accessibilityConstraints_ ? labelLabel : nameLabel;
  countLabel->setFont(beside->font());
  countLabel->setTextColor(beside->textColor());
}

// The margin belongs to the table, not to this cell, so the search goes up through the superviews.
// Of several cells that enter editing together, the first changes the margin and the others find
// it already set. A cell outside a table changes nothing.
void DVRecentsTableViewCell::setTableViewMarginWidth(double width, bool animated) {
  ui::UITableView* table = nullptr;
  for (ui::UIView* v = superview(); v && !table; v = v->superview()) table = dynamic_cast<ui::UITableView*>(v);
  if (!table || table->layoutMargins().left == width) return;
  auto apply = [table, width] {
    ui::UIEdgeInsets margins = table->layoutMargins();
    margins.left = width;
    table->setLayoutMargins(margins);
  };
  if (animated) ui::UIView::animateWithDuration(0.3, apply);
  else apply();
}

void DVRecentsTableViewCell::resetEditingConstants() {
  dateTrailingConstraint->setConstant(-kTrailingClearance);
  countTrailingConstraint->setConstant(-kTrailingClearance);
  // In the standard arrangement the glyph hangs on the leading edge and does not move for editing,
  // so just the accessibility one has an offset to put back.
  if (accessibilityConstraints_) {
    iconXConstraint->setActive(false);
    iconXConstraint->setConstant(-9 - kTrailingClearance);
    iconXConstraint->setActive(true);
  }
}

// Editing adds 8 points to the date's distance from the trailing edge and 9 to those of the count
// and the accessibility glyph (from 9 to 18). The offsets are set outright, not added to the
// present ones, so a repeated call does not push the labels further.
void DVRecentsTableViewCell::setEditing(bool editing, bool animated) {
  if (editing) {
    setTableViewMarginWidth(kEditingMarginWidth, animated);
    // The date and count clear the editing controls at the trailing edge.
    dateTrailingConstraint->setConstant(-8 - kTrailingClearance);
    countTrailingConstraint->setConstant(-9 - kTrailingClearance);
    if (accessibilityConstraints_) {
      iconXConstraint->setActive(false);
      iconXConstraint->setConstant(-18 - kTrailingClearance);
      iconXConstraint->setActive(true);
    }
  } else {
    setTableViewMarginWidth(kMarginWidth, animated);
    resetEditingConstants();
  }
  UITableViewCell::setEditing(editing, animated);
}

// Gives one of four shared images, or null for a name it does not know, which setItem takes as a
// sign to hide the glyph.
std::shared_ptr<ui::UIImage> DVRecentsTableViewCell::glyphImage(const std::string& glyph) {
  // 14 by 12 points: a handset (or a camera) with the arrow of an outgoing call over it.
  const auto draw = [](bool video) {
    const double scale = ui::UIScreen::mainScreen().scale();
    // The bitmap is sized in pixels and the context scaled to match, so the drawing below counts
    // in points: at a scale of 3 it is 42 by 36 pixels.
    return ui::drawnImage(static_cast<int>(14 * scale), static_cast<int>(12 * scale), scale, [video, scale](cairo_t* cr) {
      cairo_scale(cr, scale, scale);
      cairo_set_source_rgba(cr, 0.55, 0.55, 0.58, 1);
      if (video) {
        cairo_rectangle(cr, 0.5, 5, 8, 6);
        cairo_fill(cr);
        cairo_move_to(cr, 8.5, 8);
        cairo_line_to(cr, 12, 5.5);
        cairo_line_to(cr, 12, 10.5);
        cairo_close_path(cr);
        cairo_fill(cr);
      } else {
        cairo_set_line_width(cr, 2.2);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        // Half a circle of radius 4.5 around (6, 6.5). Cairo's y axis points down, so it runs from
        // the lower left, near (2.8, 9.7), over the top to the upper right, near (9.2, 3.3).
        cairo_arc(cr, 6, 6.5, 4.5, 0.75 * 3.14159265, 1.75 * 3.14159265);
        cairo_stroke(cr);
      }
      // The arrow, up and to the right.
      cairo_set_line_width(cr, 1.4);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_move_to(cr, 9, 4.5);
      cairo_line_to(cr, 13, 0.8);
      cairo_move_to(cr, 10, 0.8);
      cairo_line_to(cr, 13, 0.8);
      cairo_line_to(cr, 13, 3.8);
      cairo_stroke(cr);
    });
  };
  // A TTY call's: a typewriter's keys, a relay's with a second row of them.
  const auto drawTTY = [](bool relay) {
    const double scale = ui::UIScreen::mainScreen().scale();
    return ui::drawnImage(static_cast<int>(14 * scale), static_cast<int>(12 * scale), scale, [relay, scale](cairo_t* cr) {
      cairo_scale(cr, scale, scale);
      cairo_set_source_rgba(cr, 0.55, 0.55, 0.58, 1);
      cairo_set_line_width(cr, 1.2);
      cairo_rectangle(cr, 1, 2, 12, 8);
      // Stroking also clears the path; otherwise the fill below would paint the whole body along
      // with the keys.
      cairo_stroke(cr);
      // Three keys, each 2 points wide, starting at x 3, 6 and 9, inside a body that spans 1 to
      // 13. The rectangles gather in one path and are filled together after the relay's second row
      // has joined them.
      for (int x = 0; x < 3; ++x) cairo_rectangle(cr, 3 + 3 * x, 4, 2, 1.5);
      if (relay)
        for (int x = 0; x < 3; ++x) cairo_rectangle(cr, 3 + 3 * x, 6.8, 2, 1.5);
      cairo_fill(cr);
    });
  };
  // Drawn once, on the first call, at the screen scale of that moment, and shared by the cells
  // from then on.
  static const std::shared_ptr<ui::UIImage> audio = draw(false), video = draw(true), ttyDirect = drawTTY(false), ttyRelay = drawTTY(true);
  if (glyph == "outgoing-audio") return audio;
  if (glyph == "outgoing-video") return video;
  if (glyph == "tty-direct") return ttyDirect;
  if (glyph == "tty-relay") return ttyRelay;
  return nullptr;
}

// A null item leaves the cell as it stands. Texts and glyph are set again only for a different
// item object, compared by pointer, while fonts and colours are renewed on each call because
// missed arrives separately from the item.
void DVRecentsTableViewCell::setItem(const std::shared_ptr<const PHRecentsItem>& item, bool missed) {
  if (!item) return;
  if (item != item_) {
    item_ = item;
    countLabel->setText(item->localizedCount.value_or(""));
    dateLabel->setText(vm::VMTimeOfDayText(item->date));
    labelLabel->setText(item->localizedSubtitle);
    nameLabel->setText(platform::contactsui::CNSafeDisplayName(item->localizedTitle));
    const auto glyph = glyphImage(item->glyph);
    // Without a glyph the view is hidden but keeps its former image; the next item that has one
    // replaces it.
    callTypeIconView->setHidden(!glyph);
    if (glyph) callTypeIconView->setImage(glyph);
  }
  // Runs before the colours are set: it also copies a text colour onto the count, which would
  // otherwise wipe out the red of a missed call.
  updateCallerCountFont();
  for (const auto& l : {nameLabel, labelLabel, dateLabel}) l->invalidateIntrinsicContentSize();
  // The list's colours: a missed call's name and count in red.
  const auto colour = missed ? ui::UIColor::systemRedColor() : ui::UIColor::blackColor();
  nameLabel->setTextColor(colour);
  countLabel->setTextColor(colour);
}

// ---- The list ------------------------------------------------------------------------------

DVRecentsTableViewController::DVRecentsTableViewController(DVAppServices services) : services_(std::move(services)), model_(PHRecentsController::create()) {
  setTitle(recentsText("RECENTS"));
  tabBarItem().setTitle(recentsText("RECENTS"));
  // The producer captures nothing and reads the shared atomic through the static badge(), so it
  // does not depend on this controller staying alive.
  PHRegisterBadgeProducer(kDVRecentsClass, [] { return badge(); });
  auto& center = ui::NSNotificationCenter::defaultCenter();
  // Registered for this model object, so another model's notification does not reach this list.
  callsObserver_ = center.addObserverForName(kPHRecentsControllerRecentCallsDidChangeNotification, model_.get(),
                                             [this](const ui::NSNotification& n) {
                                               PHDefaultLog().log("%@ is handling <%@>", kDVRecentsClass, n.name);
                                               // The flag is set in either case. While the user is
                                               // editing, rows must not shift under the finger, so
                                               // the reload is left to setEditing, which finds the
                                               // flag when editing ends.
                                               dataSourceNeedsReload_ = true;
                                               if (!isEditing()) reloadDataSource();
                                             });
  unreadObserver_ = center.addObserverForName(kPHRecentsControllerUnreadCallCountDidChangeNotification, model_.get(),
                                              [this](const ui::NSNotification& n) {
                                                PHDefaultLog().log("%@ is handling <%@>", kDVRecentsClass, n.name);
                                                refreshBadge();
                                              });
  refreshBadge();
}

// Both closures hold this controller as a raw pointer and must be removed before it goes.
DVRecentsTableViewController::~DVRecentsTableViewController() {
  ui::NSNotificationCenter::defaultCenter().removeObserver(callsObserver_);
  ui::NSNotificationCenter::defaultCenter().removeObserver(unreadObserver_);
}

PhoneBadge DVRecentsTableViewController::badge() { return PhoneBadge{true, gUnreadBadge.load()}; }

// The count is stored before the change is announced, so a tab bar that answers by calling badge()
// already reads the new number.
void DVRecentsTableViewController::refreshBadge() {
  const std::uint64_t unread = model_->unreadCallCount();
  gUnreadBadge.store(unread);
  PhoneBadgeChanged(kDVRecentsClass);
  std::printf("recents: badge %s\n", PHLocalizedBadgeString(PhoneBadge{true, unread}).value_or("none").c_str());
  std::fflush(stdout);
}

void DVRecentsTableViewController::loadView() {
  UITableViewController::loadView();
  tableView().registerClass<DVRecentsTableViewCell>("DVRecentsTableViewCell");
  // Each row as tall as its cell's text size needs.
  tableView().rowHeight = ui::UITableViewAutomaticDimension;
  // An estimate for rows not yet measured; the real height comes from each cell's constraints.
  tableView().estimatedRowHeight = DVRecentsTableViewCell::kMinimumRowHeight;
  ui::UIEdgeInsets margins = tableView().layoutMargins();
  margins.left = DVRecentsTableViewCell::kMarginWidth;
  tableView().setLayoutMargins(margins);
  filter_ = std::make_shared<ui::UISegmentedControl>(std::vector<std::string>{recentsText("ALL_TOGGLE_TITLE"), recentsText("MISSED_TOGGLE_TITLE")});
  filter_->setAccessibilityIdentifier("recents.filter");
  filter_->setFrame({{0, 0}, {152, 30}});
  filter_->addTarget(this, [this](ui::UIControl& sender) {
    if (&sender != filter_.get()) return;
    // Editing ends before the filter changes, so a postponed reload is carried out under the old
    // mode and the switch then works on the current list. Segment 0 is all calls, segment 1 the
    // missed ones.
    setEditing(false, false);
    setTableViewDisplayMode(filter_->selectedSegmentIndex() != 0 ? 1 : 0);
  }, ui::UIControlEventValueChanged);
  navigationItem().setTitleView(filter_);
  emptyLabel_ = std::make_shared<ui::UILabel>();
  emptyLabel_->setText(recentsText("NO_RECENTS"));
  emptyLabel_->setAccessibilityIdentifier("recents.empty");
  emptyLabel_->setTextAlignment(ui::NSTextAlignment::Center);
  emptyLabel_->setTextColor(ui::UIColor::colorWithWhite(0.55));
  emptyLabel_->setFont(ui::UIFont::systemFontOfSize(22));
  emptyLabel_->setFrame({{0, 180}, {ui::UIScreen::mainScreen().bounds().size.width, 40}});
  emptyLabel_->setHidden(true);
  tableView().addSubview(emptyLabel_);
  // Just the integers 0 and 1 count as a filter. A stored 1 opens the list on missed calls, a
  // stored 7 or a text is logged and shows all calls, and with nothing stored mode_ stays as it
  // was. This precedes the reload below so the first rows already follow the filter.
  const Value stored = PHPreferencesGetValue(kPHRecentsListFilterKey);
  if (stored.isInteger() && (stored.int64Value() == 0 || stored.int64Value() == 1)) {
    mode_ = stored.int64Value();
  } else if (!stored.isNull()) {
    PHDefaultLog().error("The stored recents filter is no filter; all calls are shown");
    mode_ = 0;
  }
  // mode_ is already set, so if the control reported this as a change, setTableViewDisplayMode
  // would see an equal mode and return.
  filter_->setSelectedSegmentIndex(mode_);
  setNavigationItemsForEditing(false);
  bool known = false;
  const bool pressure = platform::UserDefaults::shared().getAppBooleanValue(kPHPressureTouchKey, kPHDeviceSettingsDomain, &known);
  // A device without the setting counts as having it on; pressing a row for its card is turned off
  // just by an explicit false.
  if (!known || pressure) {
    avatarCardController().delegate = this;
    avatarCardController().sourceView = view().get();
  }
  reloadDataSource();
  // The saved scroll position is restored after the reload, because an empty table has nothing to
  // scroll to.
  PHLoadOffsetDefaultForKey(*this, kPHRecentsOffsetKey, &tableView());
}

void DVRecentsTableViewController::viewWillAppear(bool animated) {
  UITableViewController::viewWillAppear(animated);
  if (dataSourceNeedsReload_) {
    // The reload waits for a later turn of the main queue. The controller is held weakly, as it
    // may be gone by then, and the flag is read again, as another path may have reloaded in the
    // meantime.
    std::weak_ptr<ui::UIViewController> weak = weak_from_this();
    platform::dispatch::Queue::main()->async([weak] {
      if (auto self = std::dynamic_pointer_cast<DVRecentsTableViewController>(weak.lock()))
        if (self->dataSourceNeedsReload_) self->reloadDataSource();
    });
  }
}

void DVRecentsTableViewController::viewDidAppear(bool animated) {
  UITableViewController::viewDidAppear(animated);
  tellHistorySetAside();
}

// Tells the user once that older calls were set aside. If the list is not visible or already
// presents something, nothing is marked as told, and the next appearance or reload tries again.
void DVRecentsTableViewController::tellHistorySetAside() {
  if (!isViewLoaded() || !isVisible() || presentedViewController() || !model_->historySetAside()) return;
  auto alert = ui::UIAlertController::alertControllerWithTitle(recentsText("HISTORY_SET_ASIDE_TITLE"),
                                                               recentsText("HISTORY_SET_ASIDE_MESSAGE"), ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle(recentsText("OK"), ui::UIAlertActionStyle::Default));
  presentViewController(alert, true);
  std::printf("recents: older calls set aside\n");
  std::fflush(stdout);
  model_->historySetAsideWasTold();
}

// Sent at each disappearance, also when a details card covers the list; marking the calls as read
// is stricter and is decided in viewDidDisappear.
void DVRecentsTableViewController::viewWillDisappear(bool animated) {
  UITableViewController::viewWillDisappear(animated);
  (void)platform::notify::post(kDVMissedCallsBadgeClearedNotification);
}

void DVRecentsTableViewController::viewDidDisappear(bool animated) {
  UITableViewController::viewDidDisappear(animated);
  // Still the top of its navigation: the tab itself was left (not a details push).
  auto* nav = navigationController();
  // After a push the card is on top, the user is still within this tab, and the calls stay unread.
  // Without a navigation controller, leaving the screen counts as leaving the tab.
  if (!nav || nav->topViewController() == this) markCallsRead();
  if (isEditing()) setEditing(false, false);
}

// Looks at both the rows held here and the model's own count, as the two can differ while a reload
// is pending. With nothing unread in either, the model is not asked to write.
void DVRecentsTableViewController::markCallsRead() {
  bool unread = false;
  for (const auto& c : recentCalls_) unread = unread || c.isUnread();
  if (unread || model_->unreadCallCount() > 0) model_->markRecentCallsAsRead();
}

// The filter is stored even if the view was never loaded; the scroll position needs a loaded
// table.
void DVRecentsTableViewController::savePreferences() {
  if (services_.preferences) (void)services_.preferences->setInteger(mode_, kPHRecentsListFilterKey);
  if (isViewLoaded()) PHSaveOffsetDefaultForKey(*this, kPHRecentsOffsetKey, &tableView());
}

// The one place that takes a new list from the model. The old list is kept as a copy, because
// reloadTableView compares the two to choose between inserting a row and reloading.
void DVRecentsTableViewController::reloadDataSource() {
  const auto previous = recentCalls_;
  recentCalls_ = model_->recentCalls();
  // Holds positions in recentCalls_, not calls, and so must be rebuilt whenever that list changes.
  // For a missed, an answered and a missed call it becomes {0, 2}.
  missedRows_.clear();
  for (std::size_t i = 0; i < recentCalls_.size(); ++i) {
    if (recentCalls_[i].isMissed()) missedRows_.push_back(i);
  }
  dataSourceNeedsReload_ = false;
  if (isViewLoaded()) {
    refreshView();
    reloadTableView(previous);
    printRows();
    tellHistorySetAside();
  }
}

void DVRecentsTableViewController::refreshView() {
  if (!isViewLoaded()) return;
  // Emptiness is judged by the current filter: with answered calls but no missed ones, the missed
  // list shows the label while the list of all calls does not.
  const bool empty = rowCountForCurrentTableMode() == 0;
  emptyLabel_->setHidden(!empty);
  setNavigationItemsForEditing(isEditing());
}

void DVRecentsTableViewController::reloadTableView(const std::vector<PHRecentCall>& previous) {
  if (isEditing() || !isViewLoaded()) return;
  // From rows B, C to A, B, C there is one row more, the table still shows two, and the new list
  // from index 1 on matches the old, so A is inserted at the top. If instead a new call joins row
  // B, its identifiers change and the table is reloaded.
  auto& table = tableView();
  // One row more at the top, the rest the same by identifier: insert it; else reload.
  if (mode_ == 0 && recentCalls_.size() == previous.size() + 1 && table.numberOfRowsInSection(0) == static_cast<long>(previous.size()) &&
      sameRows(recentCalls_, 1, previous)) {
    // recentCalls_ already holds the longer list here. The table compares its row count before and
    // after the update with the rows inserted, and would reject a mismatch.
    table.beginUpdates();
    table.insertRowsAtIndexPaths({{0, 0}}, ui::UITableViewRowAnimation::Top);
    table.endUpdates();
    return;
  }
  table.reloadData();
}

long DVRecentsTableViewController::rowCountForCurrentTableMode() const {
  return static_cast<long>(mode_ == 1 ? missedRows_.size() : recentCalls_.size());
}

// Turns a table row into a call, going through missedRows_ when filtered: with {0, 2}, row 1 is
// recentCalls_[2]. A row out of range gives null. The pointer leads into recentCalls_ and holds
// only until that list changes, so copy the call before anything that could reload.
const PHRecentCall* DVRecentsTableViewController::recentCallAtTableViewIndex(long row) const {
  if (row < 0) return nullptr;
  const auto r = static_cast<std::size_t>(row);
  if (mode_ == 0) return r < recentCalls_.size() ? &recentCalls_[r] : nullptr;
  if (mode_ == 1) return r < missedRows_.size() ? &recentCalls_[missedRows_[r]] : nullptr;
  return nullptr;
}

void DVRecentsTableViewController::setTableViewDisplayMode(std::int64_t mode) {
  // Refuses values other than 0 and 1, which the row lookup could not serve. Before the view is
  // loaded the mode is just remembered. The choice reaches the preferences in savePreferences, not
  // here.
  if (mode == mode_ || (mode != 0 && mode != 1)) return;
  mode_ = mode;
  if (!isViewLoaded()) return;
  // The selected path counts rows of the old mode and would point to another call in the new one,
  // so the selection is dropped before the reload.
  if (auto selected = tableView().indexPathForSelectedRow()) tableView().deselectRowAtIndexPath(*selected, false);
  tableView().reloadData();
  refreshView();
  if (mode_ == 0 && rowCountForCurrentTableMode() > 0) scrollToTop();
  printRows();
}

void DVRecentsTableViewController::scrollToTop() {
  // Row 0 must exist before the table can be told to scroll to it.
  if (isViewLoaded() && rowCountForCurrentTableMode() > 0)
    tableView().scrollToRowAtIndexPath({0, 0}, ui::UITableViewScrollPosition::Top, true);
}

std::shared_ptr<ui::UITableViewCell> DVRecentsTableViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                              ui::NSIndexPath p) {
  auto cell = std::dynamic_pointer_cast<DVRecentsTableViewCell>(table.dequeueReusableCellWithIdentifier("DVRecentsTableViewCell", p));
  if (!cell) return std::make_shared<ui::UITableViewCell>();
  if (const PHRecentCall* shown = recentCallAtTableViewIndex(p.row)) {
    const PHRecentCall call = *shown;  // the model's answer may come after a reload
    cell->setItem(model_->itemForRecentCall(call), call.isMissed());
    cell->setAccessibilityIdentifier("recents.row." + std::to_string(p.row));
  }
  return cell;
}

// Dials the latest call of the row. A withheld caller, a missing provider manager or a call that
// yields no request ends in a log line instead. The row is deselected in each of these cases.
void DVRecentsTableViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  if (const PHRecentCall* call = recentCallAtTableViewIndex(p.row)) {
    auto providers = services_.applicationServices ? services_.applicationServices->callProviderManager() : nullptr;
    auto built = providers ? PHDialRequestForRecentCall(call->latest(), *providers, kPHActiveCountryCode) : std::nullopt;
    if (call->callerID().empty() || !built) {
      PHDefaultLog().error("Could not create a dial request for the recent call (%@).", call->uniqueID());
    } else {
      // Request and identifier are copied out of the row, because the dial's answer may arrive
      // after the list has been replaced. The completion does not capture the controller either.
      const tel::TUDialRequest request = *built;
      const std::string id = call->uniqueID();
      // Cleared before the dial, so that an earlier call's outcome is not taken for this one's
      // while the answer is outstanding.
      DialerController::setLastCallOutcome(std::nullopt);
      ui::UIApplication::sharedApplication().openURL(request.URL(), {}, [id](bool opened) {
        if (!opened) PHDefaultLog().error("Error dialing recent call %@: %@", id, "the call service refused the dial");
        DialerController::setLastCallOutcome(opened);
        std::printf("recents: called back %s\n", opened ? "placed" : "refused");
        std::fflush(stdout);
      });
    }
  }
  table.deselectRowAtIndexPath(p, false);
}

void DVRecentsTableViewController::tableViewAccessoryButtonTappedForRowWithIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  const PHRecentCall* shown = recentCallAtTableViewIndex(p.row);
  // Without a navigation controller there is nowhere to push a card, so the row is just
  // deselected.
  if (!shown || !navigationController()) {
    table.deselectRowAtIndexPath(p, false);
    return;
  }
  const PHRecentCall copy = *shown;  // the model's answers may come after a reload
  showRecentCallDetailsViewControllerForRecentCall(copy, true);
}

// Model and controller share one cache, so the names in the rows and the places on the cards come
// from the same metadata.
void DVRecentsTableViewController::setMetadataCache(std::shared_ptr<tel::TUMetadataCache> cache) {
  metadataCache_ = cache;
  model_->setMetadataCache(std::move(cache));
}

// Made on first use. Asking for it does not switch it on: loadView sets its delegate and source
// view when the device setting allows.
platform::contactsui::CNAvatarCardController& DVRecentsTableViewController::avatarCardController() {
  if (!avatarCard_) avatarCard_ = std::make_unique<platform::contactsui::CNAvatarCardController>();
  return *avatarCard_;
}

// Puts together a contact for a caller the model has none for. The name is taken from the maps
// provider, then from suggestions, and goes in as an organization; failing both, the name the
// network sent goes in as a given name. A withheld caller gives none, which the press on the row
// then reports as no contact.
std::optional<platform::contacts::CNContact> DVRecentsTableViewController::contactFromMetadataForRecentCall(const PHRecentCall& call) const {
  if (call.callerID().empty()) return std::nullopt;
  platform::contacts::CNContact contact;
  contact.phoneNumbers.push_back({"", std::nullopt, tel::TUFormatPhoneNumber(call.callerID(), kPHRecentsCountry)});
  if (metadataCache_) {
    if (auto metadata = metadataCache_->metadataForDestinationID(
            tel::TUMetadataDestinationID::destinationIDWithDestinationID(call.callerID(), kPHRecentsCountry))) {
      auto name = metadata->metadataForProvider(tel::TUMetadataProvider::Maps);
      if (!name) name = metadata->metadataForProvider(tel::TUMetadataProvider::Suggestions);
      if (name) contact.organizationName = *name;
    }
  }
  if (contact.organizationName.empty() && !call.latest().callerNetworkName.empty()) contact.givenName = call.latest().callerNetworkName;
  return contact;
}

long DVRecentsTableViewController::avatarCardControllerPresentationResultForLocation(platform::contactsui::CNAvatarCardController& card,
                                                                                      ui::CGPoint location) {
  using Card = platform::contactsui::CNAvatarCardController;
  // While the list is moving, the row under the finger is changing, so a press is not answered.
  if (!isViewLoaded() || tableView().isDragging() || tableView().isDecelerating()) return Card::kNothingHere;
  // The press comes in the coordinates of the controller's view, but rows are looked up in the
  // table's, which move with scrolling. The row's rectangle is converted back further down,
  // because the card's source view is the controller's view.
  const ui::CGPoint inTable = tableView().convertPointFromView(location, view().get());
  const auto path = tableView().indexPathForRowAtPoint(inTable);
  const PHRecentCall* shown = path ? recentCallAtTableViewIndex(path->row) : nullptr;
  if (!shown) return Card::kNothingHere;
  const PHRecentCall call = *shown;  // the model's answer may come after a reload
  tableView().layoutIfNeeded();  // the row pressed has its cell even right after a reload
  if (auto cell = tableView().cellForRowAtIndexPath(*path)) card.highlightView = cell.get();
  card.sourceRect = tableView().convertRectToView(tableView().rectForRowAtIndexPath(*path), view().get());
  auto contact = model_->contactForRecentCall(call);
  if (!contact) contact = contactFromMetadataForRecentCall(call);
  if (!contact) return Card::kNoContact;
  card.contact = contact;
  card.message = geoLocationForRecentCall(call);
  return Card::kPresent;
}

// Gives where the number belongs, from the cache alone; a withheld caller or a missing entry gives
// none and the card goes without the line.
std::optional<std::string> DVRecentsTableViewController::geoLocationForRecentCall(const PHRecentCall& call) const {
  if (!metadataCache_ || call.callerID().empty()) return std::nullopt;
  auto metadata = metadataCache_->metadataForDestinationID(
      tel::TUMetadataDestinationID::destinationIDWithDestinationID(call.callerID(), kPHRecentsCountry));
  if (!metadata) return std::nullopt;
  return metadata->metadataForProvider(tel::TUMetadataProvider::GeoLocation);
}

std::shared_ptr<PHContactViewController> DVRecentsTableViewController::contactViewControllerForRecentCall(const PHRecentCall& call) {
  return contactViewControllerForRecentCall(call, model_->contactForRecentCall(call));
}

// This form takes a contact already looked up, so a caller that needed it for its own decision
// does not ask the model again. With no contact the card is made from the formatted number, or
// from an empty text for a withheld caller.
std::shared_ptr<PHContactViewController> DVRecentsTableViewController::contactViewControllerForRecentCall(
    const PHRecentCall& call, const std::optional<platform::contacts::CNContact>& contact) {
  auto card = contact ? PHContactViewController::forContact(*contact)
                      : PHContactViewController::forUnknownContact(
                            call.callerID().empty() ? std::string() : tel::TUFormatPhoneNumber(call.callerID(), kPHRecentsCountry));
  if (!call.callerID().empty()) {
    // Added to the actions already on the card, not put in their place.
    card->actions |= platform::contactsui::CNContactViewController::kCNContactActionCallBack;
    card->setRecentCall(call);
  } else {
    // A withheld caller has no number to ring, message or save, so the card offers neither actions
    // nor editing and shows a fixed name in place of one.
    card->allowsActions = false;
    card->allowsEditing = false;
    card->setAlternateName(recentsText(call.latest().callerIdIsBlocked ? "NO_CALLER_ID" : "UNKNOWN_CALLER"));
  }
  auto header = std::make_shared<DVRecentsContactHeaderViewController>();
  // The call has to be set before the header's view loads, since the header reads its transcripts
  // and rows once, at that point.
  header->setRecentCall(call);
  header->setTranscriptNavigationController(navigationController());
  card->setContactHeaderViewController(header);
  return card;
}

void DVRecentsTableViewController::printCard(const std::string& kind, const std::string& name, const std::vector<std::string>& rows) const {
  std::printf("details: %s %s\n", kind.c_str(), platform::contactsui::CNSafeDisplayName(name).c_str());
  for (const auto& row : rows) std::printf("details: %s\n", row.c_str());
  std::fflush(stdout);
}

// Three outcomes. A known contact or a withheld caller gets the contact card at once. For an
// unknown number the maps service is asked first: a business gets a place card, anything else the
// unknown-caller card, with the number's region if the cache has it.
void DVRecentsTableViewController::showRecentCallDetailsViewControllerForRecentCall(const PHRecentCall& call, bool animated) {
  const auto contact = model_->contactForRecentCall(call);
  auto card = contactViewControllerForRecentCall(call, contact);
  auto rowsOf = [](const std::shared_ptr<ui::UIViewController>& header) {
    // The rows are built in the header's loadView, so the view is loaded before its texts are read
    // for printing.
    header->loadViewIfNeeded();
    if (auto c = std::dynamic_pointer_cast<DVRecentsContactHeaderViewController>(header)) return c->detailsView()->rowTexts();
    if (auto m = std::dynamic_pointer_cast<DVRecentsMapItemHeaderViewController>(header)) return m->detailsView()->rowTexts();
    return std::vector<std::string>{};
  };
  if (contact || call.callerID().empty()) {
    printCard("contact", card->shownName(), rowsOf(card->contactHeaderViewController()));
    if (navigationController()) navigationController()->pushViewController(card, animated);
    return;
  }
  // The answer may come long after this method returned. The closure therefore owns copies of the
  // call and the card but holds the list weakly, so that a slow answer does not keep it alive.
  std::weak_ptr<DVRecentsTableViewController> weak =
      std::static_pointer_cast<DVRecentsTableViewController>(shared_from_this());
  const auto id = tel::TUMetadataDestinationID::destinationIDWithDestinationID(call.callerID(), kPHRecentsCountry);
  tel::TUMapItemForDestinationID(id, [weak, call, card, animated, rowsOf](std::optional<tel::TUMapItem> item) {
    auto self = weak.lock();
    if (!self || !self->navigationController()) return;
    // Answered late, after the user went on: nothing is pushed over the other screen.
    if (self->navigationController()->topViewController() != self.get()) return;
    if (item) {
      auto place = std::make_shared<platform::contactsui::MKPlaceViewController>(
          platform::contactsui::MKPlace{item->name, item->category, item->address, tel::TUFormatPhoneNumber(call.callerID(), kPHRecentsCountry)});
      auto header = std::make_shared<DVRecentsMapItemHeaderViewController>();
      header->setRecentCall(call);
      // Index 0 puts the row's calls ahead of any other addition to the place card.
      place->addAdditionalViewController(header, 0);
      self->printCard("place", item->name, rowsOf(header));
      self->navigationController()->pushViewController(place, animated);
      return;
    }
    if (auto where = self->geoLocationForRecentCall(call)) card->setMessage(*where);
    self->printCard("contact", card->shownName(), rowsOf(card->contactHeaderViewController()));
    self->navigationController()->pushViewController(card, animated);
  });
}

void DVRecentsTableViewController::tableViewCommitEditingStyle(ui::UITableView& table, ui::UITableViewCellEditingStyle style,
                                                               ui::NSIndexPath p) {
  if (style != ui::UITableViewCellEditingStyle::Delete) return;
  const PHRecentCall* call = recentCallAtTableViewIndex(p.row);
  if (!call) return;
  // Copied before the erase below, which leaves the pointer into recentCalls_ dangling, while the
  // model still needs the call at the end.
  const PHRecentCall doomed = *call;
  // The row leaves now; the model's next list (after the store deleted its calls) agrees.
  std::size_t index = mode_ == 1 ? missedRows_[static_cast<std::size_t>(p.row)] : static_cast<std::size_t>(p.row);
  // The lists shrink before the table is told, as the table asks for its row count during the
  // update and expects one fewer. In missed mode with missedRows_ {0, 2}, deleting row 1 erases
  // recentCalls_[2].
  recentCalls_.erase(recentCalls_.begin() + static_cast<std::ptrdiff_t>(index));
  // Positions behind the erased call move up by one, so the indexes are worked out again: with
  // missed calls at 1 and 3, erasing 1 leaves the other at 2.
  missedRows_.clear();
  for (std::size_t i = 0; i < recentCalls_.size(); ++i) {
    if (recentCalls_[i].isMissed()) missedRows_.push_back(i);
  }
  table.beginUpdates();
  table.deleteRowsAtIndexPaths({p}, ui::UITableViewRowAnimation::Automatic);
  table.endUpdates();
  // The result is just printed. If the history refuses, the row is not put back here; a later
  // reload takes the model's list as it then is.
  model_->deleteRecentCalls({doomed}, [](platform::Status s) {
    std::printf("recents: deleted %s\n", s ? "from the history" : "refused by the history");
    std::fflush(stdout);
  });
  refreshView();
}

void DVRecentsTableViewController::setEditing(bool editing, bool animated) {
  if (editing == isEditing()) return;
  // The base class goes first, so isEditing() is already false when a postponed reload runs;
  // reloadTableView does nothing while it is true.
  UITableViewController::setEditing(editing, animated);
  setNavigationItemsForEditing(editing);
  if (!editing && dataSourceNeedsReload_) reloadDataSource();
}

void DVRecentsTableViewController::setNavigationItemsForEditing(bool editing) {
  // Made once and reused. Its closure uses the controller directly, which is the owner of the
  // item.
  if (!clearItem_) {
    clearItem_ = std::make_shared<ui::UIBarButtonItem>(recentsText("CLEAR"), ui::UIBarButtonItemStyle::Plain,
                                                       [this](ui::UIBarButtonItem&) { clearButtonAction(); });
    clearItem_->accessibilityIdentifier = "recents.clear";
  }
  navigationItem().setLeftBarButtonItem(editing ? clearItem_ : nullptr);
  auto edit = editButtonItem();
  edit->accessibilityIdentifier = "recents.edit";
  // With no calls there is nothing to edit and the button goes away, but during editing it stays,
  // as it is the way out. The test is on the full list, so an empty missed filter still offers it.
  navigationItem().setRightBarButtonItem(recentCalls_.empty() && !editing ? nullptr : edit);
}

void DVRecentsTableViewController::clearButtonAction() {
  auto sheet = ui::UIAlertController::alertControllerWithTitle(std::nullopt, std::nullopt, ui::UIAlertControllerStyle::ActionSheet);
  // Acts on the whole history whatever the filter shows: confirmed from the missed list, it
  // deletes answered calls too. Cancelling changes nothing.
  sheet->addAction(ui::UIAlertAction::actionWithTitle(recentsText("CLEAR_ALL"), ui::UIAlertActionStyle::Destructive, [this](ui::UIAlertAction&) {
    recentCalls_.clear();
    missedRows_.clear();
    setEditing(false, false);
    tableView().reloadData();
    refreshView();
    model_->deleteAllRecentCalls([](platform::Status s) {
      std::printf("recents: cleared %s\n", s ? "in the history" : "refused by the history");
      std::fflush(stdout);
    });
  }));
  sheet->addAction(ui::UIAlertAction::actionWithTitle(recentsText("CANCEL"), ui::UIAlertActionStyle::Cancel));
  presentViewController(sheet, true);
}

std::vector<std::string> DVRecentsTableViewController::transcript() const {
  // The rows are copied first: asking the model may let the main queue run, and a reload
  // there replaces the list.
  std::vector<PHRecentCall> shown;
  // Each row below the count has a call, because the mode is held to 0 or 1 and missedRows_ points
  // inside recentCalls_; the dereference relies on both.
  for (long row = 0; row < rowCountForCurrentTableMode(); ++row) shown.push_back(*recentCallAtTableViewIndex(row));
  std::vector<std::string> out;
  for (const auto& call : shown) {
    auto item = model_->itemForRecentCall(call);
    // A call for which the model has no item is left out, so there can be fewer lines than rows.
    if (!item) continue;
    // Five fields parted by " | ": title, subtitle, count, time and missed. A title Ana with
    // subtitle mobile, no count and a missed call reads "Ana | mobile | - |", then the time, then
    // "| missed".
    out.push_back(platform::contactsui::CNSafeDisplayName(item->localizedTitle) + " | " + item->localizedSubtitle + " | " +
                  item->localizedCount.value_or("-") + " | " + vm::VMTimeOfDayText(item->date) + " | " + (call.isMissed() ? "missed" : "-"));
  }
  return out;
}

void DVRecentsTableViewController::printRows() const {
  std::printf("recents: %zu rows (%s)\n", static_cast<std::size_t>(rowCountForCurrentTableMode()), mode_ == 1 ? "missed" : "all");
  for (const auto& line : transcript()) std::printf("recents: %s\n", line.c_str());
  // Flushed at once, because output to a pipe is otherwise held back in a buffer and whoever
  // follows it would see the rows late.
  std::fflush(stdout);
}

}  // namespace dralven
