// The Medical ID tab as the user reaches it: Viduva driven by the runner's driver against
// health-service on a private bus. The editor of every field saved through the store, a
// save that fails or a field that does not read keeping the editor, Cancel and Delete, and
// the organ donor registration with its switches.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/tests/QMAppProcessTest.h"
#include "apps/Viduva/app/QMGuidrelFlow.h"
#include "platform/healthui/SMBehavior.h"
#include "apps/Viduva/ViewControllers/MedicalID/QMMedicalIDViewController.h"
#include "platform/base/Files.h"
#include "platform/contacts/ContactStore.h"
#include "platform/base/Json.h"
#include "platform/base/UserDefaults.h"
#include "platform/health/SMHealthService.h"
#include "platform/healthui/SMMedicalIDViewController.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/metrics/CaptureSink.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/Application.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/testing/Driver.h"

namespace medical_id {

using namespace platform;
using namespace viduva;
namespace ui = platform::ui;
namespace fs = std::filesystem;

namespace {

std::string run(const std::string& command) { return platform::testing::commandOutput(command); }

// The command line tool that the tests use to read and change the service's data from outside the
// app. Its path comes from the build, and arguments are appended after a space.
const std::string kTool = HEALTH_TOOL_PATH;

// Fixture for the app with health-service in a process of its own. The tests act through the
// driver and compare with stored(), which asks from a third process, so a match shows that the
// data has left the app.
class MedicalIDTest : public QMAppProcessTest {
 protected:
  // Launches the app and waits until the tab has left Loading, so callers can check its state at
  // once. Returns null when the app or the tab's controller is not found; callers assert on the
  // result.
  std::shared_ptr<QMMedicalIDViewController> openTab(ui::testing::AppDriver& driver) {
    driver.launch(kQMAppDelegateClass, kQMAppDelegateClass);
    app_ = QMAppDelegate::shared();
    EXPECT_TRUE(app_);
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded by
    // EXPECT and the method leaves by hand.
    if (!app_) return nullptr;
    auto nav = std::dynamic_pointer_cast<ui::UINavigationController>(app_->tabBarController()->viewControllers().back());
    auto tab = nav ? std::dynamic_pointer_cast<QMMedicalIDViewController>(nav->viewControllers().front()) : nullptr;
    EXPECT_TRUE(tab);
    // The controller was taken with back(), the selection goes by index 3: both mean the same tab
    // only while it is the last of four. Adding a tab means changing this line.
    app_->tabBarController()->setSelectedIndex(3);
    driver.finishTransitions();
    if (tab) {
      EXPECT_TRUE(driver.runUntil([&] { return tab->state() != QMMedicalIDViewController::State::Loading; }, 30));
    }
    return tab;
  }
  // The invitation's Create, up to the editor of the new record.
  std::shared_ptr<healthui::SMMedicalIDViewController> createFromInvitation(ui::testing::AppDriver& driver) {
    EXPECT_TRUE(driver.tap("Create Medical ID"));
    // The editor may be presented some turns after the tap. If it never comes, the failure is
    // recorded and the return value is null.
    EXPECT_TRUE(driver.runUntil([&] { return presentedEditor() != nullptr; }, 30));
    driver.finishTransitions();
    return presentedEditor();
  }
  // Writes one organ donation setting. Each caller does so before the app is launched, so the app
  // starts with it.
  static void setDonation(const char* key, Value value) {
    ASSERT_TRUE(UserDefaults::shared().setAppValue(key, std::move(value), healthui::kSMOrganDonationSettingsDomain).ok());
  }
  // The record as health-service keeps it, read by another process.
  static Dictionary stored() {
    // Output that is not a JSON object becomes an empty dictionary, so the tests can index the
    // result without checking it first. An empty result is what they take for no record.
    auto parsed = json::decode(run(kTool + " medical-id"));
    return parsed.ok() && parsed->asDictionary() ? *parsed->asDictionary() : Dictionary{};
  }
  // Replaces the whole text in one go, where typeText enters it as a user would. A missing field
  // ends just this helper, so the caller goes on.
  static void setText(ui::testing::AppDriver& driver, const std::string& id, const std::string& text) {
    auto* field = driver.findAs<ui::UITextField>("id:" + id);
    ASSERT_TRUE(field) << id;
    field->setText(text);
  }
  // The marker keeps a field that is not on screen apart from one that is there but empty.
  static std::string textOf(ui::testing::AppDriver& driver, const std::string& id) {
    auto* field = driver.findAs<ui::UITextField>("id:" + id);
    return field ? field->text() : "<none>";
  }
  // Null when nothing is presented, when what is presented is no navigation controller, and when
  // its first page is not the editor. It needs app_ to be set, which openTab() does.
  std::shared_ptr<healthui::SMMedicalIDViewController> presentedEditor() {
    auto nav = std::dynamic_pointer_cast<ui::UINavigationController>(app_->tabBarController()->presentedViewController());
    return nav ? std::dynamic_pointer_cast<healthui::SMMedicalIDViewController>(nav->viewControllers().front()) : nullptr;
  }
  std::shared_ptr<QMAppDelegate> app_;
};

// Follows one record through its whole path: typed in the editor, saved, read from outside, shown
// by the viewer, then edited a second time from what was stored.
TEST_F(MedicalIDTest, TheEditorSavesEveryFieldThroughTheStoreAndTheViewerAndALaterEditShowThem) {
  ui::testing::AppDriver driver;
  auto tab = openTab(driver);
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->state(), QMMedicalIDViewController::State::Invitation);
  auto editor = createFromInvitation(driver);
  ASSERT_TRUE(editor);
  EXPECT_TRUE(tab->medicalIDIsNew());
  EXPECT_FALSE(editor->showsDeleteButton());
  EXPECT_FALSE(driver.find("Delete Medical ID"));
  // typeText must report more than zero for each field, so a missing or unwilling field fails here
  // under its own id and not later as a gap in the record.
  for (const auto& [id, text] : std::vector<std::pair<std::string, std::string>>{
           {"medical-id-name", "Orla Venkase"}, {"medical-id-birthday", "1979-11-02"}, {"medical-id-height", "166"},
           {"medical-id-weight", "59.5"}, {"medical-id-blood-type", "AB-"}, {"medical-id-conditions", "Asthma"},
           {"medical-id-allergies", "Penicillin"}, {"medical-id-medications", "Inhaler"}, {"medical-id-notes", "Wears lenses"},
           {"medical-id-contact-name", "Pim Venkase"}, {"medical-id-contact-relationship", "Sister"},
           {"medical-id-contact-phone", "+41 44 555 01 99"}})
    ASSERT_GT(driver.typeText("id:" + id, text), 0u) << id;
  // Adding turns the typed contact into an entry with its own Remove button and frees the same
  // three fields for the next contact.
  ASSERT_TRUE(driver.tap("Add Emergency Contact"));
  EXPECT_TRUE(driver.find("Remove Pim Venkase"));
  // One typed but not added is kept too.
  ASSERT_GT(driver.typeText("id:medical-id-contact-name", "Ruo Tandel"), 0u);
  ASSERT_GT(driver.typeText("id:medical-id-contact-phone", "079 555 02 02"), 0u);
  ASSERT_TRUE(driver.tap("Donor"));
  ASSERT_TRUE(driver.tap("Done"));
  // The editor stays open when a save fails, so its closing is the sign that the save went
  // through. Reading the record before that could find it missing.
  ASSERT_TRUE(driver.runUntil([&] { return !tab->medicalIDEditor(); }, 30));
  driver.finishTransitions();

  const Dictionary record = stored();
  EXPECT_EQ(record["name"].stringValue(), "Orla Venkase");
  EXPECT_EQ(record["birthday"].stringValue(), "1979-11-02");
  EXPECT_EQ(record["height"].doubleValue(), 166);
  EXPECT_EQ(record["weight"].doubleValue(), 59.5);
  // The blood type is stored as a number: AB- is 6 here, and A+ is 1 in the test of deletion. The
  // Donor choice is stored as 1.
  EXPECT_EQ(record["bloodType"].int64Value(), 6);
  EXPECT_EQ(record["organDonor"].int64Value(), 1);
  EXPECT_EQ(record["conditions"].stringValue(), "Asthma");
  EXPECT_EQ(record["allergies"].stringValue(), "Penicillin");
  EXPECT_EQ(record["medications"].stringValue(), "Inhaler");
  EXPECT_EQ(record["notes"].stringValue(), "Wears lenses");
  // The array is checked for null before it is dereferenced, and its size before the first entry
  // is read.
  ASSERT_TRUE(record["contacts"].asArray());
  ASSERT_EQ(record["contacts"].asArray()->size(), 2u);
  EXPECT_EQ((*(*record["contacts"].asArray())[0].asDictionary())["relationship"].stringValue(), "Sister");

  // The viewer shows it; its own editor offers Delete and edits what is stored.
  ASSERT_TRUE(driver.runUntil([&] { return tab->state() == QMMedicalIDViewController::State::Viewer; }, 30));
  driver.finishTransitions();
  EXPECT_FALSE(tab->medicalIDIsNew());
  EXPECT_TRUE(driver.find("Orla Venkase"));
  EXPECT_TRUE(driver.find("Blood type: AB-"));
  EXPECT_TRUE(driver.find("Organ donor: Yes"));
  ASSERT_TRUE(driver.tap("Edit"));
  driver.finishTransitions();
  EXPECT_TRUE(driver.find("Delete Medical ID"));
  EXPECT_EQ(textOf(driver, "medical-id-allergies"), "Penicillin");
  // Must replace the text, not add to it: the field already holds the stored allergy.
  setText(driver, "medical-id-allergies", "Penicillin, latex");
  ASSERT_TRUE(driver.tap("Remove Ruo Tandel"));
  ASSERT_TRUE(driver.tap("Done"));
  // Waits for the viewer's line instead of the editor's closing, so the check covers both the save
  // and the viewer's refresh. The contacts then go from 2 to 1.
  ASSERT_TRUE(driver.runUntil([&] { return driver.find("Allergies: Penicillin, latex") != nullptr; }, 30));
  EXPECT_FALSE(driver.find("Ruo Tandel"));
  EXPECT_EQ(stored()["allergies"].stringValue(), "Penicillin, latex");
  EXPECT_EQ(stored()["contacts"].asArray()->size(), 1u);
}

// A record stored before the user comes to the tab (the onboarding made it): the tab's own
// fetch has its answer when the tab's page loads, and the viewer is what the screen shows,
// not the invitation over it; after an edit, the viewer with the saved allergy.
TEST_F(MedicalIDTest, ARecordStoredBeforeTheTabOpensShowsInTheViewerAndAnEditShowsThere) {
  const fs::path file = files::devicePath("/tmp/medical-id.json");
  fs::create_directories(file.parent_path());
  // The stream is a temporary: it is closed, and its text written out, at the end of this
  // statement. The tool started next therefore reads a complete file.
  std::ofstream(file) << R"({"name": "Ansa Merrowfield", "birthday": "1984-09-21", "conditions": "Asthma"})";
  ASSERT_EQ(run(kTool + " medical-id set " + file.string()), "Medical ID saved\n");
  ui::testing::AppDriver driver;
  // Does not use openTab(), which selects the tab right after the launch. Here the record has to
  // arrive before the tab's page is loaded.
  driver.launch(kQMAppDelegateClass, kQMAppDelegateClass);
  app_ = QMAppDelegate::shared();
  ASSERT_TRUE(app_);
  auto nav = std::dynamic_pointer_cast<ui::UINavigationController>(app_->tabBarController()->viewControllers().back());
  ASSERT_TRUE(nav);
  auto tab = std::dynamic_pointer_cast<QMMedicalIDViewController>(nav->viewControllers().front());
  ASSERT_TRUE(tab);
  ASSERT_TRUE(driver.runUntil([&] { return tab->medicalIDData().has_value(); }, 30));
  // The condition this test is about: the data is there and the view is not. An assert, because
  // with the view loaded the rest would show nothing about this order.
  ASSERT_FALSE(tab->isViewLoaded());
  ASSERT_TRUE(driver.selectTab("Medical ID"));
  driver.finishTransitions();
  ASSERT_EQ(tab->state(), QMMedicalIDViewController::State::Viewer);
  // What a finger (and the eye) meets at a line of the viewer: the viewer's page.
  auto frontmost = [&](const std::string& text) {
    ui::UIView* label = driver.find(text);
    if (!label || !label->window()) return false;
    const ui::CGRect b = label->bounds();
    ui::UIView* hit = label->window()->hitTest(label->convertPointToView({b.midX(), b.midY()}, nullptr));
    return hit == label || hit == label->superview();
  };
  EXPECT_FALSE(driver.find("Create Medical ID"));
  EXPECT_TRUE(frontmost("Ansa Merrowfield"));
  EXPECT_TRUE(frontmost("Medical conditions: Asthma"));

  ASSERT_TRUE(driver.tap("Edit"));
  driver.finishTransitions();
  ASSERT_GT(driver.typeText("id:medical-id-allergies", "Birch pollen"), 0u);
  ASSERT_TRUE(driver.tap("Done"));
  // Both conditions are needed: the new line must be there, and the editor must be gone, or the
  // hit test below would meet the editor's page.
  ASSERT_TRUE(driver.runUntil([&] { return driver.find("Allergies: Birch pollen") != nullptr && !tab->medicalIDEditor(); }, 30));
  driver.finishTransitions();
  EXPECT_EQ(stored()["allergies"].stringValue(), "Birch pollen");
  EXPECT_TRUE(frontmost("Allergies: Birch pollen"));
  EXPECT_FALSE(driver.find("Create Medical ID"));
}

// What the store does not know of the user comes from their own contact card.
TEST_F(MedicalIDTest, ANewRecordTakesTheNameAndBirthdayTheStoreLacksFromTheMeCard) {
  ui::testing::AppDriver driver;
  // Gives the store a date of birth and no name, so one field has to come from the contact card
  // and the other has two sources to choose from.
  ASSERT_EQ(run(kTool + " characteristics '{\"dateOfBirth\": \"1971-03-09\"}'"), "characteristics stored\n");
  {
    // The scope lets go of the test's own contact store before the app is launched.
    auto store = contacts::ContactStore::openDefault();
    ASSERT_TRUE(store.ok());
    contacts::CNContact me;
    me.identifier = "me-card";
    me.givenName = "Hale";
    me.familyName = "Corvin";
    // Differs on purpose from the store's 1971-03-09, so the text in the birthday field tells
    // which source was used.
    me.birthday = contacts::DateComponents{std::nullopt, 1980, 5, 6, false, "gregorian"};
    contacts::SaveRequest request;
    request.addContact(me);
    // Names the contact added just above by its identifier, so the two strings must stay equal.
    request.setMeContact("me-card");
    ASSERT_TRUE((*store)->executeSaveRequest(request).ok());
  }
  auto tab = openTab(driver);
  ASSERT_TRUE(tab);
  ASSERT_TRUE(createFromInvitation(driver));
  EXPECT_EQ(textOf(driver, "medical-id-name"), "Hale Corvin");
  EXPECT_EQ(textOf(driver, "medical-id-birthday"), "1971-03-09");  // the store's wins
}

// Two kinds of failure, one after the other: input the editor refuses itself, and a save the store
// refuses. After each, the same editor must still be up with its text.
TEST_F(MedicalIDTest, AFieldThatDoesNotReadOrARefusedSaveKeepsTheEditorAndItsValues) {
  ui::testing::AppDriver driver;
  auto tab = openTab(driver);
  ASSERT_TRUE(tab);
  auto editor = createFromInvitation(driver);
  ASSERT_TRUE(editor);
  ASSERT_GT(driver.typeText("id:medical-id-name", "Ilse Marrow"), 0u);
  struct Case {
    const char* field;
    const char* bad;
    const char* said;
  };
  // The last text is a word the error must contain. 2999-01-01 lies in the future, 1980-02-30 does
  // not exist, and the contact fails because it has a name but no number.
  for (const Case& c : {Case{"medical-id-birthday", "2999-01-01", "date of birth"}, Case{"medical-id-birthday", "1980-02-30", "date of birth"},
                        Case{"medical-id-height", "tall", "height"}, Case{"medical-id-weight", "-3", "weight"},
                        Case{"medical-id-blood-type", "Z+", "blood type"}, Case{"medical-id-contact-name", "No Number", "phone number"}}) {
    setText(driver, c.field, c.bad);
    ASSERT_TRUE(driver.tap("Done"));
    driver.runUntilIdle();
    EXPECT_NE(editor->errorText().find(c.said), std::string::npos) << c.field << " " << c.bad << ": " << editor->errorText();
    EXPECT_EQ(presentedEditor(), editor) << c.field;
    EXPECT_EQ(textOf(driver, c.field), c.bad);
    // Cleared before the next round; otherwise the next error could be about this field and not
    // about the one under test.
    setText(driver, c.field, "");
  }
  // The name typed at the start was valid all along. Had a bad field merely been skipped, a record
  // with that name would be stored by now.
  EXPECT_TRUE(stored().empty());

  // The store refuses: the editor stays with what was typed, and nothing says saved.
  setServiceSetting("MedicalIDError", Value("disk full"));
  setText(driver, "medical-id-allergies", "Pollen");
  ASSERT_TRUE(driver.tap("Done"));
  // isSaving() is false before a save begins as well as after it, so the wait also asks for an
  // error text.
  ASSERT_TRUE(driver.runUntil([&] { return !editor->isSaving() && !editor->errorText().empty(); }, 30));
  EXPECT_TRUE(driver.find("The Medical ID could not be saved. Try again."));
  EXPECT_EQ(presentedEditor(), editor);
  EXPECT_TRUE(tab->medicalIDEditor());
  EXPECT_EQ(textOf(driver, "medical-id-name"), "Ilse Marrow");
  EXPECT_EQ(textOf(driver, "medical-id-allergies"), "Pollen");
  setServiceSetting("MedicalIDError", Value(""));
  EXPECT_TRUE(stored().empty());
  // Nothing is typed again: the second Done saves what the editor kept through the refusal.
  ASSERT_TRUE(driver.tap("Done"));
  ASSERT_TRUE(driver.runUntil([&] { return !tab->medicalIDEditor(); }, 30));
  EXPECT_EQ(stored()["allergies"].stringValue(), "Pollen");
}

// A cancelled new record must leave nothing behind, either in the tab or in the store. The second
// half does the same for a record that existed and is deleted.
TEST_F(MedicalIDTest, CancelOfANewRecordLeavesNoneAndDeleteReturnsToTheRoot) {
  ui::testing::AppDriver driver;
  auto tab = openTab(driver);
  ASSERT_TRUE(tab);
  ASSERT_TRUE(createFromInvitation(driver));
  ASSERT_GT(driver.typeText("id:medical-id-name", "Tam Oddly"), 0u);
  ASSERT_TRUE(driver.tap("Cancel"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return tab->state() == QMMedicalIDViewController::State::Invitation; }, 30));
  EXPECT_FALSE(tab->medicalIDData());
  EXPECT_TRUE(driver.find("Create Medical ID"));
  EXPECT_TRUE(stored().empty());

  // Stored by another process: the viewer comes; deleted from its editor, the root again.
  const fs::path file = files::devicePath("/tmp/medical-id.json");
  fs::create_directories(file.parent_path());
  std::ofstream(file) << R"({"name": "Tam Oddly", "bloodType": 1})";
  ASSERT_EQ(run(kTool + " medical-id set " + file.string()), "Medical ID saved\n");
  // Nothing in the app is tapped between the tool's save and this wait, so the viewer comes from
  // the change made by the other process alone.
  ASSERT_TRUE(driver.runUntil([&] { return tab->state() == QMMedicalIDViewController::State::Viewer; }, 30));
  driver.finishTransitions();
  EXPECT_TRUE(driver.find("Blood type: A+"));
  ASSERT_TRUE(driver.tap("Edit"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.tap("Delete Medical ID"));
  ASSERT_TRUE(driver.runUntil([&] { return tab->state() == QMMedicalIDViewController::State::Invitation; }, 30));
  driver.finishTransitions();
  // One controller on the stack means that the tab is back at its root, with no page of the
  // deleted record left above it.
  EXPECT_EQ(tab->navigationController()->viewControllers().size(), 1u);
  EXPECT_TRUE(stored().empty());
}

// The organ donation section is absent while the registry takes no registrations, and shows
// the registered rows, without Edit, in the store demo.
TEST_F(MedicalIDTest, WithoutRegistrationThereIsNoOrganDonationSection) {
  ui::testing::AppDriver driver;
  setDonation("RegistrationAvailable", Value(false));
  auto tab = openTab(driver);
  ASSERT_TRUE(tab);
  // Only the Medical ID section is left. Section 1, whose rows other tests count, is the organ
  // donation section.
  EXPECT_EQ(tab->numberOfSectionsInTableView(tab->tableView()), 1);
  EXPECT_FALSE(driver.find("Sign Up as Organ Donor"));
}

TEST_F(MedicalIDTest, TheStoreDemoShowsTheRegisteredRowsWithoutEdit) {
  ui::testing::AppDriver driver;
  setDonation("StoreDemo", Value(true));
  auto tab = openTab(driver);
  ASSERT_TRUE(tab);
  // Two rows are the registered form, against one row for the invitation. The test stores no
  // registrant, so here the rows come from the demo setting alone.
  EXPECT_EQ(tab->tableViewNumberOfRowsInSection(tab->tableView(), 1), 2);
  EXPECT_FALSE(tab->navigationItem().rightBarButtonItem());
}

// The row count of section 1 is the measure: 1 before the registration and 2 after it. The Edit
// button follows the same change, absent before and present after.
TEST_F(MedicalIDTest, OrganDonorRegistrationIsStoredAndTheTabShowsIt) {
  ui::testing::AppDriver driver;
  auto tab = openTab(driver);
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->tableViewNumberOfRowsInSection(tab->tableView(), 1), 1);
  EXPECT_FALSE(tab->navigationItem().rightBarButtonItem());
  // Each invitation's action reads whole beside its text.
  for (const char* action : {"Create Medical ID", "Sign Up as Organ Donor"}) {
    // The text: prefix looks a view up by its text, and the cast makes sure that it is a label,
    // which can tell whether it is cut off. The tree is printed when it is.
    auto* title = driver.findAs<ui::UILabel>(std::string("text:") + action);
    ASSERT_TRUE(title) << action;
    EXPECT_FALSE(title->isTruncated()) << action << "\n" << driver.dumpTree();
  }
  ASSERT_TRUE(driver.tap("Sign Up as Organ Donor"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.tap("Learn More"));
  EXPECT_EQ(ui::UIApplication::sharedApplication().openedURLs().back(), healthui::kSMOrganDonationMicroSiteURL);
  // Register with no name must be refused with a message and store nothing. The page stays, so the
  // next lines can fill in the same form.
  ASSERT_TRUE(driver.tap("Register"));
  EXPECT_TRUE(driver.find("The registry needs your name."));
  EXPECT_FALSE(healthui::SMOrganDonationConnectionManager::hasStoredRegistrant());
  ASSERT_GT(driver.typeText("id:donor-name", "Wren Asterby"), 0u);
  ASSERT_GT(driver.typeText("id:donor-birthday", "1990-06-30"), 0u);
  ASSERT_TRUE(driver.tap("Register"));
  driver.finishTransitions();
  // The tab asks health-service for the record again; its rows stand once the answer is in.
  ASSERT_TRUE(driver.runUntil([&] { return tab->state() != QMMedicalIDViewController::State::Loading; }, 30));
  driver.finishTransitions();
  EXPECT_TRUE(healthui::SMOrganDonationConnectionManager::hasStoredRegistrant());
  EXPECT_EQ(healthui::SMOrganDonationConnectionManager::storedRegistrant()["name"].stringValue(), "Wren Asterby");
  EXPECT_FALSE(app_->tabBarController()->presentedViewController());
  EXPECT_EQ(tab->tableViewNumberOfRowsInSection(tab->tableView(), 1), 2);
  EXPECT_TRUE(driver.find("Registered organ donor: Wren Asterby"));
  ASSERT_TRUE(tab->navigationItem().rightBarButtonItem());
  // A registered donor's new record says donor, and one with a status keeps it.
  health::SMMedicalIDData none, notADonor;
  notADonor.organDonor = 2;
  EXPECT_EQ(QMMedicalIDViewController::prefilledRecord(none).organDonor, 1);
  EXPECT_EQ(QMMedicalIDViewController::prefilledRecord(notADonor).organDonor, 2);
  // The Edit button opens the registration again, prefilled with what is stored.
  ASSERT_TRUE(driver.tap("Edit"));
  driver.finishTransitions();
  EXPECT_EQ(textOf(driver, "donor-name"), "Wren Asterby");
}

// The onboarding offers the registration after the Medical ID page only while the registry
// takes registrations and none is stored; signing up there stores the registrant.
struct OnboardingCase {
  // The first two are the settings written before the launch, the third is the expected outcome.
  // It is true only when registration is available and nobody is registered.
  bool available, registered, offered;
};
// Adds the parameter to the fixture, so the cases can use the same helpers as the plain tests.
class MedicalIDOnboardingTest : public MedicalIDTest, public ::testing::WithParamInterface<OnboardingCase> {};

// Walks the whole onboarding once per case. The name typed on the details page is followed into
// the Medical ID, on to the donor form and finally into the stored registrant.
TEST_P(MedicalIDOnboardingTest, TheOnboardingOffersOrganDonationOnlyWhileItCanBeTakenAndSignsUp) {
  const OnboardingCase c = GetParam();
  ui::testing::AppDriver driver;
  ASSERT_TRUE(UserDefaults::shared().setAppValue("ShowGuidrel", Value(true), healthui::kSMBehaviorDomain).ok());
  setDonation("RegistrationAvailable", Value(c.available));
  if (c.registered) setDonation("Registrant", Value(Dictionary{{"name", Value("Sol Brannick")}}));
  driver.launch(kQMAppDelegateClass, kQMAppDelegateClass);
  driver.finishTransitions();
  ASSERT_TRUE(driver.tap("Next"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return driver.find("Continue") != nullptr; }, 30));
  ASSERT_GT(driver.typeText("id:guidrel-first-name", "Noor"), 0u);
  ASSERT_TRUE(driver.tap("Continue"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return driver.find("Create Medical ID") != nullptr; }, 30));
  // Created just before the step that leads to the donation page. It must exist by the time that
  // page is shown, or the impression would be missed.
  metrics::CaptureSink impressions;
  ASSERT_TRUE(driver.tap("Create Medical ID"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.tap("Done"));  // the editor saves the record made from the details
  // Waits for either page, so the case without an offer does not sit out the time limit. The two
  // checks after it then require exactly the expected one.
  ASSERT_TRUE(driver.runUntil([&] {
    driver.finishTransitions();
    return driver.find("Already a Donor") != nullptr || driver.find("Get Started") != nullptr;
  }, 30));
  EXPECT_EQ(driver.find("Already a Donor") != nullptr, c.offered);
  EXPECT_EQ(driver.find("Get Started") != nullptr, !c.offered);
  const auto shown = impressions.recordsFor(metrics::RecordKind::Event, healthui::kSMOrganDonationFlowImpressionEvent);
  ASSERT_EQ(shown.size(), c.offered ? 1u : 0u);
  if (!c.offered) return;
  // The default of -1 matters: with a default of 0, a missing source would pass for the expected
  // 0.
  EXPECT_EQ(shown[0].payload["impressionSource"].int64Value(-1), 0);
  ASSERT_TRUE(driver.tap("Sign Up"));
  driver.finishTransitions();
  EXPECT_EQ(textOf(driver, "donor-name"), "Noor");  // from the Medical ID just made
  ASSERT_GT(driver.typeText("id:donor-birthday", "1985-01-20"), 0u);
  // In the onboarding it is Next that stores the registrant, where the tab's own page has
  // Register.
  ASSERT_TRUE(driver.tap("Next"));
  driver.finishTransitions();
  EXPECT_TRUE(driver.find("Get Started"));
  EXPECT_EQ(healthui::SMOrganDonationConnectionManager::storedRegistrant()["name"].stringValue(), "Noor");
}

// The onboarding's Medical ID page up to its editor, past the details page with the names
// left empty.
class MedicalIDOnboardingPageTest : public MedicalIDTest {
 protected:
  // Walks from the launch over the details page to the Medical ID page. Returns null when a page
  // is not the expected one or the details never load. Settings and stored records the walk
  // depends on must be in place before the call.
  std::shared_ptr<QMGuidrelFlowMedicalIDViewController> openPage(ui::testing::AppDriver& driver) {
    EXPECT_TRUE(UserDefaults::shared().setAppValue("ShowGuidrel", Value(true), healthui::kSMBehaviorDomain).ok());
    // Without registrations the Medical ID page is followed directly by Get Started, which the
    // tests below look for.
    setDonation("RegistrationAvailable", Value(false));
    driver.launch(kQMAppDelegateClass, kQMAppDelegateClass);
    app_ = QMAppDelegate::shared();
    driver.finishTransitions();
    EXPECT_TRUE(driver.tap("Next"));
    driver.finishTransitions();
    auto* nav = flow();
    auto details = nav ? std::dynamic_pointer_cast<QMGuidrelFlowUserInfoViewController>(nav->viewControllers().back()) : nullptr;
    // Typing starts only once the page reports its details as loaded, so the weight is entered on
    // a page that is ready for it.
    if (!details || !driver.runUntil([&] { return details->loaded(); }, 30)) return nullptr;
    // The 64 is looked for in the stored record by the tests that check that the details got
    // there.
    EXPECT_GT(driver.typeText("id:guidrel-weight", "64"), 0u);
    EXPECT_TRUE(driver.tap("Continue"));
    driver.finishTransitions();
    return std::dynamic_pointer_cast<QMGuidrelFlowMedicalIDViewController>(nav->viewControllers().back());
  }
  // The onboarding's navigation controller, or null when none is presented. The tab bar controller
  // owns it, so the raw pointer must not be kept past its dismissal.
  ui::UINavigationController* flow() {
    return dynamic_cast<ui::UINavigationController*>(app_->tabBarController()->presentedViewController().get());
  }
  // Null while the page has no editor open. The editor is the first page of a navigation
  // controller held by the Medical ID page.
  healthui::SMMedicalIDViewController* editorOf(QMGuidrelFlowMedicalIDViewController& page) {
    auto& nav = page.medicalIDEditor();
    return nav ? dynamic_cast<healthui::SMMedicalIDViewController*>(nav->viewControllers().front().get()) : nullptr;
  }
  // Replaces the stored record from another process. The tests call it before the launch and also
  // while the app runs, to change the record behind its back.
  static void storeMedicalID(const std::string& json) {
    const fs::path file = files::devicePath("/tmp/medical-id.json");
    fs::create_directories(file.parent_path());
    std::ofstream(file) << json;
    ASSERT_EQ(run(kTool + " medical-id set " + file.string()), "Medical ID saved\n");
  }
};

TEST_F(MedicalIDOnboardingPageTest, TheEditorEditsTheNewestStoredRecordCancelStaysAndASaveMovesOn) {
  storeMedicalID(R"({"name": "Ysra Pell", "allergies": "Latex"})");
  ui::testing::AppDriver driver;
  auto page = openPage(driver);
  ASSERT_TRUE(page);
  // The page reads the store itself. The checks below wait for that answer, because whether the
  // record is new depends on it.
  ASSERT_TRUE(driver.runUntil([&] { return page->fetchedMedicalIDData().has_value(); }, 30));
  EXPECT_FALSE(page->medicalIDIsNew());
  // Empty name fields keep the stored name; the weight entered reached the record.
  EXPECT_EQ(stored()["name"].stringValue(), "Ysra Pell");
  EXPECT_EQ(stored()["weight"].doubleValue(), 64);
  ASSERT_TRUE(driver.tap("Update Medical ID"));
  driver.finishTransitions();
  auto* editor = editorOf(*page);
  ASSERT_TRUE(editor);
  // How the editor is set up here: editing from the start, aware of the onboarding, no sign-up
  // because registrations are off, and Delete offered because a record exists.
  EXPECT_TRUE(editor->isEditMode());
  EXPECT_TRUE(editor->inGuidrel());
  EXPECT_FALSE(editor->organDonationSignupAvailable());
  EXPECT_TRUE(editor->showsDeleteButton());
  EXPECT_EQ(textOf(driver, "medical-id-name"), "Ysra Pell");
  ASSERT_TRUE(driver.tap("Cancel"));
  driver.finishTransitions();
  EXPECT_FALSE(page->medicalIDEditor());
  // Compares addresses: Cancel must leave the very same page on top, not a new copy of it.
  EXPECT_EQ(flow()->viewControllers().back().get(), page.get());

  // Changed by another process while the app was away: coming back reads it again, and
  // the editor edits that one, not the record the details page handed over.
  storeMedicalID(R"({"name": "Ysra Pell-Oduya", "allergies": "Latex"})");
  // Taken before the app goes to the background, so the wait below can tell a new read from the
  // earlier one. The name is checked too, as a new read alone does not prove that the changed
  // record arrived.
  const int before = page->fetches();
  ui::UIApplication::sharedApplication().enterBackground();
  ui::UIApplication::sharedApplication().enterForeground();
  ASSERT_TRUE(driver.runUntil([&] {
    return page->fetches() > before && page->fetchedMedicalIDData() && page->fetchedMedicalIDData()->name == "Ysra Pell-Oduya";
  }, 30));
  ASSERT_TRUE(driver.tap("Update Medical ID"));
  driver.finishTransitions();
  EXPECT_EQ(textOf(driver, "medical-id-name"), "Ysra Pell-Oduya");
  ASSERT_GT(driver.typeText("id:medical-id-notes", "Carries an inhaler"), 0u);
  ASSERT_TRUE(driver.tap("Done"));
  // No further tap is made: the successful save itself must move the onboarding on to its last
  // page.
  ASSERT_TRUE(driver.runUntil([&] {
    driver.finishTransitions();
    return driver.find("Get Started") != nullptr;
  }, 30));
  EXPECT_FALSE(flow()->presentedViewController());
  // Only the notes were typed. Finding the name and the allergy as well shows that the save kept
  // the rest of the changed record.
  const Dictionary record = stored();
  EXPECT_EQ(record["name"].stringValue(), "Ysra Pell-Oduya");
  EXPECT_EQ(record["allergies"].stringValue(), "Latex");
  EXPECT_EQ(record["notes"].stringValue(), "Carries an inhaler");
}

// A store slower than the user: the details page is left before its read of the Medical ID
// answers. The page still starts from the stored record with the weight entered, saved
// before the page reads it back.
TEST_F(MedicalIDOnboardingPageTest, ASlowStoreStillGetsTheDetailsIntoTheStoredRecordBeforeThePageReadsIt) {
  storeMedicalID(R"({"name": "Ysra Pell", "allergies": "Latex"})");
  // Set before the launch, so the onboarding's first reads of the Medical ID are already slow.
  setServiceSetting("MedicalIDDelay", Value(1.0));
  ui::testing::AppDriver driver;
  auto page = openPage(driver);
  ASSERT_TRUE(page);
  ASSERT_TRUE(driver.runUntil([&] { return page->fetchedMedicalIDData().has_value(); }, 30));
  // Looks at the first record the page receives. It must contain the weight already, which it can
  // only do if the details were saved before the read.
  EXPECT_EQ(page->fetchedMedicalIDData()->weightKilograms, std::optional<double>(64));
  EXPECT_EQ(stored()["weight"].doubleValue(), 64);
  EXPECT_EQ(stored()["allergies"].stringValue(), "Latex");
  ASSERT_TRUE(driver.tap("Update Medical ID"));
  driver.finishTransitions();
  EXPECT_EQ(textOf(driver, "medical-id-allergies"), "Latex");
  setServiceSetting("MedicalIDDelay", Value());
}

// A failed read must not look like an absent record. The test goes from failure to a good read and
// checks at each stage which actions the page offers.
TEST_F(MedicalIDOnboardingPageTest, AMedicalIDThatCannotBeReadOffersNoEditorUntilItIsReadAgain) {
  storeMedicalID(R"({"name": "Ysra Pell", "allergies": "Latex"})");
  setServiceSetting("MedicalIDError", Value("unwell"));
  ui::testing::AppDriver driver;
  auto page = openPage(driver);
  ASSERT_TRUE(page);
  // Being found is not enough, since a hidden label can still be in the tree, so it must also be
  // showing. The same test is used again after the recovery, when it must be false.
  auto unreadable = [&] {
    auto* label = driver.find("id:guidrel-medical-id-unreadable");
    return label && ui::testing::isShowing(*label);
  };
  ASSERT_TRUE(driver.runUntil(unreadable, 30));
  // An empty record saved over the unread one would lose it.
  EXPECT_FALSE(driver.tap("Create Medical ID"));
  EXPECT_FALSE(page->medicalIDEditor());
  setServiceSetting("MedicalIDError", Value(""));
  // Returning to the foreground is what makes the page read again, so the user gets the editor
  // back without restarting the onboarding.
  ui::UIApplication::sharedApplication().enterBackground();
  ui::UIApplication::sharedApplication().enterForeground();
  ASSERT_TRUE(driver.runUntil([&] { return page->fetchedMedicalIDData().has_value(); }, 30));
  EXPECT_FALSE(unreadable());
  ASSERT_TRUE(driver.tap("Update Medical ID"));
  driver.finishTransitions();
  EXPECT_EQ(textOf(driver, "medical-id-allergies"), "Latex");
  ASSERT_TRUE(driver.tap("Cancel"));
  driver.finishTransitions();
  // Not Now leaves the page without a save. The stored name at the end shows that neither the
  // failed read nor the cancelled editor cost the user the record.
  ASSERT_TRUE(driver.tap("Not Now"));
  driver.finishTransitions();
  EXPECT_TRUE(driver.find("Get Started"));
  EXPECT_EQ(stored()["name"].stringValue(), "Ysra Pell");
}

// The first case is the one with an offer. Each of the others changes one input from it, so a
// wrong result points at that one switch.
INSTANTIATE_TEST_SUITE_P(Switches, MedicalIDOnboardingTest,
                         ::testing::Values(OnboardingCase{true, false, true}, OnboardingCase{false, false, false},
                                           OnboardingCase{true, true, false}));

}  // namespace

}  // namespace medical_id
