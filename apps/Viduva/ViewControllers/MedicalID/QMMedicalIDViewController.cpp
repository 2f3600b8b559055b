/*
 * Keeps one copy of the user's Medical ID and moves the tab between a root table, a pushed viewer
 * and a presented editor to match it. Reads go through load(), which either asks the store or
 * hands the held copy to handleFetched(); that step then picks the viewer, the invitation or the
 * failure text. Create prefills a record, marks it with medicalIDIsNew_ and opens the editor,
 * whose delegate calls keep or drop it. Store answers that touch members first hop to the main
 * queue and test alive_. loading_ and creating_ allow one fetch and one prefill at a time.
 */
#include "apps/Viduva/ViewControllers/MedicalID/QMMedicalIDViewController.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthService.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/ui/Bars.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"

namespace viduva {

namespace ui = platform::ui;
namespace health = platform::health;
namespace healthui = platform::healthui;

namespace {

platform::log::Logger& medicalLog() { return platform::log::Logger::get("com.orvek.Viduva", "medical-id"); }

// A cell of the root: a line of text and, when given, one action button under it.
std::shared_ptr<ui::UITableViewCell> actionCell(const char* reuse, const std::string& text, const std::string& action,
                                                std::function<void()> tapped) {
  auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, reuse);
  cell->selectionStyle = ui::UITableViewCellSelectionStyle::None;
  cell->textLabel()->setText(text);
  cell->textLabel()->setNumberOfLines(0);
  // With an empty action no button is made and tapped goes unused, so text-only callers can pass
  // {} for it.
  if (!action.empty()) {
    auto button = ui::UIButton::buttonWithType(ui::UIButtonType::System);
    button->setTitle(action, ui::UIControlStateNormal);
    // As wide as its title needs, so a longer action reads whole beside its text.
    const double width = std::max(170.0, std::ceil(button->sizeThatFits({}).width));
    // The width has a floor of 170 and is rounded up to a whole point: a title needing 201.3 gets
    // 202, one needing 90 gets 170.
    button->setFrame({{0, 0}, {width, 36}});
    button->addTarget(button.get(), [tapped](ui::UIControl&) { tapped(); }, ui::UIControlEventTouchUpInside);
    cell->accessoryView = button;
  }
  return cell;
}

}  // namespace

QMMedicalIDViewController::QMMedicalIDViewController(std::shared_ptr<QMScreenServices> profile)
    : ui::UITableViewController(ui::UITableViewStyle::Plain), profile_(std::move(profile)) {
  // load() can run this early because its callbacks are guarded by alive_, not by
  // shared_from_this(), which has no owner to share until construction is over.
  setTitle("Medical ID");
  tabBarItem().setTitle("Medical ID");
  // Started before the view exists, so that the record is usually there when the tab opens.
  load();
}

// Clearing the flag turns queued main-queue blocks into no-ops. token_ stays -1 when registration
// failed or the view was never loaded, and then there is nothing to cancel.
QMMedicalIDViewController::~QMMedicalIDViewController() {
  *alive_ = false;
  if (token_ >= 0) platform::notify::cancel(token_);
}

std::weak_ptr<healthui::SMMedicalIDViewControllerDelegate> QMMedicalIDViewController::weakSelf() {
  return std::dynamic_pointer_cast<healthui::SMMedicalIDViewControllerDelegate>(shared_from_this());
}

// The order of the tests decides. A refetch under a pushed viewer reports Loading, not Viewer, and
// a failed fetch reports Failed only when no viewer is up and no record is held from an earlier
// read.
QMMedicalIDViewController::State QMMedicalIDViewController::state() const {
  if (loading_) return State::Loading;
  if (current_.lock()) return State::Viewer;
  if (fetchFailed_ && !medicalIDData_) return State::Failed;
  return State::Invitation;
}

void QMMedicalIDViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  tableView().separatorStyle = ui::UITableViewCellSeparatorStyle::None;
  tableView().estimatedRowHeight = 240;
  tableView().rowHeight = 150;
  // If the constructor's fetch is still running this returns at once. If it already delivered a
  // record, handleFetched() kept it without showing it, and this call puts it on screen.
  load();
  std::weak_ptr<bool> alive = alive_;
  auto registration = platform::notify::registerDispatch(
      health::kSMMedicalIDDidChangeNotification, platform::dispatch::Queue::main(), [this, alive](int) {
        auto still = alive.lock();
        if (!still || !*still) return;
        shouldReload_ = true;
        // With a fetch under way the load() below returns at once, so this flag is what makes the
        // running fetch's answer be dropped and asked for again.
        if (loading_) changedDuringFetch_ = true;
        load();
      });
  if (registration.ok()) token_ = registration.token;
}

void QMMedicalIDViewController::viewWillAppear(bool animated) {
  ui::UITableViewController::viewWillAppear(animated);
  updateNavigationbar();
  // With a record held, no viewer up and no reload due, this pushes the viewer without asking the
  // store. With no record held it fetches, which is also how a failed read is retried.
  load();
}

void QMMedicalIDViewController::viewDidAppear(bool animated) {
  ui::UITableViewController::viewDidAppear(animated);
  announce();
  profile_->notificationManager().setEmergencySOSBadgeCountToZero();
  // The editor may have gone by other means than its own buttons.
  if (editor_ && presentedViewController() != editor_) {
    editor_.reset();
    // medicalIDIsNew_ means the held record came from a prefill and was not read from the store,
    // so it must go with its editor. A record the store gave stays.
    if (medicalIDIsNew_) {
      medicalIDData_.reset();
      medicalIDIsNew_ = false;
    }
  }
}

void QMMedicalIDViewController::traitCollectionDidChange(const ui::UITraitCollection& previous) {
  ui::UITableViewController::traitCollectionDidChange(previous);
  if (isViewLoaded() && previous.preferredContentSizeCategory != traitCollection().preferredContentSizeCategory)
    tableView().reloadData();
}

void QMMedicalIDViewController::announce() {
  profile_->userActivityManager().changeActivityForResponder(this, {});
}

// Once a registrant is stored, the table's donor section no longer carries a sign-up button, so
// Edit in the bar is the way back to the registration screen. Call this again whenever the
// registration may have changed.
void QMMedicalIDViewController::updateNavigationbar() {
  if (healthui::SMOrganDonationConnectionManager::hasStoredRegistrant())
    navigationItem().setRightBarButtonItem(std::make_shared<ui::UIBarButtonItem>(
        ui::UIBarButtonSystemItem::Edit, [this](ui::UIBarButtonItem&) { organDonationSignupButtonTapped(); }));
  else
    navigationItem().setRightBarButtonItem(nullptr);
}

// Either starts a fetch, when no record is held or a reload is due, or shows the held record if no
// viewer is up. A call during a fetch does nothing; its answer will update the screen.
void QMMedicalIDViewController::load() {
  if (loading_) return;
  if (!medicalIDData_ || shouldReload_) {
    // Set before the reload, because numberOfSectionsInTableView() reads it to empty the table
    // while the fetch runs.
    loading_ = true;
    ++fetches_;
    // The constructor calls load() before there is a view, so the table is touched only once it is
    // loaded.
    if (isViewLoaded()) tableView().reloadData();
    std::weak_ptr<bool> alive = alive_;
    profile_->healthStore()->fetchMedicalIDData(
        [this, alive](std::optional<health::SMMedicalIDData> record, std::optional<platform::Error> error) {
          platform::dispatch::Queue::main()->async([this, alive, record, error] {
            auto still = alive.lock();
            if (!still || !*still) return;
            if (changedDuringFetch_) {
              // The answer may predate the change: ask once more instead of showing it.
              changedDuringFetch_ = false;
              // loading_ has to be cleared before load() is called, or that call would return at
              // once and the tab would stay empty. For example, a change during fetch 1 drops
              // answer 1 and starts fetch 2, whose answer is used unless another change arrives
              // meanwhile.
              loading_ = false;
              return load();
            }
            handleFetched(record, error);
          });
        });
    return;
  }
  // The record is passed by value, so handleFetched() can move its parameter into medicalIDData_
  // without moving the member onto itself.
  if (!current_.lock()) handleFetched(medicalIDData_, std::nullopt);
}

// Common end of a store answer and of a held record that still has to be shown. It must run on the
// main queue, as it changes the members and the screens.
void QMMedicalIDViewController::handleFetched(std::optional<health::SMMedicalIDData> record,
                                              std::optional<platform::Error> error) {
  loading_ = false;
  fetchFailed_ = error.has_value();
  if (error) {
    // Not "no Medical ID": what is held and shown stays, and nothing invites a new one.
    medicalLog().error("The Medical ID could not be read: %{public}@", error->description());
    // Under a pushed viewer the root table is covered, so it is reloaded only when it is what the
    // user sees.
    if (isViewLoaded() && !current_.lock()) tableView().reloadData();
    return;
  }
  medicalIDData_ = std::move(record);
  // Cleared before showMedicalIDView() runs, since the screen factory reads it to decide on the
  // delete button. After a new record is saved, this is the step that ends its "new" state.
  if (medicalIDData_) medicalIDIsNew_ = false;
  // The record is kept for the load() in viewDidLoad(), which shows it.
  if (!isViewLoaded()) return;
  if (!medicalIDData_) {
    // The record is gone, so a viewer still on the stack is popped to uncover the invitation.
    if (auto* nav = navigationController()) nav->popToRootViewControllerAnimated(false);
    tableView().reloadData();
    return;
  }
  showMedicalIDView();
}

void QMMedicalIDViewController::showMedicalIDView() {
  // An editor still open gives way to the record that has just arrived.
  dismissMedicalIDEditor();
  // A viewer that is already up is refreshed in place; pushing another would stack two of them.
  if (auto viewer = current_.lock()) {
    // The viewer shows the newest record, also one another process saved.
    if (medicalIDData_) viewer->setMedicalIDData(*medicalIDData_);
    return;
  }
  auto viewer = medicalIDViewControllerInEditMode(false);
  viewer->setAllowsEditing(true);
  viewer->setShowsHints(true);
  viewer->setMedicalIDData(medicalIDData_.value_or(health::SMMedicalIDData{}));
  viewer->setTitle(title());
  viewer->setTabImageName("medical_ID");
  // The root below holds the invitation to create a record, which does not fit while one exists.
  viewer->navigationItem().setHidesBackButton(true);
  current_ = viewer;
  auto* nav = navigationController();
  // current_ is weak, so without a navigation controller the new viewer goes away on return and a
  // later load() can build another.
  if (!nav) return;
  // During a transition the push waits for its completion. The block holds the viewer strongly, as
  // current_ would not keep it alive until then, and the navigation controller weakly. If the
  // coordinator does not take the block, the push below happens at once.
  if (nav->isTransitioning()) {
    std::weak_ptr<ui::UIViewController> weakNav = nav->shared_from_this();
    if (auto coordinator = nav->transitionCoordinator();
        coordinator && coordinator->animateAlongsideTransition({}, [weakNav, viewer](ui::UIViewControllerTransitionCoordinator&) {
          if (auto n = std::dynamic_pointer_cast<ui::UINavigationController>(weakNav.lock())) n->pushViewController(viewer, false);
        }))
      return;
  }
  nav->pushViewController(viewer, false);
}

// Builds both the viewer and the editor. medicalIDIsNew_ must be right before the call: a new
// record gets no delete button, as the store has nothing to delete yet.
std::shared_ptr<healthui::SMMedicalIDViewController> QMMedicalIDViewController::medicalIDViewControllerInEditMode(bool editMode) {
  auto screen = std::make_shared<healthui::SMMedicalIDViewController>(editMode, false, true);
  screen->setHealthStore(profile_->healthStore());
  screen->setDelegate(weakSelf());
  screen->setShowsDeleteButton(!medicalIDIsNew_);
  return screen;
}

// Only an unanswered 0 is changed. With a stored registrant 0 becomes 1, while a 2 the user chose
// stays 2.
health::SMMedicalIDData QMMedicalIDViewController::prefilledRecord(health::SMMedicalIDData fromStore) {
  // A registered donor is a donor in the record's own codes (1); its 2 would say "not a donor".
  if (healthui::SMOrganDonationConnectionManager::hasStoredRegistrant() && fromStore.organDonor == 0) fromStore.organDonor = 1;
  return fromStore;
}

void QMMedicalIDViewController::createMedicalIDTapped() {
  if (medicalIDData_) return showMedicalIDEditor();
  // A second tap while the prefill is under way is ignored, so two editors are not presented.
  if (creating_) return;
  creating_ = true;
  std::weak_ptr<bool> alive = alive_;
  profile_->healthStore()->createMedicalIDDataPrefilled([this, alive](health::SMMedicalIDData prefilled,
                                                                      std::optional<platform::Error> error) {
    // Off the main thread: what the store lacks comes from the user's own contact card.
    if (error) prefilled = health::SMMedicalIDData{};
    healthui::SMMedicalIDLoadDataFromMeCard(prefilled);
    platform::dispatch::Queue::main()->async([this, alive, prefilled, error] {
      auto still = alive.lock();
      if (!still || !*still) return;
      creating_ = false;
      // Without the store's details the user still gets an empty record to fill in.
      if (error) medicalLog().error("The Medical ID could not be prefilled: %{public}@", error->description());
      // A fetch may have delivered a stored record during the prefill. That record wins: it is not
      // marked new, and the editor opens on it instead of on the prefilled one.
      if (!medicalIDData_) {
        medicalIDData_ = prefilledRecord(prefilled);
        medicalIDIsNew_ = true;
      }
      showMedicalIDEditor();
    });
  });
}

void QMMedicalIDViewController::showMedicalIDEditor() {
  auto editor = medicalIDViewControllerInEditMode(true);
  editor->setMedicalIDData(medicalIDData_.value_or(health::SMMedicalIDData{}));
  // Held strongly so that later calls can compare it with presentedViewController() and tell
  // whether this editor is still up.
  editor_ = std::make_shared<ui::UINavigationController>(editor);
  presentViewController(editor_, true);
}

void QMMedicalIDViewController::dismissMedicalIDEditor() {
  // Does nothing when no editor is up or something else is presented, so callers need not check
  // and an unrelated screen is not dismissed.
  if (!editor_ || presentedViewController() != editor_) return;
  dismissViewControllerAnimated(true);
  editor_.reset();
}

void QMMedicalIDViewController::medicalIDViewControllerDidCancel(healthui::SMMedicalIDViewController&) {
  // Dropped before the dismissal: load() takes a held record for a stored one and would push a
  // viewer for what the user just cancelled. Cancelling an edit of a stored record leaves it held.
  if (medicalIDIsNew_) {
    medicalIDData_.reset();
    medicalIDIsNew_ = false;
  }
  dismissMedicalIDEditor();
}

void QMMedicalIDViewController::medicalIDViewControllerDidSave(healthui::SMMedicalIDViewController& editor) {
  // What the editor stored is the record now; the next appearance shows it in the viewer.
  medicalIDData_ = editor.medicalIDData();
  dismissMedicalIDEditor();
}

void QMMedicalIDViewController::medicalIDViewControllerDidDelete(healthui::SMMedicalIDViewController&) {
  medicalIDData_.reset();
  medicalIDIsNew_ = false;
  // The callback captures nothing, so it may run after this screen is gone.
  profile_->healthStore()->deleteMedicalIDData([](std::optional<platform::Error> error) {
    if (error) medicalLog().error("The Medical ID was not deleted: %{public}@", error->description());
  });
  dismissMedicalIDEditor();
}

void QMMedicalIDViewController::medicalIDViewControllerDidAppear(healthui::SMMedicalIDViewController&) { announce(); }

void QMMedicalIDViewController::organDonationSignupButtonTapped() {
  auto registration = std::make_shared<healthui::SMOrganDonationRegisterViewController>();
  registration->setMedicalIDData(medicalIDData_);
  std::weak_ptr<bool> alive = alive_;
  registration->setRegistrationCompletionHandler([this, alive] {
    auto still = alive.lock();
    if (!still || !*still) return;
    load();
    dismissViewControllerAnimated(true);
    updateNavigationbar();
    // A new registrant takes the donor section from one row to two, so the table is asked again.
    if (isViewLoaded()) tableView().reloadData();
  });
  presentViewController(std::make_shared<ui::UINavigationController>(registration), true);
}

// No sections while loading. After a failed read with nothing held there is one, for the message
// alone; otherwise the donor section joins the first where registration is available.
long QMMedicalIDViewController::numberOfSectionsInTableView(ui::UITableView&) {
  if (loading_) return 0;
  if (fetchFailed_ && !medicalIDData_) return 1;
  return healthui::SMOrganDonationConnectionManager::isOrganDonationRegistrationAvailable() ? 2 : 1;
}

long QMMedicalIDViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  if (section == 0) return 1;
  using M = healthui::SMOrganDonationConnectionManager;
  // The condition must stay the exact opposite of the sign-up test in
  // tableViewCellForRowAtIndexPath(): two rows are the registrant and the thanks, one row is the
  // sign-up.
  return M::hasStoredRegistrant() || M::shouldShowStoreDemoOrganDonation() ? 2 : 1;
}

std::shared_ptr<ui::UITableViewCell> QMMedicalIDViewController::tableViewCellForRowAtIndexPath(ui::UITableView&,
                                                                                             ui::NSIndexPath p) {
  if (p.section == 0) {
    if (fetchFailed_ && !medicalIDData_)
      return actionCell("SMMedicalIDCallToActionTableViewCell", "The Medical ID could not be read.", "", {});
    return actionCell("SMMedicalIDCallToActionTableViewCell",
                      "Medical ID shows important medical details in an emergency.", "Create Medical ID",
                      [this] { createMedicalIDTapped(); });
  }
  using M = healthui::SMOrganDonationConnectionManager;
  if (!M::hasStoredRegistrant() && !M::shouldShowStoreDemoOrganDonation())
    return actionCell("SMOrganDonationCallToActionTableViewCell", "Sign up to be an organ, eye and tissue donor.",
                      "Sign Up as Organ Donor", [this] { organDonationSignupButtonTapped(); });
  if (p.row == 0) {
    const platform::Dictionary registrant = M::storedRegistrant();
    const std::string name = registrant["name"].stringValue();
    // A registrant without a name, as may happen when only the demo condition holds, gets the
    // plain text without a trailing colon.
    return actionCell("SMIDRegisteredReviewCell", name.empty() ? "Registered organ donor" : "Registered organ donor: " + name, "", {});
  }
  return actionCell("SMOrganDonationRegisteredTableViewCell", "Thank you for registering with the donor registry.", "", {});
}

}  // namespace viduva
