#include "platform/settings/PSSearchModel.h"

#include <gtest/gtest.h>

namespace platform::settings {
namespace {

std::shared_ptr<PSSpecifier> row(std::string name, std::string id) {
  auto specifier = std::make_shared<PSSpecifier>(std::move(name), PSLinkCell);
  specifier->setIdentifier(std::move(id));
  return specifier;
}

std::vector<std::string> titles(const std::vector<PSSearchEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.title);
  return out;
}

TEST(PSSearchModelTest, FindsRootRowsByTitleWithoutRegardToCase) {
  PSSearchModel model;
  model.setURLScheme("tide");
  auto sounds = row("Sounds & Haptics", "SOUNDS");
  auto street = row("Straße", "STREET");
  model.addRootSpecifiers({PSSpecifier::groupSpecifierWithName("Sound group"), sounds, row("Display", "DISPLAY"),
                           street, sounds});
  EXPECT_EQ(model.rootSpecifierCount(), 3u);  // no group row, no second copy

  struct Case {
    const char* text;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {"sound", {"Sounds & Haptics"}}, {"SOUNDS &", {"Sounds & Haptics"}}, {"s", {"Sounds & Haptics", "Display", "Straße"}},
      {"STRASSE", {"Straße"}},         {"", {}},                          {"   ", {}},
      {"group", {}},                   {"Weather", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(titles(model.search(c.text)), c.found) << "\"" << c.text << "\"";

  auto found = model.search("haptic");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].url, "tide:root=SOUNDS");
  EXPECT_EQ(found[0].specifier, sounds);

  sounds->setName("Tones");
  EXPECT_TRUE(model.search("tones").empty());  // not until reloaded
  model.reloadRootSpecifier(sounds);
  EXPECT_EQ(titles(model.search("tones")), std::vector<std::string>{"Tones"});
  model.removeRootSpecifiers({sounds, street});
  EXPECT_EQ(titles(model.search("s")), std::vector<std::string>{"Display"});
}

TEST(PSSearchModelTest, AnIdentifierCannotChangeTheResultURL) {
  PSSearchModel model;
  model.setURLScheme("tide");
  EXPECT_EQ(model.urlForSpecifier(*row("A", "com.example.tide")), "tide:root=com.example.tide");
  EXPECT_EQ(model.urlForSpecifier(*row("A", "a&path=/etc#x y%")), "tide:root=a%26path%3D/etc%23x%20y%25");
}

}  // namespace
}  // namespace platform::settings
