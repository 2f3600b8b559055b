// The check every kept picture carries: identifiers where a name belongs, a text the views
// show that the picture does not, and a picture of one colour.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ui/Controllers.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/testing/Driver.h"
#include "platform/ui/testing/ScreenCheck.h"

namespace platform::ui {
namespace {

TEST(ScreenCheckTest, IdentifierShapesAreFoundAndNamesAndAddressesAreNot) {
  struct Case {
    const char* text;
    const char* found;
  };
  const Case cases[] = {
      {"com.orvek.Fitness", "com.orvek.Fitness"},
      {"com.example.health-requester would like to access your data", "com.example.health-requester"},
      {"StepCount", "StepCount"},
      {"Other Data: BodyTemperature (1)", "BodyTemperature"},
      {"ActivityMoveGoal", "ActivityMoveGoal"},
      {"QMCurrentValueTableViewCell", "QMCurrentValueTableViewCell"},
      {"_$!<Mobile>!$_ +41 79 555 01 23", "_$!<Mobile>!$_"},
      {"[Internal only] Open internal settings?", "[Internal only]"},
      {"Heart Rate", ""},
      {"Steps", ""},
      {"Mira Quendal", ""},
      {"McKenna Dorrow", ""},
      {"https://www.example.com/videos", ""},
      {"tovan@example.org", ""},
      {"Version 2.4.1", ""},
      {"Organ donor: Not set", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(testing::identifierShape(c.text), c.found) << c.text;
}

class ScreenCheckWindowTest : public ::testing::Test {
 protected:
  std::shared_ptr<UIViewController> page_ = std::make_shared<UIViewController>();
  std::shared_ptr<UILabel> label(const std::string& text, CGRect frame) {
    auto l = std::make_shared<UILabel>(frame);
    l->setText(text);
    page_->view()->addSubview(l);
    return l;
  }
  std::vector<std::string> problems(testing::AppDriver& driver) {
    driver.window()->layoutIfNeeded();
    auto picture = driver.snapshot();
    return picture ? testing::screenProblems(*driver.window(), *picture) : std::vector<std::string>{"no picture"};
  }
};

TEST_F(ScreenCheckWindowTest, ACleanScreenHasNoProblemAndItsPictureSaysSo) {
  testing::AppDriver driver;
  page_->view()->setBackgroundColor(UIColor::whiteColor());
  label("Birch pollen", {{16, 80}, {300, 30}});
  label("Antihistamine", {{16, 120}, {300, 30}});
  driver.showRootViewController(page_);
  EXPECT_EQ(problems(driver), std::vector<std::string>{});
  const auto file = driver.deviceRoot() / "clean.png";
  ASSERT_TRUE(driver.writePNG(file));
  std::ifstream in(file, std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(png.find(std::string("tEXtScreen check") + '\0' + "none"), std::string::npos);
  // Still a picture: it reads back at the window's size.
  auto back = UIImage::imageWithContentsOfFile(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixelWidth(), 750);
}

TEST_F(ScreenCheckWindowTest, ACoveredTextAnIdentifierAndAOneColourPageAreEachFound) {
  testing::AppDriver driver;
  page_->view()->setBackgroundColor(UIColor::whiteColor());
  label("Allergies: Birch pollen", {{16, 80}, {300, 30}});
  label("com.example.trailmix", {{16, 120}, {300, 30}});
  // A page left in front of the one that holds the text, as a navigation that kept the
  // wrong page on top.
  auto cover = std::make_shared<UIView>(CGRect{{0, 70}, {375, 50}});
  cover->setBackgroundColor(UIColor::whiteColor());
  page_->view()->addSubview(cover);
  driver.showRootViewController(page_);
  EXPECT_EQ(problems(driver), (std::vector<std::string>{"identifier: com.example.trailmix (in \"com.example.trailmix\")",
                                                         "not seen: Allergies: Birch pollen"}));
  // A list scrolled past what it holds (its rows went while it was scrolled down).
  auto list = std::make_shared<UIScrollView>(CGRect{{0, 200}, {375, 300}});
  list->setContentSize({375, 200});
  list->setContentOffset({0, 400});
  page_->view()->addSubview(list);
  EXPECT_EQ(problems(driver).back(), "past its end: UIScrollView");
  // A page of one colour with no text at all: the black player of a video without a still.
  auto black = std::make_shared<UIViewController>();
  black->view()->setBackgroundColor(UIColor::blackColor());
  driver.showRootViewController(black);
  EXPECT_EQ(problems(driver), std::vector<std::string>{"one colour"});
  const auto file = driver.deviceRoot() / "black.png";
  ASSERT_TRUE(driver.writePNG(file));
  std::ifstream in(file, std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(png.find(std::string("tEXtScreen check") + '\0' + "one colour\n"), std::string::npos);
}

// The check over a folder of kept pictures, as the main job runs it: a picture with an
// identifier fails it, one whose only problem is a covered text does not, and every
// problem is listed beside the pictures.
TEST_F(ScreenCheckWindowTest, TheFoldersCheckFailsOnAnIdentifierAndListsEveryProblem) {
  testing::AppDriver driver;
  page_->view()->setBackgroundColor(UIColor::whiteColor());
  auto name = label("Birch pollen", {{16, 80}, {300, 30}});
  label("Antihistamine", {{16, 200}, {300, 30}});
  driver.showRootViewController(page_);
  const auto folder = driver.deviceRoot() / "pictures";
  std::filesystem::create_directories(folder / "calculator");
  ASSERT_TRUE(driver.writePNG(folder / "clean.png"));
  // Under a sheet: listed, not failed.
  auto cover = std::make_shared<UIView>(CGRect{{0, 70}, {375, 50}});
  cover->setBackgroundColor(UIColor::whiteColor());
  page_->view()->addSubview(cover);
  ASSERT_TRUE(driver.writePNG(folder / "calculator" / "covered.png"));
  const auto check = [&] {
    const std::string out = (driver.deviceRoot() / "check.out").string();
    const int status = std::system(("'" + std::string(SCREEN_CHECK_SCRIPT) + "' '" + folder.string() + "' >'" + out + "' 2>&1").c_str());
    std::ifstream in(out);
    return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string((std::istreambuf_iterator<char>(in)), {})};
  };
  const auto [passed, said] = check();
  EXPECT_EQ(passed, 0) << said;
  EXPECT_EQ(said, "2 app screens checked, 1 clean; 1 show a problem (not seen 1)\n");
  // A bundle identifier where the app's name belongs.
  cover->removeFromSuperview();
  name->setText("com.example.trailmix");
  ASSERT_TRUE(driver.writePNG(folder / "sources.png"));
  const auto [failed, told] = check();
  EXPECT_EQ(failed, 3) << told;
  EXPECT_EQ(told, "3 app screens checked, 1 clean; 2 show a problem (identifier 1, not seen 1)\n"
                  "the pictures that show an identifier or one colour: sources.png\n");
  std::ifstream listed(folder / "screen-check.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(listed)), {}),
            "sources.png: identifier: com.example.trailmix (in \"com.example.trailmix\")\n"
            "calculator/covered.png: not seen: Birch pollen\n");
}

}  // namespace
}  // namespace platform::ui
