// The weather app as a program on a private bus with the loopback weather server: killed
// with SIGKILL while it saves reorders and while updates are on their way, its domain is
// always the old list or the new one, whole, as the weather pane reads it, and the next
// start shows the saved cities with the saved active city. With the loopback maps server
// as well, the picker's search asks it and the picked city's page comes from the weather
// server.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"
#include "platform/weather/Formatting.h"
#include "platform/weather/WeatherNames.h"
#include "platform/base/testing/WaitUntil.h"

extern "C" char** environ;

namespace weather {
namespace {

namespace fs = std::filesystem;
namespace pw = platform::weather;
using platform::Value;

constexpr double kWait = 60;
const std::vector<std::string> kIDs = {"orv.parvella", "orv.harbourton", "orv.lindqvar", "orv.tamsivar", "orv.corvino",
                                       "orv.brennoch"};
const std::vector<std::string> kNames = {"Parvella", "Harbourton", "Lindqvar", "Tamsivar", "Corvino", "Brennoch"};

class WeatherProcessTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  platform::testing::ChildProcess server_;

  void SetUp() override {
    PrivateBusTest::SetUp();
    ASSERT_TRUE(server_.start({WEATHER_SERVER_PATH, "--configure"}, kWait));
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static fs::path write(const std::string& name, const std::string& text) {
    const fs::path file = platform::files::deviceRoot() / name;
    std::ofstream(file) << text;
    return file;
  }
  // What the weather pane reads: the saved names in order and the active index.
  static std::pair<std::vector<std::string>, std::int64_t> saved() {
    platform::UserDefaults reader;
    std::vector<std::string> names;
    const Value list = reader.copyAppValue(pw::kCitiesKey, pw::kWeatherDomain);
    if (const auto* a = list.asArray()) {
      for (const auto& e : *a) names.push_back(e["Name"].stringValue());
    }
    return {names, reader.getAppIntegerValue(pw::kActiveCityKey, pw::kWeatherDomain)};
  }
  // The first `count` cities saved, the active one and any more keys, in one write.
  static void saveCities(std::size_t count, std::int64_t active,
                         std::vector<std::pair<std::string, Value>> more = {}) {
    platform::Array list;
    for (std::size_t i = 0; i < count; ++i) {
      list.emplace_back(platform::Dictionary{{"Name", Value(kNames[i])}, {"LocationID", Value(kIDs[i])}, {"TimeZone", Value("UTC")}});
    }
    more.emplace_back(pw::kCitiesKey, Value(list));
    more.emplace_back(pw::kActiveCityKey, Value(active));
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValues(more, pw::kWeatherDomain));
  }
  // Runs the app to the end of a script; its transcript.
  static std::string runToEnd(const fs::path& script) {
    const fs::path out = platform::files::deviceRoot() / "run.out";
    const std::string command = std::string("'") + WEATHER_PATH + "' '" + platform::files::deviceRoot().string() + "' --script '" +
                                script.string() + "' >'" + out.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return read(out);
  }
};

TEST_F(WeatherProcessTest, AKillMidSaveOrMidUpdateLeavesAWholeListAndTheNextStartShowsIt) {
  saveCities(kIDs.size(), 2);
  // Updates lag, so that some are on their way at each kill.
  ASSERT_EQ(std::system((std::string("'") + WEATHER_SERVER_PATH + "' ctl lag weather 0.3 >/dev/null").c_str()), 0);
  std::string churn = "ready\npinch in\n";
  for (int i = 0; i < 400; ++i) churn += i % 2 ? "drag Corvino Parvella\n" : "drag Parvella Corvino\n";
  const fs::path script = write("churn.txt", churn);
  const std::set<std::string> everyone(kNames.begin(), kNames.end());
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    platform::testing::ChildProcess app;
    ASSERT_TRUE(app.start({WEATHER_PATH, platform::files::deviceRoot().string(), "--script", script.string()}, kWait));
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + 70 * round));
    ASSERT_EQ(::kill(app.pid(), SIGKILL), 0);
    app.wait();
    const auto [names, active] = saved();
    // Whole: every city once, in some order, and an active index inside the list.
    ASSERT_EQ(std::set<std::string>(names.begin(), names.end()), everyone);
    ASSERT_EQ(names.size(), kNames.size());
    ASSERT_GE(active, 0);
    ASSERT_LT(active, static_cast<std::int64_t>(names.size()));
    // The next start shows that list, with that city active.
    const std::string transcript = runToEnd(write("look.txt", "pinch out\ntexts\npinch in\ntexts\n"));
    const auto page = transcript.find("texts: page: ");
    const auto cards = transcript.find("texts: cards: ");
    ASSERT_NE(page, std::string::npos) << transcript;
    ASSERT_NE(cards, std::string::npos) << transcript;
    EXPECT_EQ(transcript.compare(page + 13, names[static_cast<std::size_t>(active)].size(), names[static_cast<std::size_t>(active)]), 0)
        << transcript.substr(page, 80) << " active " << active;
    std::size_t at = cards;
    for (const auto& name : names) {
      const auto found = transcript.find(name, at);
      ASSERT_NE(found, std::string::npos) << transcript.substr(cards, 300);
      at = found;
    }
  }
  // A damaged domain is set aside with an error, and the app serves on with no city: its
  // picker opens.
  const fs::path domain = platform::UserDefaults::pathForDomain(pw::kWeatherDomain);
  std::ofstream(domain, std::ios::trunc) << "garbage, not a property list";
  const std::string transcript = runToEnd(write("damaged.txt", "texts\n"));
  EXPECT_NE(transcript.find("texts: picker:"), std::string::npos) << transcript;
  bool keptCopy = false;
  for (const auto& entry : fs::directory_iterator(domain.parent_path())) {
    keptCopy = keptCopy || entry.path().filename().string().find("damaged") != std::string::npos;
  }
  EXPECT_TRUE(keptCopy);
}

TEST_F(WeatherProcessTest, TheSystemsMemoryWarningEmptiesTheBackgroundsPool) {
  saveCities(3, 0);
  // A deleted card's backgrounds go back to the pool; the warning empties it.
  const std::string transcript = runToEnd(write("memory.txt", "pinch in\nswipe card:Harbourton left\ntap id:delete-city\nbackgrounds\n"
                                                              "memorywarning\nbackgrounds\n"));
  const auto first = transcript.find("backgrounds: ");
  ASSERT_NE(first, std::string::npos) << transcript;
  EXPECT_EQ(transcript.compare(first, 22, "backgrounds: 2 pooled,"), 0) << transcript.substr(first, 60);
  EXPECT_NE(transcript.find("memorywarning -> ok"), std::string::npos) << transcript;
  const auto second = transcript.find("backgrounds: ", first + 1);
  ASSERT_NE(second, std::string::npos) << transcript;
  EXPECT_EQ(transcript.compare(second, 22, "backgrounds: 0 pooled,"), 0) << transcript.substr(second, 60);
}

// The runner's pinch is two fingers through the app's own recogniser: released from
// half-way on it finishes the switch, short of that (or moved back) it returns.
TEST_F(WeatherProcessTest, ATwoFingerPinchMovesBetweenThePagesAndTheCardsFinishingFromHalfWay) {
  saveCities(3, 1);
  const std::string transcript = runToEnd(write("pinch.txt",
      "await text:Harbourton\n"
      "pinch in 0.4\npinch cancel\ntexts\n"     // back to the page
      "pinch in 0.6\npinch end\ntexts\n"        // on to the cards
      "pinch out 0.3\npinch cancel\ntexts\n"    // back to the cards
      "pinch out\ntexts\n"));                    // the active city's page
  EXPECT_EQ(transcript.find("FAILED"), std::string::npos) << transcript;
  std::vector<std::string> shown;
  for (std::size_t at = transcript.find("texts: "); at != std::string::npos; at = transcript.find("texts: ", at + 1))
    shown.push_back(transcript.substr(at + 7, transcript.find(':', at + 7) - at - 7));
  EXPECT_EQ(shown, (std::vector<std::string>{"page", "cards", "cards", "page"})) << transcript;
  EXPECT_NE(transcript.rfind("texts: page: Harbourton"), std::string::npos) << transcript;
}

TEST_F(WeatherProcessTest, ALongPressLiftsACardThatIsDraggedPastTwoOthersAndTheDropIsSaved) {
  saveCities(4, 0);
  const std::string transcript = runToEnd(write("drag.txt", "pinch in\ndrag Parvella Tamsivar\ntexts\n"));
  EXPECT_EQ(transcript.find("FAILED"), std::string::npos) << transcript;
  EXPECT_EQ(saved().first, (std::vector<std::string>{"Harbourton", "Lindqvar", "Tamsivar", "Parvella"}));
  // Held between steps, the finger keeps the card lifted until "drag end" lifts it.
  const std::string held = runToEnd(write("held.txt", "drag Harbourton Parvella hold\nwait 1\nidle\ndrag end\n"));
  EXPECT_EQ(held.find("FAILED"), std::string::npos) << held;
  EXPECT_EQ(saved().first, (std::vector<std::string>{"Lindqvar", "Tamsivar", "Parvella", "Harbourton"}));
}

// A finger flicked up the card list carries it on past where it let go, to the end of
// the list on a small screen, as the list's layout rests it; there the card that has run
// under the status bar is cut at the bar's foot and those below it show whole.
TEST_F(WeatherProcessTest, AFlickOnTheCardListRestsWhereItsLayoutSaysWithTheCardUnderTheBarCutAtItsFoot) {
  saveCities(kIDs.size(), 0);
  const fs::path script = write("flick.txt", "pinch in\nswipe card:Lindqvar up\nwait 1\ndump\n");
  const fs::path out = platform::files::deviceRoot() / "flick.out";
  const std::string command = std::string("'") + WEATHER_PATH + "' '" + platform::files::deviceRoot().string() +
                              "' --screen 320x480@2 --script '" + script.string() + "' >'" + out.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string transcript = read(out);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(transcript, m, std::regex(R"(WACardListView \(0,0,320,480\) \[offset=\{0, ([-0-9.e]+)\}\])")))
      << transcript;
  const double offset = std::stod(m[1].str());
  // Six cards of 84 points, the first 20 taller under the status bar, and the footer.
  const double bar = 20, end = 6 * 84 + bar + 114 - 480;
  // The swipe lets go 120 points up at 750 points a second; without being carried on the
  // list would rest at 120.
  EXPECT_DOUBLE_EQ(offset, end) << transcript;
  // Each card and, under it, its mask.
  const std::regex card(
      R"(WACityView \(0,([-0-9.e]+),320,([0-9.e]+)\)[^\n]*#card:(\w+)\n(?:[^\n]*\n)*?\s*UIView \(0,([-0-9.e]+),320,[0-9.e]+\)[^\n]*#card-mask)");
  std::size_t seen = 0, cut = 0;
  for (std::sregex_iterator it(transcript.begin(), transcript.end(), card), stop; it != stop; ++it) {
    const auto& c = *it;
    SCOPED_TRACE(c[3].str());
    ++seen;
    const double top = std::stod(c[1].str()) - offset, bottom = top + std::stod(c[2].str()), mask = top + std::stod(c[4].str());
    const double margin = seen == 1 ? bar : 0;
    if (bottom <= bar) continue;
    if (top + margin < bar) ++cut;
    EXPECT_DOUBLE_EQ(mask, std::max(top + margin, bar)) << transcript;
  }
  EXPECT_EQ(seen, kIDs.size()) << transcript;
  EXPECT_EQ(cut, 1u) << transcript;
}

TEST_F(WeatherProcessTest, TextSizeReduceMotionAndAWiderWindowWhileRunningRebuildTheInterfaceWithTheSameCities) {
  saveCities(3, 0);
  const fs::path script = write("rebuild.txt",
                                "await text:Parvella\ninterface\ntextsize xxl\ninterface\nreducemotion on\ninterface\n"
                                "rotate landscape\ninterface\ntextsize xxl\ninterface\n");
  // A phone whose landscape width is regular.
  const fs::path out = platform::files::deviceRoot() / "rebuild.out";
  const std::string command = std::string("'") + WEATHER_PATH + "' '" + platform::files::deviceRoot().string() + "' --screen 414x896@2 --script '" +
                              script.string() + "' >'" + out.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string transcript = read(out);
  std::vector<std::string> lines;
  for (std::size_t at = transcript.find("interface: "); at != std::string::npos; at = transcript.find("interface: ", at + 1))
    lines.push_back(transcript.substr(at + 11, transcript.find('\n', at) - at - 11));
  const std::string cities = ", showing Parvella, Harbourton, Lindqvar";
  // The same text size again changes nothing.
  EXPECT_EQ(lines, (std::vector<std::string>{"built 1 times" + cities, "built 2 times" + cities, "built 3 times" + cities,
                                              "built 4 times" + cities, "built 4 times" + cities}))
      << transcript;
}

TEST_F(WeatherProcessTest, ASwipeOnACardLeavesTheCityUntilItsDeleteButtonIsTapped) {
  saveCities(3, 0);
  const std::string swiped = runToEnd(write("swipe.txt", "pinch in\nswipe card:Harbourton left\nwait 1\nexpect id:delete-city\n"
                                                         "tap id:card:Lindqvar\nwait 1\nexpect id:card:Lindqvar\n"));
  EXPECT_EQ(swiped.find("FAILED"), std::string::npos) << swiped;
  EXPECT_EQ(saved().first, (std::vector<std::string>{"Parvella", "Harbourton", "Lindqvar"}));
  const std::string deleted = runToEnd(write("delete.txt", "pinch in\nswipe card:Harbourton left\nwait 1\ntap id:delete-city\nwait 1\n"));
  EXPECT_EQ(deleted.find("FAILED"), std::string::npos) << deleted;
  EXPECT_EQ(saved().first, (std::vector<std::string>{"Parvella", "Lindqvar"}));
}

// The deleted card slides out to the left on the clock while the card below it moves up
// into its place; once out it is gone, and the list without it is saved.
TEST_F(WeatherProcessTest, ADeletedCardSlidesOutToTheLeftWhileTheNextOneClosesTheGap) {
  saveCities(3, 0);
  const std::string transcript = runToEnd(write("slide.txt", "pinch in\nswipe card:Harbourton left\nwait 1\ndump\n"
                                                             "during 0.15 tap id:delete-city\ndump\n"));
  EXPECT_EQ(transcript.find("FAILED"), std::string::npos) << transcript;
  // A card's line in the tree that step N showed: its frame and, while it moves, where it
  // is drawn.
  struct Line {
    bool found = false, moving = false;
    double x = 0, y = 0, shownX = 0, shownY = 0;
  };
  auto cardIn = [&](int step, const std::string& city) {
    Line line;
    const std::size_t at = transcript.find("step " + std::to_string(step) + ": ");
    const std::size_t end = transcript.find("step " + std::to_string(step + 1) + ": ", at);
    const std::size_t id = transcript.find("#card:" + city + "\n", at);
    if (at == std::string::npos || id == std::string::npos || id > end) return line;
    const std::size_t from = transcript.rfind('\n', id) + 1;
    const std::string text = transcript.substr(from, id - from);
    line.found = true;
    double w = 0, h = 0;
    std::sscanf(text.c_str() + text.find('('), "(%lf,%lf,%lf,%lf)", &line.x, &line.y, &w, &h);
    if (const auto shown = text.find("shown at ("); shown != std::string::npos) {
      line.moving = true;
      std::sscanf(text.c_str() + shown + 9, "(%lf,%lf,%lf,%lf)", &line.shownX, &line.shownY, &w, &h);
    }
    return line;
  };
  const Line open = cardIn(4, "Harbourton"), below = cardIn(4, "Lindqvar");
  ASSERT_TRUE(open.found && below.found) << transcript;
  EXPECT_LT(open.x, 0) << "slid aside for its button";
  const Line leaving = cardIn(5, "Harbourton"), closing = cardIn(5, "Lindqvar");
  ASSERT_TRUE(leaving.found) << "the deleted card is still on its way out\n" << transcript;
  ASSERT_TRUE(leaving.moving && closing.moving) << transcript;
  EXPECT_EQ(leaving.x, -375) << "its frame is where it goes";
  EXPECT_LT(leaving.shownX, open.x);
  EXPECT_GT(leaving.shownX, -375) << "part out";
  EXPECT_EQ(leaving.shownY, open.y);
  EXPECT_EQ(closing.y, open.y) << "the next card takes the deleted one's slot";
  EXPECT_LT(closing.shownY, below.y);
  EXPECT_GT(closing.shownY, open.y);
  EXPECT_FALSE(cardIn(6, "Harbourton").found) << transcript;
  const Line settled = cardIn(6, "Lindqvar");
  EXPECT_TRUE(settled.found && !settled.moving && settled.y == open.y) << transcript;
  EXPECT_EQ(saved().first, (std::vector<std::string>{"Parvella", "Lindqvar"}));
}

// Spreading fingers on the cards while a delete button shows close the button and leave the
// cards; the next pinch opens the page.
TEST_F(WeatherProcessTest, APinchWhileADeleteButtonShowsOnlyClosesIt) {
  saveCities(3, 0);
  const fs::path script = write("refused.txt", "pinch in\nswipe card:Harbourton left\nwait 1\nexpect id:delete-city\n"
                                               "pinch out\nwait 1\ntexts\npinch out\nwait 1\ntexts\n");
  const fs::path out = platform::files::deviceRoot() / "refused.out";
  const std::string command = std::string("'") + WEATHER_PATH + "' '" + platform::files::deviceRoot().string() + "' --script '" +
                              script.string() + "' >'" + out.string() + "' 2>/dev/null";
  // The refused pinch is the one step that did not do what it asked, so the run says so.
  EXPECT_NE(std::system(command.c_str()), 0);
  const std::string transcript = read(out);
  const auto refusedAt = transcript.find("pinch out -> FAILED");
  ASSERT_NE(refusedAt, std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("FAILED"), refusedAt + 13) << transcript;
  EXPECT_EQ(transcript.find("FAILED", refusedAt + 19), std::string::npos) << transcript;
  const auto first = transcript.find("texts: "), second = transcript.find("texts: ", first + 1);
  ASSERT_NE(second, std::string::npos) << transcript;
  const std::string refused = transcript.substr(first, second - first);
  EXPECT_EQ(refused.rfind("texts: cards", 0), 0u) << transcript;
  EXPECT_EQ(refused.find("Delete"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.compare(second, 12, "texts: page:"), 0) << transcript;
  EXPECT_EQ(saved().first, (std::vector<std::string>{"Parvella", "Harbourton", "Lindqvar"}));
}

TEST_F(WeatherProcessTest, AnInternalInstallsTwoFingerTapShowsTheDiagnosticsOverlay) {
  saveCities(1, 0, {{pw::kInternalInstallKey, Value(true)}, {"kShowInternalWeatherDetails", Value(true)}});
  const std::string transcript = runToEnd(write("diagnostics.txt", "await text:Parvella\ndiagnostics\nfingertap 2 id:pages\n"
                                                                   "diagnostics\nfingertap 2 id:pages\ndiagnostics\n"));
  const auto first = transcript.find("diagnostics: ");
  ASSERT_NE(first, std::string::npos) << transcript;
  EXPECT_EQ(transcript.compare(first, 25, "diagnostics: (no overlay)"), 0) << transcript.substr(first, 80);
  const auto shown = transcript.find("diagnostics: ", first + 1);
  ASSERT_NE(shown, std::string::npos) << transcript;
  const std::string line = transcript.substr(shown, transcript.find('\n', shown) - shown);
  EXPECT_NE(line.find("orv.parvella"), std::string::npos) << line;
  EXPECT_NE(line.find("Sun Altitude"), std::string::npos) << line;
  const auto hidden = transcript.find("diagnostics: ", shown + 1);
  ASSERT_NE(hidden, std::string::npos) << transcript;
  EXPECT_EQ(transcript.compare(hidden, 25, "diagnostics: (no overlay)"), 0);
}

// The city search on the running app asks the maps server, not the weather server: "Par"
// lists the phone's own matches at once (the maps service has no global search here) and
// asks the maps server's completer once the pause has passed; the picked city's page is
// filled by the weather server.
TEST_F(WeatherProcessTest, ThePickersSearchAsksTheMapsServerAndThePickedCityIsFilledByTheWeatherServer) {
  const fs::path mapsOut = platform::files::deviceRoot() / "maps.out";
  const std::string command = std::string("exec '") + MAPS_SERVER_PATH + "' --configure --no-global-search >'" + mapsOut.string() + "' 2>&1";
  std::vector<char*> argv{const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()), nullptr};
  pid_t maps = -1;
  ASSERT_EQ(posix_spawn(&maps, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{maps};
  platform::testing::waitUntil([&] { return read(mapsOut).find("ready ") != std::string::npos; }, 30);
  ASSERT_NE(read(mapsOut).find("ready "), std::string::npos) << read(mapsOut);
  ASSERT_EQ(std::system((std::string("'") + SENSORS_PATH + "' authorize com.orvek.weather 0 >/dev/null && '" + SENSORS_PATH +
                         "' answer com.orvek.weather 2 >/dev/null")
                            .c_str()),
            0);

  const std::string transcript = runToEnd(write("search.txt", "texts\ntype search Par\ntexts\nwait 2\nawait result:Parvella 30\n"
                                                              "texts\ntap result:Parvella\nawait \"text:Parvella\" 30\nwait 1\ntexts\n"));
  // No city and location denied: the picker, whose first answer is the phone's own.
  const auto picker = transcript.find("texts: picker:");
  ASSERT_NE(picker, std::string::npos) << transcript;
  const auto offline = transcript.find("texts: picker:", picker + 1);
  ASSERT_NE(offline, std::string::npos) << transcript;
  const auto online = transcript.find("texts: picker:", offline + 1);
  ASSERT_NE(online, std::string::npos) << transcript;
  const std::string atOnce = transcript.substr(offline, transcript.find('\n', offline) - offline);
  EXPECT_NE(atOnce.find("Par"), std::string::npos) << atOnce;
  const auto page = transcript.find("texts: page: Parvella");
  EXPECT_NE(page, std::string::npos) << transcript;
  const std::string asked = read(mapsOut);
  EXPECT_NE(asked.find("complete: 3 completions"), std::string::npos) << asked;
  // The search text never goes to the maps server's output, nor the weather server's log.
  EXPECT_EQ(asked.find("Par\n"), std::string::npos) << asked;
  const std::string weatherAsked = platform::testing::commandOutput(std::string("'") + WEATHER_SERVER_PATH + "' status");
  EXPECT_EQ(weatherAsked.find("/v1/complete"), std::string::npos) << weatherAsked;
  EXPECT_EQ(weatherAsked.find("/v1/geocode"), std::string::npos) << weatherAsked;
  EXPECT_NE(weatherAsked.find("asked /v1/weather"), std::string::npos) << weatherAsked;

  // A maps server answering garbage, failing, silent or slow: the picker keeps the phone's
  // own matches, nothing is added, and the app serves on to the end of its script.
  // The first run opens on the city's page; each later one where the last left, the cards.
  bool onPage = true;
  for (const char* kind : {"garbage", "fail", "silent", "lag"}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(std::system((std::string("'") + MAPS_SERVER_PATH + "' ctl " + kind + " >/dev/null").c_str()), 0);
    const std::string broken =
        runToEnd(write(std::string(kind) + ".txt", std::string(onPage ? "tap list-button\nwait 1\n" : "") +
                                                       "tap add-city\ntype search Tams\nwait 3\ntexts\ntap Cancel\n"
                                                       "wait 1\ntexts\n"));
    onPage = false;
    const auto shown = broken.find("texts: picker:");
    ASSERT_NE(shown, std::string::npos) << broken;
    const std::string line = broken.substr(shown, broken.find('\n', shown) - shown);
    EXPECT_NE(line.find("Tamsivar (offline)"), std::string::npos) << line << "\n" << broken;
    EXPECT_NE(read(mapsOut).find(std::string("maps-server answers: ") + kind), std::string::npos) << read(mapsOut);
    EXPECT_EQ(saved().first, std::vector<std::string>{"Parvella"});
  }
}


// A place whose current weather was changed on the server: the page's hours and today's
// range follow it, so the current, the next hour and the day agree.
TEST_F(WeatherProcessTest, AChangedCurrentTemperatureAndConditionCarryIntoTheHoursAndTheDay) {
  ASSERT_EQ(std::system((std::string("'") + WEATHER_SERVER_PATH + "' ctl set orv.parvella 21.7 32 >/dev/null").c_str()), 0);
  saveCities(1, 0);
  const std::string transcript = runToEnd(write("changed.txt", "await \"text:Now\" 30\ntexts\n"));
  const auto at = transcript.find("texts: page: Parvella");
  ASSERT_NE(at, std::string::npos) << transcript;
  const std::string page = transcript.substr(at, transcript.find('\n', at) - at);
  std::smatch now, range, next, today;
  ASSERT_TRUE(std::regex_search(page, now, std::regex("; Sunny; (-?\\d+)°;"))) << page;
  ASSERT_TRUE(std::regex_search(page, range, std::regex("H:(-?\\d+)°  L:(-?\\d+)°"))) << page;
  // The next hour's item, past a sunrise or sunset that falls before it at some hours of the day.
  ASSERT_TRUE(std::regex_search(
      page, next, std::regex("Now (-?\\d+)° \\| (?:\\d+:\\d+[AP]M Sun(?:rise|set) \\| )?\\d+[AP]M (-?\\d+)°")))
      << page;
  ASSERT_TRUE(std::regex_search(page, today, std::regex("(\\w+) TODAY (-?\\d+)° (-?\\d+)°"))) << page;
  const int current = std::stoi(now[1]), high = std::stoi(range[1]), low = std::stoi(range[2]);
  // 21.7 °C shows as 21°, the unit's whole degrees cut, not rounded.
  EXPECT_EQ(current, 21) << page;
  EXPECT_EQ(std::stoi(next[1]), current) << page;
  EXPECT_LE(low, current) << page;
  EXPECT_GE(high, current) << page;
  EXPECT_LE(std::abs(std::stoi(next[2]) - current), 2) << page;
  // Today's row names its weekday where the other rows show a condition.
  std::set<std::string> weekdays;
  for (int d = 1; d <= 7; ++d) weekdays.insert(platform::weather::weekdayName(d));
  EXPECT_TRUE(weekdays.count(today[1])) << page;
  EXPECT_EQ(std::stoi(today[2]), high) << page;
  EXPECT_EQ(std::stoi(today[3]), low) << page;
  std::smatch feels;
  ASSERT_TRUE(std::regex_search(page, feels, std::regex("Feels Like (-?\\d+)°"))) << page;
  EXPECT_LE(std::abs(std::stoi(feels[1]) - current), 3) << page;
}


// A run that gives its clock (RUN_CLOCK): the server computes the weather for the run's
// hour, where the app's clock stands, so the page's "Now", the hour after it and today's
// row are those of the app's morning and not of the machine's real time.
class WeatherOnTheRunsClockTest : public WeatherProcessTest {
 protected:
  // Half past an hour, seven hours from the real one: a server on real time shows other hours.
  static double runClock() {
    static const double clock =
        std::floor(static_cast<double>(std::time(nullptr)) / 3600) * 3600 + 7 * 3600 + 1800;
    return clock;
  }
  void SetUp() override {
    ::setenv("RUN_CLOCK", std::to_string(static_cast<long long>(runClock())).c_str(), 1);
    WeatherProcessTest::SetUp();
  }
  void TearDown() override {
    WeatherProcessTest::TearDown();
    ::unsetenv("RUN_CLOCK");
  }
};

TEST_F(WeatherOnTheRunsClockTest, ThePagesHoursAndDayAreThoseOfTheRunsClock) {
  saveCities(1, 0);
  const std::string transcript = runToEnd(write("clock.txt", "await \"text:Now\" 30\ntexts\n"));
  const auto at = transcript.find("texts: page: Parvella");
  ASSERT_NE(at, std::string::npos) << transcript;
  const std::string page = transcript.substr(at, transcript.find('\n', at) - at);
  const auto minute = pw::localMinuteOfDay(runClock(), "Europe/Paris");
  const auto weekday = pw::localWeekday(runClock(), "Europe/Paris");
  ASSERT_TRUE(minute && weekday);
  char next[8];
  std::snprintf(next, sizeof next, "%02d00", (*minute / 60 + 1) % 24);
  std::smatch hour, today;
  ASSERT_TRUE(std::regex_search(
      page, hour, std::regex("Now -?\\d+° \\| (?:\\d+:\\d+[AP]M Sun(?:rise|set) \\| )?(\\d+[AP]M) -?\\d+°")))
      << page;
  EXPECT_EQ(hour[1].str(), pw::hourString(next, false)) << page;
  ASSERT_TRUE(std::regex_search(page, today, std::regex("(\\w+) TODAY"))) << page;
  EXPECT_EQ(today[1].str(), pw::weekdayName(*weekday)) << page;
}

}  // namespace
}  // namespace weather
