/*
 * Shows and edits a Medical ID record, and keeps an organ donor registration in the app settings.
 * One controller class is either viewer or editor: its mode decides which set of subviews is built
 * from the record. The viewer presents a second controller in edit mode, and a nested delegate
 * carries the saved record back. In the editor, Done turns the fields into a checked copy, hands
 * it to the health store and, back on the main queue, adopts the copy and tells the delegate. The
 * donation screens store a registrant dictionary, then run a completion that fires once.
 */
#include "platform/healthui/SMMedicalIDViewController.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/base/UserDefaults.h"
#include "platform/contacts/ContactStore.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthStore.h"
#include "platform/log/Log.h"
#include "platform/metrics/Metrics.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"

namespace platform::healthui {

namespace {

log::Logger& medicalLog() { return log::Logger::get("com.orvek.healthui", "medical-id"); }

// The position is the stored blood type code, and the blank at 0 means not set. The table is read
// in both directions, so reordering it would change the meaning of saved records; the bound 8 in
// the code using it must follow its length.
constexpr const char* kBloodTypes[] = {"", "A+", "A-", "B+", "B-", "AB+", "AB-", "O+", "O-"};

// Strips both ends and leaves inner spaces alone: for " A+ " b is 1 and e is 2, so two characters
// are kept. Text of nothing but blanks gives an empty string, which the callers treat as not
// given.
std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\n\r");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\n\r");
  return s.substr(b, e - b + 1);
}

std::string numberText(double v) {
  // %g drops trailing zeros and keeps six significant digits: 180.0 becomes "180" and 72.5 stays
  // "72.5".
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// A calendar day "yyyy-MM-dd" that exists and is not in the future.
bool isPastDay(const std::string& text) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  // The extra %c must find nothing: "1990-05-1x" reads four items, not three, and is refused. The
  // length check demands leading zeros, so "1990-5-1" fails as well.
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || y < 1850) return false;
  std::tm tm{};
  tm.tm_year = y - 1900, tm.tm_mon = m - 1, tm.tm_mday = d, tm.tm_hour = 12;
  // timegm normalises impossible dates instead of failing, so the result is turned back into a
  // date and compared: 30 February comes back as 1 or 2 March and is refused.
  const std::time_t t = timegm(&tm);
  std::tm back{};
  gmtime_r(&t, &back);
  // The date is taken at noon UTC, which for today may still lie ahead, at 08:00 UTC for instance;
  // the extra 86400 seconds let today through.
  return back.tm_mday == d && back.tm_mon == m - 1 && static_cast<double>(t) <= Date::now().unixTime() + 86400;
}

// Empty is "not given"; otherwise a number within (0, limit].
bool readMeasure(const std::string& text, double limit, std::optional<double>& out) {
  const std::string t = trimmed(text);
  if (t.empty()) {
    // Clears any earlier value, so emptying the field removes the measure from the record.
    out.reset();
    return true;
  }
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // The whole text must be a number, so "180 cm" is refused. !(v > 0) also turns away NaN, and
  // infinity fails the limit. On refusal the output keeps its old value.
  if (!end || *end != '\0' || !(v > 0) || v > limit) return false;
  out = v;
  return true;
}

// The only demand made on a phone number, so spaces, brackets and a plus sign are all accepted.
bool hasDigit(const std::string& s) {
  for (char c : s)
    if (c >= '0' && c <= '9') return true;
  return false;
}

// The button keeps the action and whatever it captured. Callers capture their controller as a bare
// pointer, so a button must not be tapped after that controller is gone.
std::shared_ptr<ui::UIButton> makeButton(const std::string& title, ui::CGRect frame, std::function<void()> action) {
  auto b = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  b->setTitle(title, ui::UIControlStateNormal);
  b->setFrame(frame);
  b->addTarget(b.get(), [action](ui::UIControl&) { action(); }, ui::UIControlEventTouchUpInside);
  return b;
}

std::shared_ptr<ui::UILabel> makeLabel(const std::string& text, ui::CGRect frame, double size = 15) {
  auto l = std::make_shared<ui::UILabel>(frame);
  l->setText(text);
  l->setFont(ui::UIFont::systemFontOfSize(size));
  // Zero means no limit on lines, so long text wraps.
  l->setNumberOfLines(0);
  return l;
}

// Synchronises the donation settings first, so that a value written elsewhere is picked up. A
// failed synchronise is ignored and the value at hand is used; what a missing key means is left to
// the caller.
Value setting(const char* key) {
  (void)UserDefaults::shared().synchronize(kSMOrganDonationSettingsDomain);
  return UserDefaults::shared().copyAppValue(key, kSMOrganDonationSettingsDomain);
}

}  // namespace

// The viewer's own editor reports here; the viewer is the owner, so it outlives this.
class SMMedicalIDViewController::NestedEditorDelegate : public SMMedicalIDViewControllerDelegate {
 public:
  explicit NestedEditorDelegate(SMMedicalIDViewController& viewer) : viewer_(viewer) {}
  void medicalIDViewControllerDidCancel(SMMedicalIDViewController& editor) override { close(editor); }
  void medicalIDViewControllerDidSave(SMMedicalIDViewController& editor) override {
    // Before closing, so the viewer has rebuilt its page from the new record by the time the
    // editor leaves the screen.
    viewer_.setMedicalIDData(editor.medicalIDData());
    close(editor);
  }
  void medicalIDViewControllerDidDelete(SMMedicalIDViewController& editor) override {
    close(editor);
    // The outer delegate deals with the viewer, so the deletion is reported in the viewer's name.
    // Saving and cancelling are settled between the two controllers and not passed on.
    if (auto d = viewer_.delegate_.lock()) d->medicalIDViewControllerDidDelete(viewer_);
  }

 private:
  void close(SMMedicalIDViewController&) {
    // The viewer presented the editor, so the viewer dismisses it; with nothing presented this
    // does nothing.
    if (viewer_.presentedViewController()) viewer_.dismissViewControllerAnimated(true);
  }
  SMMedicalIDViewController& viewer_;
};

SMMedicalIDViewController::SMMedicalIDViewController(bool editMode, bool inGuidrel, bool organDonationSignupAvailable)
    : editMode_(editMode), inGuidrel_(inGuidrel), signup_(organDonationSignupAvailable) {
  setTitle(editMode ? "Edit Medical ID" : "Medical ID");
}

// A save may still be under way. Its callback holds a weak pointer to this flag and leaves the
// controller alone once the flag is false or gone.
SMMedicalIDViewController::~SMMedicalIDViewController() { *alive_ = false; }

void SMMedicalIDViewController::setMedicalIDData(health::SMMedicalIDData record) {
  record_ = std::move(record);
  // Before the view loads the record is just kept, and viewDidLoad builds the page from it.
  // Afterwards the page is rebuilt at once, which in the editor replaces typed text that was not
  // saved.
  if (isViewLoaded()) editMode_ ? buildEditor() : buildViewer();
}

std::string SMMedicalIDViewController::bloodTypeText(std::int64_t code) {
  // Code 0 and any code outside the table both give an empty string.
  return code >= 0 && code <= 8 ? kBloodTypes[code] : "";
}

// The inverse of bloodTypeText. The match is exact apart from outer blanks: " AB- " gives 6, "a+"
// gives nothing. Blank text matches the first entry and gives 0, so a cleared field means not set
// and is no error.
std::optional<std::int64_t> SMMedicalIDViewController::bloodTypeCode(const std::string& text) {
  const std::string t = trimmed(text);
  for (std::int64_t code = 0; code <= 8; ++code)
    if (t == kBloodTypes[code]) return code;
  return std::nullopt;
}

void SMMedicalIDViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  editMode_ ? buildEditor() : buildViewer();
}

void SMMedicalIDViewController::viewDidAppear(bool animated) {
  ui::UIViewController::viewDidAppear(animated);
  if (!editMode_)
    if (auto d = delegate_.lock()) d->medicalIDViewControllerDidAppear(*this);
}

void SMMedicalIDViewController::clear() {
  for (auto& v : shown_) v->removeFromSuperview();
  shown_.clear();
  contactViews_.clear();
  // The buttons themselves are in shown_ too. Emptying this list matters because showOrganDonor
  // takes a button's position as its code.
  donorButtons_.clear();
}

// Puts the label on the page and into shown_, so that the next clear() takes it away again.
std::shared_ptr<ui::UILabel> SMMedicalIDViewController::addLabel(const std::string& text, double y, double height) {
  auto l = makeLabel(text, {{16, y}, {343, height}});
  view()->addSubview(l);
  shown_.push_back(l);
  return l;
}

void SMMedicalIDViewController::buildViewer() {
  clear();
  if (allowsEditing_)
    navigationItem().setRightBarButtonItem(
        std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Edit, [this](ui::UIBarButtonItem&) { openEditor(); }));
  double y = 16;  // the page starts under the navigation bar
  // y moves on only when a line is added, so absent details leave no gap.
  auto line = [&](const std::string& text) {
    addLabel(text, y);
    y += 30;
  };
  const auto& r = record_;
  line(r.name.empty() ? "No name" : r.name);
  if (!r.birthday.empty()) line("Date of birth: " + r.birthday);
  if (r.heightCentimetres) line("Height: " + numberText(*r.heightCentimetres) + " cm");
  if (r.weightKilograms) line("Weight: " + numberText(*r.weightKilograms) + " kg");
  // The range check guards the table index; 0 and unknown codes simply get no line.
  if (r.bloodType > 0 && r.bloodType <= 8) line(std::string("Blood type: ") + kBloodTypes[r.bloodType]);
  if (!r.medicalConditions.empty()) line("Medical conditions: " + r.medicalConditions);
  if (!r.allergies.empty()) line("Allergies: " + r.allergies);
  if (!r.medications.empty()) line("Medications: " + r.medications);
  if (!r.notes.empty()) line("Notes: " + r.notes);
  // The same codes as the editor's buttons: 1 donor, 2 not a donor, anything else not set.
  line(r.organDonor == 1 ? "Organ donor: Yes" : r.organDonor == 2 ? "Organ donor: No" : "Organ donor: Not set");
  for (const auto& c : r.emergencyContacts) line("Emergency contact: " + c.name + " (" + c.relationship + ") " + c.phoneNumber);
  if (showsHints_ && r.emergencyContacts.empty()) line("Add an emergency contact so that help can reach them.");
  medicalLog().debug("Showing the Medical ID of %@", r.name);
}

// Adds a title and a text field on one row, both listed in shown_. The caller keeps the returned
// field, since editedRecord later reads the text straight from it.
std::shared_ptr<ui::UITextField> SMMedicalIDViewController::addField(const char* title, const char* identifier,
                                                                      const std::string& value, double y) {
  auto l = makeLabel(title, {{16, y}, {120, 28}});
  view()->addSubview(l);
  shown_.push_back(l);
  auto f = std::make_shared<ui::UITextField>(ui::CGRect{{140, y}, {219, 28}});
  f->setAccessibilityIdentifier(identifier);
  f->setText(value);
  view()->addSubview(f);
  shown_.push_back(f);
  return f;
}

// Fills the fields from the record but leaves the record alone: the donor choice and the contacts
// are worked on in copies of their own, so cancelling needs no undo.
void SMMedicalIDViewController::buildEditor() {
  clear();
  navigationItem().setLeftBarButtonItem(
      std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Cancel, [this](ui::UIBarButtonItem&) { cancel(); }));
  navigationItem().setRightBarButtonItem(
      std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Done, [this](ui::UIBarButtonItem&) { done(); }));
  const auto& r = record_;
  // Why the last Done did not save, above the fields it speaks of.
  error_ = addLabel("", 4, 28);
  error_->setAccessibilityIdentifier("medical-id-error");
  error_->setTextColor(ui::UIColor::redColor());
  double y = 34;
  // Hands out the current row and moves 30 points down: 34 first, then 64, then 94. The calls must
  // stay in the order in which the rows appear.
  auto next = [&y] { return (y += 30) - 30; };
  name_ = addField("Name", "medical-id-name", r.name, next());
  birthday_ = addField("Date of Birth", "medical-id-birthday", r.birthday, next());
  birthday_->placeholder = "yyyy-mm-dd";
  height_ = addField("Height (cm)", "medical-id-height", r.heightCentimetres ? numberText(*r.heightCentimetres) : "", next());
  weight_ = addField("Weight (kg)", "medical-id-weight", r.weightKilograms ? numberText(*r.weightKilograms) : "", next());
  blood_ = addField("Blood Type", "medical-id-blood-type", bloodTypeText(r.bloodType), next());
  blood_->placeholder = "A+, A-, B+, B-, AB+, AB-, O+, O-";
  conditions_ = addField("Conditions", "medical-id-conditions", r.medicalConditions, next());
  allergies_ = addField("Allergies", "medical-id-allergies", r.allergies, next());
  medications_ = addField("Medications", "medical-id-medications", r.medications, next());
  notes_ = addField("Notes", "medical-id-notes", r.notes, next());
  // Organ donor status: three choices, the chosen one marked.
  organDonor_ = r.organDonor;
  const double donorY = next();
  auto donorTitle = makeLabel("Organ Donor", {{16, donorY}, {120, 28}});
  view()->addSubview(donorTitle);
  shown_.push_back(donorTitle);
  const char* donorChoices[] = {"Not Set", "Donor", "Not a Donor"};
  // All three choices share one row with 2 points between them: 136 + 68 = 204, the next starts at
  // 206, ends at 262, and the last starts at 264.
  const double donorX[] = {136, 206, 264}, donorWidth[] = {68, 56, 100};
  // The index is the value stored in the record, so the titles, the positions and donorButtons_
  // must all keep the order 0, 1, 2.
  for (std::int64_t code = 0; code < 3; ++code) {
    auto b = makeButton(donorChoices[code], {{donorX[code], donorY}, {donorWidth[code], 28}}, [this, code] {
      organDonor_ = code;
      showOrganDonor();
    });
    view()->addSubview(b);
    shown_.push_back(b);
    donorButtons_.push_back(b);
  }
  showOrganDonor();
  contacts_ = r.emergencyContacts;
  contactName_ = addField("Contact Name", "medical-id-contact-name", "", next());
  contactRelationship_ = addField("Relationship", "medical-id-contact-relationship", "", next());
  contactPhone_ = addField("Phone", "medical-id-contact-phone", "", next());
  auto add = makeButton("Add Emergency Contact", {{16, next()}, {343, 28}}, [this] {
    const std::string name = trimmed(contactName_->text()), phone = trimmed(contactPhone_->text());
    // The fields keep their text on refusal, so the user can complete them. The relationship may
    // stay empty.
    if (name.empty() || !hasDigit(phone)) return setError("An emergency contact needs a name and a phone number.");
    contacts_.push_back({name, trimmed(contactRelationship_->text()), phone});
    contactName_->setText("");
    contactRelationship_->setText("");
    contactPhone_->setText("");
    setError("");
    showContacts();
  });
  view()->addSubview(add);
  shown_.push_back(add);
  if (showsDelete_) {
    // Nothing is deleted here: the delegate is told, and the removal is up to it.
    auto del = makeButton("Delete Medical ID", {{16, next()}, {343, 28}}, [this] {
      view()->endEditing(true);
      if (auto d = delegate_.lock()) d->medicalIDViewControllerDidDelete(*this);
    });
    del->setTitleColor(ui::UIColor::redColor(), ui::UIControlStateNormal);
    view()->addSubview(del);
    shown_.push_back(del);
  }
  // The contact list comes below every fixed row because its length varies. It starts at 458
  // without the delete button and at 488 with it.
  contactsTop_ = next() + 4;
  showContacts();
}

void SMMedicalIDViewController::showOrganDonor() {
  for (std::size_t i = 0; i < donorButtons_.size(); ++i) {
    // With a stored code outside 0 to 2 no button is marked, and the code is saved back unchanged
    // unless the user picks one.
    const bool chosen = static_cast<std::int64_t>(i) == organDonor_;
    donorButtons_[i]->setSelected(chosen);
    donorButtons_[i]->setBackgroundColor(chosen ? ui::UIColor::lightGrayColor() : ui::UIColor::whiteColor());
  }
}

void SMMedicalIDViewController::showContacts() {
  // All rows are rebuilt on each change, because every Remove button remembers its row's position.
  // With A, B and C, removing position 1 leaves A and C, and C's new button then holds 1.
  for (auto& v : contactViews_) v->removeFromSuperview();
  contactViews_.clear();
  double y = contactsTop_;
  for (std::size_t i = 0; i < contacts_.size(); ++i, y += 28) {
    const auto& c = contacts_[i];
    auto l = makeLabel(c.name + (c.relationship.empty() ? "" : " (" + c.relationship + ")") + " " + c.phoneNumber,
                       {{16, y}, {264, 26}});
    auto remove = makeButton("Remove", {{284, y}, {75, 26}}, [this, i] {
      // The check keeps an outdated position from erasing past the end.
      if (i < contacts_.size()) contacts_.erase(contacts_.begin() + static_cast<std::ptrdiff_t>(i));
      showContacts();
    });
    // Gives buttons that all read "Remove" distinct names for accessibility.
    remove->setAccessibilityLabel("Remove " + c.name);
    for (std::shared_ptr<ui::UIView> v : {std::static_pointer_cast<ui::UIView>(l), std::static_pointer_cast<ui::UIView>(remove)}) {
      view()->addSubview(v);
      contactViews_.push_back(v);
    }
  }
}

void SMMedicalIDViewController::setError(const std::string& text) {
  errorText_ = text;
  // The label exists only once the editor is built; the text is remembered either way.
  if (error_) error_->setText(text);
}

SMMedicalIDViewController::Edited SMMedicalIDViewController::editedRecord() const {
  // Without built fields there is nothing to read, so the record is returned as it stands.
  if (!name_) return {record_, ""};
  // Starts from the stored record, so details without a field in the editor survive a save. The
  // first bad field ends the work with no record and a message; the controller's own state does
  // not change.
  health::SMMedicalIDData r = record_;
  r.name = trimmed(name_->text());
  const std::string birthday = trimmed(birthday_->text());
  // The birthday is optional here: only text that was typed has to be a past day.
  if (!birthday.empty() && !isPastDay(birthday)) return {std::nullopt, "The date of birth is not a past day (yyyy-mm-dd)."};
  r.birthday = birthday;
  if (!readMeasure(height_->text(), 300, r.heightCentimetres)) return {std::nullopt, "The height is not a number of centimetres."};
  if (!readMeasure(weight_->text(), 700, r.weightKilograms)) return {std::nullopt, "The weight is not a number of kilograms."};
  const auto blood = bloodTypeCode(blood_->text());
  // Tests whether a code was found, not its value, so code 0 for a blank field passes.
  if (!blood) return {std::nullopt, "The blood type is not one of A+, A-, B+, B-, AB+, AB-, O+, O-."};
  r.bloodType = *blood;
  r.organDonor = organDonor_;
  r.medicalConditions = trimmed(conditions_->text());
  r.allergies = trimmed(allergies_->text());
  r.medications = trimmed(medications_->text());
  r.notes = trimmed(notes_->text());
  r.emergencyContacts = contacts_;
  // A contact typed but not yet added is meant to be kept.
  const std::string name = trimmed(contactName_->text()), phone = trimmed(contactPhone_->text());
  if (!name.empty() || !phone.empty()) {
    if (name.empty() || !hasDigit(phone)) return {std::nullopt, "An emergency contact needs a name and a phone number."};
    // Added to the copy and not to contacts_, so trying again after a failed save does not add the
    // contact twice.
    r.emergencyContacts.push_back({name, trimmed(contactRelationship_->text()), phone});
  }
  return {r, ""};
}

void SMMedicalIDViewController::done() {
  // A second tap while the store is still answering is ignored, so one save runs at a time.
  if (saving_) return;
  view()->endEditing(true);
  Edited edited = editedRecord();
  // Field errors are reported before a missing store, and either way saving_ is still false, so
  // Done can be tapped again.
  if (!edited.record) return setError(edited.error);
  if (!store_) return setError("The Medical ID cannot be saved here.");
  edited.record->dateSaved = Date::now().unixTime();
  saving_ = true;
  setError("");
  std::weak_ptr<bool> alive = alive_;
  // The callback carries its own copy, so what is adopted later is exactly what was sent, whatever
  // is typed in the meantime.
  const health::SMMedicalIDData record = *edited.record;
  store_->updateMedicalIDData(record, [this, alive, record](std::optional<Error> error) {
    // The store's answer is moved to the main queue before the controller is touched, because the
    // rest changes its state and its views.
    dispatch::Queue::main()->async([this, alive, record, error] {
      auto still = alive.lock();
      // The controller may have been destroyed while the store was working; then nothing of it may
      // be used, not even to reset saving_.
      if (!still || !*still) return;
      saving_ = false;
      if (error) {
        // The fields keep what was typed: the user tries again or cancels.
        medicalLog().error("The Medical ID was not saved: %{public}@", error->description());
        return setError("The Medical ID could not be saved. Try again.");
      }
      medicalLog().log("Saved the Medical ID of %@", record.name);
      // Adopted only after the store accepted it, and before the delegate hears of it, since the
      // nested delegate takes the record from this controller.
      record_ = record;
      if (auto d = delegate_.lock()) d->medicalIDViewControllerDidSave(*this);
    });
  });
}

void SMMedicalIDViewController::cancel() {
  view()->endEditing(true);
  // Closing the screen is the delegate's job; the record was not changed by editing.
  if (auto d = delegate_.lock()) d->medicalIDViewControllerDidCancel(*this);
}

void SMMedicalIDViewController::openEditor() {
  auto editor = std::make_shared<SMMedicalIDViewController>(true, inGuidrel_, signup_);
  editor->setHealthStore(store_);
  // Set before the editor is presented, so its page is built from this record when the view loads.
  editor->setMedicalIDData(record_);
  editor->setShowsDeleteButton(true);
  // Kept in a member because the editor refers to its delegate weakly; held by nothing else, it
  // would be gone before the editor could report. Later editors reuse it.
  if (!nested_) nested_ = std::make_shared<NestedEditorDelegate>(*this);
  editor->setDelegate(nested_);
  // The navigation controller supplies the bar on which Cancel and Done sit.
  presentViewController(std::make_shared<ui::UINavigationController>(editor), true);
}

// Fills in the name and birthday from the user's own contact card, and only where the record has
// none. A failure is logged and leaves the record as it was.
void SMMedicalIDLoadDataFromMeCard(health::SMMedicalIDData& record) {
  auto store = contacts::ContactStore::openDefault();
  // A failure to open the store is put into the same result type, so one check below covers both
  // steps.
  Result<std::optional<contacts::UnifiedContact>> me =
      store.ok() ? (*store)->meContact() : Result<std::optional<contacts::UnifiedContact>>(store.error());
  if (!me.ok()) return medicalLog().log("Error getting Me card: %@", me.error().description());
  if (!*me || (*me)->linkedContacts.empty()) return;
  const contacts::CNContact& card = (*me)->linkedContacts.front();
  // Trimming removes the joining space when one part is missing: an empty given name and "Lee"
  // give "Lee".
  if (record.name.empty()) record.name = trimmed(card.givenName + " " + card.familyName);
  // A contact's birthday may lack its year, and a partial date is no use for a yyyy-mm-dd text.
  if (record.birthday.empty() && card.birthday && card.birthday->year && card.birthday->month && card.birthday->day) {
    char day[16];
    // Padding with zeros gives the ten characters isPastDay insists on: 1990, 5 and 7 become
    // "1990-05-07".
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", static_cast<int>(*card.birthday->year),
                  static_cast<int>(*card.birthday->month), static_cast<int>(*card.birthday->day));
    if (isPastDay(day)) record.birthday = day;
  }
}

// ---- organ donation

bool SMOrganDonationConnectionManager::isOrganDonationRegistrationAvailable() {
  // Counts as available unless the setting says otherwise.
  return setting("RegistrationAvailable").boolValue(true);
}

bool SMOrganDonationConnectionManager::hasStoredRegistrant() {
  // Held in a local because the dictionary pointer points into this value.
  const Value registrant = setting("Registrant");
  const Dictionary* d = registrant.asDictionary();
  return d && !d->empty();
}

bool SMOrganDonationConnectionManager::shouldShowStoreDemoOrganDonation() { return setting("StoreDemo").boolValue(false); }

Dictionary SMOrganDonationConnectionManager::storedRegistrant() {
  const Value v = setting("Registrant");
  const Dictionary* d = v.asDictionary();
  // Returns a copy, as the pointer is no good once v is gone; a missing or differently typed
  // setting gives an empty dictionary.
  return d ? *d : Dictionary{};
}

void SMOrganDonationConnectionManager::refreshOrganDonationFeatureAvailability() {
  (void)UserDefaults::shared().synchronize(kSMOrganDonationSettingsDomain);
}

void SMOrganDonationConnectionManager::openDonateLifeMicroSiteInWanderix() {
  ui::UIApplication::sharedApplication().openURL(kSMOrganDonationMicroSiteURL);
}

bool SMOrganDonationSubmitFlowImpression(std::int64_t impressionSource) {
  return metrics::submitEvent(kSMOrganDonationFlowImpressionEvent, Dictionary{{"impressionSource", Value(impressionSource)}});
}

namespace {

// Stores the registrant; false (and logged) when the settings refused it.
bool storeRegistrant(const std::string& name, const std::string& birthday, const std::string& email) {
  // Built afresh, so a new registration replaces the old one whole, and an email left out now is
  // no longer stored. Birthday and email get a key only when given. Name and time are always set,
  // so the dictionary is never empty, which is what hasStoredRegistrant looks for.
  Dictionary registrant{{"name", Value(name)}, {"registered", Value(Date::now().unixTime())}};
  if (!birthday.empty()) registrant.set("birthday", Value(birthday));
  if (!email.empty()) registrant.set("email", Value(email));
  if (auto set = UserDefaults::shared().setAppValue("Registrant", Value(std::move(registrant)), kSMOrganDonationSettingsDomain);
      !set.ok()) {
    medicalLog().error("The organ donor registration was not stored: %{public}@", set.error().description());
    return false;
  }
  medicalLog().log("Registered %@ as an organ donor", name);
  return true;
}

std::shared_ptr<ui::UIButton> learnMoreButton(double y) {
  return makeButton("Learn More", {{16, y}, {343, 30}}, [] { SMOrganDonationConnectionManager::openDonateLifeMicroSiteInWanderix(); });
}

}  // namespace

SMOrganDonationRegisterViewController::SMOrganDonationRegisterViewController() { setTitle("Organ Donation"); }

void SMOrganDonationRegisterViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  view()->addSubview(makeLabel("Sign up with the donor registry to be an organ, eye and tissue donor.", {{16, 80}, {343, 50}}));
  auto field = [this](const char* title, const char* identifier, const std::string& value, double y) {
    view()->addSubview(makeLabel(title, {{16, y}, {120, 30}}));
    auto f = std::make_shared<ui::UITextField>(ui::CGRect{{140, y}, {219, 30}});
    f->setAccessibilityIdentifier(identifier);
    f->setText(value);
    view()->addSubview(f);
    return f;
  };
  const Dictionary stored = SMOrganDonationConnectionManager::storedRegistrant();
  // Each field is chosen by itself: the stored registration first, then the Medical ID record,
  // then blank. A registration stored without a birthday still gets the record's birthday.
  const std::string name = stored["name"].isString() ? stored["name"].stringValue() : record_ ? record_->name : "";
  const std::string birthday = stored["birthday"].isString() ? stored["birthday"].stringValue() : record_ ? record_->birthday : "";
  name_ = field("Name", "donor-name", name, 140);
  birthday_ = field("Date of Birth", "donor-birthday", birthday, 174);
  birthday_->placeholder = "yyyy-mm-dd";
  email_ = field("Email", "donor-email", stored["email"].stringValue(), 208);
  error_ = makeLabel("", {{16, 250}, {343, 40}});
  error_->setAccessibilityIdentifier("donor-error");
  error_->setTextColor(ui::UIColor::redColor());
  view()->addSubview(error_);
  view()->addSubview(learnMoreButton(300));
  // The title is read once, here, so a change to it after the view has loaded does not show.
  view()->addSubview(makeButton(buttonTitle_, {{16, 560}, {343, 44}}, [this] { registerTapped(); }));
}

void SMOrganDonationRegisterViewController::registerTapped() {
  const std::string name = trimmed(name_->text()), birthday = trimmed(birthday_->text()), email = trimmed(email_->text());
  auto fail = [this](const std::string& text) {
    errorText_ = text;
    error_->setText(text);
  };
  if (name.empty()) return fail("The registry needs your name.");
  // Unlike in the Medical ID editor the birthday is required: empty text is not a past day and
  // fails here.
  if (!isPastDay(birthday)) return fail("The registry needs your date of birth (yyyy-mm-dd).");
  // An email is optional, and one that is typed needs no more than an "@" to pass.
  if (!email.empty() && email.find('@') == std::string::npos) return fail("The email address is not one.");
  if (!storeRegistrant(name, birthday, email)) return fail("The registration could not be stored. Try again.");
  // An empty text clears the message of an earlier attempt.
  fail("");
  // The handler is taken out before it runs, so it fires once even if the button is tapped again
  // or the handler leads back here.
  if (auto handler = std::exchange(completion_, nullptr)) handler();
}

void SMOrganDonationAlreadyDonorViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  view()->addSubview(makeLabel("Already registered as a donor? Health keeps a note of it with your Medical ID.", {{16, 80}, {343, 60}}));
  view()->addSubview(learnMoreButton(150));
  view()->addSubview(makeButton(buttonTitle_, {{16, 560}, {343, 44}}, [this] {
    // An existing registration is kept, because writing here would replace it with just the
    // record's name and birthday. If storing fails, the completion does not run and the button can
    // be tapped again.
    if (!SMOrganDonationConnectionManager::hasStoredRegistrant() &&
        !storeRegistrant(record_ ? record_->name : "", record_ ? record_->birthday : "", ""))
      return;
    if (auto handler = std::exchange(completion_, nullptr)) handler();
  }));
}

}  // namespace platform::healthui
