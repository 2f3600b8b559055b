// The achievements tab's script verbs:
//   awaitachievements [SECONDS]   until the grid shows the first load
//   achievements                  each section's badges (xN earned, * unviewed), the unread count and the tab badge
//   openbadge TITLE               taps the badge of that title
//   awaitbadgedetail [SECONDS]    until the award's detail is on top and the transition ended
//   badgedetail                   the detail's texts, share action and badge
//   awaitviewed TITLE [SECONDS]   until the grid's badge of that title is viewed
//   awaitunread N|less [SECONDS]  until the tab's unread count is N, or one less than `achievements` saw
//   badgesharepng NAME            writes the open detail's share picture as NAME.png
#include <cstdlib>
#include <filesystem>

#include "apps/Fitness/run/FitnessScriptVerbs.h"
#include "apps/Fitness/app/FitnessAppDelegate.h"
#include "platform/ui/testing/Runner.h"

namespace fitness {

namespace ui = platform::ui;
using ui::testing::StepResult;

namespace {


// Registers script verbs that drive and inspect the achievements grid and the award detail pushed
// over it, working through the app delegate's live controllers. The verbs fetch those controllers
// when they run, through small lookups that give null until the app is set up or while another
// screen is on top. The verbs chain in a script: wait for the grid, list it, tap a badge by title,
// wait for its detail, then read or export it. Listing also stores the unread count that a later
// relative wait compares against.
std::shared_ptr<AchievementsViewController> grid() {
  auto app = FitnessAppDelegate::shared();
  return app && app->isSetUp() ? app->achievementsViewController() : nullptr;
}

// Searches section 0 before section 1 and returns the first exact, case-sensitive match, so a
// title present in both sections resolves to the one in section 0. No match gives nullopt.
std::optional<NSIndexPath> pathOfTitle(const AchievementsViewController& g, const std::string& title) {
  for (long s = 0; s < 2; ++s)
    for (long i = 0; i < g.dataSource()->numberOfAchievementsInSection(s); ++i) {
      auto a = g.dataSource()->achievementAtIndexPath(NSIndexPath::indexPathForItem(i, s));
      if (a && a->localizedTitle() == title) return NSIndexPath::indexPathForItem(i, s);
    }
  return std::nullopt;
}

std::shared_ptr<AchievementsDetailViewController> topAchievementDetail() {
  auto app = FitnessAppDelegate::shared();
  auto nav = app ? app->achievementsNavigationController() : nullptr;
  if (!nav || !nav->topViewController()) return nullptr;
  // The cast doubles as the test of which screen is on top: it gives null when that is not an
  // award's detail, and callers take null to mean no detail is open.
  return std::dynamic_pointer_cast<AchievementsDetailViewController>(nav->topViewController()->shared_from_this());
}

// One count shared by the verbs for the life of the process, handed out by reference so that
// `achievements` can write it and `awaitunread less` read it.
std::uint64_t& lastUnread() {
  static std::uint64_t count = 0;
  return count;
}

}  // namespace

void registerAchievementScriptVerbs(const std::string& snapshotDirectory) {
  ui::testing::addScriptVerb("awaitachievements", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const double seconds = args.empty() ? 60 : std::atof(args[0].c_str());
    // The grid is looked up again inside the condition, so the wait may begin before the app is
    // set up; a null grid just counts as not ready.
    const bool ok = ui::testing::awaitUntil(
        driver, [] { auto g = grid(); return g && g->isViewLoaded() && g->didPreloadAchievements(); }, seconds);
    return StepResult{ok, ok ? "awaitachievements: the grid shows its badges" : "awaitachievements: the awards did not load"};
  });
  ui::testing::addScriptVerb("achievements", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto g = grid();
    if (!g) return StepResult{false, "achievements: the app is not set up"};
    // Taken at listing time as the baseline for `awaitunread less`, so a script lists before it
    // opens a badge.
    lastUnread() = g->unreadCount();
    const auto& badge = FitnessAppDelegate::shared()->achievementsNavigationController()->tabBarItem().badgeValue();
    return StepResult{true, "achievements: " + joinLines(g->description()) + " | tab badge " + (badge ? *badge : std::string("none"))};
  });
  ui::testing::addScriptVerb("openbadge", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto g = grid();
    if (!g || args.empty()) return StepResult{false, "openbadge TITLE (with the grid shown)"};
    auto path = pathOfTitle(*g, args[0]);
    if (!path) return StepResult{false, "openbadge: no badge \"" + args[0] + "\""};
    // A collection view has cells only for items on screen, so the badge is scrolled in without
    // animation and laid out at once; otherwise the cell lookup below could find nothing.
    g->collectionView()->scrollToItemAtIndexPath(*path, false);
    g->collectionView()->layoutIfNeeded();
    auto cell = g->collectionView()->cellForItemAtIndexPath(*path);
    if (!cell) return StepResult{false, "openbadge: the badge \"" + args[0] + "\" is not shown"};
    const ui::CGRect b = cell->bounds();
    // Taps the cell's centre, converted from its own coordinates to the window's: a 100 by 120
    // cell is hit at (50, 60) from its corner. The step ends with the tap, so `awaitbadgedetail`
    // has to wait for the push.
    const bool ok = driver.tapAt(cell->convertPointToView({b.midX(), b.midY()}, nullptr));
    return StepResult{ok, "openbadge " + args[0]};
  });
  ui::testing::addScriptVerb("awaitbadgedetail", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const double seconds = args.empty() ? 30 : std::atof(args[0].c_str());
    const bool ok = ui::testing::awaitUntil(
        driver,
        [] {
          auto d = topAchievementDetail();
          auto g = grid();
          auto nav = FitnessAppDelegate::shared()->achievementsNavigationController();
          // The detail being on top is not enough: the push must also have ended and the grid's
          // opened achievement be marked viewed, so steps that follow see a settled screen.
          return d && d->isViewLoaded() && !nav->isTransitioning() && g && g->transitioningAchievement() &&
                 g->transitioningAchievement()->viewed;
        },
        seconds);
    return StepResult{ok, ok ? "awaitbadgedetail: the award's detail is open and marked viewed" : "awaitbadgedetail: no detail opened"};
  });
  ui::testing::addScriptVerb("badgedetail", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto d = topAchievementDetail();
    if (!d) return StepResult{false, "badgedetail: no award's detail is open"};
    auto g = grid();
    std::string live;
    // to_string writes six decimals, and four characters keep two of them: 0.5 becomes "0.500000",
    // then "0.50".
    if (g && g->detailTransitionAnimator()) live = " | the live badge flipped in over " + std::to_string(kAchievementsPushDuration).substr(0, 4) + " s";
    return StepResult{true, "badgedetail: " + joinLines(d->description()) + live};
  });
  ui::testing::addScriptVerb("awaitviewed", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    if (args.empty()) return StepResult{false, "awaitviewed TITLE [SECONDS]"};
    const std::string title = args[0];
    const double seconds = args.size() > 1 ? std::atof(args[1].c_str()) : 30;
    const bool ok = ui::testing::awaitUntil(
        driver,
        [&] {
          auto g = grid();
          // The path is found anew at each check, since a reload can move the badge to another
          // place or section.
          auto path = g ? pathOfTitle(*g, title) : std::nullopt;
          return path && g->dataSource()->achievementAtIndexPath(*path)->viewed;
        },
        seconds);
    return StepResult{ok, ok ? "awaitviewed: " + title + " is viewed" : "awaitviewed: " + title + " stayed unviewed"};
  });
  // Until the tab's unread count is N ("less": one less than the last `achievements` saw).
  ui::testing::addScriptVerb("awaitunread", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    if (args.empty()) return StepResult{false, "awaitunread N|less [SECONDS]"};
    // With 3 unread at the last listing, "less" waits for exactly 2; a number is taken as it
    // stands.
    const auto wanted = args[0] == "less" ? lastUnread() - 1 : static_cast<std::uint64_t>(std::atoll(args[0].c_str()));
    const double seconds = args.size() > 1 ? std::atof(args[1].c_str()) : 30;
    const bool ok = ui::testing::awaitUntil(driver, [&] { auto g = grid(); return g && g->unreadCount() == wanted; }, seconds);
    return StepResult{ok, ok ? "awaitunread: the tab counts " + std::to_string(wanted) : "awaitunread: the count stayed " + std::to_string(grid() ? grid()->unreadCount() : 0)};
  });
  // The directory is captured by value because the verb runs after this function's parameter
  // reference may have ended.
  ui::testing::addScriptVerb("badgesharepng", [snapshotDirectory](ui::testing::AppDriver&, const std::vector<std::string>& args) {
    auto d = topAchievementDetail();
    if (!d || args.empty()) return StepResult{false, "badgesharepng NAME (with an award's detail open)"};
    auto image = FWAchievementSharingImage(*d->achievement(), d->numberOfTimesEarned());
    const bool ok = image->writePNG(std::filesystem::path(snapshotDirectory) / (args[0] + ".png"));
    return StepResult{ok, "badgesharepng: " + std::to_string(image->pixelWidth()) + "x" + std::to_string(image->pixelHeight()) +
                              " picture, \"" + d->achievement()->localizedShareDescriptionWithNumberOfTimesAchieved(d->numberOfTimesEarned()) +
                              "\""};
  });
}

}  // namespace fitness
