/*
 * Runs the onboarding as a chain of pages on one navigation controller: welcome, personal details,
 * Medical ID, organ donation and a last page. Each page passes the profile and the done callback
 * to the next, and the last one records the completion and calls it. The details page prefills
 * from the store, gathers edits in one info value and saves them on Continue by separate writes.
 * Store answers that touch a page are moved to the main queue and check a shared alive flag first,
 * as the page may be gone. The Medical ID page waits for the details page to settle the record
 * before it reads the store.
 */
#include "apps/Viduva/app/QMGuidrelFlow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "apps/Viduva/app/QMProfileViews.h"
#include "apps/Viduva/app/QMScreens.h"
#include "apps/Viduva/Models/Data/QMServices.h"

#include <cstdio>
#include <ctime>

#include "platform/base/UserDefaults.h"
#include "platform/health/SMUnit.h"
#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMMedicalIDViewController.h"
#include "platform/log/Log.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UILabel.h"

namespace viduva {

namespace ui = platform::ui;
namespace health = platform::health;
using platform::Dictionary;
using platform::Value;

namespace {

platform::log::Logger& flowLog() { return platform::log::Logger::get("com.orvek.Viduva", "guidrel"); }

// Spaces inside the text stay; text of white space alone gives an empty string, which the callers
// take as nothing entered.
std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\n\r");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\n\r");
  return s.substr(b, e - b + 1);
}

// Takes text that is a number to its last character, above 0 and at most 1000: "171" gives 171,
// while "171 cm", "0" and "1001" give none.
std::optional<double> positiveNumber(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Written as !(v > 0) rather than v <= 0 so that a parsed NaN, which fails every comparison, is
  // refused as well.
  if (text.empty() || !end || *end != '\0' || !(v > 0) || v > 1000) return std::nullopt;
  return v;
}

bool isPastDay(const std::string& text) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  // The %c catches text after the day: "1990-5-7xx" has ten characters but fills four fields
  // instead of three and is refused.
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return false;
  std::tm tm{};
  tm.tm_year = y - 1900, tm.tm_mon = m - 1, tm.tm_mday = d, tm.tm_hour = 12;
  // timegm carries impossible days over instead of failing: 2023-02-30 becomes 2 March. Reading
  // the day and month back and comparing them with the input exposes that.
  const std::time_t t = timegm(&tm);
  std::tm back{};
  gmtime_r(&t, &back);
  const double now = platform::Date::now().unixTime();
  // The lower limit of 130 years matches the earliest day given to the date item of the details
  // page.
  return back.tm_mday == d && back.tm_mon == m - 1 && static_cast<double>(t) <= now &&
         static_cast<double>(t) >= now - 130 * 365.25 * 86400;
}

// A stored value as the user would type it: 171, 68.5 (a conversion's last digits dropped).
std::string numberText(double v) {
  char b[64];
  // 171 prints as 171.00, then loses its zeros and the bare point; 68.5 prints as 68.50 and loses
  // one zero. The two fixed decimals make the loop stop at the point, so the last zero of 170 is
  // kept.
  std::snprintf(b, sizeof b, "%.2f", v);
  std::string t = b;
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

// Equal as entered and as stored, whatever a unit conversion left in the last digits.
bool sameMeasurement(double entered, double stored) { return std::abs(entered - stored) <= 1e-6 * std::max(1.0, stored); }

std::shared_ptr<ui::UILabel> text(const std::string& s, ui::CGRect frame, double size = 17) {
  auto l = std::make_shared<ui::UILabel>(frame);
  l->setText(s);
  l->setFont(ui::UIFont::systemFontOfSize(size));
  // Zero means no limit on lines, so longer texts wrap within their frame.
  l->setNumberOfLines(0);
  return l;
}

}  // namespace

// Decides whether the onboarding is to be shown. The platform's own answer comes first and can
// rule it out; after that the flow is due until the last page has recorded its completion under
// the key read here.
bool QMGuidrelIsDue() {
  if (!platform::healthui::SMBehavior::shouldShowGuidrel()) return false;
  (void)platform::UserDefaults::shared().synchronize(kQMViduvaSettingsDomain);
  return !platform::UserDefaults::shared().copyAppValue(kSMInternalSettingsKeyCompleteGuidrel, kQMViduvaSettingsDomain).boolValue();
}

// Joins the names with a space only when both are there, so one name alone carries no stray blank.
// With neither the result is empty, which the Medical ID hand-over reads as no name entered.
std::string QMGuidrelFlowUserInfo::medicalIDName() const {
  const std::string f = trimmed(firstName), l = trimmed(lastName);
  if (!f.empty() && !l.empty()) return f + " " + l;
  return f.empty() ? l : f;
}

// Turns the entered details into a Medical ID. A height or weight that is missing or not above 0
// stays unset, so merging this into a stored record leaves the stored measurement alone.
health::SMMedicalIDData QMGuidrelFlowUserInfo::medicalIDRepresentation() const {
  health::SMMedicalIDData m;
  m.name = medicalIDName();
  m.birthday = dateOfBirth;
  if (heightInCm && *heightInCm > 0) m.heightCentimetres = heightInCm;
  if (weightInKg && *weightInKg > 0) m.weightKilograms = weightInKg;
  return m;
}

std::shared_ptr<ui::UIButton> QMGuidrelFlowPage::button(const std::string& title, double y, std::function<void()> action) {
  auto b = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  b->setTitle(title, ui::UIControlStateNormal);
  // On a page 375 points wide this centres the button: 40 + 295 + 40.
  b->setFrame({{40, y}, {295, 44}});
  b->addTarget(this, [action](ui::UIControl&) { action(); }, ui::UIControlEventTouchUpInside);
  view()->addSubview(b);
  return b;
}

void QMGuidrelFlowOnboardingViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  navigationItem().setHidesBackButton(true);
  view()->addSubview(text("Welcome to Health", {{24, 120}, {327, 40}}, 28));
  view()->addSubview(text("Health keeps your data from your phone, your watch and your apps in one place.", {{24, 180}, {327, 80}}));
  button("Next", 500, [this] {
    if (auto* nav = navigationController())
      nav->pushViewController(std::make_shared<QMGuidrelFlowUserInfoViewController>(profile_, done_), true);
  });
}

// Builds one row for each detail. The second argument of each item is its model key, by which
// takeValues stores an edit and the details page finds the item's text field, so a key changed
// here must be changed in both places.
std::vector<std::shared_ptr<platform::healthui::SMSimpleDataEntryItem>> QMGuidrelFlowUserInfo::defaultDataEntryItems(
    const ui::UIDatePickerDay& today) const {
  namespace hui = platform::healthui;
  auto firstItem = std::make_shared<hui::SMSimpleDataEntryPlainTextItem>("First Name", "firstName", firstName, 0);
  firstItem->setAccessibilityIdentifier("guidrel-first-name");
  auto lastItem = std::make_shared<hui::SMSimpleDataEntryPlainTextItem>("Last Name", "lastName", lastName, 2);
  lastItem->setAccessibilityIdentifier("guidrel-last-name");
  auto dateItem = std::make_shared<hui::SMSimpleDataEntryDateItem>("Date of Birth", "dateOfBirthComponents",
                                                                   ui::UIDatePickerDay::fromIsoString(dateOfBirth),
                                                                   today.addingYears(-30), today.addingYears(-130), today);
  dateItem->setAccessibilityIdentifier("guidrel-birthdate");
  // The position of an option is the number kept in sex: "Male" stands at index 2. showSex counts
  // the buttons in the same way, so the order must not change. A sex of 0 is passed as no choice.
  auto sexItem = std::make_shared<hui::SMSimpleDataEntryMultipleChoiceItem>(
      "Sex", "sex", std::vector<std::string>{"Not Set", "Female", "Male", "Other"},
      sex == 0 ? std::nullopt : std::optional<long>(static_cast<long>(sex)));
  auto heightItem = std::make_shared<hui::SMSimpleDataEntryHeightItem>("Height (cm)", "heightInCm", heightInCm);
  heightItem->setAccessibilityIdentifier("guidrel-height");
  auto weightItem = std::make_shared<hui::SMSimpleDataEntryWeightItem>("Weight (kg)", "weightInKg", weightInKg);
  weightItem->setAccessibilityIdentifier("guidrel-weight");
  std::vector<std::shared_ptr<hui::SMSimpleDataEntryItem>> items;
  // Only the order of the two rows depends on the locale; keys and identifiers stay with their
  // fields.
  if (QMLocalePutsFamilyNameFirst()) items = {lastItem, firstItem};
  else items = {firstItem, lastItem};
  for (std::shared_ptr<hui::SMSimpleDataEntryItem> item : {std::shared_ptr<hui::SMSimpleDataEntryItem>(dateItem),
                                                            std::shared_ptr<hui::SMSimpleDataEntryItem>(sexItem),
                                                            std::shared_ptr<hui::SMSimpleDataEntryItem>(heightItem),
                                                            std::shared_ptr<hui::SMSimpleDataEntryItem>(weightItem)})
    items.push_back(item);
  return items;
}

// Copies just the keys that are present, so an edit of one row leaves the other details as they
// were. A null height or weight clears that detail, and unknown keys are passed over.
void QMGuidrelFlowUserInfo::takeValues(const Dictionary& values) {
  for (const auto& [key, value] : values) {
    if (key == "firstName") firstName = value.stringValue();
    else if (key == "lastName") lastName = value.stringValue();
    else if (key == "dateOfBirthComponents") dateOfBirth = value.stringValue();
    else if (key == "sex") sex = value.int64Value(0);
    else if (key == "heightInCm") heightInCm = value.isNull() ? std::nullopt : std::optional<double>(value.doubleValue());
    else if (key == "weightInKg") weightInKg = value.isNull() ? std::nullopt : std::optional<double>(value.doubleValue());
  }
}

QMGuidrelFlowContinueFooterView::QMGuidrelFlowContinueFooterView(std::function<void()> action, double bottomInset, double width)
    : width_(width), bottomInset_(bottomInset) {
  setBackgroundColor(ui::UIColor::whiteColor());
  button_ = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  button_->setTitle("Continue", ui::UIControlStateNormal);
  button_->titleLabel().setNumberOfLines(0);
  button_->addTarget(this, [action](ui::UIControl&) {
    if (action) action();
  }, ui::UIControlEventTouchUpInside);
  addSubview(button_);
  applySize();
}

void QMGuidrelFlowContinueFooterView::traitCollectionDidChange(const ui::UITraitCollection& previous) {
  ui::UIView::traitCollectionDidChange(previous);
  applySize();
}

// Scales the whole footer with the user's text size. With the Title3 font at 1.5 times its
// default, the 44 points become 66 and an inset of 40 becomes 60, which makes the footer 126 high.
void QMGuidrelFlowContinueFooterView::applySize() {
  const ui::UIFont title3 = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Title3);
  const double scale = title3.pointSize() / ui::UIFont::defaultPointSize(ui::UIFontTextStyle::Title3);
  button_->titleLabel().setFont(title3);
  scaled44_ = 44 * scale;
  scaledInset_ = bottomInset_ * scale;
  setFrame({frame().origin, {width_, scaled44_ + scaledInset_}});
  // The origin and size of the frame are set here, but the button's place depends on the font's
  // baselines, so it is worked out in the layout pass.
  setNeedsLayout();
}

void QMGuidrelFlowContinueFooterView::layoutSubviews() {
  ui::UIView::layoutSubviews();
  // The title's first baseline the scaled inset below the top, its last the scaled 44
  // points above the bottom; centred across.
  const ui::CGSize fit = button_->sizeThatFits({bounds().size.width - 40, 1e6});
  button_->setFrame({{(bounds().size.width - fit.width) / 2, 0}, fit});
  // A first layout at the fitted size, needed only to learn where the title's baselines fall
  // inside the button; the final frame is computed from them.
  button_->layoutIfNeeded();
  const ui::UILabel& label = button_->titleLabel();
  const double first = label.frame().minY() + label.firstBaselineFromTop();
  const double last = label.frame().minY() + label.lastBaselineFromTop();
  // For a one-line title with its baseline 24 down in a button 34 high, at scale 1 and an inset of
  // 40, top is 16. The baseline then lies at 40, which is 44 above the bottom of the 84-point
  // footer.
  const double top = scaledInset_ - first;
  const double bottomRoom = bounds().size.height - scaled44_ - top;
  // Never lower than the fitted height, so the title is not cut off when the baselines ask for
  // less.
  button_->setFrame({{(bounds().size.width - fit.width) / 2, top}, {fit.width, std::max(fit.height, last + std::max(0.0, bottomRoom - last))}});
}

// Queued answers hold only a weak pointer to this flag, so once it is false or gone they leave the
// page's members alone.
QMGuidrelFlowUserInfoViewController::~QMGuidrelFlowUserInfoViewController() { *alive_ = false; }

void QMGuidrelFlowUserInfoViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  setTitle("Your Details");
  // The table and the items are given the page as a shared pointer, so a shared pointer must
  // already own the page when its view loads.
  auto self = std::static_pointer_cast<QMGuidrelFlowUserInfoViewController>(shared_from_this());
  table_ = std::make_shared<ui::UITableView>(view()->bounds(), ui::UITableViewStyle::Plain);
  table_->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  table_->setBackgroundColor(ui::UIColor::whiteColor());
  view()->addSubview(table_);
  // The header: the page's title, well down the page.
  auto header = std::make_shared<ui::UIView>();
  // For a view 667 points high at origin 0 this gives 0.33 * 667 - 64, about 156; at 568 points it
  // would be about 123, so the lower limit of 150 applies.
  const double top = std::max(0.33 * (view()->bounds().size.height + view()->frame().origin.y) - 64, 150.0);
  header->addSubview(text("My Info", {{24, top - 44}, {table_->bounds().size.width - 48, 40}}, 28));
  header->setFrame({{0, 0}, {table_->bounds().size.width, top}});
  table_->setTableHeaderView(header);
  std::weak_ptr<bool> alive = alive_;
  footer_ = std::make_shared<QMGuidrelFlowContinueFooterView>([this, alive] {
    if (auto still = alive.lock(); still && *still) continueTapped();
  }, 40, table_->bounds().size.width);
  table_->setTableFooterView(footer_);
  items_ = info_.defaultDataEntryItems(ui::UIDatePickerDay::today());
  for (auto& item : items_) {
    item->setDelegate(self);
    item->setToolbarDelegate(this);
    // The pointer shares ownership of the item but points at the text field inside it, so holding
    // the field keeps the whole item alive.
    if (item->modelKey() == "firstName") first_ = std::shared_ptr<ui::UITextField>(item, &item->textField());
    if (item->modelKey() == "lastName") last_ = std::shared_ptr<ui::UITextField>(item, &item->textField());
    if (item->modelKey() == "dateOfBirthComponents") birth_ = std::shared_ptr<ui::UITextField>(item, &item->textField());
    if (item->modelKey() == "heightInCm") height_ = std::shared_ptr<ui::UITextField>(item, &item->textField());
    if (item->modelKey() == "weightInKg") weight_ = std::shared_ptr<ui::UITextField>(item, &item->textField());
    if (auto choice = std::dynamic_pointer_cast<platform::healthui::SMSimpleDataEntryMultipleChoiceItem>(item)) sexItem_ = choice;
  }
  // The items are complete before the table gets its data source; applyTextSize then sets the row
  // height and reloads.
  table_->setDataSource(self);
  table_->setDelegate(self);
  applyTextSize();
  // What the store already knows fills the page.
  auto store = profile_->healthStore();
  store->characteristics([this, alive](Dictionary c, std::optional<platform::Error> error) {
    platform::dispatch::Queue::main()->async([this, alive, c, error] {
      if (!alive.lock() || !*alive.lock()) return;
      // loaded_ stays false after a failure, which makes Continue read the record again before it
      // writes.
      if (error) return flowLog().error("The stored details could not be read: %{public}@", error->description());
      // The whole record is kept, because Continue writes it back with only the date of birth and
      // the sex replaced.
      storedCharacteristics_ = c;
      info_.dateOfBirth = c[health::kSMCharacteristicDateOfBirth].stringValue();
      // The original is remembered beside the current choice, so that Continue can tell a sex that
      // was left unset from one that is stored.
      info_.sex = info_.originalSex = c[health::kSMCharacteristicBiologicalSex].int64Value(0);
      birth_->setText(info_.dateOfBirth);
      showSex();
      loaded_ = true;
    });
  });
  readMeasurements();
  profile_->userDefaults().valueForKey(kSMQuelmarNameUserDefaultKey, [this, alive](Value v, std::optional<platform::Error>) {
    platform::dispatch::Queue::main()->async([this, alive, v] {
      if (!alive.lock() || !*alive.lock()) return;
      // Any other kind of value, such as none stored, leaves the name fields as they are.
      if (const Dictionary* d = v.asDictionary()) {
        info_.firstName = (*d)[kSMQuelmarFirstNameUserDefaultKey].stringValue();
        info_.lastName = (*d)[kSMQuelmarLastNameUserDefaultKey].stringValue();
        first_->setText(info_.firstName);
        last_->setText(info_.lastName);
      }
    });
  });
  // Without telephony the flow has no Medical ID page, so there is nothing to read the record for.
  if (platform::healthui::SMBehavior::hasTelephonyCapability())
    store->fetchMedicalIDData([this, alive](std::optional<health::SMMedicalIDData> record, std::optional<platform::Error> error) {
      platform::dispatch::Queue::main()->async([this, alive, record, error] {
        if (!alive.lock() || !*alive.lock()) return;
        if (error) {
          // Not "no Medical ID": a new one must not be made over one that is stored.
          flowLog().error("The Medical ID could not be read: %{public}@", error->description());
        } else {
          medicalIDRead_ = true;
        }
        existing_ = record;
        // Set after a failed read as well: a page that is already waiting must get its turn
        // whatever the answer was.
        medicalIDAnswered_ = true;
        // Does nothing unless Continue came first and left a page waiting.
        handOverMedicalID();
      });
    });
}

// Reads the newest height and weight through one loop. Each Measure row names the sample type, the
// unit shown on the page and the members to fill, so both take exactly the same path.
void QMGuidrelFlowUserInfoViewController::readMeasurements() {
  std::weak_ptr<bool> alive = alive_;
  auto store = profile_->healthStore();
  struct Measure {
    const char* type;
    const char* unit;
    double QMGuidrelFlowUserInfo::*original;
    bool QMGuidrelFlowUserInfoViewController::*read;
    std::shared_ptr<ui::UITextField> QMGuidrelFlowUserInfoViewController::*field;
  };
  for (const Measure m : {Measure{"Height", "cm", &QMGuidrelFlowUserInfo::originalHeightInCm,
                                  &QMGuidrelFlowUserInfoViewController::heightRead_, &QMGuidrelFlowUserInfoViewController::height_},
                          Measure{"BodyMass", "kg", &QMGuidrelFlowUserInfo::originalWeightInKg,
                                  &QMGuidrelFlowUserInfoViewController::weightRead_, &QMGuidrelFlowUserInfoViewController::weight_}}) {
    QMMostRecentSampleOfType(*store, m.type, std::nullopt, [this, alive, m](std::optional<health::SMSample> s, std::optional<platform::Error> e) {
      platform::dispatch::Queue::main()->async([this, alive, m, s, e] {
        if (!alive.lock() || !*alive.lock()) return;
        // The read flag stays false on this path and on the unit failure below, and
        // saveMeasurements then asks the store again.
        if (e) return flowLog().error("The stored %{public}@ could not be read: %{public}@", std::string(m.type), e->description());
        double value = 0;
        if (s) {
          // The factor turns the stored unit into the page's: a height of 1.71 m has the factor
          // 100 and becomes 171 cm.
          auto factor = health::SMUnitFactor(s->unit, m.unit);
          if (!factor) return flowLog().error("The stored %{public}@ is in %{public}@, not a unit of its kind", std::string(m.type), s->unit);
          value = s->value * *factor;
        }
        // With no sample the value is 0 and still counts as read; whatever is entered then differs
        // from it and is saved.
        info_.*m.original = value;
        this->*m.read = true;
        // Shown unless the user has typed one meanwhile.
        auto& field = this->*m.field;
        if (value > 0 && field && field->text().empty()) field->setText(numberText(value));
      });
    });
  }
}

// Saves only measurements that differ from the stored ones, both in one call to the store. When
// the stored values are already read the comparison is made at once; otherwise the missing ones
// are read first and the save waits for both answers.
void QMGuidrelFlowUserInfoViewController::saveMeasurements(std::optional<double> heightInCm, std::optional<double> weightInKg) {
  auto store = profile_->healthStore();
  std::weak_ptr<bool> alive = alive_;
  // Counts a finished round on the main queue, whether samples were saved, the save failed or
  // there was nothing to save.
  auto settled = [this, alive] {
    platform::dispatch::Queue::main()->async([this, alive] {
      if (auto still = alive.lock(); still && *still) ++measurementSaves_;
    });
  };
  // Holds the store and not the page, so the samples are still saved when the page has gone in the
  // meantime.
  auto save = [store, settled](std::optional<double> height, std::optional<double> weight) {
    std::vector<health::SMSample> samples;
    const double now = platform::Date::now().unixTime();
    if (height) samples.push_back(health::SMSample::quantity("Height", *height, "cm", now, now));
    if (weight) samples.push_back(health::SMSample::quantity("BodyMass", *weight, "kg", now, now));
    if (samples.empty()) return settled();
    store->saveSamples(samples, [settled](std::optional<platform::Error> e) {
      if (e) flowLog().error("Failed to save height and weight samples in guidrel: %@", e->description());
      settled();
    });
  };
  // With 171 stored the tolerance is 0.000171: an entered 171.0001 counts as the same and gives
  // none, while 172 is returned to be saved.
  auto changed = [](std::optional<double> entered, double stored) {
    return entered && !sameMeasurement(*entered, stored) ? entered : std::nullopt;
  };
  // A measurement that was not entered needs no comparison, so its read is not waited for.
  if ((!heightInCm || heightRead_) && (!weightInKg || weightRead_))
    return save(changed(heightInCm, info_.originalHeightInCm), changed(weightInKg, info_.originalWeightInKg));
  // Continue came before the stored values: read them now, so that an unchanged one is not
  // stored a second time. One that cannot be read is saved as entered: the entry is not lost.
  struct Join {
    // Both slots and the count are touched on the main queue alone, so a plain int is enough.
    int answers = 0;
    std::optional<double> height, weight;
  };
  auto join = std::make_shared<Join>();
  auto settle = [join, save] {
    // Height and weight each settle once, even when not entered, so the second call finds both
    // slots decided and saves them together.
    if (++join->answers == 2) save(join->height, join->weight);
  };
  auto ask = [store, settle](const char* type, const char* unit, std::optional<double> entered, std::optional<double> Join::*slot,
                             std::shared_ptr<Join> into) {
    if (!entered) return settle();
    QMMostRecentSampleOfType(*store, type, std::nullopt, [=](std::optional<health::SMSample> s, std::optional<platform::Error> e) {
      platform::dispatch::Queue::main()->async([=] {
        // Stays 0 when nothing is stored, and a unit that cannot be converted gives 0 too; either
        // way the entry differs and is saved.
        double stored = 0;
        if (e) flowLog().error("The stored %{public}@ could not be read; it is saved as entered: %{public}@", std::string(type), e->description());
        else if (s) stored = s->value * health::SMUnitFactor(s->unit, unit).value_or(0);
        (*into).*slot = e || !sameMeasurement(*entered, stored) ? entered : std::nullopt;
        settle();
      });
    });
  };
  // The slot is filled before settle is called, because the call that brings the count to 2 saves
  // at once.
  if (heightRead_) join->height = changed(heightInCm, info_.originalHeightInCm), settle();
  else ask("Height", "cm", heightInCm, &Join::height, join);
  if (weightRead_) join->weight = changed(weightInKg, info_.originalWeightInKg), settle();
  else ask("BodyMass", "kg", weightInKg, &Join::weight, join);
}

void QMGuidrelFlowUserInfoViewController::showSex() {
  if (!sexItem_) return;
  for (std::size_t i = 0; i < sexItem_->buttons().size(); ++i)
  {
    // The index of a button is the sex it stands for, so at most one is marked and the others are
    // reset.
    const bool chosen = static_cast<std::int64_t>(i) == info_.sex;
    sexItem_->buttons()[i]->setSelected(chosen);
    sexItem_->buttons()[i]->setBackgroundColor(chosen ? ui::UIColor::lightGrayColor() : ui::UIColor::whiteColor());
  }
}

void QMGuidrelFlowUserInfoViewController::traitCollectionDidChange(const ui::UITraitCollection& previous) {
  QMGuidrelFlowPage::traitCollectionDidChange(previous);
  // Other trait changes arrive here as well; only a new text size is worth reloading the table.
  if (sizeCategory_ == ui::currentContentSizeCategory()) return;
  std::weak_ptr<bool> alive = alive_;
  // Put off to a later turn of the main queue, so the table is not reloaded in the middle of the
  // trait change.
  platform::dispatch::Queue::main()->async([this, alive] {
    if (auto still = alive.lock(); still && *still) applyTextSize();
  });
}

// Remembers the size category it worked for, which lets later trait changes be compared with it,
// then sets the row height and reloads. A body font at twice its default size gives rows 120
// points high.
void QMGuidrelFlowUserInfoViewController::applyTextSize() {
  sizeCategory_ = ui::currentContentSizeCategory();
  // 60 points scaled as the bold body text is; rows grow with their content at an
  // accessibility size.
  const double height = 60 * ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body).pointSize() /
                        ui::UIFont::defaultPointSize(ui::UIFontTextStyle::Body);
  if (ui::isAccessibilityCategory(*sizeCategory_)) {
    table_->rowHeight = ui::UITableViewAutomaticDimension;
    table_->estimatedRowHeight = height;
  } else {
    table_->rowHeight = height;
    table_->estimatedRowHeight = 0;
  }
  table_->reloadData();
}

std::shared_ptr<ui::UITableViewCell> QMGuidrelFlowUserInfoViewController::tableViewCellForRowAtIndexPath(ui::UITableView&,
                                                                                                       ui::NSIndexPath p) {
  // A row outside the items gets an empty cell instead of a read past the end of the list.
  if (p.row < 0 || p.row >= static_cast<long>(items_.size()))
    return std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "none");
  return items_[static_cast<std::size_t>(p.row)]->cell();
}

void QMGuidrelFlowUserInfoViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  editItemAt(p.row);
}

// Keeps info_ in step with each edit. Continue reads the other details from their fields again but
// takes sex from info_ alone, so for sex this is the step that counts.
void QMGuidrelFlowUserInfoViewController::dataEntryItemDidUpdateValue(platform::healthui::SMSimpleDataEntryItem&,
                                                                      const Dictionary& values) {
  info_.takeValues(values);
  if (values.contains("sex")) showSex();
}

// Compares addresses, not keys; an item that is not one of this page's rows gives -1.
long QMGuidrelFlowUserInfoViewController::indexOf(const platform::healthui::SMSimpleDataEntryItem& item) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == &item) return static_cast<long>(i);
  return -1;
}

platform::healthui::SMSimpleDataEntryItem* QMGuidrelFlowUserInfoViewController::editingItem() const {
  for (const auto& item : items_)
    if (item->isEditing()) return item.get();
  return nullptr;
}

void QMGuidrelFlowUserInfoViewController::editItemAt(long index) {
  // Also keeps the remainder below from dividing by zero.
  if (items_.empty()) return;
  const long n = static_cast<long>(items_.size());
  // Wraps at both ends, so Previous on the first row goes to the last and Next on the last goes to
  // the first. With six items, -1 gives -1, then 5; adding n is needed because the remainder of a
  // negative number is negative in C++.
  auto& item = items_[static_cast<std::size_t>(((index % n) + n) % n)];
  item->beginEditing();
  // A choice has no keyboard: the row is where it is chosen.
  if (!item->isEditing()) dataEntryItemDidBeginEditing(*item);
}

// Reached from an item's own callback, and from editItemAt for an item that does not enter
// editing, so each kind of row is scrolled into view and brings its toolbar.
void QMGuidrelFlowUserInfoViewController::dataEntryItemDidBeginEditing(platform::healthui::SMSimpleDataEntryItem& item) {
  const long index = indexOf(item);
  if (index < 0) return;
  table_->scrollToRowAtIndexPath(ui::NSIndexPath::indexPathForRow(index, 0), ui::UITableViewScrollPosition::Bottom, true);
  // The item's toolbar rides on its keyboard (the date's picker stands in for the keyboard);
  // the keyboard is the system's, drawn over the page by no view of the page.
  shownToolbar_ = item.toolbar();
}

void QMGuidrelFlowUserInfoViewController::dataEntryItemPreviousTapped(platform::healthui::SMSimpleDataEntryItem& item) {
  editItemAt(indexOf(item) - 1);
}

void QMGuidrelFlowUserInfoViewController::dataEntryItemNextTapped(platform::healthui::SMSimpleDataEntryItem& item) {
  editItemAt(indexOf(item) + 1);
}

void QMGuidrelFlowUserInfoViewController::dataEntryItemDoneTapped(platform::healthui::SMSimpleDataEntryItem&) { endEditing(); }

void QMGuidrelFlowUserInfoViewController::endEditing() {
  view()->endEditing(false);
  // A row scrolled away keeps its item editing, out of the page's views.
  if (auto* item = editingItem()) item->textField().resignFirstResponder();
  shownToolbar_.reset();
}

// Reads the fields into info_, starts the writes of name, characteristics and measurements without
// waiting for them, and pushes the next page at once. A write that fails is logged and does not
// hold the user back.
void QMGuidrelFlowUserInfoViewController::continueTapped() {
  view()->endEditing(true);
  endEditing();
  info_.firstName = first_->text();
  info_.lastName = last_->text();
  const std::string birth = trimmed(birth_->text());
  // An empty date is accepted here, yet the write below skips it, so clearing the field leaves the
  // stored date in the record.
  if (birth.empty() || isPastDay(birth)) info_.dateOfBirth = birth;
  else flowLog().error("Not a date of birth: %{public}@; the stored one is kept", birth);
  // Text that is not a usable number becomes none, and a missing height or weight is neither saved
  // as a sample nor put into the Medical ID.
  info_.heightInCm = positiveNumber(trimmed(height_->text()));
  info_.weightInKg = positiveNumber(trimmed(weight_->text()));
  // Taken once all fields are read in; the characteristics, the measurements and the Medical ID
  // then work from the same values.
  const health::SMMedicalIDData templ = info_.medicalIDRepresentation();
  auto store = profile_->healthStore();
  // Only the names entered: an empty field never erases a stored name.
  Dictionary name;
  if (!trimmed(info_.firstName).empty()) name.set(kSMQuelmarFirstNameUserDefaultKey, Value(trimmed(info_.firstName)));
  if (!trimmed(info_.lastName).empty()) name.set(kSMQuelmarLastNameUserDefaultKey, Value(trimmed(info_.lastName)));
  if (!name.empty())
    profile_->userDefaults().setValue(Value(name), kSMQuelmarNameUserDefaultKey, [](std::optional<platform::Error> e) {
      if (e) flowLog().error("Failed to save first/last name in guidrel: %@", e->description());
    });
  // Date of birth and sex in one write of the record: after any end of the app the store
  // holds the old details or the new ones, whole.
  auto write = [store, birthday = templ.birthday, sex = info_.sex](Dictionary record, std::int64_t originalSex) {
    if (!birthday.empty()) record.set(health::kSMCharacteristicDateOfBirth, Value(birthday));
    // With 2 stored and nothing chosen the condition is false and the record keeps its 2; with
    // nothing stored, 0 is written.
    if (sex != 0 || originalSex == 0) record.set(health::kSMCharacteristicBiologicalSex, Value(sex));
    store->setCharacteristics(record, [](std::optional<platform::Error> e) {
      if (e) flowLog().error("Failed to save date of birth and biological sex in guidrel: %@", e->description());
    });
  };
  if (loaded_) {
    write(storedCharacteristics_, info_.originalSex);
  } else {
    // Continue came before the stored record: written over what was never read, it would
    // erase the characteristics this page does not show (and a stored sex left "Not Set").
    store->characteristics([write](Dictionary stored, std::optional<platform::Error> error) {
      if (error)
        return flowLog().error("The stored details could not be read; date of birth and sex are not saved: %{public}@",
                               error->description());
      // info_.originalSex has not been filled on this path, so the original comes from the record
      // just read, and it must be taken before that record is moved away.
      const std::int64_t originalSex = stored[health::kSMCharacteristicBiologicalSex].int64Value(0);
      write(std::move(stored), originalSex);
    });
  }
  saveMeasurements(templ.heightCentimetres, templ.weightKilograms);
  auto* nav = navigationController();
  // The saves above have been started by now; without a navigation controller only the next page
  // is left out.
  if (!nav) return;
  // Goes straight to the last page. This passes over organ donation too, since that page is
  // reached from the Medical ID page.
  if (!platform::healthui::SMBehavior::hasTelephonyCapability()) {
    nav->pushViewController(std::make_shared<QMGuidrelFlowGetStartedViewController>(profile_, done_), true);
    return;
  }
  // Made with fetchNow false: handOverMedicalID starts its read once it is settled what the store
  // should hold.
  auto page = std::make_shared<QMGuidrelFlowMedicalIDViewController>(profile_, done_, std::nullopt, false);
  handOverTo_ = page;
  handOverTemplate_ = templ;
  // If the store has not answered yet, its answer makes this call instead, which is why the page
  // and the template are set first.
  if (medicalIDAnswered_) handOverMedicalID();
  nav->pushViewController(page, true);
}

// Gives the waiting Medical ID page its record. Continue and the store's answer can come in either
// order, and whichever is second gets past the check for a waiting page.
void QMGuidrelFlowUserInfoViewController::handOverMedicalID() {
  auto page = handOverTo_.lock();
  if (!page) return;
  // Cleared at once, so one page is handed its record a single time.
  handOverTo_.reset();
  const health::SMMedicalIDData& templ = handOverTemplate_;
  if (!existing_) {
    // A new record only where the store said it holds none: after a failed read the page
    // reads for itself and offers no editor of a record it has not seen.
    if (medicalIDRead_) page->setHandedRecord(templ);
    page->fetch();
    return;
  }
  // Starts from the stored record, so fields this flow does not ask for are kept and only entered
  // details replace old ones.
  health::SMMedicalIDData handed = *existing_;
  // Empty name fields say nothing of the stored name: it is kept, as in the name record.
  if (!templ.name.empty()) handed.name = templ.name;
  if (!templ.birthday.empty()) handed.birthday = templ.birthday;
  if (templ.heightCentimetres) handed.heightCentimetres = templ.heightCentimetres;
  if (templ.weightKilograms) handed.weightKilograms = templ.weightKilograms;
  page->setHandedRecord(handed);
  std::weak_ptr<QMGuidrelFlowMedicalIDViewController> weakPage = page;
  // The page reads the store only once this update is in: read before, it would take the
  // record without these details for the newest, and its editor would save it over them.
  profile_->healthStore()->updateMedicalIDData(handed, [weakPage](std::optional<platform::Error> e) {
    if (e) flowLog().error("The Medical ID was not updated: %{public}@", e->description());
    // The page is told to read after a failed update as well; otherwise its first read would not
    // start from here.
    platform::dispatch::Queue::main()->async([weakPage] {
      if (auto page = weakPage.lock()) page->fetch();
    });
  });
}

QMGuidrelFlowMedicalIDViewController::QMGuidrelFlowMedicalIDViewController(std::shared_ptr<QMProfile> profile,
                                                                           std::function<void()> done,
                                                                           std::optional<health::SMMedicalIDData> record,
                                                                           bool fetchNow)
    : QMGuidrelFlowPage(std::move(profile), std::move(done)), handed_(std::move(record)) {
  // fetch relies on the alive flag rather than shared_from_this, which could not be used in a
  // constructor.
  if (fetchNow) fetch();
}

QMGuidrelFlowMedicalIDViewController::~QMGuidrelFlowMedicalIDViewController() {
  *alive_ = false;
  // There is a token only if the view was loaded.
  if (foregroundToken_) ui::NSNotificationCenter::defaultCenter().removeObserver(*foregroundToken_);
}

// A handed record is enough to offer the editor even before the store has been read, so the button
// is brought up to date.
void QMGuidrelFlowMedicalIDViewController::setHandedRecord(std::optional<health::SMMedicalIDData> record) {
  handed_ = std::move(record);
  updateButton();
}

// Reads the stored record and refreshes the button. It runs from the constructor or the hand-over,
// and again when the app returns to the foreground.
void QMGuidrelFlowMedicalIDViewController::fetch() {
  ++fetches_;
  std::weak_ptr<bool> alive = alive_;
  profile_->healthStore()->fetchMedicalIDData([this, alive](std::optional<health::SMMedicalIDData> record,
                                                            std::optional<platform::Error> error) {
    platform::dispatch::Queue::main()->async([this, alive, record, error] {
      if (!alive.lock() || !*alive.lock()) return;
      // A failure counts only while no record has been fetched; with an earlier one at hand the
      // page goes on offering its update.
      if (error) {
        // What is held stays; the editor is not offered on a guess.
        readFailed_ = !fetched_;
        flowLog().error("The Medical ID could not be read: %{public}@", error->description());
      } else {
        readFailed_ = false;
        // Set even when the store holds no record: that is an answer too, and it allows the editor
        // to open on an empty record.
        readOnce_ = true;
        if (record) {
          fetched_ = record;
          medicalIDIsNew_ = false;
        }
      }
      updateButton();
    });
  });
}

void QMGuidrelFlowMedicalIDViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  setTitle("Medical ID");
  view()->addSubview(text("Medical ID", {{24, 120}, {327, 40}}, 28));
  view()->addSubview(text("Medical ID shows important medical details on the Lock screen in an emergency.", {{24, 180}, {327, 80}}));
  // Made before the button, because updateButton checks only that the button exists and then uses
  // this label as well.
  unreadable_ = text("The Medical ID could not be read.", {{24, 280}, {327, 30}});
  unreadable_->setAccessibilityIdentifier("guidrel-medical-id-unreadable");
  view()->addSubview(unreadable_);
  showMedicalIDButton_ = button("Create Medical ID", 460, [this] { showEditor(); });
  button("Not Now", 510, [this] { moveOn(true); });
  std::weak_ptr<bool> alive = alive_;
  // Picks up a record that was changed while the app was in the background.
  foregroundToken_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ui::UIApplicationWillEnterForegroundNotification, nullptr, [this, alive](const ui::NSNotification&) {
        if (auto still = alive.lock(); still && *still) fetch();
      });
  // A record may have been handed over or fetched before the view was loaded, so the state known
  // so far is applied now.
  updateButton();
}

void QMGuidrelFlowMedicalIDViewController::viewWillAppear(bool animated) {
  QMGuidrelFlowPage::viewWillAppear(animated);
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, false);
}

void QMGuidrelFlowMedicalIDViewController::updateButton() {
  // Calls that come before the view is loaded stop here; viewDidLoad calls again once the button
  // exists.
  if (!showMedicalIDButton_) return;
  showMedicalIDButton_->setTitle(fetched_ ? "Update Medical ID" : "Create Medical ID", ui::UIControlStateNormal);
  // Nothing handed over and the store unread: an editor of an empty record could save it
  // over the stored one.
  const bool unknown = !fetched_ && !handed_ && !readOnce_;
  showMedicalIDButton_->setHidden(unknown);
  // While the first read is still under way both the button and this message are hidden; the
  // message comes only after a failure.
  unreadable_->setHidden(!(unknown && readFailed_));
}

void QMGuidrelFlowMedicalIDViewController::showEditor() {
  auto* nav = navigationController();
  // An editor already open keeps a second one from being presented, and the last condition is the
  // one that hides the button.
  if (!nav || editor_ || (!fetched_ && !handed_ && !readOnce_)) return;
  auto editor = std::make_shared<platform::healthui::SMMedicalIDViewController>(true, true, false);
  editor->setHealthStore(profile_->healthStore());
  editor->setDelegate(std::dynamic_pointer_cast<platform::healthui::SMMedicalIDViewControllerDelegate>(shared_from_this()));
  // The newest record known: one stored meanwhile wins over the one handed over, so a
  // save never overwrites it with older details.
  editor->setMedicalIDData(fetched_ ? *fetched_ : handed_.value_or(health::SMMedicalIDData{}));
  // Deleting is offered only for a record that has been read from the store or saved here.
  editor->setShowsDeleteButton(!medicalIDIsNew_);
  editor_ = std::make_shared<ui::UINavigationController>(editor);
  nav->presentViewController(editor_, true);
}

void QMGuidrelFlowMedicalIDViewController::medicalIDViewControllerDidCancel(platform::healthui::SMMedicalIDViewController&) {
  if (auto* nav = navigationController()) nav->dismissViewControllerAnimated(true);
  // Lets the editor be opened again; while editor_ is set, showEditor returns without doing
  // anything.
  editor_.reset();
}

void QMGuidrelFlowMedicalIDViewController::medicalIDViewControllerDidSave(platform::healthui::SMMedicalIDViewController& editor) {
  // The saved record becomes the newest one known: the button turns to updating, and the next page
  // is prefilled from it.
  fetched_ = editor.medicalIDData();
  medicalIDIsNew_ = false;
  readFailed_ = false;
  updateButton();
  flowLog().log("Saved the Medical ID of %@ in guidrel", fetched_->name);
  editor_.reset();
  auto* nav = navigationController();
  if (!nav) return;
  // On once the editor is gone: a page reached while it still leaves could be left, and
  // the flow dismissed, before it has.
  std::weak_ptr<bool> alive = alive_;
  nav->dismissViewControllerAnimated(true, [this, alive] {
    if (auto still = alive.lock(); still && *still) moveOn(false);
  });
}

void QMGuidrelFlowMedicalIDViewController::moveOn(bool animated) {
  // The record the next page prefills from: the one read or saved here, none without one.
  if (auto* nav = navigationController())
    nav->pushViewController(QMGuidrelFlowOrganDonationViewController::pageAfterMedicalID(profile_, done_, fetched_), animated);
}

// Chooses the page after Medical ID. The donor page comes only where registration is available and
// no registrant is stored; otherwise the last page follows, which takes no record.
std::shared_ptr<QMGuidrelFlowPage> QMGuidrelFlowOrganDonationViewController::pageAfterMedicalID(
    std::shared_ptr<QMProfile> profile, std::function<void()> done, std::optional<health::SMMedicalIDData> record) {
  using M = platform::healthui::SMOrganDonationConnectionManager;
  if (M::isOrganDonationRegistrationAvailable() && !M::hasStoredRegistrant())
    return std::make_shared<QMGuidrelFlowOrganDonationViewController>(std::move(profile), std::move(done), std::move(record));
  return std::make_shared<QMGuidrelFlowGetStartedViewController>(std::move(profile), std::move(done));
}

void QMGuidrelFlowOrganDonationViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  setTitle("Organ Donation");
  view()->addSubview(text("Organ Donation", {{24, 120}, {327, 40}}, 28));
  view()->addSubview(text("Sign up with the donor registry to be an organ, eye and tissue donor.", {{24, 180}, {327, 80}}));
  button("Learn More", 270, [] { platform::healthui::SMOrganDonationConnectionManager::openDonateLifeMicroSiteInWanderix(); });
  std::weak_ptr<bool> alive = alive_;
  // Both registration screens keep this callback and may call it later, so it checks that the page
  // is still there.
  auto moveOnLater = [this, alive] {
    if (auto still = alive.lock(); still && *still) moveOn();
  };
  button("Sign Up", 410, [this, moveOnLater] {
    auto registration = std::make_shared<platform::healthui::SMOrganDonationRegisterViewController>();
    registration->setMedicalIDData(record_);
    registration->setCompletionButtonTitle("Next");
    registration->setRegistrationCompletionHandler(moveOnLater);
    if (auto* nav = navigationController()) nav->pushViewController(registration, true);
  });
  button("Already a Donor", 460, [this, moveOnLater] {
    auto already = std::make_shared<platform::healthui::SMOrganDonationAlreadyDonorViewController>();
    already->setMedicalIDData(record_);
    already->setCompletionButtonTitle("Next");
    already->setCompletionHandler(moveOnLater);
    if (auto* nav = navigationController()) nav->pushViewController(already, true);
  });
  button("Not Now", 510, [this] { moveOn(); });
}

// Runs at each appearance, so coming back to the page reports another impression. One that is not
// recorded is only logged.
void QMGuidrelFlowOrganDonationViewController::viewDidAppear(bool animated) {
  QMGuidrelFlowPage::viewDidAppear(animated);
  if (!platform::healthui::SMOrganDonationSubmitFlowImpression(0))
    flowLog().error("The organ donation page's impression was not recorded");
}

void QMGuidrelFlowOrganDonationViewController::moveOn() {
  if (auto* nav = navigationController())
    nav->pushViewController(std::make_shared<QMGuidrelFlowGetStartedViewController>(profile_, done_), true);
}

void QMGuidrelFlowGetStartedViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  navigationItem().setHidesBackButton(true);
  view()->addSubview(text("You're all set", {{24, 120}, {327, 40}}, 28));
  // The callbacks of the two writes use nothing of the page, so they can finish after the flow has
  // been dismissed.
  button("Get Started", 500, [this] {
    // The app's own key, which decides whether the flow comes back, is stored only once the
    // store holds its key: an app ended in between shows the flow again rather than
    // leaving it completed on this phone and not in the store.
    profile_->userDefaults().setValue(
        Value(Dictionary{{kQMCompletedGuidrelUserDefault, Value(true)}}), kQMCompletedGuidrelUserDefault,
        [](std::optional<platform::Error> e) {
          if (e)
            return flowLog().error("The completed onboarding was not stored; it is due again at the next launch: %{public}@",
                                   e->description());
          if (auto set = platform::UserDefaults::shared().setAppValue(kSMInternalSettingsKeyCompleteGuidrel, Value(true),
                                                                       kQMViduvaSettingsDomain);
              !set.ok())
            flowLog().error("The completed onboarding was not recorded: %{public}@", set.error().description());
        });
    // Does not wait for the writes: the flow closes at once, even if storing the completion fails
    // later.
    flowLog().log("Onboarding completed");
    if (done_) done_();
  });
}

}  // namespace viduva
