// A display type's description: its parts, their places per style, the wrist variant of
// the summary, the attribution's link, and the fonts after a text size change.
#include <cairo.h>
#include <gtest/gtest.h>

#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDescriptionView.h"
#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

using namespace viduva;
namespace ui = platform::ui;
using platform::healthui::SMDisplayType;

namespace {

// Fills in only the identifier and a name, so a view built from the result without texts of its
// own depends on the identifier for what it shows. The tests use 6, whose library texts have an
// attribution and a caution, and 8, whose attribution is empty.
SMDisplayType typeWithIdentifier(long identifier) {
  SMDisplayType type;
  type.identifier = identifier;
  type.displayName = "Sample Type";
  return type;
}

std::shared_ptr<ui::UIImage> picture(int width, int height) {
  // The pixels are never drawn, as only the proportions matter to the layout. The destroy below
  // gives up the reference that create returned, so the surface lives on only through a reference
  // the image holds itself.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  auto image = std::make_shared<ui::UIImage>(surface, 1);
  cairo_surface_destroy(surface);
  return image;
}

QMDisplayTypeDescriptionTexts summaryOnly() {
  QMDisplayTypeDescriptionTexts texts;
  texts.summary = "A short summary of what this type measures.";
  return texts;
}

QMDisplayTypeDescriptionTexts withLink(const std::string& url) {
  QMDisplayTypeDescriptionTexts texts = summaryOnly();
  texts.attribution = ui::NSAttributedString("Set up in the companion app.");
  ui::NSTextAttributes link;
  link.link = url;
  // The range is a start and a length: 14 characters ("Set up in the ") come first, and the next
  // 13 are "companion app", without the full stop. Rewording the sentence means counting again,
  // here and for the range in the tap test.
  texts.attribution.addAttributes(link, {14, 13});
  // The flag is separate from the link attribute, so a text given a link needs both.
  texts.attributionHasLink = true;
  return texts;
}

TEST(DescriptionViewTest, EachStyleStacksItsPartsWithItsMetricsAndHasItsMinimumHeight) {
  EXPECT_EQ(QMDisplayTypeDescriptionView::minimumHeightForStyle(0), 42);
  EXPECT_EQ(QMDisplayTypeDescriptionView::minimumHeightForStyle(1), 55);
  EXPECT_EQ(QMDisplayTypeDescriptionView::minimumHeightForStyle(2), 0);
  // 7 is no known style, and it yields no metrics rather than those of some default style.
  EXPECT_FALSE(QMDisplayTypeDescriptionView::metricsForStyle(7));

  // A summary only, in the row: 10 points above and below, flush within the row's margins.
  QMDisplayTypeDescriptionTableViewCell cell(typeWithIdentifier(8));
  // The row is asked for its height at the width it then gets, so the frame fits the text. With
  // margins of 15 on each side, 375 leaves 345 for the description.
  cell.setFrame({{0, 0}, {375, cell.heightForWidth(375)}});
  cell.layoutIfNeeded();
  const auto& view = cell.descriptionView();
  EXPECT_EQ(view.frame().origin.x, 15);
  EXPECT_EQ(view.frame().size.width, 345);
  const ui::CGRect label = view.descriptionLabel().frame();
  EXPECT_EQ(label.origin.y, 10);
  EXPECT_EQ(label.origin.x, 0);
  EXPECT_EQ(label.size.width, 345);
  // The style's minimum of 42 wins while the text is short: a label 17 high would need only 37,
  // while one 40 high makes the row 60.
  EXPECT_EQ(cell.heightForWidth(375), std::max(42.0, label.size.height + 20));
  EXPECT_FALSE(view.headingLabel());
  EXPECT_FALSE(view.imageView());
  EXPECT_FALSE(view.attributionTextView());
  EXPECT_FALSE(view.cautionaryLabel());

  // Every part, in the footer's style: heading, picture, summary, attribution, caution.
  QMDisplayTypeDescriptionTexts all = withLink("https://example.org/about");
  all.detailImage = picture(200, 100);
  all.cautionaryText = "Not meant for diagnosing any condition.";
  QMDisplayTypeDescriptionView footer(typeWithIdentifier(8), 1, all);
  // The fitted height becomes the frame's, and is checked below against the bottom of the last
  // part, so measuring and layout have to agree. The 0 passed as height is no limit.
  const double height = footer.sizeThatFits({300, 0}).height;
  footer.setFrame({{0, 0}, {300, height}});
  footer.layoutIfNeeded();
  ASSERT_TRUE(footer.headingLabel() && footer.imageView() && footer.attributionTextView() && footer.cautionaryLabel());
  EXPECT_EQ(footer.headingLabel()->text(), "DESCRIPTION");
  EXPECT_EQ(footer.headingLabel()->frame().origin.y, 21);
  EXPECT_EQ(footer.headingLabel()->textColor(), ui::UIColor::colorWithWhite(109 / 255.0));
  const ui::CGRect image = footer.imageView()->frame();
  EXPECT_EQ(image.origin.x, 10);
  // 300 less 10 on each side is 280, and a picture of 200 by 100 scaled to that width is 140 high.
  EXPECT_EQ(image.size.width, 280);
  EXPECT_EQ(image.size.height, 140);  // the picture's 2:1 kept
  EXPECT_EQ(image.origin.y, footer.headingLabel()->frame().maxY() + 10);
  EXPECT_EQ(footer.descriptionLabel().frame().origin.y, image.maxY() + 10);
  // The text parts follow one another at 2 points, where the heading, picture and summary are 10
  // apart.
  EXPECT_EQ(footer.attributionTextView()->frame().origin.y, footer.descriptionLabel().frame().maxY() + 2);
  EXPECT_EQ(footer.cautionaryLabel()->frame().origin.y, footer.attributionTextView()->frame().maxY() + 2);
  EXPECT_EQ(height, footer.cautionaryLabel()->frame().maxY() + 10);
  EXPECT_EQ(footer.descriptionLabel().textColor(), ui::UIColor::colorWithWhite(109 / 255.0));
  // The same summary is set smaller in the footer (style 1) than in the row (style 0).
  EXPECT_LT(footer.descriptionLabel().font().pointSize(), QMDisplayTypeDescriptionView::descriptionTextFontForStyle(0).pointSize());

  // The footer holder keeps 16 points on each side.
  QMDisplayTypeDescriptionTableFooterView holder(typeWithIdentifier(8));
  holder.setFrame({{0, 0}, {375, holder.sizeThatFits({375, 0}).height}});
  holder.layoutIfNeeded();
  EXPECT_EQ(holder.descriptionView().frame().origin.x, 16);
  EXPECT_EQ(holder.descriptionView().frame().size.width, 343);
}

TEST(DescriptionViewTest, TheWristVariantShowsOnlyWhenAWristDeviceIsPairedAndItHasText) {
  platform::testing::TemporaryDeviceRoot root;
  QMDisplayTypeDescriptionTexts texts = summaryOnly();
  texts.summaryForPairedWatch = "Measured through the day on your wrist.";
  QMDisplayTypeDescriptionTexts noVariant = summaryOnly();
  // This check has to come before the setting is written, as it expects the plain summary with no
  // watch recorded as paired. Each check builds a new view, so nothing here covers a view that
  // already exists when the setting changes.
  EXPECT_EQ(QMDisplayTypeDescriptionView(typeWithIdentifier(6), 0, texts).descriptionLabel().text(), texts.summary);
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("HasPairedWatch", platform::Value(true),
                                                           platform::healthui::kSMBehaviorDomain));
  EXPECT_EQ(QMDisplayTypeDescriptionView(typeWithIdentifier(6), 0, texts).descriptionLabel().text(), texts.summaryForPairedWatch);
  // A paired watch alone is not enough: with an empty wrist text the view falls back to the plain
  // summary.
  EXPECT_EQ(QMDisplayTypeDescriptionView(typeWithIdentifier(6), 0, noVariant).descriptionLabel().text(), noVariant.summary);
  // The library's own heart rate texts carry every part.
  const auto heart = QMDisplayTypeDescriptionTextsFor(typeWithIdentifier(6));
  EXPECT_FALSE(heart.summaryForPairedWatch.empty());
  EXPECT_TRUE(heart.attributionHasLink);
  EXPECT_FALSE(heart.cautionaryText.empty());
  EXPECT_TRUE(QMDisplayTypeDescriptionTextsFor(typeWithIdentifier(8)).attribution.string().empty());
}

TEST(DescriptionViewTest, OnlyATapOnACompanionLinkOpensItAndOtherLinksAreTheTextViews) {
  auto& workspace = platform::appcatalog::LSApplicationWorkspace::defaultWorkspace();
  // The workspace is shared by the whole process and keeps the URLs it was asked to open, so the
  // list is emptied before each check that compares it whole.
  workspace.clearRequestedURLs();
  // An attribution without a link is plain grey text that cannot be selected.
  QMDisplayTypeDescriptionTexts plain = summaryOnly();
  plain.attribution = ui::NSAttributedString("From a survey of adults.");
  QMDisplayTypeDescriptionView unlinked(typeWithIdentifier(8), 0, plain);
  ASSERT_TRUE(unlinked.attributionTextView());
  EXPECT_FALSE(unlinked.attributionTextView()->selectable);
  EXPECT_FALSE(unlinked.attributionTextView()->editable);
  EXPECT_EQ(unlinked.attributionTextView()->textColor, ui::UIColor::systemGrayColor());

  // The view is held by a shared pointer because it is itself handed to its text view as the
  // delegate.
  auto linked = std::make_shared<QMDisplayTypeDescriptionView>(typeWithIdentifier(8), 0, withLink("vazuda:root=HEART_RATE"));
  auto* text = linked->attributionTextView();
  ASSERT_TRUE(text);
  text->setTextViewDelegate(linked);
  EXPECT_TRUE(text->selectable);
  EXPECT_EQ(text->textColor, QMDisplayTypeDescriptionView::keyColor());
  const ui::NSRange range{14, 13};
  struct Case {
    std::string url;
    ui::UITextItemInteraction interaction;
    // The delegate's answer: true leaves the link to the text view, false means the text view does
    // nothing more with it.
    bool textViewActs;
    std::vector<std::string> opened;
  };
  // In order: asking for the actions of a companion link is refused and opens nothing; a web link
  // is left to the text view; a tap on a companion link opens it even with the scheme in capitals,
  // and the URL is passed on as spelled.
  const std::vector<Case> cases{
      {"vazuda:root=HEART_RATE", ui::UITextItemInteraction::PresentActions, false, {}},
      {"https://example.org/about", ui::UITextItemInteraction::InvokeDefaultAction, true, {}},
      {"VAZUDA:root=HEART_RATE", ui::UITextItemInteraction::InvokeDefaultAction, false, {"VAZUDA:root=HEART_RATE"}},
  };
  for (const auto& c : cases) {
    workspace.clearRequestedURLs();
    EXPECT_EQ(linked->textViewShouldInteractWithURL(*text, c.url, range, c.interaction), c.textViewActs) << c.url;
    EXPECT_EQ(workspace.requestedURLs(), c.opened) << c.url;
  }
  // The user's tap on the link itself.
  workspace.clearRequestedURLs();
  EXPECT_FALSE(text->tapLink("vazuda:root=HEART_RATE"));
  EXPECT_EQ(workspace.requestedURLs(), (std::vector<std::string>{"vazuda:root=HEART_RATE"}));
  workspace.clearRequestedURLs();
}

TEST(DescriptionViewTest, TheRowKeepsOneViewAndANewTextSizeChangesTheFontsInPlace) {
  QMDisplayTypeDescriptionTableViewCell cell(typeWithIdentifier(6));
  // The row starts with the type that has more parts, so a description view left over from it
  // would show up in the count below.
  cell.setDisplayType(typeWithIdentifier(8));
  long views = 0;
  for (const auto& sub : cell.contentView().subviews())
    if (dynamic_cast<QMDisplayTypeDescriptionView*>(sub.get())) ++views;
  EXPECT_EQ(views, 1);
  EXPECT_EQ(cell.displayType().identifier, 8);

  // Built without texts, so it takes the library's for type 6, which supply the attribution and
  // caution measured here.
  QMDisplayTypeDescriptionView view(typeWithIdentifier(6), 0);
  ASSERT_TRUE(view.attributionTextView() && view.cautionaryLabel());
  auto* label = &view.descriptionLabel();
  // The sizes are copied out now, because the same label objects are read again after the change.
  const double body = label->font().pointSize(), attribution = view.attributionTextView()->font.pointSize(),
               caution = view.cautionaryLabel()->font().pointSize(), tall = view.sizeThatFits({345, 0}).height;
  // A copy of the old traits, needed twice: as the previous traits in the notification and to
  // restore the category at the end.
  const ui::UITraitCollection before = view.traitCollection();
  ui::setCurrentContentSizeCategory(ui::UIContentSizeCategory::AccessibilityLarge);
  // The view is in no window or hierarchy, so the test notifies it by hand.
  view.traitCollectionDidChange(before);
  // The same address shows that the label was given a new font, not replaced.
  EXPECT_EQ(&view.descriptionLabel(), label);
  EXPECT_GT(label->font().pointSize(), body);
  EXPECT_GT(view.attributionTextView()->font.pointSize(), attribution);
  EXPECT_GT(view.cautionaryLabel()->font().pointSize(), caution);
  EXPECT_GT(view.sizeThatFits({345, 0}).height, tall);
  // The category is global and would enlarge the fonts of later tests. The only assertion that can
  // leave this test early stands before the change, so this line is still reached when an
  // expectation fails.
  ui::setCurrentContentSizeCategory(before.preferredContentSizeCategory);
}

}  // namespace
