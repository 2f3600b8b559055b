// The sharing tab's script verbs:
//   friends                          the tab's page (introduction, sign-in, upgrade or list),
//                                    the set-up page's texts, the list's sort and rows
//   awaitfriends TEXT [SECONDS]      until the tab shows TEXT
//   awaitfriendgone TEXT [SECONDS]   until the list no longer shows TEXT, with no friend's day open
//   answer ID accept|ignore          answers a friend's invitation from the inbox
//   invitefriend ADDRESS...          sends the phone's invitations (all reachable, or none)
//   invitation [SECONDS]             until the last send was decided: its outcome
//   friendrows                       the list's table as its rows show it: each section's
//                                    title, then each friend's row with its name, value lines
//                                    and move ring
//   openfriend ID                    opens a friend's day
//   frienddetail                     the open friend's rings, goals, workouts, awards and buttons
//   peekfriend TEXT|commit|cancel    a firm press on the list's friend row holding TEXT: the day
//                                    it previews; pressing further opens it, or letting go
//   friendaction mute|hide|remove|message
//                                    as the open friend's buttons do (remove asks first: answer
//                                    with "alert Remove" or "alert Cancel")
//   sortfriends name|move|exercise|steps|workouts|pushes
//   openfriendbadge TITLE            opens one of the open friend's awards large
//   awaitfrienddetail TEXT [SECONDS] until the open friend's day shows TEXT
//   awaitaccounts [SECONDS]          until the phone and the wrist device have both answered
//   inboxbutton [slideoff]           the inbox button's badge; a press that slides off it
//   inbox open|show|rings ID|accept ID|ignore ID|withdraw ID|friend ID|message|terms|done
//                                    the inbox: opened from the list's button, its sections,
//                                    an invitation's answers, a sent one withdrawn, a friend's
//                                    day, the group message, the terms' link and Done
//   awaitinbox [!]TEXT [SECONDS]     until the inbox shows TEXT (with "!", no longer shows it)
//   markfile PATH                    makes PATH, to tell a waiting script
//   addfriend open|show|type TEXT|enter|pick NAME|send|cancel
//                                    the add-friend screen: opened from the list's button, its
//                                    mode, rows and recipients, typing, finishing the typed
//                                    address, a row tapped by its name, Send and Cancel
//   awaitaddfriend TEXT [SECONDS]    until the add-friend screen shows TEXT
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "apps/Fitness/run/FitnessScriptVerbs.h"
#include "apps/Fitness/app/FitnessAppDelegate.h"
#include "apps/Fitness/sharing/FWFriendInbox.h"
#include "platform/ui/testing/Runner.h"

namespace fitness {

namespace ui = platform::ui;
using ui::testing::StepResult;

namespace {


// The common way into the sharing tab for the verbs below. It gives null while there is no
// delegate or the app isn't set up, so a caller that has tested the result needs no further test
// of the app.
std::shared_ptr<FWFriendListViewController> list() {
  auto app = FitnessAppDelegate::shared();
  return app && app->isSetUp() ? app->friendListViewController() : nullptr;
}

// The tab's page (and the set-up page's texts while it shows), then the list.
std::string sharingText() {
  auto app = FitnessAppDelegate::shared();
  auto l = list();
  // Without a list the text is empty, which lets a wait for some text go on. If there is a list,
  // the app was found and set up, so app can be used below without a test.
  if (!l) return {};
  std::string out = joinLines(app->sharingNavigationController()->description());
  return out + " | " + joinLines(l->description());
}

// The friend's day open from the inbox, else from the list.
std::shared_ptr<FWFriendDetailViewController> openFriendDetail() {
  // The inbox is asked first because it can have a friend's day of its own open; the list's day is
  // used only when it has none. The verbs that read or act on "the open friend" go through here,
  // so they work the same from either place. Null means that neither has one.
  auto l = list();
  if (!l) return nullptr;
  if (auto inbox = l->inbox())
    if (auto d = inbox->openDetail()) return d;
  return l->openDetail();
}

// An empty result means that the inbox isn't open, and awaitinbox relies on that. An open inbox
// always gives at least the button's part: a badge of "2" starts the text with "button Inbox (2)",
// an empty badge with "button Inbox".
std::string inboxText() {
  auto l = list();
  auto inbox = l ? l->inbox() : nullptr;
  if (!inbox) return {};
  // The conditional yields a temporary string, and binding it to a const reference keeps it alive
  // to the end of the function.
  const auto& badge = l->inboxButton() ? l->inboxButton()->badgeText() : std::string();
  std::string button = badge.empty() ? "Inbox" : "Inbox (" + badge + ")";
  return "button " + button + " | " + joinLines(inbox->description());
}

// Empty while the screen isn't open, so awaitaddfriend also covers the time before it appears.
std::string addFriendText() {
  auto l = list();
  auto a = l ? l->addFriendScreen() : nullptr;
  return a ? joinLines(a->description()) : std::string();
}

}  // namespace

// runFitness calls this before the application is launched, when there is no list to hold yet. The
// callbacks therefore look up the screens they need at the time their step runs.
void registerSharingScriptVerbs() {
  ui::testing::addScriptVerb("addfriend", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto l = list();
    if (!l || args.empty()) return StepResult{false, "addfriend open|show|type TEXT|enter|pick NAME|send|cancel"};
    const std::string& what = args[0];
    // Opening finishes its transition first and then goes on to the common path, so the screen is
    // looked up once it has been presented and its text becomes the answer.
    if (what == "open") {
      l->presentAddFriend();
      driver.finishTransitions();
    }
    // Every command from here on needs the screen, "cancel" and "show" included, so a script has
    // to run "addfriend open" first.
    auto a = l->addFriendScreen();
    if (!a) return StepResult{false, "addfriend: the add-friend screen is not open"};
    if (what == "type") {
      a->recipientView().typeText(args.size() > 1 ? args[1] : "");
    } else if (what == "enter") {
      a->recipientView().finishEnteringRecipient();
    } else if (what == "pick" && args.size() > 1) {
      // The table shows either suggestions or search results, and a row number means something
      // only within the list shown. The count and the names below must therefore come from the
      // same one.
      const auto& rows = a->showsSuggestions() ? a->unselectedShownContacts().size() : a->searchResults().size();
      bool picked = false;
      // The loop ends at the first match. It has to, since selecting a row may change the lists
      // while the row count was taken before.
      for (std::size_t i = 0; i < rows && !picked; ++i) {
        // Suggestions are matched by name only, search results by name and address together, so a
        // found contact can also be picked by part of its address.
        const std::string name = a->showsSuggestions() ? a->unselectedShownContacts()[i].name
                                                       : a->searchResults()[i].displayName + " " + a->searchResults()[i].address;
        if (name.find(args[1]) != std::string::npos) {
          a->selectRow(i);
          picked = true;
        }
      }
      if (!picked) return StepResult{false, "addfriend pick: no row \"" + args[1] + "\""};
    } else if (what == "send") {
      // Unlike "cancel", this doesn't wait for transitions, so the screen may still be closing
      // when the step ends; "inbox open" finishes such transitions before it taps.
      a->doneButtonTapped();
    } else if (what == "cancel") {
      a->cancelButtonTapped();
      driver.finishTransitions();
    } else if (what != "open" && what != "show") {
      // "pick" without a name ends here too, because its branch asks for a second argument.
      return StepResult{false, "addfriend open|show|type TEXT|enter|pick NAME|send|cancel"};
    }
    return StepResult{true, "addfriend " + what + ": " + addFriendText()};
  });
  ui::testing::addScriptVerb("awaitaddfriend", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    if (args.empty()) return StepResult{false, "awaitaddfriend TEXT [SECONDS]"};
    const std::string wanted = args[0];
    const double seconds = args.size() > 1 ? std::atof(args[1].c_str()) : 60;
    const bool ok = ui::testing::awaitUntil(driver, [&] { return addFriendText().find(wanted) != std::string::npos; }, seconds);
    // On failure the answer adds what the screen showed at the end, so the transcript tells what
    // came instead.
    return StepResult{ok, ok ? "awaitaddfriend: \"" + wanted + "\"" : "awaitaddfriend: no \"" + wanted + "\" came: " + addFriendText()};
  });
  ui::testing::addScriptVerb("friends", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto l = list();
    if (!l) return StepResult{false, "friends: the sharing tab is not shown"};
    // The application keeps the addresses it was asked to open; the last one is added to the
    // answer, which lets a script check a link without leaving the app.
    const auto& opened = ui::UIApplication::sharedApplication().openedURLs();
    return StepResult{true, "friends: " + sharingText() + (opened.empty() ? "" : " | opened " + opened.back())};
  });
  ui::testing::addScriptVerb("awaitfriends", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    if (args.empty()) return StepResult{false, "awaitfriends TEXT [SECONDS]"};
    const std::string wanted = args[0];
    const double seconds = args.size() > 1 ? std::atof(args[1].c_str()) : 60;
    const bool ok = ui::testing::awaitUntil(
        driver, [&] { return sharingText().find(wanted) != std::string::npos; },
        seconds);
    // The text searched covers the tab's page as well as the list, so the introduction or sign-in
    // texts can satisfy the wait too.
    return StepResult{ok, ok ? "awaitfriends: the list shows \"" + wanted + "\"" : "awaitfriends: no \"" + wanted + "\" came"};
  });
  // Until the list no longer shows TEXT and no friend's day is open.
  ui::testing::addScriptVerb("awaitfriendgone", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    if (args.empty()) return StepResult{false, "awaitfriendgone TEXT [SECONDS]"};
    const std::string gone = args[0];
    const double seconds = args.size() > 1 ? std::atof(args[1].c_str()) : 60;
    const bool ok = ui::testing::awaitUntil(
        driver,
        [&] {
          auto l = list();
          auto nav = l ? l->navigationController() : nullptr;
          // The list is tested first because sharingText() is empty without one, and an empty text
          // would look as if the friend had gone. The list must also be on top of its navigation,
          // so a friend's day that is still open holds the wait.
          return l && sharingText().find(gone) == std::string::npos && nav && nav->topViewController() == l.get();
        },
        seconds);
    return StepResult{ok, ok ? "awaitfriendgone: \"" + gone + "\" left the list" : "awaitfriendgone: \"" + gone + "\" stayed"};
  });
  ui::testing::addScriptVerb("answer", [](ui::testing::AppDriver&, const std::vector<std::string>& args) {
    auto l = list();
    // Any other word is refused here, so the comparison below can treat everything that isn't
    // "accept" as "ignore".
    if (!l || args.size() != 2 || (args[1] != "accept" && args[1] != "ignore")) return StepResult{false, "answer ID accept|ignore"};
    l->answerInvitation(args[0], args[1] == "accept");
    return StepResult{true, "answer " + args[0] + " " + args[1]};
  });
  ui::testing::addScriptVerb("invitefriend", [](ui::testing::AppDriver&, const std::vector<std::string>& args) {
    auto l = list();
    if (!l || args.empty()) return StepResult{false, "invitefriend ADDRESS..."};
    // The step tells only how many addresses were handed over. Whether they were sent is learned
    // with the "invitation" verb.
    l->sendInvitations(args);
    return StepResult{true, "invitefriend " + std::to_string(args.size()) + " address(es)"};
  });
  ui::testing::addScriptVerb("invitation", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto l = list();
    if (!l) return StepResult{false, "invitation: the sharing tab is not shown"};
    const double seconds = args.empty() ? 30 : std::atof(args[0].c_str());
    // A non-empty outcome means that the send was decided, for better or worse: a refusal also
    // ends the wait with success, and the script reads which it was from the text. The default
    // limit here is 30 seconds, not 60.
    const bool ok = ui::testing::awaitUntil(driver, [&] { return !l->lastInvitationOutcome().empty(); }, seconds);
    return StepResult{ok, ok ? "invitation: " + l->lastInvitationOutcome() : "invitation: no send was decided"};
  });
  ui::testing::addScriptVerb("friendrows", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto l = list();
    auto* table = l ? l->tableView() : nullptr;
    if (!table) return StepResult{false, "friendrows: the friend list is not shown"};
    // Lays out the table before its sections and rows are counted, so that pending changes are in.
    table->layoutIfNeeded();
    std::string out;
    for (long s = 0; s < table->numberOfSections(); ++s) {
      std::string title;
      // The title is read from the label inside the header view, the last one if there are
      // several. A section without a header or with an empty label is printed as "(no title)".
      if (auto header = l->tableViewViewForHeaderInSection(*table, s))
        for (const auto& v : header->subviews())
          if (auto* text = dynamic_cast<const ui::UILabel*>(v.get())) title = text->text();
      out += (out.empty() ? "" : " | ") + (title.empty() ? std::string("(no title)") : title) + ":";
      for (long r = 0; r < table->numberOfRowsInSection(s); ++r) {
        // A table has cells only for rows in view, so each row is scrolled in, without animation,
        // and laid out before its cell is asked for. Without this, rows below the fold would give
        // null and be missing from the answer.
        table->scrollToRowAtIndexPath({s, r}, ui::UITableViewScrollPosition::None, false);
        table->layoutIfNeeded();
        auto cell = std::dynamic_pointer_cast<FWFriendListTableViewCell>(table->cellForRowAtIndexPath({s, r}));
        // Rows with another kind of cell are left out, as the cast gives null for them.
        if (!cell) continue;
        const auto& groups = cell->ringView().groups();
        char move[32];
        // The first group's first fraction is the move ring: 0.756 prints as "move 76%", and a
        // ring past its goal at 1.5 as "move 150%". The tests for no groups and for an empty group
        // come first, so fractions is read only when there is something in it.
        std::snprintf(move, sizeof move, "move %lld%%", groups.empty() || groups[0].empty ? 0LL : std::llround(groups[0].fractions[0] * 100));
        // A row reads " NAME [LINE ONE / LINE TWO; move 76%]"; the part after the slash appears
        // only when the cell shows its second line.
        out += " " + cell->textLabel()->text() + " [" + cell->detailLineOneLabel().text() +
               (cell->showsDetailLineTwo() ? " / " + cell->detailLineTwoLabel().text() : std::string()) + "; " +
               (groups.empty() || groups[0].empty ? std::string("empty rings") : std::string(move)) + "]";
      }
    }
    // The loop has left the table at its last row; going back to the top gives later steps the
    // same starting position.
    table->setContentOffset({0, 0});
    return StepResult{true, "friendrows: " + out};
  });
  ui::testing::addScriptVerb("openfriend", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto l = list();
    if (!l || args.empty()) return StepResult{false, "openfriend ID"};
    l->openFriend(args[0]);
    driver.finishTransitions();
    // Success means that a day is open once the transitions are done, so an ID that opens nothing
    // fails the step when no day was open before.
    return StepResult{l->openDetail() != nullptr, "openfriend " + args[0]};
  });
  ui::testing::addScriptVerb("peekfriend", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto l = list();
    auto* context = l ? l->previewingContext() : nullptr;
    if (!context || args.empty()) return StepResult{false, "peekfriend TEXT|commit|cancel (with the friend list shown)"};
    if (args[0] == "commit" || args[0] == "cancel") {
      // Read before the commit or cancel, since either one ends the preview. Afterwards it could
      // no longer be told whether there had been anything to commit.
      const bool previewing = context->preview() != nullptr;
      if (args[0] == "commit") context->commit();
      else context->cancel();
      driver.finishTransitions();
      return StepResult{previewing, "peekfriend " + args[0] + (previewing ? "" : ": nothing was previewed")};
    }
    // The row is found by its text and pressed at a point, as a finger would do it. No matching
    // row means no point, and the step fails before any press.
    auto point = l->pointOfFriendRow(args[0]);
    if (!point) return StepResult{false, "peekfriend: no friend's row \"" + args[0] + "\""};
    auto preview = std::dynamic_pointer_cast<FWFriendDetailViewController>(context->press(*point));
    // A press that brings no preview still succeeds, so a script can check by the text that a row
    // gives none.
    if (!preview) return StepResult{true, "peekfriend: no preview"};
    // Asking for the view and laying it out makes the day ready before its description is read.
    // The preview stays open after this step, for "commit" or "cancel" to end.
    preview->view()->layoutIfNeeded();
    return StepResult{true, "peekfriend: previewed " + joinLines(preview->description())};
  });
  ui::testing::addScriptVerb("frienddetail", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto d = openFriendDetail();
    if (!d) return StepResult{false, "frienddetail: no friend's day is open"};
    return StepResult{true, "frienddetail: " + joinLines(d->description())};
  });
  ui::testing::addScriptVerb("friendaction", [](ui::testing::AppDriver&, const std::vector<std::string>& args) {
    auto d = openFriendDetail();
    if (!d || args.empty()) return StepResult{false, "friendaction mute|hide|remove|message (with a friend's day open)"};
    if (args[0] == "message") {
      // The list of opened addresses holds earlier ones too. Comparing its size before and after
      // makes sure that only an address opened by this step is reported.
      const auto before = ui::UIApplication::sharedApplication().openedURLs().size();
      d->sendMessage();
      const auto& opened = ui::UIApplication::sharedApplication().openedURLs();
      return StepResult{true, "friendaction message: " + (opened.size() > before ? "opened " + opened.back() : std::string("nothing opened"))};
    }
    // The other actions go by their name to the friend's day. "remove" brings up an alert, so this
    // step ends before the friend is removed and a later "alert" step decides.
    d->perform(args[0]);
    return StepResult{true, "friendaction " + args[0]};
  });
  ui::testing::addScriptVerb("awaitfrienddetail", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    if (args.empty()) return StepResult{false, "awaitfrienddetail TEXT [SECONDS]"};
    const std::string wanted = args[0];
    const double seconds = args.size() > 1 ? std::atof(args[1].c_str()) : 60;
    const bool ok = ui::testing::awaitUntil(
        driver,
        [&] {
          // Looked up anew at each poll, so the wait also works if the day opens, or changes from
          // the list's to the inbox's, while it runs.
          auto d = openFriendDetail();
          return d && joinLines(d->description()).find(wanted) != std::string::npos;
        },
        seconds);
    return StepResult{ok, ok ? "awaitfrienddetail: the day shows \"" + wanted + "\"" : "awaitfrienddetail: no \"" + wanted + "\" came"};
  });
  ui::testing::addScriptVerb("awaitaccounts", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const double seconds = args.empty() ? 60 : std::atof(args[0].c_str());
    auto app = FitnessAppDelegate::shared();
    auto nav = app ? app->sharingNavigationController() : nullptr;
    if (!nav) return StepResult{false, "awaitaccounts: the sharing tab is not made"};
    const bool ok = ui::testing::awaitUntil(driver, [&] { return nav->accountsAnswered(); }, seconds);
    // Success means only that both devices have answered, not that either has an account. That is
    // in the text, where true prints as 1 and false as 0, as in "phone=1 watch=0".
    return StepResult{ok, ok ? "awaitaccounts: phone=" + std::to_string(nav->phoneStratilAccountIsActive()) +
                                   " watch=" + std::to_string(nav->watchStratilAccountExists())
                             : "awaitaccounts: the phone or the wrist device did not answer"};
  });
  // "pullfriends": the list pulled down past its top; "pullfriends await [SECONDS]": until
  // the pull's control lets go.
  ui::testing::addScriptVerb("pullfriends", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto l = list();
    auto* table = l ? l->tableView() : nullptr;
    auto* control = l ? l->refreshControl() : nullptr;
    // The pull is a drag on the table, so the table must be in a window and not just exist.
    if (!table || !control || !table->window()) return StepResult{false, "pullfriends: the friend list is not on screen"};
    if (!args.empty() && args[0] == "await") {
      const bool ok = ui::testing::awaitUntil(driver, [&] { return !control->isRefreshing(); }, args.size() > 1 ? std::atof(args[1].c_str()) : 60);
      return StepResult{ok, ok ? "pullfriends: the refresh ended" : "pullfriends: still refreshing"};
    }
    // A negative distance moves the content offset above the top, which is a pull downwards. The
    // step succeeds whether or not the control started; the script reads that from the text.
    table->dragBy(0, -80);
    return StepResult{true, std::string("pullfriends: ") + (control->isRefreshing() ? "refreshing" : "not refreshing")};
  });
  // The list's bar: the left item's title, then the right items from the outermost in.
  ui::testing::addScriptVerb("friendbar", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto l = list();
    if (!l) return StepResult{false, "friendbar: no friend list"};
    // Items are recognized by identity, being the same object as one the list holds, and not by
    // title. A badge of "2" gives "inbox(2)", and an item the list doesn't hold gives "other".
    const auto name = [&](const std::shared_ptr<ui::UIBarButtonItem>& item) -> std::string {
      if (item == l->addFriendBarButtonItem()) return "add";
      if (item == l->inboxBarButtonItem()) {
        const std::string badge = l->inboxButton()->badgeText();
        return badge.empty() ? "inbox" : "inbox(" + badge + ")";
      }
      if (item == l->sortBarButtonItem()) return "sort \"" + item->title() + "\"";
      return "other";
    };
    auto& nav = l->navigationItem();
    std::string out = "friendbar: left " + (nav.leftBarButtonItem() ? name(nav.leftBarButtonItem()) : std::string("none")) + ", right";
    for (const auto& item : nav.rightBarButtonItems()) out += " " + name(item);
    return StepResult{true, out};
  });
  ui::testing::addScriptVerb("inboxbutton", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto l = list();
    auto button = l ? l->inboxButton() : nullptr;
    // Without a window the button's frame can't be converted to the window coordinates that the
    // drag needs.
    if (!button || !button->window()) return StepResult{false, "inboxbutton [slideoff]: the inbox button is not on screen"};
    std::string done;
    if (!args.empty() && args[0] == "slideoff") {
      // Pressed, then the finger slides off the button before it lifts.
      const ui::CGRect frame = button->convertRectToView(button->bounds(), nullptr);
      // Starts at the middle of the button and ends 60 below its lower edge, at the same x. For a
      // button from y = 50 to 94 that is from 72 to 154, well outside when the finger lifts.
      driver.drag({frame.midX(), frame.midY()}, {frame.midX(), frame.maxY() + 60});
      driver.finishTransitions();
      // The answer tells whether the press opened the inbox in spite of sliding off, and with
      // which alpha the button was left. The alpha is cut to three characters, not rounded: 1
      // prints as "1.0" and 0.25 as "0.2".
      done = std::string(l->inbox() ? "the inbox opened" : "no inbox") + ", alpha " + std::to_string(button->alpha()).substr(0, 3) + " | ";
    }
    // The badge's size and place are read next, so a layout still pending after a change of its
    // text must be done first.
    button->layoutIfNeeded();
    const auto& badge = button->badge();
    char shape[96];
    std::snprintf(shape, sizeof shape, "%.0fx%.0f, top %.0f", badge.bounds().width(), badge.bounds().height(), badge.frame().minY());
    return StepResult{true, "inboxbutton: " + done +
                                (badge.isHidden() ? std::string("no badge") : "badge " + badge.badgeText() + " (" + shape + ")")};
  });
  ui::testing::addScriptVerb("inbox", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto l = list();
    const char* usage = "inbox open|show|rings ID|accept ID|ignore ID|withdraw ID|friend ID|message|terms|done";
    if (!l || args.empty()) return StepResult{false, usage};
    const std::string& what = args[0];
    if (what == "open") {
      // A screen still closing (add friend after its send) would keep the inbox from coming.
      driver.finishTransitions();
      // A finger on the navigation bar's inbox button.
      auto button = l->inboxButton();
      // Tested after the transitions, as a closing screen may be what kept the button out of the
      // window.
      if (!button || !button->window()) return StepResult{false, "inbox open: the inbox button is not on screen"};
      const ui::CGRect frame = button->convertRectToView(button->bounds(), nullptr);
      driver.tapAt({frame.midX(), frame.midY()});
      driver.finishTransitions();
    }
    // Looked up after the tap, so that "open" finds the inbox it has just brought up. For the
    // other commands it must be open already.
    auto inbox = l->inbox();
    if (!inbox) return StepResult{false, "inbox: the inbox is not open"};
    if (what == "rings" && args.size() > 1) {
      auto g = inbox->ringsOfFriend(args[1]);
      // There are three cases: no rings at all fails the step, empty rings succeed with "empty
      // tracks", and only otherwise are the fractions read. Those hold move, exercise and stand in
      // that order, so 0.5 in the first prints "move 50%".
      if (!g) return StepResult{false, "inbox rings: " + args[1] + " has no rings"};
      if (g->empty) return StepResult{true, "inbox rings: " + args[1] + " empty tracks"};
      char text[96];
      std::snprintf(text, sizeof text, " move %.0f%%, exercise %.0f%%, stand %.0f%%", g->fractions[0] * 100, g->fractions[1] * 100,
                    g->fractions[2] * 100);
      return StepResult{true, "inbox rings: " + args[1] + text};
    }
    const std::string id = args.size() > 1 ? args[1] : std::string();
    if (what == "accept" || what == "ignore") {
      inbox->answerInvitation(id, what == "accept");
    } else if (what == "withdraw") {
      inbox->withdrawInvitation(id);
    } else if (what == "friend") {
      // A friend without a day to open is reported as a failure here, before any transition is
      // waited for.
      if (!inbox->openFriend(id)) return StepResult{false, "inbox friend: " + id + " has no day to open"};
      driver.finishTransitions();
    } else if (what == "message") {
      // As with a single friend's message, the count taken before keeps an older address from
      // being reported as this one's.
      const auto before = ui::UIApplication::sharedApplication().openedURLs().size();
      inbox->sendGroupMessage();
      const auto& opened = ui::UIApplication::sharedApplication().openedURLs();
      return StepResult{true, "inbox message: " + (opened.size() > before ? "opened " + opened.back() : std::string("nothing opened"))};
    } else if (what == "terms") {
      auto about = inbox->aboutLinkView();
      if (!about || about->textView().links().empty()) return StepResult{false, "inbox terms: no terms link"};
      // Taps the first link of the text; the test above makes sure that there is one, since
      // front() on an empty list is undefined.
      about->textView().tapLink(about->textView().links().front().first);
      driver.finishTransitions();
    } else if (what == "done") {
      inbox->dismiss();
      driver.finishTransitions();
      // Answers at once, because the common ending below would print the text of an inbox that has
      // just been closed. Either sign is enough: the list no longer has an inbox, or it presents
      // nothing.
      return StepResult{!l->inbox() || !l->presentedViewController(), "inbox done"};
    } else if (what != "open" && what != "show") {
      // "rings" without an ID comes here as well, since its branch above requires one.
      return StepResult{false, usage};
    }
    return StepResult{true, "inbox " + what + ": " + inboxText()};
  });
  // Until the inbox shows TEXT (or, with a leading "!", no longer shows it).
  ui::testing::addScriptVerb("awaitinbox", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    if (args.empty()) return StepResult{false, "awaitinbox [!]TEXT [SECONDS]"};
    // A lone "!" is looked for as text, because there would be nothing left after it. "!Anna"
    // waits for "Anna" to disappear.
    const bool gone = args[0].size() > 1 && args[0][0] == '!';
    const std::string wanted = gone ? args[0].substr(1) : args[0];
    const double seconds = args.size() > 1 ? std::atof(args[1].c_str()) : 60;
    const bool ok = ui::testing::awaitUntil(
        driver,
        [&] {
          const std::string text = inboxText();
          // Comparing with gone turns the test round: found must be true without "!" and false
          // with it. The text must not be empty in either case, so a closed inbox doesn't pass for
          // one from which TEXT has disappeared.
          return !text.empty() && (text.find(wanted) != std::string::npos) != gone;
        },
        seconds);
    return StepResult{ok, std::string(ok ? "awaitinbox: " : "awaitinbox: did not come: ") + (gone ? "no \"" : "\"") + wanted + "\""};
  });
  ui::testing::addScriptVerb("markfile", [](ui::testing::AppDriver&, const std::vector<std::string>& args) {
    // The temporary stream creates the file, or empties an existing one, and is closed by the end
    // of the condition, so the file is there when the step answers.
    if (args.empty() || !std::ofstream(args[0])) return StepResult{false, "markfile PATH"};
    return StepResult{true, "markfile"};
  });
  ui::testing::addScriptVerb("openfriendbadge", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto l = list();
    auto d = l ? l->openDetail() : nullptr;
    // openBadge comes last in the condition, so it runs only with a day and a title at hand. The
    // day is the list's own; one opened from the inbox isn't considered here.
    if (!d || args.empty() || !d->openBadge(args[0])) return StepResult{false, "openfriendbadge TITLE (with a friend's day open)"};
    driver.finishTransitions();
    auto nav = l->navigationController();
    // The step counts as done only if the award's own screen is on top of the navigation. With
    // another screen there, the cast gives null.
    auto top = nav && nav->topViewController()
                   ? std::dynamic_pointer_cast<AchievementsDetailViewController>(nav->topViewController()->shared_from_this())
                   : nullptr;
    if (!top) return StepResult{false, "openfriendbadge: the award did not open"};
    std::string out;
    for (const auto& line : top->description()) out += (out.empty() ? "" : " | ") + line;
    return StepResult{true, "openfriendbadge: " + out};
  });
  ui::testing::addScriptVerb("sortfriends", [](ui::testing::AppDriver&, const std::vector<std::string>& args) {
    auto l = list();
    using Sort = FWFriendListViewController::Sort;
    // Built once, at the first use. The script's words are its keys, so a new sort mode needs an
    // entry here as well as in the usage text below.
    static const std::map<std::string, Sort> modes = {{"name", Sort::Name}, {"move", Sort::Move}, {"exercise", Sort::Exercise},
                                                      {"steps", Sort::Steps}, {"workouts", Sort::Workouts}, {"pushes", Sort::Pushes}};
    // A missing word and an unknown one both end at modes.end() and get the same usage answer, so
    // the iterator is used only when it points to an entry.
    auto mode = args.empty() ? modes.end() : modes.find(args[0]);
    if (!l || mode == modes.end()) return StepResult{false, "sortfriends name|move|exercise|steps|workouts|pushes"};
    l->setSort(mode->second);
    return StepResult{true, "sortfriends " + args[0]};
  });
}

}  // namespace fitness
