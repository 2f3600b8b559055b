// Dialora with a photo library of its own and a recording stand-in for hostrand: which
// pictures a share yields, which faces and first screen they make, and how the request ends.
#include <gtest/gtest.h>

#include "extensions/Dialora/ZTKEDialora.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/photos/PHJpeg.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"
#include "platform/ui/testing/Driver.h"
#include "platform/watchface/ZTKPictureFaces.h"

namespace dialora {
namespace {

namespace fs = std::filesystem;
namespace ph = platform::photos;
namespace ui = platform::ui;
namespace wf = platform::watchface;
using platform::Data;

// A plain grey picture: all three channels of each pixel hold `shade`, so 64 by 48 takes 9,216
// bytes before encoding. The cast comes first so that the product is computed in size_t.
Data jpeg(int width, int height, std::uint8_t shade) {
  Data rgb(static_cast<std::size_t>(width) * height * 3, shade);
  return *ph::encodeJpeg(rgb.data(), width, height, 90);
}

// Gives each test its own device root with a photo library and a staging folder below it. Loading
// is asynchronous, so the helpers start it and then run the driver until the callback has fired.
class DialoraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = ph::PHPhotoLibrary::openAt(driver_.deviceRoot() / "photos");
    root_ = driver_.deviceRoot() / "staging";
    fs::create_directories(root_);
  }
  // A photo in the library; its local identifier.
  std::string addPhoto(std::uint8_t shade) {
    // The pixel size is set by hand and must match the 64 by 48 picture written below.
    ph::PHAsset asset;
    asset.uuid = platform::Uuid::random();
    asset.pixelWidth = 64;
    asset.pixelHeight = 48;
    asset.imageFile = "Photos/" + asset.uuid.string() + ".jpg";
    const fs::path folder = library_->folder();
    // The image file is written before the asset is listed. A failed write returns early, so the
    // snapshot does not gain an asset without a file.
    auto status = library_->performChanges([&](ph::PHLibrarySnapshot& l) -> platform::Status {
      (void)platform::files::createDirectory(folder / "Photos", platform::files::Intermediates::Create);
      if (auto w = platform::files::writeAtomically(folder / asset.imageFile, jpeg(64, 48, shade),
                                                    platform::files::DataProtection::None);
          !w.ok())
        return w;
      l.assets.push_back(asset);
      return platform::ok();
    });
    // Not an ASSERT, because those return without a value and this function must return a string.
    EXPECT_TRUE(status.ok());
    return asset.localIdentifier();
  }
  static ZTKEInputItem item(std::vector<std::shared_ptr<ZTKEAttachment>> attachments) {
    return ZTKEInputItem{"<item>", std::move(attachments)};
  }
  // Waits for the callback and returns what it delivered. If it does not come, the test is marked
  // failed and an empty set is returned, so the caller's checks still run.
  ZTKEAssets load(const std::vector<ZTKEInputItem>& items, double limit = 5) {
    std::optional<ZTKEAssets> got;
    ZTKELoadAssets(items, library_, limit, [&](ZTKEAssets assets) { got = std::move(assets); });
    EXPECT_TRUE(driver_.runUntil([&] { return got.has_value(); }));
    return got.value_or(ZTKEAssets{});
  }
  void setAttachmentLoad(const std::string& value) {
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(kZTKEAttachmentLoadSetting, platform::Value(value), kZTKEAttachmentSettingsDomain)
                    .ok());
  }

  // Declared first, so it is constructed before the library that lives in its device root and
  // destroyed after it.
  ui::testing::AppDriver driver_;
  std::shared_ptr<ph::PHPhotoLibrary> library_;
  fs::path root_;
};

TEST_F(DialoraTest, AttachmentsYieldIdentifiersElseImagesAndIdentifiersWin) {
  const std::string a = addPhoto(40), b = addPhoto(200);
  const Data picture = jpeg(32, 32, 90);
  // `photos` and `images` are the expected counts. The three-image case spreads its pictures over
  // two items, two and one, so it also shows that items are added together.
  struct Case {
    const char* what;
    std::vector<ZTKEInputItem> items;
    std::size_t photos, images;
  } cases[] = {
      {"one identifier", {item({ZTKEMakeAttachment(kUTTypeImage, a, std::nullopt)})}, 1, 0},
      {"three images",
       {item({ZTKEMakeAttachment(kUTTypeImage, std::nullopt, picture), ZTKEMakeAttachment(kUTTypeImage, std::nullopt, picture)}),
        item({ZTKEMakeAttachment(kUTTypeImage, std::nullopt, picture)})},
       0, 3},
      {"identifier and image: the image is dropped",
       {item({ZTKEMakeAttachment(kUTTypeImage, std::nullopt, picture), ZTKEMakeAttachment(kUTTypeImage, b, std::nullopt)})},
       1, 0},
      {"no image attachment", {item({ZTKEMakeAttachment("public.plain-text", a, std::nullopt)})}, 0, 0},
      {"nothing readable", {item({ZTKEMakeAttachment(kUTTypeImage, std::nullopt, std::nullopt)})}, 0, 0},
      {"no items", {}, 0, 0},
  };
  // `what` is printed with a failure, since the line number alone would not tell which row failed.
  for (const auto& c : cases) {
    ZTKEAssets assets = load(c.items);
    EXPECT_EQ(assets.photos.size(), c.photos) << c.what;
    EXPECT_EQ(assets.images.size(), c.images) << c.what;
  }
  // Identifiers keep the share's order.
  ZTKEAssets two = load({item({ZTKEMakeAttachment(kUTTypeImage, b, std::nullopt), ZTKEMakeAttachment(kUTTypeImage, a, std::nullopt)})});
  ASSERT_EQ(two.photos.size(), 2u);
  EXPECT_EQ(two.photos[0]->localIdentifier(), b);
  EXPECT_EQ(two.photos[1]->localIdentifier(), a);
}

// The stand-in attachments that fail, lag or never answer: loading still ends, with what
// answered in time.
TEST_F(DialoraTest, LoadingEndsWhenAttachmentsFailLagOrStaySilent) {
  // The share is built once, before any setting is made, so the three settings below have to take
  // effect when loading starts and not when the attachment is created.
  const std::string a = addPhoto(40);
  const auto share = std::vector<ZTKEInputItem>{item({ZTKEMakeAttachment(kUTTypeImage, a, std::nullopt)})};
  setAttachmentLoad("fail");
  // A failed attachment still counts as answered: the clock is not advanced here, yet the loading
  // ends.
  EXPECT_EQ(load(share).count(), 0u);

  // The attachment answers after 2, inside the limit of 5. Nothing may arrive while the clock
  // stands still, and moving it by 2.5 passes the delay but not the limit, so the photo is
  // counted.
  setAttachmentLoad("2");
  std::optional<ZTKEAssets> lagged;
  ZTKELoadAssets(share, library_, 5, [&](ZTKEAssets assets) { lagged = std::move(assets); });
  driver_.runUntilIdle();
  EXPECT_FALSE(lagged);
  driver_.advance(2.5);
  ASSERT_TRUE(driver_.runUntil([&] { return lagged.has_value(); }));
  EXPECT_EQ(lagged->photos.size(), 1u);

  // With no answer at all, only the limit can end the loading. Moving the clock by 6 passes the
  // limit of 5, and the result is an empty set, not an error.
  setAttachmentLoad("silent");
  std::optional<ZTKEAssets> silent;
  ZTKELoadAssets(share, library_, 5, [&](ZTKEAssets assets) { silent = std::move(assets); });
  driver_.runUntilIdle();
  EXPECT_FALSE(silent);
  driver_.advance(6);
  ASSERT_TRUE(driver_.runUntil([&] { return silent.has_value(); }));
  EXPECT_EQ(silent->count(), 0u);
}

TEST_F(DialoraTest, ThePhotoFaceTakesEveryPictureAndTheGradientFaceTheFirst) {
  ZTKEAssets assets;
  // Three distinct shades, so three separate pictures go into one set.
  for (std::uint8_t shade : {30, 120, 220}) assets.images.push_back(jpeg(40, 30, shade));
  auto photo = ZTKEMakeFace(kZTKEPhotoFaceStyle, assets, *library_, root_);
  auto gradient = ZTKEMakeFace(kZTKEPrismaticFaceStyle, assets, *library_, root_);
  // Both faces are dereferenced from here on, so a missing one must stop the test.
  ASSERT_TRUE(photo && gradient);
  EXPECT_EQ(photo->configuration().options.at(kZTKECustomEditMode), kZTKEPhotosContentCustom);
  EXPECT_EQ(gradient->configuration().options.at(kZTKECustomEditMode), kZTKECustomAssetOption);
  auto photoList = wf::ZTKSnapfaceReader::readerForResourceDirectory(photo->resourceDirectory());
  auto gradientList = wf::ZTKSnapfaceReader::readerForResourceDirectory(gradient->resourceDirectory());
  ASSERT_TRUE(photoList && gradientList);
  // The same three pictures give three entries for the photo face and a single one for the
  // gradient face.
  EXPECT_EQ(photoList->count(), 3u);
  EXPECT_EQ(gradientList->count(), 1u);
  // Two faces made from one set must not share a folder, though both folders lie directly below
  // the staging root.
  EXPECT_NE(photo->resourceDirectory(), gradient->resourceDirectory());
  EXPECT_TRUE(fs::path(*photo->resourceDirectory()).parent_path() == root_);

  // Photo-library assets are written with their identifiers.
  const std::string id = addPhoto(77);
  ZTKEAssets photos;
  // This set holds a library asset and no raw image, so the identifier read back can come only
  // from the asset.
  photos.photos.push_back(library_->fetchAssetsWithLocalIdentifiers({id})->firstObject());
  auto fromLibrary = ZTKEMakeFace(kZTKEPhotoFaceStyle, photos, *library_, root_);
  auto list = wf::ZTKSnapfaceReader::readerForResourceDirectory(fromLibrary->resourceDirectory());
  ASSERT_TRUE(list && list->count() == 1);
  EXPECT_EQ(list->firstObject()->localIdentifier, id);

  // No pictures, or pictures that do not decode: the library's own look, no folder.
  ZTKEAssets broken;
  // Two bytes that are no picture. The set is not empty, so this takes another path than
  // ZTKEAssets{} but must end in the same plain face.
  broken.images.push_back(Data{'n', 'o'});
  for (const ZTKEAssets& none : {ZTKEAssets{}, broken}) {
    auto plain = ZTKEMakeFace(kZTKEPhotoFaceStyle, none, *library_, root_);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->resourceDirectory());
  }
  // An unknown style gives no face even though the pictures are good.
  EXPECT_FALSE(ZTKEMakeFace(-7, assets, *library_, root_));
}

// Needs no fixture, since these functions get all they use as arguments. An accessibility size
// overrides the screen style: styles -1 and 0 differ in baseline, 30 and 36, but both give 40, no
// margin and the full width of 375 once it is set.
TEST(DialoraMetricsTest, MarginsTitlesAndContentHeight) {
  struct Case {
    int screenStyle;
    bool accessibility;
    double margin, baseline, width;
    bool bare;
  } cases[] = {{-1, false, kZTKCScreenEdgeMargin, 30, 375 - 2 * kZTKCScreenEdgeMargin, false},
               {0, false, kZTKCScreenEdgeMargin, 36, 375 - 2 * kZTKCScreenEdgeMargin, false},
               {-1, true, 0, 40, 375, true},
               {0, true, 0, 40, 375, true}};
  for (const auto& c : cases) {
    auto m = ZTKEChooserMetricsFor(375, c.screenStyle, c.accessibility);
    EXPECT_EQ(m.edgeMargin, c.margin) << c.screenStyle << c.accessibility;
    EXPECT_EQ(m.titleBaseline, c.baseline) << c.screenStyle << c.accessibility;
    EXPECT_EQ(m.choiceWidth, c.width) << c.screenStyle << c.accessibility;
    EXPECT_EQ(m.bareTitle, c.bare);
  }
  auto face = *wf::ZTKFace::defaultFaceOfStyle(kZTKEPhotoFaceStyle);
  // The second argument asks for the bare title, without the words "Watch Face".
  EXPECT_EQ(ZTKEChoiceTitle(face, true), "Snapface");
  EXPECT_EQ(ZTKEChoiceTitle(face, false), "Snapface Watch Face");
  // Style -1 shrinks the 184 by 224 face to a height of 142.5, while style 2 keeps its width of
  // 184.
  EXPECT_EQ(ZTKEFaceSizeForScreenStyle(-1, {184, 224}).height, 142.5);
  EXPECT_EQ(ZTKEFaceSizeForScreenStyle(2, {184, 224}).width, 184);
  // Fitting choices fill the visible area; taller ones scroll.
  EXPECT_EQ(ZTKEContentHeight(667, 64, 34, 400), 569);
  EXPECT_EQ(ZTKEContentHeight(667, 64, 34, 700), 700);
}

// Records the faces it is given in place of hostrand. The adder captures `this`, so the object
// must outlive the controller using it; the tests declare it first for that reason.
class Hostrand {
 public:
  // Answers at once with `why` (none: added).
  ZTKEAddFace adder(std::optional<std::string> why = std::nullopt) {
    return [this, why](const wf::ZTKFace& face, std::function<void(std::optional<std::string>)> done) {
      // Recorded before the answer and whatever the answer is, so a refused face is listed as
      // well.
      added.push_back(face);
      done(why);
    };
  }
  std::vector<wf::ZTKFace> added;
};

// Follows one share from loading to completion, with a single picture so that the chooser appears.
TEST_F(DialoraTest, FewerThanTwoPicturesShowTheChooserAndAChosenFaceIsAdded) {
  const std::string a = addPhoto(60);
  Hostrand hostrand;
  auto dialora = ZTKEDialoraViewController::create(library_, root_, hostrand.adder());
  // Stays empty until the request completes, which keeps "not ended" apart from "ended with an
  // error".
  std::optional<platform::Result<std::vector<ZTKEInputItem>>> outcome;
  ZTKEDialoraViewController::Request request;
  request.inputItems = {item({ZTKEMakeAttachment(kUTTypeImage, a, std::nullopt)})};
  request.complete = [&](auto result) { outcome = std::move(result); };
  // Loading ends before the view loads: the chooser comes once it does.
  dialora->beginRequest(request);
  ASSERT_TRUE(driver_.runUntil([&] { return dialora->finishedLoading(); }));
  EXPECT_TRUE(dialora->assetsLoaded());
  driver_.showRootViewController(dialora);
  driver_.runUntilIdle();
  auto* chooser = dynamic_cast<ZTKEChooseWatchFaceViewController*>(dialora->topViewController());
  ASSERT_NE(chooser, nullptr);
  // The order matters to the rest of the test: the photo face comes first and the gradient face
  // second.
  ASSERT_EQ(chooser->choices().size(), 2u);
  EXPECT_EQ(chooser->choices()[0]->face().faceStyle(), kZTKEPhotoFaceStyle);
  EXPECT_EQ(chooser->choices()[1]->face().faceStyle(), kZTKEPrismaticFaceStyle);
  // As the first screen, the chooser carries the left bar item; the detail pushed from it later
  // has none.
  EXPECT_TRUE(chooser->navigationItem().leftBarButtonItem());

  // Touching shows the overlay and dims the title at once; lifting restores both.
  auto& choice = *chooser->choices()[1];
  choice.faceButton().setHighlighted(true);
  EXPECT_EQ(choice.faceHighlight().alpha(), 1);
  EXPECT_DOUBLE_EQ(choice.title().alpha(), 0.2);
  choice.faceButton().setHighlighted(false);
  // Lifting restores the values through a transition, which has to finish before they are read.
  // The touch above is checked with no such wait.
  driver_.finishTransitions();
  EXPECT_EQ(choice.faceHighlight().alpha(), 0);
  EXPECT_EQ(choice.title().alpha(), 1);
  // A highlight alone is not a choice, so nothing may have been added yet.
  EXPECT_TRUE(hostrand.added.empty());

  // Choosing pushes that very face's detail, which adds it; then the request completes.
  choice.faceButton().sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
  driver_.finishTransitions();
  auto* detail = dynamic_cast<ZTKCFaceDetailViewController*>(dialora->topViewController());
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->face(), choice.face());
  EXPECT_FALSE(detail->navigationItem().leftBarButtonItem());
  // The outer optional tells whether the add was answered, and the inner one holds the reason if
  // it failed.
  std::optional<std::optional<std::string>> added;
  detail->addFace([&](std::optional<std::string> why) { added = why; });
  ASSERT_TRUE(driver_.runUntil([&] { return added.has_value(); }));
  // Answered with no reason, which means the face was added.
  EXPECT_FALSE(*added);
  ASSERT_EQ(hostrand.added.size(), 1u);
  EXPECT_EQ(hostrand.added[0].faceStyle(), kZTKEPrismaticFaceStyle);
  ASSERT_TRUE(outcome && outcome->ok());
  EXPECT_EQ(outcome->value().size(), 1u);
  // Compares shared pointers, so the request must hand back the same attachment object it was
  // given and not an equal copy.
  EXPECT_EQ(outcome->value()[0].attachments[0], request.inputItems[0].attachments[0]);
}

// A share with no pictures still gets the chooser; an accessibility text size, set while it
// shows, makes the titles bare, drops them 40 points below the faces and widens the choices
// to the whole width.
TEST_F(DialoraTest, TheChooserFollowsTheTextSize) {
  Hostrand hostrand;
  auto dialora = ZTKEDialoraViewController::create(library_, root_, hostrand.adder());
  auto& window = driver_.showRootViewController(dialora);
  ZTKEDialoraViewController::Request request;
  request.inputItems = {item({ZTKEMakeAttachment("public.plain-text", std::nullopt, std::nullopt)})};
  dialora->beginRequest(request);
  ASSERT_TRUE(driver_.runUntil([&] { return dialora->finishedLoading(); }));
  driver_.runUntilIdle();
  auto* chooser = dynamic_cast<ZTKEChooseWatchFaceViewController*>(dialora->topViewController());
  ASSERT_NE(chooser, nullptr);
  EXPECT_TRUE(dialora->assets().images.empty() && dialora->assets().photos.empty());
  window.layoutIfNeeded();
  // The reference is kept across the change of text size, so the existing choice has to update
  // itself; a rebuilt chooser would not satisfy the checks below.
  auto& choice = *chooser->choices()[0];
  EXPECT_EQ(choice.title().text(), "Snapface Watch Face");
  EXPECT_EQ(choice.titleBaseline(), 30);
  // The width of 375 less the margin on either side; with the larger text the margins go and the
  // full 375 remains.
  EXPECT_EQ(choice.frame().size.width, 375 - 2 * kZTKCScreenEdgeMargin);

  driver_.application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::AccessibilityLarge);
  driver_.runUntilIdle();
  // The new titles and widths are read only after a layout pass, since the change of size has to
  // reach the frames first.
  window.layoutIfNeeded();
  EXPECT_EQ(choice.title().text(), "Snapface");
  EXPECT_EQ(choice.titleBaseline(), 40);
  EXPECT_EQ(choice.frame().size.width, 375);
  driver_.application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large);
}

// Checks the layout against the choices' measured heights instead of fixed ones, so it holds for
// whatever size the faces have.
TEST_F(DialoraTest, TheChooserCentresChoicesThatFitAndScrollsTallerOnesInPortraitOnly) {
  Hostrand hostrand;
  auto dialora = ZTKEDialoraViewController::create(library_, root_, hostrand.adder());
  // 2 is UIKit's mask for portrait alone (1 << 1); it is checked again once the chooser is on top.
  EXPECT_EQ(dialora->supportedInterfaceOrientations(), 2u);
  auto& window = driver_.showRootViewController(dialora);
  ZTKEDialoraViewController::Request request;
  request.inputItems = {item({ZTKEMakeAttachment("public.plain-text", std::nullopt, std::nullopt)})};
  dialora->beginRequest(request);
  ASSERT_TRUE(driver_.runUntil([&] { return dialora->finishedLoading(); }));
  driver_.runUntilIdle();
  auto* chooser = dynamic_cast<ZTKEChooseWatchFaceViewController*>(dialora->topViewController());
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(dialora->supportedInterfaceOrientations(), 2u) << "the chooser on top changes nothing";
  window.layoutIfNeeded();
  auto* scroll = chooser->scrollView();
  ASSERT_NE(scroll, nullptr);
  const auto& first = *chooser->choices()[0];
  const auto& second = *chooser->choices()[1];
  EXPECT_EQ(first.superview(), chooser->contentView());
  // The height the choices need: 14 above, 30 between and 14 below, so 58 more than the two frames
  // together.
  const double guide = 14 + first.frame().size.height + 30 + second.frame().size.height + 14;
  // The last row makes the view exactly as tall as the guide. It would fit without bars, but the
  // insets take 98 of it, so the content keeps the guide's height and scrolls.
  struct Case {
    const char* what;
    double viewHeight;
    ui::UIEdgeInsets inset;
    double contentHeight;
  } cases[] = {
      {"fits", 667, {}, 667},
      {"fits below a bar", 667, {64, 0, 34, 0}, 667 - 64 - 34},
      {"taller than the screen", 300, {}, guide},
      {"taller than what the bars leave", guide, {64, 0, 34, 0}, guide},
  };
  for (const auto& c : cases) {
    // The inset is set before the layout call, since the content height depends on the space the
    // bars leave.
    scroll->setContentInset(c.inset);
    chooser->view()->setFrame({0, 0, 375, c.viewHeight});
    // Called directly, because setting a frame does not by itself promise a layout pass at once.
    chooser->viewDidLayoutSubviews();
    EXPECT_EQ(scroll->contentSize().height, c.contentHeight) << c.what;
    EXPECT_EQ(chooser->contentView()->frame().size.height, c.contentHeight) << c.what;
    // The two choices, with their spacing, sit in the middle of the content.
    EXPECT_DOUBLE_EQ(first.frame().origin.y - 14, (c.contentHeight - guide) / 2) << c.what;
    EXPECT_DOUBLE_EQ(second.frame().origin.y, first.frame().origin.y + first.frame().size.height + 30) << c.what;
    const bool scrolls = scroll->maximumContentOffset().y > scroll->minimumContentOffset().y;
    // In the second row 569 + 64 + 34 equals the 667 of the view, so nothing scrolls; in the last
    // row the insets push the sum 98 past the view, so it does.
    EXPECT_EQ(scrolls, c.contentHeight + c.inset.top + c.inset.bottom > c.viewHeight) << c.what;
  }
  // Scrolled, the second choice comes into view.
  scroll->setContentInset({});
  chooser->view()->setFrame({0, 0, 375, 300});
  chooser->viewDidLayoutSubviews();
  // Drags further than there is content, so the offset has to stop at its maximum, the guide less
  // the 300 visible.
  scroll->dragBy(0, guide);
  EXPECT_EQ(scroll->contentOffset().y, scroll->maximumContentOffset().y);
  EXPECT_EQ(scroll->contentOffset().y, guide - 300);
}

// Two pictures skip the chooser, so the detail itself is the first screen and carries the cancel
// item.
TEST_F(DialoraTest, TwoPicturesOpenTheDetailAndAFailedAddLeavesTheRequestOpen) {
  const std::string a = addPhoto(60), b = addPhoto(160);
  Hostrand hostrand;
  // This adder refuses the face with a fixed reason, which must reach the caller unchanged.
  auto dialora = ZTKEDialoraViewController::create(library_, root_, hostrand.adder("the disk is full"));
  driver_.showRootViewController(dialora);
  int completions = 0;
  std::optional<platform::Result<std::vector<ZTKEInputItem>>> outcome;
  ZTKEDialoraViewController::Request request;
  request.inputItems = {item({ZTKEMakeAttachment(kUTTypeImage, a, std::nullopt), ZTKEMakeAttachment(kUTTypeImage, b, std::nullopt)})};
  request.complete = [&](auto result) {
    ++completions;
    outcome = std::move(result);
  };
  dialora->beginRequest(request);
  ASSERT_TRUE(driver_.runUntil([&] { return dialora->finishedLoading(); }));
  driver_.runUntilIdle();
  auto* detail = dynamic_cast<ZTKCFaceDetailViewController*>(dialora->topViewController());
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->face().faceStyle(), kZTKEPhotoFaceStyle);
  // Both shared pictures must have been written into the face's folder.
  EXPECT_EQ(wf::ZTKSnapfaceReader::readerForResourceDirectory(detail->face().resourceDirectory())->count(), 2u);
  auto cancelItem = detail->navigationItem().leftBarButtonItem();
  ASSERT_TRUE(cancelItem);

  std::optional<std::optional<std::string>> added;
  detail->addFace([&](std::optional<std::string> why) { added = why; });
  ASSERT_TRUE(driver_.runUntil([&] { return added.has_value(); }));
  // A success would read as an empty string here and fail the comparison.
  EXPECT_EQ(added->value_or(""), "the disk is full");
  // After a failed add the request stays open, so the user can still try again or cancel.
  EXPECT_FALSE(outcome);

  // The cancel item ends the request as cancelled by the user, once.
  cancelItem->press();
  // The second press must change nothing, which is why completions are counted and not just noted.
  cancelItem->press();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(completions, 1);
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error().code(), kNSUserCancelledError);
}

}  // namespace
}  // namespace dialora
