// A one-choice list ticks exactly the row chosen last and shows the footer of that choice,
// however the pane moves the mark: by the list's own selection, by marking the row itself
// before or after it, or through a data source that reloads the group.
#include <gtest/gtest.h>

#include <functional>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/settings/PSSpecifierDataSource.h"
#include "platform/settings/PSSpecifierIndex.h"
#include "platform/settings/list/PSListController.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/settings/tests/list/ListWindow.h"

namespace platform::settings {
namespace {

// How a pane answers a tap on one of its choices.
enum class Marking {
  ByTheList,          // the group's value setter; the list moves the mark
  BeforeTheList,      // the pane marks the row and sets the footer, reloads the group, then the list selects
  AfterTheList,       // the list selects, then the pane sets the footer and reloads the group
  ThroughDataSource,  // as BeforeTheList, the group reloaded by the pane's data source
};

const char* const kChoices[] = {"resume", "face", "dim"};

std::string footerOf(const std::string& choice) { return "Footer of " + choice + "."; }

class ChoiceSource : public PSSpecifierDataSource {
 public:
  PSSpecifierArray loadSpecifiers() override { return make(); }
  std::function<PSSpecifierArray()> make;
  using PSSpecifierDataSource::reloadSpecifierWithID;
};

class ChoiceList : public PSListController {
 public:
  explicit ChoiceList(Marking marking) : marking_(marking) {}
  std::string className() const override { return "ChoiceList"; }

  void viewDidLoad() override {
    if (marking_ == Marking::ThroughDataSource) {
      source_ = std::make_shared<ChoiceSource>();
      source_->make = [this] { return build(); };
      setDataSource(source_);
    }
    PSListController::viewDidLoad();
  }

  PSSpecifierArray loadSpecifiers() override { return build(); }

  void tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) override {
    auto row = specifierAtIndexPath(path);
    if (row && marking_ == Marking::BeforeTheList) mark(*row);
    if (row && marking_ == Marking::ThroughDataSource) {
      chosen_ = row->identifier();
      auto group = specifierForID("choice");
      group->setObject(PSRadioGroupCheckedSpecifierKey, std::weak_ptr<PSSpecifier>(row));
      group->setProperty(PSFooterTextGroupKey, Value(footerOf(chosen_)));
      source_->reloadSpecifierWithID("choice");
    }
    PSListController::tableViewDidSelectRowAtIndexPath(table, path);
    if (row && marking_ == Marking::AfterTheList) {
      chosen_ = row->identifier();
      auto group = specifierForID("choice");
      group->setProperty(PSFooterTextGroupKey, Value(footerOf(chosen_)));
      reloadSpecifier(group, false);
    }
  }

 private:
  PSSpecifierArray build() {
    auto group = PSSpecifier::groupSpecifierWithName("On Wrist Raise");
    group->setIdentifier("choice");
    group->setProperty(PSIsRadioGroupKey, Value(true));
    group->setProperty(PSFooterTextGroupKey, Value(footerOf(chosen_)));
    PSSpecifierArray rows{group};
    for (const char* choice : kChoices) {
      auto row = std::make_shared<PSSpecifier>(choice, PSListItemCell);
      row->setIdentifier(choice);
      row->setProperty(PSValueKey, Value(choice));
      rows.push_back(row);
    }
    if (marking_ == Marking::ByTheList || marking_ == Marking::AfterTheList) {
      group->setGetter([this](const PSSpecifier&) { return Value(chosen_); });
      group->setSetter([this](const Value& value, PSSpecifier& g) {
        chosen_ = value.stringValue();
        g.setProperty(PSFooterTextGroupKey, Value(footerOf(chosen_)));
      });
    } else {
      group->setObject(PSRadioGroupCheckedSpecifierKey, std::weak_ptr<PSSpecifier>(specifierForIDIn(rows, chosen_)));
    }
    return rows;
  }

  static std::shared_ptr<PSSpecifier> specifierForIDIn(const PSSpecifierArray& rows, const std::string& id) {
    return settings::specifierForID(rows, id);
  }

  void mark(PSSpecifier& row) {
    chosen_ = row.identifier();
    auto group = specifierForID("choice");
    group->setObject(PSRadioGroupCheckedSpecifierKey, std::weak_ptr<PSSpecifier>(row.shared_from_this()));
    group->setProperty(PSFooterTextGroupKey, Value(footerOf(chosen_)));
    reloadSpecifier(group, false);
  }

  Marking marking_;
  std::string chosen_ = "face";
  std::shared_ptr<ChoiceSource> source_;
};

std::string textIn(const ui::UIView& view) {
  std::string text = view.visibleText();
  for (const auto& sub : view.subviews()) {
    if (sub->isHidden()) continue;
    const std::string inner = textIn(*sub);
    if (!inner.empty()) text += (text.empty() ? "" : " ") + inner;
  }
  return text;
}

TEST(RadioGroupTest, OneRowTickedAndTheFooterOfTheChoiceWhateverMovesTheMark) {
  const std::pair<Marking, const char*> cases[] = {
      {Marking::ByTheList, "by the list"},
      {Marking::BeforeTheList, "marked before the list"},
      {Marking::AfterTheList, "footer set after the list"},
      {Marking::ThroughDataSource, "through a data source"},
  };
  for (const auto& [marking, name] : cases) {
    SCOPED_TRACE(name);
    platform::testing::TemporaryDeviceRoot root;
    auto list = std::make_shared<ChoiceList>(marking);
    auto shown = testing::ListWindow::show(list);
    ui::UITableView& table = *list->table();
    // Each choice in turn, and back to the first, as a user goes through the list.
    for (const char* choice : {"resume", "dim", "face", "resume"}) {
      SCOPED_TRACE(choice);
      auto path = list->indexPathForSpecifier(*list->specifierForID(choice));
      ASSERT_TRUE(path);
      ASSERT_TRUE(table.userTappedRow(*path));
      shown.window->layoutIfNeeded();
      table.layoutIfNeeded();
      std::vector<std::string> ticked;
      for (const char* row : kChoices) {
        auto at = list->indexPathForSpecifier(*list->specifierForID(row));
        auto cell = std::dynamic_pointer_cast<PSTableCell>(table.cellForRowAtIndexPath(*at));
        ASSERT_TRUE(cell) << row;
        if (cell->isChecked()) ticked.push_back(row);
      }
      EXPECT_EQ(ticked, std::vector<std::string>{choice});
      auto footer = table.footerViewForSection(path->section);
      ASSERT_TRUE(footer);
      EXPECT_EQ(textIn(*footer), footerOf(choice));
    }
  }
}

}  // namespace
}  // namespace platform::settings
