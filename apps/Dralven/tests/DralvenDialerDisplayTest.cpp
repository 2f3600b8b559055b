// The dialers' shared formatter and the car's display: a leading pause is dropped, a pause
// never replaces a lone "*" or "#", a replaced character shows unformatted, a deletion
// takes one dialable character with the formatting before it and reports twice, and the
// outer directional marks are not part of the text; the in-call display shows the tones
// as keyed and never a pause or "+".
#include <gtest/gtest.h>

#include "apps/Dralven/drivane/PHDrivaneDialerLCDView.h"

using namespace dralven;
namespace ui = platform::ui;

namespace {

struct Recorder : DialerLCDFieldDelegate {
  void dialerLCDFieldTextDidChange(DialerLCDFieldProtocol& field) override { texts.push_back(field.text()); }
  std::vector<std::string> texts;
};

TEST(DralvenDialerDisplay, TheFormatterDropsOneLeadingPause) {
  const std::pair<std::string, std::string> cases[] = {
      {"2015550147", "(201) 555-0147"}, {",2015550147", "(201) 555-0147"}, {";201", "201"},
      {",,201", ",201"},                {"", ""},                          {"*31#", "*31#"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(PHFormatDialerLCDText(in, "US"), out) << in;
  // Without the network's country the number shows as typed.
  EXPECT_EQ(PHFormatDialerLCDText("2015550147", ""), "2015550147");
}

TEST(DralvenDialerDisplay, CarDisplayInsertsDeletesAndReports) {
  auto recorder = std::make_shared<Recorder>();
  PHDrivaneDialerLCDView display({{0, 0}, {360, 40}}, "US");
  display.setDelegate(recorder);
  for (char c : std::string("201555")) display.insertStringAtCurrentPosition(std::string(1, c));
  EXPECT_EQ(display.text(), "201-555");
  EXPECT_EQ(recorder->texts.size(), 6u);

  // One dialable character goes, with the hyphen before it; the rest shows as it was.
  display.deleteCharacter();
  EXPECT_EQ(display.text(), "201-55");
  EXPECT_EQ(recorder->texts.size(), 8u);
  display.setText("20155", true);
  display.deleteCharacter();
  display.deleteCharacter();
  display.deleteCharacter();
  EXPECT_EQ(display.text(), "20");

  // A replaced last character is shown unformatted.
  display.insertStringAtCurrentPosition("+", true);
  EXPECT_EQ(display.text(), "2+");

  // A pause cannot replace a lone star or hash.
  for (const char* lone : {"*", "#"}) {
    display.setText(lone, true);
    const auto reports = recorder->texts.size();
    display.insertStringAtCurrentPosition(std::string(lone) == "*" ? "," : ";", true);
    EXPECT_EQ(display.text(), lone);
    EXPECT_EQ(recorder->texts.size(), reports);
  }

  // Deleting an empty display leaves it empty.
  display.setText("", false);
  display.deleteCharacter();
  EXPECT_EQ(display.text(), "");

  // Directional marks around the number are not part of it.
  display.label()->setText("\u202A(201) 555\u202C");
  EXPECT_EQ(display.text(), "(201) 555");
  EXPECT_EQ(display.label()->font().pointSize(), 20);
  EXPECT_EQ(display.label()->minimumScaleFactor(), 0.7);
}

TEST(DralvenDialerDisplay, AGoneDelegateIsNotTold) {
  PHDrivaneDialerLCDView display({{0, 0}, {360, 40}}, "US");
  {
    auto recorder = std::make_shared<Recorder>();
    display.setDelegate(recorder);
  }
  display.insertStringAtCurrentPosition("5");
  EXPECT_EQ(display.text(), "5");
}

TEST(DralvenDialerDisplay, InCallDisplayShowsTonesAsKeyedWithoutPausesOrPlus) {
  PHDrivaneInCallDialerLCDView display({{0, 0}, {400, 44}});
  struct Step {
    const char* insert;  // nullptr: delete one character
    bool deletingPrevious;
    const char* shown;
  };
  const Step steps[] = {
      {"1", false, "1"},   {"2", false, "12"},   {"#", false, "12#"}, {",", false, "12#"}, {";", false, "12#"},
      {"+", true, "12#"},  {"5", true, "12#5"},  {nullptr, false, "12#"}, {"*", false, "12#*"},
      {"55512345678", false, "12#*55512345678"},
  };
  for (const auto& step : steps) {
    if (step.insert) display.insertStringAtCurrentPosition(step.insert, step.deletingPrevious);
    else display.deleteCharacter();
    EXPECT_EQ(display.text(), step.shown) << (step.insert ? step.insert : "delete");
  }
  // Set as given, never formatted, whatever is asked.
  display.setText("2015550147", true);
  EXPECT_EQ(display.text(), "2015550147");
  display.setText("", false);
  display.deleteCharacter();
  EXPECT_EQ(display.text(), "");
  // Set aside: it has no in-call or highlighted state of its own.
  display.setInCallMode(true);
  display.setHighlighted(true);
  EXPECT_FALSE(display.inCallMode());
  EXPECT_FALSE(display.highlighted());
  EXPECT_EQ(display.intrinsicContentSize(), (ui::CGSize{200, 68}));
  display.layoutSubviews();
  EXPECT_EQ(display.mainNumberLabel->frame(), (ui::CGRect{100, 0, 200, 44}));
  EXPECT_EQ(display.mainNumberLabel->lineBreakMode(), ui::NSLineBreakMode::ByTruncatingHead);
}

}  // namespace
