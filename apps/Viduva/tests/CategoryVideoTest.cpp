// The category videos: the video, poster and text of a category, and the lookup of a
// video's stream on an https video server of the test's own; then the category page's
// poster and player in Viduva with no bus.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "apps/Viduva/Models/Data/QMVideoURLManager.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMCategoryVideoViews.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMRaveruRataCategoryViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMRaveruRataViewController.h"
#include "apps/Viduva/tests/QMAppFixture.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/base/Files.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/healthui/SMDisplayCategory.h"
#include "platform/testing/HttpsServer.h"
#include "platform/ui/testing/Driver.h"

namespace category_video {

using namespace viduva;
using platform::Value;
namespace {

// The lookup result is dereferenced unchecked, so pass only ids the shared controller knows. The
// category comes back by value.
platform::healthui::SMDisplayCategory category(long id) {
  return *platform::healthui::SMDisplayCategoryController::shared().categoryWithID(id);
}

// Writes one key of the video settings domain and synchronizes it, so that code reading the domain
// afterwards finds the new value. A failed ASSERT returns from this helper only; the calling test
// goes on to its next line.
void setVideoSetting(const char* key, Value value) {
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue(key, std::move(value), kQMVideoSettingsDomain).ok());
  ASSERT_TRUE(defaults.synchronize(kQMVideoSettingsDomain).ok());
}

// Builds the provider straight from a category, with no app or server running. The identifier is
// also the folder name on the video server: "activity" here is the same word as in the path
// /videos/activity/manifest.json used by the later tests.
TEST(CategoryVideoTest, EachCategoryHasItsVideoPosterAndTextOrNone) {
  QMRaveruRataCategoryVideoDataProvider activity(category(2));
  EXPECT_EQ(activity.videoURLManagerIdentifier(), "activity");
  EXPECT_EQ(activity.videoPosterImageName(), "CATEGORY_VIDEO_POSTER_Activity");
  EXPECT_TRUE(activity.descriptionText());
  QMRaveruRataCategoryVideoDataProvider nutrition(category(3));
  EXPECT_EQ(nutrition.videoURLManagerIdentifier(), "nutrition");
  // Body measurements have no video and no text of why they matter.
  QMRaveruRataCategoryVideoDataProvider body(category(1));
  // Both answers are optional, and empty is the normal result for a category without a video, not
  // an error.
  EXPECT_FALSE(body.videoURLManagerIdentifier());
  EXPECT_FALSE(body.descriptionText());
  EXPECT_EQ(QMRaveruRataCategoryVideoDataProvider::videoPosterImageNameForOnboarding(), "CATEGORY_VIDEO_POSTER_ONBOARDING");
}

// Feeds status and body directly to the chooser, so every odd answer can be tried without a
// server.
TEST(CategoryVideoTest, AManifestGivesTheBestLanguageAndAnErrorPageOrAPathInALanguageGivesNoAddress) {
  struct Case {
    const char* what;
    long status;
    std::string body;
    std::optional<std::string> language;  // none: an error
  };
  // The cases draw a line between a manifest that says nothing about languages and one that says
  // something wrong. A missing or empty list, or a 200 body that is not JSON, falls back to en.
  // JSON of the wrong shape, a status of 404 or 500, or an unfit tag is an error. The status
  // counts before the body: the 404 case carries a perfectly good list and still gives none. Tags
  // are checked because the language becomes a folder in the stream's address, where
  // "en/../../admin" would lead elsewhere.
  const Case cases[] = {
      {"the user's language among the manifest's", 200, R"({"languages":["fr","en","de"]})", "en"},
      {"another language when the user's is missing", 200, R"({"languages":["fr"]})", "fr"},
      {"an empty list gives en", 200, R"({"languages":[]})", "en"},
      {"no languages gives en", 200, R"({"name":"x"})", "en"},
      {"an answer that is not JSON gives en", 200, "<html>ok</html>", "en"},
      {"a 500 error page", 500, "<html>Internal error</html>", std::nullopt},
      {"a missing manifest", 404, R"({"languages":["en"]})", std::nullopt},
      {"a manifest that is a list", 200, R"(["en"])", std::nullopt},
      {"languages that are no list", 200, R"({"languages":"en"})", std::nullopt},
      {"a language that climbs out of the stream's folder", 200, R"({"languages":["../x"]})", std::nullopt},
      {"a language with a slash", 200, R"({"languages":["en/../../admin"]})", std::nullopt},
      {"a language with an escape", 200, R"({"languages":["en%2F"]})", std::nullopt},
      {"a language that is a number", 200, R"({"languages":[3]})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The user's languages stand in order of preference. With fr, en, de in the manifest, en-GB
    // has no exact entry and en is chosen although fr comes first; with fr alone, fr is taken.
    const auto choice = QMVideoURLManager::chooseLanguageFromManifest(c.status, c.body, {"en-GB", "en"});
    EXPECT_EQ(choice.language, c.language);
    // Exactly one of language and error is set, so a caller may test either of them.
    EXPECT_EQ(choice.error.has_value(), !c.language.has_value());
  }
  // The check that refuses slashes, dots and escapes must still let a region tag with its hyphen
  // and capitals through.
  EXPECT_TRUE(QMVideoURLManager::isPlainLanguageTag("pt-BR"));
}

// Runs the whole lookup: settings, manifest request, language choice and the answer to the
// handler. The certificate's anchor and its setting must be in place before the first lookup,
// because the server's certificate is self-signed.
TEST(CategoryVideoTest, TheLookupFetchesTheManifestFromAnHttpsServerOnlyAndAnswersOnTheMainQueue) {
  platform::testing::TemporaryDeviceRoot root("viduva-video");
  platform::dispatch::testing::ManualClock clock(1'800'000'000);
  const auto certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  platform::testing::HttpsServer server(certificate);
  // German stands first on purpose: the address expected below contains en, so the lookup cannot
  // simply be taking the first entry.
  server.route("/videos/activity/manifest.json", [](const platform::testing::HttpsServer::Request&) {
    return platform::testing::HttpsServer::Response{200, {{"Content-Type", "application/json"}}, R"({"languages":["de","en"]})"};
  });
  server.route("/videos/sleep/manifest.json", [](const platform::testing::HttpsServer::Request&) {
    return platform::testing::HttpsServer::Response{500, {{"Content-Type", "text/html"}}, "<html>down</html>"};
  });
  // The file is written through devicePath, while the setting below holds the bare device path.
  // Both must name the same file, or the lookup finds no anchor for this server.
  ASSERT_TRUE(certificate.writeAnchor(platform::files::devicePath("/var/anchors/videos.pem")).ok());
  setVideoSetting(kQMVideoPlaybackServerCAFileKey, Value("/var/anchors/videos.pem"));
  // Turns the asynchronous fetch into a plain call: it starts the fetch, runs the manual clock
  // until the handler has answered, and returns the address and whether there was an error.
  const auto lookup = [&](const std::string& id) {
    // The outer optional tells whether the handler has run at all; the inner one is the address,
    // which is empty after a failure. One optional alone could not tell "no answer yet" from
    // "answered without an address".
    std::optional<std::pair<std::optional<std::string>, bool>> heard;
    QMVideoURLManager::fetchURLForVideoWithIdentifier(id, [&](std::optional<std::string> url, std::optional<platform::Error> e) {
      EXPECT_FALSE(heard) << "the handler is called once";
      heard = std::make_pair(url, e.has_value());
    });
    EXPECT_TRUE(clock.runUntil([&] { return heard.has_value(); }, 30));
    // With no answer in time this returns no address and an error, which looks like a failed
    // lookup. The EXPECT above is what tells the two apart.
    return heard.value_or(std::make_pair(std::optional<std::string>(), true));
  };

  // Spaces only: the default server.
  setVideoSetting(kSMInternalSettingsKeyVideoPlaybackServerURL, Value("   "));
  EXPECT_EQ(QMVideoURLManager::serverBaseURL(), kQMDefaultVideoServerURL);
  // The blanks around the address must be trimmed, since the stream's address expected next has
  // none.
  setVideoSetting(kSMInternalSettingsKeyVideoPlaybackServerURL, Value(" " + server.url("/videos") + " "));
  // The address is built as base, identifier, language and stream.m3u8, each after a slash.
  EXPECT_EQ(lookup("activity").first, server.url("/videos") + "/activity/en/stream.m3u8");
  const auto down = lookup("sleep");
  EXPECT_FALSE(down.first);
  EXPECT_TRUE(down.second);
  // A plain-HTTP server is never asked.
  const std::size_t asked = server.requests().size();
  setVideoSetting(kSMInternalSettingsKeyVideoPlaybackServerURL, Value("http://127.0.0.1:1/videos"));
  // The refusal reaches the handler as an error without an address, just like a failed fetch, so
  // callers need only one failure path.
  const auto plain = lookup("activity");
  EXPECT_FALSE(plain.first);
  EXPECT_TRUE(plain.second);
  EXPECT_EQ(server.requests().size(), asked);
}

}  // namespace

namespace {

// Viduva with no bus, with the activity video on an https video server of the test's.
class CategoryVideoProcessTest : public QMAppInProcessTest {
 protected:
  // Serves a manifest and a playlist of three equal segments and points the settings at the
  // server. The video's length is the sum of the segments: serveVideo(4) gives 3 x 4 = 12 seconds,
  // the figure the tests below count on. The tests call it before launching the app.
  void serveVideo(double segmentSeconds) {
    std::string playlist = "#EXTM3U\n";
    for (int i = 0; i < 3; ++i) playlist += "#EXTINF:" + std::to_string(segmentSeconds) + ",\nsegment.ts\n";
    server_.answer("/videos/activity/manifest.json", 200, R"({"languages":["fr","en"]})");
    server_.answer("/videos/activity/en/stream.m3u8", 200, playlist);
    ASSERT_TRUE(certificate_.writeAnchor(platform::files::devicePath("/var/anchors/videos.pem")).ok());
    setVideoSetting(kQMVideoPlaybackServerCAFileKey, Value("/var/anchors/videos.pem"));
    setVideoSetting(kSMInternalSettingsKeyVideoPlaybackServerURL, Value(server_.url("/videos")));
  }
  // Goes to the activity page the way a user would. The tile's number is the category id, 2 for
  // activity. Returns null when the tab or tile cannot be reached, so callers must check the page
  // before using it.
  std::shared_ptr<QMRaveruRataCategoryViewController> openActivity(platform::ui::testing::AppDriver& driver) {
    if (!driver.selectTab("Health Data") || !driver.tap("id:category-tile-2")) return nullptr;
    driver.finishTransitions();
    return QMRaveruRataCategoryViewController::current();
  }
  // Synchronizes first, so that the value read is the stored one and not an older copy.
  bool watched() {
    (void)platform::UserDefaults::shared().synchronize("com.orvek.Viduva");
    return platform::UserDefaults::shared().copyAppValue("QMFirstTimeExperiencedKey_Activity", "com.orvek.Viduva").boolValue();
  }
  // The certificate must stay declared before the server: members are initialized in order of
  // declaration, and the server's initializer uses it.
  platform::testing::TestCertificate certificate_ = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  platform::testing::HttpsServer server_{certificate_};
};

TEST_F(CategoryVideoProcessTest, TheVideoCountsAsWatchedAtEightyPercentOnlyAndThePlayerClosesAtTheEnd) {
  struct Case {
    const char* what;
    double secondsPlayed;  // of 12; negative: the video is never started
    bool watchedAfter;
  };
  // Of 12 seconds, 80 % is 9.6, so 9 falls short and 13 runs past the end. The loop itself does
  // not clear the watched flag between cases, so cases that expect false belong before the one
  // that sets it.
  const Case cases[] = {
      {"leaving the page without playing the video", -1, false},
      {"leaving at 75 %", 9, false},
      {"playing to the end, when the player closes by itself", 13, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ui::testing::AppDriver driver;
    serveVideo(4);
    auto app = launch(driver);
    auto page = openActivity(driver);
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->showingVideoCell());
    ASSERT_TRUE(driver.find("id:video-play"));
    if (c.secondsPlayed >= 0) {
      ASSERT_TRUE(driver.tap("id:video-play"));
      // Checked before the clock runs on, while the lookup is still under way. The state goes back
      // to 0 once the player is there.
      EXPECT_EQ(page->videoCell()->state(), 1) << "the poster waits for the address";
      ASSERT_TRUE(driver.runUntil([&] { return page->player() != nullptr; }, 30));
      driver.finishTransitions();
      EXPECT_EQ(page->videoCell()->state(), 0);
      EXPECT_EQ(page->videoLine(), "Activity video: " + server_.url("/videos") + "/activity/en/stream.m3u8, 12 s");
      driver.advance(c.secondsPlayed);
      driver.finishTransitions();
      // After 13 seconds the player has closed by itself and this branch is skipped. After 9 it is
      // still up and has to be dismissed, or the back button below would not be reachable.
      if (page->presentedViewController()) {
        EXPECT_LT(c.secondsPlayed, 12);
        page->player()->pause();
        page->dismissViewControllerAnimated(false);
        driver.finishTransitions();
      }
    }
    ASSERT_TRUE(driver.tapBack());
    driver.finishTransitions();
    // Read only after the page has been left, so that leaving early is covered as well as playing
    // to the end.
    EXPECT_EQ(watched(), c.watchedAfter);
    // The next page of the category puts its info section at the bottom once watched.
    auto again = openActivity(driver);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->showingVideoCell(), !c.watchedAfter);
  }
}

// The player is never a black page: over a stream without stills it shows the poster (a
// card with the video's title when the page has no picture), the title, and controls whose
// time moves with the video; Pause and Play act on the player, Done closes it.
TEST_F(CategoryVideoProcessTest, ThePlayerShowsThePosterTheTitleAndControlsThatFollowTheVideo) {
  platform::ui::testing::AppDriver driver;
  serveVideo(4);
  auto app = launch(driver);
  auto page = openActivity(driver);
  ASSERT_TRUE(page);
  ASSERT_TRUE(driver.tap("id:video-play"));
  ASSERT_TRUE(driver.runUntil([&] { return page->player() != nullptr; }, 30));
  driver.finishTransitions();
  auto screen = std::dynamic_pointer_cast<QMRaveruRataCategoryVideoPlayerViewController>(page->presentedViewController());
  ASSERT_TRUE(screen);
  // Both helpers return a marker instead of dereferencing null, so a missing control shows up as a
  // readable mismatch and the test carries on.
  const auto text = [&](const char* id) {
    auto* label = driver.findAs<platform::ui::UILabel>(std::string("id:") + id);
    return label ? label->text() : std::string("<not shown>");
  };
  const auto button = [&](const char* id) {
    auto* b = driver.findAs<platform::ui::UIButton>(std::string("id:") + id);
    return b ? b->titleForState(platform::ui::UIControlStateNormal).value_or("") : std::string("<not shown>");
  };
  EXPECT_EQ(text("video-title"), "Activity");
  // The page has no poster picture here: the card with the title stands in the middle.
  EXPECT_FALSE(driver.find("id:video-poster"));
  auto* card = driver.find("id:video-poster-card");
  ASSERT_TRUE(card);
  EXPECT_EQ(text("video-poster-card"), "Activity");
  // A card that exists but was laid out with almost no height would pass the text check alone.
  EXPECT_GT(card->frame().size.height, 100);
  EXPECT_EQ(button("video-play-pause"), "Pause");
  EXPECT_EQ(text("video-time"), "0:00 / 0:12");
  driver.advance(4);
  EXPECT_EQ(text("video-time"), "0:04 / 0:12");
  ASSERT_TRUE(driver.tap("id:video-play-pause"));
  EXPECT_EQ(page->player()->rate(), 0);
  EXPECT_EQ(button("video-play-pause"), "Play");
  driver.advance(3);
  EXPECT_EQ(text("video-time"), "0:04 / 0:12") << "paused, the time stands";
  ASSERT_TRUE(driver.tap("id:video-play-pause"));
  EXPECT_GT(page->player()->rate(), 0);
  // The video was set playing again just before, so the rate of 0 below is the work of Done and
  // not left over from Pause.
  ASSERT_TRUE(driver.tap("id:video-done"));
  driver.finishTransitions();
  EXPECT_FALSE(page->presentedViewController());
  EXPECT_EQ(page->player()->rate(), 0);
}

TEST_F(CategoryVideoProcessTest, TheInfoRowShowsTheVideosWholeDescriptionOnAsManyLinesAsItNeeds) {
  platform::ui::testing::AppDriver driver;
  serveVideo(4);
  auto app = launch(driver);
  auto page = openActivity(driver);
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->showingVideoCell());
  // The section's index is asked for rather than fixed, because the info section moves to the
  // bottom once the video is watched.
  const long info = page->tableViewSectionForCategoryDetailSection(QMCategoryDetailSectionInfo);
  ASSERT_NE(info, kQMNotFound);
  auto& table = page->tableView();
  const auto path = platform::ui::NSIndexPath::indexPathForRow(0, info);
  // A table hands out cells only for rows in view, so the row is scrolled in and laid out before
  // its cell is asked for.
  table.scrollToRowAtIndexPath(path, platform::ui::UITableViewScrollPosition::Top, false);
  table.layoutIfNeeded();
  auto title = std::dynamic_pointer_cast<QMRaveruRataCategoryTitleTableViewCell>(table.cellForRowAtIndexPath(path));
  ASSERT_TRUE(title);
  const std::string text = *QMRaveruRataCategoryVideoDataProvider::descriptionTextForCategory(page->category());
  EXPECT_EQ(title->titleText(), text);
  const double width = table.bounds().size.width;
  const double lines = QMRaveruRataCategoryTitleTableViewCell::titleTextHeight(text, width);
  const double oneLine = QMRaveruRataCategoryTitleTableViewCell::titleTextHeight("", width);
  // Without a description longer than one line, the height checks below would prove nothing about
  // wrapping.
  ASSERT_GT(lines, oneLine) << "the description takes more than one line at this width";
  // The label holds every line and the row grows by the lines after the first; a section's
  // one-line title keeps its height.
  EXPECT_GE(title->titleLabel().frame().size.height, lines);
  EXPECT_GE(table.rectForRowAtIndexPath(path).size.height, title->titleLabel().frame().origin.y + lines);
  EXPECT_DOUBLE_EQ(QMRaveruRataCategoryTitleTableViewCell::heightForTitle("TODAY", width, 42), 42);
  // The 42 already includes the first line, so only the further lines are added. If a line were 20
  // high and the text took three, the row would be 42 + 60 - 20 = 82.
  EXPECT_DOUBLE_EQ(QMRaveruRataCategoryTitleTableViewCell::heightForTitle(text, width, 42), 42 + lines - oneLine);
}

TEST_F(CategoryVideoProcessTest, AVideoServerThatFailsLeavesThePosterReadyAndPresentsNothing) {
  platform::ui::testing::AppDriver driver;
  server_.answer("/videos/activity/manifest.json", 500, "<html>down</html>");
  ASSERT_TRUE(certificate_.writeAnchor(platform::files::devicePath("/var/anchors/videos.pem")).ok());
  setVideoSetting(kQMVideoPlaybackServerCAFileKey, Value("/var/anchors/videos.pem"));
  setVideoSetting(kSMInternalSettingsKeyVideoPlaybackServerURL, Value(server_.url("/videos")));
  auto app = launch(driver);
  auto page = openActivity(driver);
  ASSERT_TRUE(page);
  ASSERT_TRUE(driver.tap("id:video-play"));
  // No player will ever appear here, so the wait is for the poster's return to state 0 instead.
  ASSERT_TRUE(driver.runUntil([&] { return page->videoCell()->state() == 0; }, 30));
  driver.finishTransitions();
  EXPECT_FALSE(page->player());
  EXPECT_FALSE(page->presentedViewController());
  EXPECT_TRUE(driver.find("id:video-play")) << "the poster takes taps again";
}

}  // namespace

namespace {

// The introduction uses the same lookup as the category videos, under the identifier "onboarding",
// but is started from the tab's own video row.
TEST_F(CategoryVideoProcessTest, TheDataTabsVideoRowPlaysTheIntroductionAndThePlayerClosesAtItsEnd) {
  platform::ui::testing::AppDriver driver;
  server_.answer("/videos/onboarding/manifest.json", 200, R"({"languages":["en"]})");
  server_.answer("/videos/onboarding/en/stream.m3u8", 200, "#EXTM3U\n#EXTINF:5.0,\na.ts\n#EXTINF:3.5,\nb.ts\n");
  ASSERT_TRUE(certificate_.writeAnchor(platform::files::devicePath("/var/anchors/videos.pem")).ok());
  setVideoSetting(kQMVideoPlaybackServerCAFileKey, Value("/var/anchors/videos.pem"));
  setVideoSetting(kSMInternalSettingsKeyVideoPlaybackServerURL, Value(server_.url("/videos")));
  auto app = launch(driver);
  ASSERT_TRUE(driver.selectTab("Health Data"));
  auto root = QMRaveruRataViewController::current();
  ASSERT_TRUE(root);
  // The video cell exists only once its row has been in view, so the table is scrolled there and
  // laid out first.
  root->tableView().scrollToRowAtIndexPath(platform::ui::NSIndexPath::indexPathForRow(0, 2),
                                           platform::ui::UITableViewScrollPosition::Middle, false);
  root->tableView().layoutIfNeeded();
  driver.runUntilIdle();
  ASSERT_TRUE(root->videoCell());
  // The row at the tab's foot, selected as a tap below the categories selects it.
  root->tableViewDidSelectRowAtIndexPath(root->tableView(), platform::ui::NSIndexPath::indexPathForRow(0, 2));
  EXPECT_EQ(root->videoCell()->state(), 1);
  ASSERT_TRUE(driver.runUntil([&] { return root->player() != nullptr; }, 30));
  driver.finishTransitions();
  EXPECT_EQ(root->videoCell()->state(), 0);
  ASSERT_TRUE(root->presentedViewController());
  EXPECT_GT(root->player()->rate(), 0);
  // The segments may differ in length: 5.0 + 3.5 = 8.5 seconds. The advance of 9 below therefore
  // passes the end.
  EXPECT_DOUBLE_EQ(root->player()->currentItem()->duration(), 8.5);
  auto* title = driver.findAs<platform::ui::UILabel>("id:video-title");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text(), "Health Data");
  EXPECT_TRUE(driver.find("id:video-poster-card"));
  driver.advance(9);
  driver.finishTransitions();
  EXPECT_FALSE(root->presentedViewController()) << "the player closes at the end";
  // A playlist without segments has no length rather than a length of 0, and a negative segment
  // makes the whole length unknown.
  EXPECT_EQ(QMVideoPlaylistLength("#EXTM3U\n#EXT-X-ENDLIST\n"), std::nullopt);
  EXPECT_EQ(QMVideoPlaylistLength("#EXTINF:-3,\na.ts\n"), std::nullopt);
}

}  // namespace

}  // namespace category_video
