/*
 * Builds a category page as a table whose sections hold the category's display types by how recent
 * their newest data is, beside sections for a chart, an introductory video, recommended apps,
 * types without data and hidden types. Data flows one way: ranges and the activity summary become
 * one latest date per type code, targetSectionForSummary turns that into a section, the deletion
 * and insertion passes move types between the lists in units_, and setupRowsInUse derives
 * sections_ and rows_ from those lists. The table callbacks read just these derived structures, so
 * a change to units_ needs setupRowsInUse before the table asks again. Row 0 of a section with
 * display types is its title, so table row r shows list entry r - 1. Observers of the date ranges,
 * the day and the favorites start the cycle again, and asynchronous callbacks hold the page
 * weakly.
 */
#include "apps/Viduva/ViewControllers/RaveruRata/QMRaveruRataCategoryViewController.h"

#include "apps/Viduva/ViewControllers/RaveruRata/QMStationaryDiscordanceOverviewViewController.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "apps/Viduva/Models/Data/QMTextMatching.h"
#include "apps/Viduva/Models/QMDashboardChartItem.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMSleepRoomViewController.h"
#include "apps/Viduva/all-data-lists/QMStationaryDiscordanceListDataProvider.h"
#include "apps/Viduva/ViewControllers/Today/QMTodayViewController.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/policy/MCProfileConnection.h"

namespace viduva {

namespace ui = platform::ui;
using platform::healthui::SMDisplayType;

namespace {

platform::log::Logger& pageLog() { return platform::log::Logger::get("com.orvek.Viduva", "category"); }

// Weak, so that being the current page does not keep a page alive. setupObservers sets it and
// viewWillAppear sets it again, because another category page may have taken the place in between.
std::weak_ptr<QMRaveruRataCategoryViewController> gCurrentPage;

// The sections that hold display types in units_. Chart, info and apps are absent because their
// rows do not come from such lists, so the batch comparison in filterSummariesIntoSections and the
// row selection pass over them.
const long kDataSections[] = {QMCategoryDetailSectionFavorites, QMCategoryDetailSectionToday,
                              QMCategoryDetailSectionThisWeek,  QMCategoryDetailSectionThisMonth,
                              QMCategoryDetailSectionThisYear,  QMCategoryDetailSectionOlder,
                              QMCategoryDetailSectionNoRecordedData, QMCategoryDetailSectionHidden};

// Sections without a fixed title, such as chart and info, get the empty key; the info title comes
// from the video's description in titleTextForSection.
const char* titleKey(long section) {
  switch (section) {
    case QMCategoryDetailSectionFavorites: return "FAVORITES";
    case QMCategoryDetailSectionToday: return "TODAY";
    case QMCategoryDetailSectionThisWeek: return "THIS_WEEK";
    case QMCategoryDetailSectionThisMonth: return "THIS_MONTH";
    case QMCategoryDetailSectionThisYear: return "THIS_YEAR";
    case QMCategoryDetailSectionOlder: return "OLDER";
    case QMCategoryDetailSectionApps: return "RECOMMENDED_APPS";
    case QMCategoryDetailSectionNoRecordedData: return "NO_RECORDED_DATA";
    case QMCategoryDetailSectionHidden: return "HIDDEN";
    default: return "";
  }
}

// The texts of the app's strings table that these rows use.
std::string categoryLocalized(const std::string& key) {
  static const std::map<std::string, std::string> table{
      {"FAVORITES", "Favorites"},        {"TODAY", "Today"},         {"THIS_WEEK", "This Week"},
      {"THIS_MONTH", "This Month"},      {"THIS_YEAR", "This Year"}, {"OLDER", "Older"},
      {"RECOMMENDED_APPS", "Recommended Apps"}, {"NO_RECORDED_DATA", "No Recorded Data"}, {"HIDDEN", "Hidden"},
  };
  // An unknown key gives an empty string instead of the key itself, so a missing entry shows as a
  // blank title.
  auto it = table.find(key);
  return it == table.end() ? std::string() : it->second;
}

// Normal and tall titles need separate identifiers: the header type is fixed when the cell is
// constructed, so a shared reuse queue could hand a tall cell to a normal title row. A kind
// without an identifier gives nullptr, which ends as the placeholder cell.
const char* reuseIdentifier(long kind) {
  switch (kind) {
    case QMCategoryRowTitle: return "TitleTableViewCell";
    case QMCategoryRowTallTitle: return "TitleTallTableViewCell";
    case QMCategoryRowChart: return "ChartTableViewCell";
    case QMCategoryRowVideo: return "VideoTableViewCell";
    case QMCategoryRowActivityRing: return "ActivityRingTableViewCell";
    case QMCategoryRowSummary: return "DashboardChartlessTableViewCell";
    case QMCategoryRowAppSwoosh: return "AppSwooshTableViewCell";
    case QMCategoryRowNoRecordedData: return "NoRecordedDataTableViewCell";
    default: return nullptr;
  }
}

bool isUnitSection(long section) {
  return std::find(std::begin(kDataSections), std::end(kDataSections), section) != std::end(kDataSections);
}

}  // namespace

// ---- cells

QMRaveruRataCategoryTitleTableViewCell::QMRaveruRataCategoryTitleTableViewCell(long headerType,
                                                                               const std::string& reuseIdentifier)
    : ui::UITableViewCell(ui::UITableViewCellStyle::Default, reuseIdentifier), headerType_(headerType) {
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
  label_ = std::make_shared<ui::UILabel>();
  // Zero lines means no limit, so a long title wraps; heightForTitle adds the extra lines to the
  // row's height.
  label_->setNumberOfLines(0);
  contentView().addSubview(label_);
  updateForCurrentSizeCategory();
}

// Takes the size of the user's current Title2 text style but always bold weight. The measuring
// label and the visible label both use this font, which keeps the computed heights true to what is
// drawn.
ui::UIFont QMRaveruRataCategoryTitleTableViewCell::titleFont() {
  return ui::UIFont::systemFontOfSize(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Title2).pointSize(),
                                      ui::UIFontWeight::Bold);
}

// Ratio of the current Title2 size to its default size: a default of 20 points and a current size
// of 25 give 1.25. Row heights and baseline distances are multiplied by it. A default of zero
// gives 1.0 instead of a division by zero.
double QMRaveruRataCategoryTitleTableViewCell::sizeScale() {
  const double base = ui::UIFont::defaultPointSize(ui::UIFontTextStyle::Title2);
  return base > 0 ? ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Title2).pointSize() / base : 1.0;
}

void QMRaveruRataCategoryTitleTableViewCell::updateForCurrentSizeCategory() {
  label_->setFont(titleFont());
  setNeedsLayout();
}

// Trait changes other than the text size leave the font alone, so they cost no new layout here.
void QMRaveruRataCategoryTitleTableViewCell::traitCollectionDidChange(const ui::UITraitCollection& previous) {
  ui::UITableViewCell::traitCollectionDidChange(previous);
  if (previous.preferredContentSizeCategory != traitCollection().preferredContentSizeCategory) updateForCurrentSizeCategory();
}

void QMRaveruRataCategoryTitleTableViewCell::setTitleText(const std::string& text) {
  titleText_ = text;
  label_->setText(text);
  setNeedsLayout();
}

double QMRaveruRataCategoryTitleTableViewCell::titleTextHeight(const std::string& text, double contentWidth) {
  // An empty title is as tall as one line.
  ui::UILabel measure;
  // The measuring label needs the same line limit and font as label_; if one of them differs, the
  // row height no longer fits the drawn title.
  measure.setNumberOfLines(0);
  measure.setFont(titleFont());
  measure.setText(text.empty() ? std::string("X") : text);
  // The 40 points are the two side margins of 20 that layoutSubviews leaves around the label, so
  // both places must change together. The width is kept at 1 or more for a table that has no size
  // yet, and rounding up avoids cutting off the last line.
  return std::ceil(measure.sizeThatFits({std::max(1.0, contentWidth - 40), 10000}).height);
}

// The caller's one-line height already includes the space around the title, so just the growth
// beyond one line is added. With lines of 28 points, a three-line title in a 60 point row gives 60
// + 84 - 28 = 116; an empty or one-line title leaves 60.
double QMRaveruRataCategoryTitleTableViewCell::heightForTitle(const std::string& text, double tableWidth, double oneLine) {
  return oneLine + titleTextHeight(text, tableWidth) - titleTextHeight("", tableWidth);
}

void QMRaveruRataCategoryTitleTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  // The first baseline sits at the scaled distance from the top; a long title (a video's
  // description) wraps onto as many lines as it needs.
  const double scale = sizeScale();
  // The frame starts one point size above the baseline position. At scale 1 with a 20 point font,
  // a tall title starts at 52 - 20 = 32 and a normal one at 34 - 20 = 14.
  const double top = (headerType_ ? 52.0 : 34.0) * scale, size = label_->font().pointSize();
  const double width = contentView().bounds().size.width;
  label_->setFrame({{20, top - size}, {width - 40, titleTextHeight(titleText_, width)}});
}

QMRaveruRataCategoryNoDataTableViewCell::QMRaveruRataCategoryNoDataTableViewCell(const std::string& reuseIdentifier)
    : ui::UITableViewCell(ui::UITableViewCellStyle::Default, reuseIdentifier) {
  textLabel()->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body));
  textLabel()->setTextColor(ui::UIColor::blackColor());
}

void QMRaveruRataCategoryNoDataTableViewCell::traitCollectionDidChange(const ui::UITraitCollection& previous) {
  ui::UITableViewCell::traitCollectionDidChange(previous);
  // A preferred font is a snapshot of the text size at the time it was asked for, so it has to be
  // fetched again after the size category changes.
  if (previous.preferredContentSizeCategory != traitCollection().preferredContentSizeCategory) {
    textLabel()->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body));
    setNeedsLayout();
  }
}

void QMRaveruRataCategoryNoDataTableViewCell::setDisplayTypeText(const std::string& text) {
  text_ = text;
  textLabel()->setText(text);
  setNeedsLayout();
}

// ---- the page

QMRaveruRataCategoryViewController::QMRaveruRataCategoryViewController(std::vector<SMDisplayType> displayTypes,
                                                                       std::shared_ptr<QMScreenServices> profile,
                                                                       const std::string& title,
                                                                       platform::healthui::SMDisplayCategory category)
    : ui::UITableViewController(ui::UITableViewStyle::Plain), profile_(std::move(profile)), category_(std::move(category)) {
  // Sorted once here, because the list becomes the first content of the no-data section and
  // insertionPass finds its places by assuming lists in name order. The stable sort keeps types
  // with equal names in the order they were given.
  std::stable_sort(displayTypes.begin(), displayTypes.end(), [](const SMDisplayType& a, const SMDisplayType& b) {
    return QMLocalizedCaseInsensitiveCompare(a.displayName, b.displayName) < 0;
  });
  displayTypes_ = std::move(displayTypes);
  setTitle(title);
  // The video has been watched when its category's flag says so; until then its info
  // section stands on top.
  if (!category_.categoryName.empty()) {
    // The flag is stored per category under the prefix plus the category's name. A missing value
    // reads as false, so an unseen video puts the info section on top.
    const platform::Value watched = platform::UserDefaults::shared().copyAppValue(
        kQMFirstTimeExperiencedKeyPrefix + category_.categoryName, "com.orvek.Viduva");
    firstTimeExperienceCompleted_ = watched.boolValue(false);
    // Decided once for this page. Finishing the video later sets firstTimeExperienceCompleted_ but
    // not this, so the info section does not jump while the user is on the page.
    showingVideoCell_ = !firstTimeExperienceCompleted_;
    videoDataProvider_.emplace(category_);
  }
  // If two types share a code, the later one in name order is the one found by code, and
  // insertionPass works with that one.
  for (const SMDisplayType& t : displayTypes_) displayTypesByTypeCodes_[t.code] = t;
  // Gives the listed sections an empty list up front, so that lookups and the passes over units_
  // find an entry for them even before anything is placed there.
  for (long s : {0L, 2L, 3L, 4L, 5L, 6L, 7L, 10L}) units_[s] = {};
  // All types start as having no data. The first call of filterSummariesIntoSections then moves
  // out the ones that belong elsewhere, using the same passes as later updates.
  units_[QMCategoryDetailSectionNoRecordedData] = displayTypes_;
  appsSectionShown_ = shouldShowAppsSection();
  // Virtual calls made during construction reach this class's own versions, not a subclass's. A
  // subclass that shows a chart section therefore gets it from a later run of setupRowsInUse, such
  // as the one viewWillAppear leads to.
  setupRowsInUse();
}

QMRaveruRataCategoryViewController::~QMRaveruRataCategoryViewController() {
  // Removal goes by raw pointer because shared_from_this can no longer be used once destruction
  // has begun.
  profile_->favoritesController().removeObserver(this);
  if (activitySummaryQuery_) profile_->healthStore()->stopQuery(activitySummaryQuery_);
  auto& center = ui::NSNotificationCenter::defaultCenter();
  // A token is empty if the view was never loaded, since setupObservers creates them; those are
  // skipped.
  for (auto token : {textSizeObserver_, appsAvailableObserver_, appsReceivedObserver_})
    if (token) center.removeObserver(token);
}

std::shared_ptr<QMRaveruRataCategoryViewController> QMRaveruRataCategoryViewController::current() {
  return gCurrentPage.lock();
}

// Needs a shared_ptr that already owns the page, so it runs from viewDidLoad and not from the
// constructor. The observing_ flag makes a second call do nothing; otherwise new notification
// tokens would overwrite the first ones and the destructor could no longer remove those.
void QMRaveruRataCategoryViewController::setupObservers() {
  if (observing_) return;
  observing_ = true;
  auto self = std::static_pointer_cast<QMRaveruRataCategoryViewController>(shared_from_this());
  gCurrentPage = self;
  profile_->dateCache().addObserver(std::static_pointer_cast<platform::healthui::SMDateCacheObserver>(self));
  profile_->favoritesController().addObserver(std::static_pointer_cast<QMFavoriteDisplayTypesControllerObserver>(self));
  profile_->sampleTypeDateRangeController().addObserver(std::static_pointer_cast<QMDateRangeObserver>(self));
  // Every row's height and font follow a new text size.
  std::weak_ptr<ui::UIViewController> weak = self;
  textSizeObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ui::UIContentSizeCategoryDidChangeNotification, nullptr, [weak](const ui::NSNotification&) {
        if (auto me = weak.lock(); me && me->isViewLoaded()) static_cast<ui::UITableViewController*>(me.get())->tableView().reloadData();
      });
  // The recommended apps: a new identifier list asks the store again; the store's answer
  // for this category brings the apps row in or takes it out.
  appsAvailableObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      QMStoreDataProviderParcelonDataIsAvailableNotification, nullptr, [weak](const ui::NSNotification&) {
        if (auto me = std::static_pointer_cast<QMRaveruRataCategoryViewController>(weak.lock())) me->loadStoreData();
      });
  appsReceivedObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      QMStoreDataProviderReceivedStoreDataNotification, nullptr, [weak](const ui::NSNotification& n) {
        if (auto me = std::static_pointer_cast<QMRaveruRataCategoryViewController>(weak.lock())) me->showAppsRowIfNecessary(n);
      });
  // Asked for after both store observers are registered, so an answer that arrives quickly still
  // finds the page listening.
  loadStoreData();
  // The ranges already known place the types at once, before the page is shown.
  if (profile_->sampleTypeDateRangeController().hasLoaded()) setupSummariesAnimated(false);
}

// Two conditions: store data for the category is held locally, and the device policy does not
// forbid installing apps. An explicit MCBoolNo hides the section; any other setting value lets it
// show.
bool QMRaveruRataCategoryViewController::shouldShowAppsSection() const {
  if (!profile_->storeDataProvider().hasLocalStoreDataForSMDisplayCategory(category_)) return false;
  return platform::policy::MCProfileConnection::sharedConnection().effectiveBoolValueForSetting(
             platform::policy::MCFeatureAppInstallationAllowed) != platform::policy::MCBoolNo;
}

void QMRaveruRataCategoryViewController::loadStoreData() {
  // A category whose identifier is zero asks the store for nothing.
  if (category_.categoryID) profile_->storeDataProvider().downloadStoreDataForSMCategoryIfNecessary(category_);
}

void QMRaveruRataCategoryViewController::showAppsRowIfNecessary(const ui::NSNotification& notification) {
  if (!isViewLoaded()) return;
  const auto mine = QMStoreDataProvider::typeIdentifierForSMDisplayCategory(category_);
  // The notification goes out for whichever category was answered, so one that names another
  // category, or a page whose category has no store identifier, is ignored.
  if (!mine || notification.userInfo.get(QMStoreDataProviderTypeIdentifierKey).stringValue() != *mine) return;
  const bool show = shouldShowAppsSection();
  // A repeated answer that changes nothing must stop here, since inserting or deleting the section
  // twice would make the table's count disagree with sections_.
  if (show == appsSectionShown_) return;
  // Only this handler moves the apps section, so a summary batch never meets it half-changed.
  appsSectionShown_ = show;
  auto& table = tableView();
  if (show) {
    // For an insertion the rows are rebuilt first, because the index passed to insertSections is
    // the section's place in the new layout.
    setupRowsInUse();
    const long section = tableViewSectionForCategoryDetailSection(QMCategoryDetailSectionApps);
    table.beginUpdates();
    table.insertSections({section}, ui::UITableViewRowAnimation::Automatic);
    table.endUpdates();
    if (const platform::Array* items = notification.userInfo.get(QMStoreDataProviderStoreDataKey).asArray())
      appSwooshCell()->setStoreItems(*items);
    return;
  }
  // For a removal the order is reversed: the index must be read before setupRowsInUse drops the
  // section, as deleteSections takes the old position.
  const long section = tableViewSectionForCategoryDetailSection(QMCategoryDetailSectionApps);
  setupRowsInUse();
  // Without an old position there is nothing to delete by index, so the whole table is read again
  // to match the rebuilt rows.
  if (section == kQMNotFound) {
    table.reloadData();
    return;
  }
  table.beginUpdates();
  table.deleteSections({section}, ui::UITableViewRowAnimation::Automatic);
  table.endUpdates();
}

// Builds the page's single video cell. The poster stays null for a category without a video
// provider, and with playback disabled the cell gets no tap block, so tapping does nothing.
std::shared_ptr<QMRaveruRataCategoryVideoTableViewCell> QMRaveruRataCategoryViewController::makeVideoCell() {
  std::shared_ptr<ui::UIImage> poster;
  if (videoDataProvider_) poster = ui::UIImage::imageNamed(videoDataProvider_->videoPosterImageName());
  auto cell = std::make_shared<QMRaveruRataCategoryVideoTableViewCell>(poster, reuseIdentifier(QMCategoryRowVideo));
  cell->setTag(QMCategoryRowVideo);
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  if (QMVideoURLManager::isVideoPlaybackEnabled()) {
    cell->setPlayButtonTappedBlock([weak] {
      if (auto self = std::static_pointer_cast<QMRaveruRataCategoryViewController>(weak.lock())) self->beginVideoPlayback();
    });
  }
  cell->setState(0);
  return cell;
}

// Runs in steps: fetch the address, read the stream's length, then startPlayer. State 1 marks the
// cell as busy, and a failure in either step sets it back to 0. Without a video identifier or a
// cell nothing starts.
void QMRaveruRataCategoryViewController::beginVideoPlayback() {
  const auto identifier = videoDataProvider_ ? videoDataProvider_->videoURLManagerIdentifier() : std::nullopt;
  // This check is what lets the callbacks below use videoCell_ without testing it again, so the
  // cell must stay in place while a fetch is running.
  if (!identifier || !videoCell_) return;
  videoCell_->setState(1);
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  QMVideoURLManager::fetchURLForVideoWithIdentifier(*identifier, [weak](std::optional<std::string> url, std::optional<platform::Error> error) {
    auto self = std::static_pointer_cast<QMRaveruRataCategoryViewController>(weak.lock());
    // The answer may come after the user has left. A page that is gone drops it, and no player is
    // created.
    if (!self) return;
    if (!url) {
      // Nothing to play: the poster takes taps again.
      pageLog().error("No video address: %@", error ? error->description() : std::string("none"));
      self->videoCell_->setState(0);
      return;
    }
    QMVideoStreamLength(*url, [weak, url = *url](std::optional<double> seconds, std::optional<platform::Error> e) {
      auto me = std::static_pointer_cast<QMRaveruRataCategoryViewController>(weak.lock());
      if (!me) return;
      if (!seconds) {
        pageLog().error("The video at %{public}@ cannot be played: %@", url, e ? e->description() : std::string("none"));
        me->videoCell_->setState(0);
        return;
      }
      me->startPlayer(url, *seconds);
    });
  });
}

// Creates a fresh player for the address, schedules the check of the completion mark if the video
// still counts as unwatched, and presents the player screen. Playback itself begins when the
// presentation has finished.
void QMRaveruRataCategoryViewController::startPlayer(const std::string& url, double seconds) {
  pageLog().log("Creating player with video URL %{public}@", url);
  player_ = std::make_shared<ui::AVQueuePlayer>();
  player_->actionAtItemEnd = ui::AVPlayerActionAtItemEnd::Pause;
  player_->insertItem(ui::AVPlayerItem::playerItemWithAsset(ui::AVAsset::assetWithStreamURL(url, seconds)), nullptr);
  videoLine_ = category_.displayName + " video: " + url + ", " + std::to_string(static_cast<long>(std::lround(seconds))) + " s";
  // Checks scheduled for an earlier player cannot be cancelled, so they carry the generation they
  // were made for. After a second start the old ones find a higher number and end.
  const std::uint64_t generation = ++playerGeneration_;
  playerObserving_ = false;
  // A mark below one second means a missing item or a clip shorter than 1.25 seconds; such a video
  // is not observed.
  if (!firstTimeExperienceCompleted_ && videoCompletionMark() >= 1) {
    playerObserving_ = true;
    std::weak_ptr<ui::UIViewController> weak = weak_from_this();
    platform::dispatch::Queue::main()->after(videoCompletionMark(), [weak, generation] {
      if (auto self = std::static_pointer_cast<QMRaveruRataCategoryViewController>(weak.lock())) self->checkVideoMark(generation);
    });
  }
  auto screen = std::make_shared<QMRaveruRataCategoryVideoPlayerViewController>();
  screen->setPlayer(player_);
  screen->setVideoTitle(category_.displayName);
  if (videoCell_) screen->setPosterImage(videoCell_->videoPosterImageView().image());
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  std::weak_ptr<QMRaveruRataCategoryVideoPlayerViewController> shown = screen;
  presentViewController(screen, true, [weak, shown] {
    auto self = std::static_pointer_cast<QMRaveruRataCategoryViewController>(weak.lock());
    if (!self) return;
    // The cell leaves its busy state once the player screen covers it, so the poster takes taps
    // again when the user returns.
    self->videoCell_->setState(0);
    // Playback goes through the screen while it still holds this player; if the screen is gone or
    // holds another one, the player is started directly.
    if (auto player = shown.lock(); player && player->player() == self->player_) player->playCommand();
    else if (self->player_) self->player_->play();
  });
}

// A video counts as watched at 80 percent of its length, so one of 100 seconds has its mark at 80.
// Without a player or a current item the result is 0, which callers treat as no mark.
double QMRaveruRataCategoryViewController::videoCompletionMark() const {
  const auto item = player_ ? player_->currentItem() : nullptr;
  return item ? item->duration() * 0.8 : 0;
}

// The player has no boundary observers: the mark is checked when it should have been
// reached, and again after what is left of it while the video is paused or started late.
void QMRaveruRataCategoryViewController::checkVideoMark(std::uint64_t generation) {
  // Ends the chain of checks when observing has stopped, when a newer player has replaced the one
  // this check belongs to, or when there is no player.
  if (!playerObserving_ || generation != playerGeneration_ || !player_) return;
  const double left = videoCompletionMark() - player_->currentTime();
  if (left <= 0) {
    stopVideoObserver();
    return;
  }
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // If the mark is at 80 and playback stands at 75, the next check comes in 5 seconds. A video
  // paused just before the mark would ask for tiny delays over and over; the floor of 0.25 seconds
  // limits that to four checks a second.
  platform::dispatch::Queue::main()->after(std::max(left, 0.25), [weak, generation] {
    if (auto self = std::static_pointer_cast<QMRaveruRataCategoryViewController>(weak.lock())) self->checkVideoMark(generation);
  });
}

// Ends observing and decides in the same step whether the video counts as watched. It is reached
// from the timed check and from leaving the page, so a user who leaves after the mark still gets
// the credit.
void QMRaveruRataCategoryViewController::stopVideoObserver() {
  playerObserving_ = false;
  // Without a player nothing was watched: leaving a page whose video never played marks nothing.
  const double mark = videoCompletionMark();
  // The lower limit matters for a player without an item: its mark is 0, and a position of 0 would
  // otherwise pass the comparison below.
  if (!player_ || mark < 1) return;
  if (player_->currentTime() >= mark) userCompletedVideo();
}

void QMRaveruRataCategoryViewController::userCompletedVideo() {
  // In demo mode the flag is not written, so the video keeps its place on top each time the page
  // is built.
  if (platform::UserDefaults::shared().copyAppValue("StoreDemoMode", platform::healthui::kSMBehaviorDomain).boolValue()) return;
  // Without a name the key would be the bare prefix, which belongs to no category.
  if (category_.categoryName.empty()) return;
  (void)platform::UserDefaults::shared().setAppValue(kQMFirstTimeExperiencedKeyPrefix + category_.categoryName, platform::Value(true),
                                                     "com.orvek.Viduva");
  (void)platform::UserDefaults::shared().synchronize("com.orvek.Viduva");
  firstTimeExperienceCompleted_ = true;
}

void QMRaveruRataCategoryViewController::viewWillDisappear(bool animated) {
  ui::UITableViewController::viewWillDisappear(animated);
  // The page also disappears when the player screen or a pushed page covers it. Both conditions
  // are false then, and the mark goes on being checked; it is settled when the page itself is
  // leaving.
  if (isMovingFromParentViewController() || isBeingDismissed()) stopVideoObserver();
}

// Creates the apps cell on first use and keeps it, since it holds the store items. The member is
// set before the store is asked, so a nested call finds the cell instead of building a second one.
std::shared_ptr<QMAppSwooshTableViewCell> QMRaveruRataCategoryViewController::appSwooshCell() {
  if (swooshCell_) return swooshCell_;
  swooshCell_ = std::make_shared<QMAppSwooshTableViewCell>(category_, reuseIdentifier(QMCategoryRowAppSwoosh));
  swooshCell_->setTag(QMCategoryRowAppSwoosh);
  swooshCell_->setAccessibilityIdentifier("category-apps");
  swooshCell_->setDelegate(std::static_pointer_cast<QMRaveruRataCategoryViewController>(shared_from_this()));
  std::weak_ptr<QMAppSwooshTableViewCell> cell = swooshCell_;
  profile_->storeDataProvider().storeDataForSMDisplayCategory(
      category_, [cell](std::optional<QMStoreItems> items, std::optional<platform::Error>) {
        // A failed answer carries no items and leaves the row as it is.
        if (auto row = cell.lock(); row && items) row->setStoreItems(*items);
      });
  return swooshCell_;
}

std::string QMRaveruRataCategoryViewController::recommendedAppsLine() const {
  // Empty while the cell has not been built or the apps section has no rows. With a cell but no
  // items the line is the heading and its colon.
  if (!swooshCell_ || rowsForSection(QMCategoryDetailSectionApps).empty()) return {};
  const std::string apps = QMStoreItemsLine(swooshCell_->storeItems());
  return categoryLocalized("RECOMMENDED_APPS") + ":" + (apps.empty() ? "" : " " + apps);
}

void QMRaveruRataCategoryViewController::appsCellShowStorePageWithStoreID(QMAppSwooshTableViewCell&, std::int64_t storeID) {
  storePageViewController_ =
      QMPresentStorePage(*this, std::static_pointer_cast<QMRaveruRataCategoryViewController>(shared_from_this()), storeID);
}

void QMRaveruRataCategoryViewController::productViewControllerDidFinish(platform::storeclient::SKStoreProductViewController&) {
  dismissViewControllerAnimated(true);
}

// A section without an entry gives an empty list, so callers can ask for any section without
// checking that it is in use.
std::vector<long> QMRaveruRataCategoryViewController::rowsForSection(long section) const {
  auto it = rows_.find(section);
  return it == rows_.end() ? std::vector<long>{} : it->second;
}

std::vector<SMDisplayType> QMRaveruRataCategoryViewController::unitsInSection(long section) const {
  auto it = units_.find(section);
  return it == units_.end() ? std::vector<SMDisplayType>{} : it->second;
}

// Turns a table position into the page's own section number, with kQMNotFound for a position
// outside the layout. tableViewSectionForCategoryDetailSection is the inverse; both are valid just
// for the layout of the last setupRowsInUse.
long QMRaveruRataCategoryViewController::categoryDetailSectionForTableViewSection(long tableSection) const {
  if (tableSection < 0 || tableSection >= static_cast<long>(sections_.size())) return kQMNotFound;
  return sections_[static_cast<std::size_t>(tableSection)];
}

long QMRaveruRataCategoryViewController::tableViewSectionForCategoryDetailSection(long section) const {
  auto at = std::find(sections_.begin(), sections_.end(), section);
  return at == sections_.end() ? kQMNotFound : static_cast<long>(at - sections_.begin());
}

// Derives the table's layout from the lists in units_ and the section flags: sections_ gives the
// order on screen, rows_ the kinds of row in each section. Both are built aside and replaced
// together at the end. It does not touch the table, so the caller has to reload it or run a
// matching batch.
void QMRaveruRataCategoryViewController::setupRowsInUse() {
  std::vector<long> sections;
  std::map<long, std::vector<long>> rows;
  // The first title above the data is drawn tall and the following ones normal. A chart section
  // has no title row and leaves the flag set, while a video on top uses it up.
  bool tall = true;
  if (shouldShowChartSection()) {
    sections.push_back(QMCategoryDetailSectionChart);
    rows[QMCategoryDetailSectionChart] = {QMCategoryRowChart};
  } else {
    rows[QMCategoryDetailSectionChart] = {};
  }
  if (showingVideoCell_) {
    sections.push_back(QMCategoryDetailSectionInfo);
    if (shouldShowInfoSection()) {
      rows[QMCategoryDetailSectionInfo] = {QMCategoryRowTallTitle, QMCategoryRowVideo};
      tall = false;
    } else {
      rows[QMCategoryDetailSectionInfo] = {};
    }
  }
  for (long s : {2L, 3L, 4L, 5L, 6L, 7L}) {
    const auto& list = units_[s];
    if (list.empty()) {
      // An empty list gets no table section at all, so its title disappears with its last type.
      rows[s] = {};
      continue;
    }
    sections.push_back(s);
    // The title takes row 0, so a section with three types has four rows and list entry 0 is at
    // row 1.
    std::vector<long> r{tall ? QMCategoryRowTallTitle : QMCategoryRowTitle};
    for (const SMDisplayType& t : list) r.push_back(t.isActivitySummary() ? QMCategoryRowActivityRing : QMCategoryRowSummary);
    rows[s] = std::move(r);
    tall = false;
  }
  // Once the video has been watched, the info section moves from the top to below the data
  // sections.
  if (!showingVideoCell_) {
    sections.push_back(QMCategoryDetailSectionInfo);
    if (shouldShowInfoSection()) rows[QMCategoryDetailSectionInfo] = {QMCategoryRowTallTitle, QMCategoryRowVideo};
  }
  // Uses the stored flag and does not ask the store again. A change in the store therefore cannot
  // alter the section count in the middle of a summary batch.
  if (appsSectionShown_) {
    sections.push_back(QMCategoryDetailSectionApps);
    rows[QMCategoryDetailSectionApps] = {QMCategoryRowTallTitle, QMCategoryRowAppSwoosh};
  } else {
    rows[QMCategoryDetailSectionApps] = {};
  }
  for (long s : {9L, 10L}) {
    const auto& list = units_[s];
    if (list.empty()) continue;
    sections.push_back(s);
    std::vector<long> r{QMCategoryRowTallTitle};
    r.insert(r.end(), list.size(), QMCategoryRowNoRecordedData);
    rows[s] = std::move(r);
  }
  sections_ = std::move(sections);
  rows_ = std::move(rows);
}

// The favorites list covers the whole app, so it is narrowed to the types of this page.
std::set<long> QMRaveruRataCategoryViewController::favoritedIdentifiersForCurrentCategory() {
  std::set<long> out;
  auto& favorites = profile_->favoritesController();
  for (long id : favorites.favorites())
    for (const SMDisplayType& t : displayTypes_)
      if (t.identifier == id) out.insert(id);
  return out;
}

// Applies in the heart category to three type codes, and then only once they have data. Without
// data they fall through to the ordinary placement.
bool QMRaveruRataCategoryViewController::isSummaryInHiddenSection(const QMCategorySummary& s) const {
  return category_.categoryID == platform::healthui::kSMDisplayCategoryHeart &&
         (s.typeCode == 5 || s.typeCode == 118 || s.typeCode == 137) && s.latestSampleDate != kQMDistantPast;
}

// Decides by precedence: hidden, then favorite, then age. A favorite therefore stays in the
// favorites section however old its data is, even with none at all.
long QMRaveruRataCategoryViewController::targetSectionForSummary(const QMCategorySummary& s) {
  if (isSummaryInHiddenSection(s)) return QMCategoryDetailSectionHidden;
  std::set<std::int64_t> favoriteCodes;
  for (long id : favoritedIdentifiersForCurrentCategory())
    for (const SMDisplayType& t : displayTypes_)
      if (t.identifier == id) favoriteCodes.insert(t.code);
  if (favoriteCodes.count(s.typeCode)) return QMCategoryDetailSectionFavorites;
  using platform::healthui::SMCalendarDateTransform;
  auto& cache = profile_->dateCache();
  // The limits are tested from the newest to the oldest, and the first one met decides. A date of
  // today would pass the week, month and year tests too, so the order cannot be changed.
  const double d = s.latestSampleDate;
  if (d >= cache.startOfRollingDay(SMCalendarDateTransform::None))
    return s.typeCode == 63 ? QMCategoryDetailSectionThisWeek : QMCategoryDetailSectionToday;
  if (d >= cache.startOfRollingWeek(SMCalendarDateTransform::None)) return QMCategoryDetailSectionThisWeek;
  if (d >= cache.startOfRollingMonth(SMCalendarDateTransform::None)) return QMCategoryDetailSectionThisMonth;
  if (d >= cache.startOfRollingYear(SMCalendarDateTransform::None)) return QMCategoryDetailSectionThisYear;
  // The sentinel is compared exactly: it means that no data is known, while any other date older
  // than the year limit counts as old data.
  return d == kQMDistantPast ? QMCategoryDetailSectionNoRecordedData : QMCategoryDetailSectionOlder;
}

// Works out the latest date for each type and hands the result to filterSummariesIntoSections. It
// can be called as often as needed, because a type that is already in its right section is left
// alone.
void QMRaveruRataCategoryViewController::setupSummariesAnimated(bool animated) {
  std::map<std::int64_t, QMCategorySummary> summaries;
  const auto& ranges = profile_->sampleTypeDateRangeController().ranges();
  for (const SMDisplayType& t : displayTypes_) {
    QMCategorySummary s{t.code, kQMDistantPast};
    if (t.isActivitySummary()) {
      // Placed by the day of its latest summary, not by a sample type's range.
      s.latestSampleDate = latestActivitySummaryDate_;
      summaries[t.code] = s;
      continue;
    }
    std::vector<std::string> types = t.memberSampleTypes.empty() ? std::vector<std::string>{t.sampleType} : t.memberSampleTypes;
    for (const std::string& type : types) {
      auto it = ranges.find(type);
      // For a type made of several sample types the newest end date wins: members that end at 100
      // and 250 give 250. The first range found replaces the sentinel outright, and a member
      // without a range adds nothing.
      if (it != ranges.end()) s.latestSampleDate = std::max(s.latestSampleDate == kQMDistantPast ? it->second.endDate : s.latestSampleDate, it->second.endDate);
    }
    summaries[t.code] = s;  // a later type of the same code wins
  }
  if (summaries.empty() && favoritedIdentifiersForCurrentCategory().empty()) return;
  // The first placement is not animated, whatever the caller asks, as the types would all be seen
  // leaving the no-data section.
  filterSummariesIntoSections(summaries, animated && firstUpdateDone_);
  setupDashboardChartItems();
}

// Returns the place in units_, counted from 0 without the title row. The table row is one higher.
std::optional<QMRaveruRataCategoryViewController::ModelPath>
QMRaveruRataCategoryViewController::currentIndexPathForTypeCode(std::int64_t code) const {
  for (const auto& [section, list] : units_)
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].code == code) return ModelPath{section, static_cast<long>(i)};
  return std::nullopt;
}

// Takes out of units_ each type whose target section has changed and returns the table paths of
// the removed rows. The types are in no list until insertionPass puts them back, so the two passes
// must run as a pair.
std::vector<ui::NSIndexPath> QMRaveruRataCategoryViewController::deletionPass() {
  // Every move is found in the lists as they stand before any removal, and removed from
  // the highest row down, so each path names the table before the batch whatever order
  // names or type codes would give.
  struct Move {
    long section, row;
  };
  std::vector<Move> moves;
  for (const auto& [code, summary] : latestSummaries_) {
    auto at = currentIndexPathForTypeCode(code);
    if (!at) {
      pageLog().fault("Invalid type code not present in current SMDisplayTypes for this category");
      continue;
    }
    if (at->section != targetSectionForSummary(summary)) moves.push_back({at->section, at->row});
  }
  // Within a section the highest row goes first. For rows 1 and 3, erasing 3 leaves row 1 in
  // place; erasing 1 first would shift the other to 2, and the wrong type would be removed.
  std::sort(moves.begin(), moves.end(), [](const Move& a, const Move& b) {
    return a.section != b.section ? a.section < b.section : a.row > b.row;
  });
  std::vector<ui::NSIndexPath> paths;
  for (const Move& m : moves) {
    auto& list = units_[m.section];
    list.erase(list.begin() + m.row);
    // Uses the layout from before the batch, which is why setupRowsInUse must not run until this
    // pass has finished.
    const long tableSection = tableViewSectionForCategoryDetailSection(m.section);
    // The hidden section shows no rows: nothing of it goes into the batch.
    if (m.section != QMCategoryDetailSectionHidden && tableSection != kQMNotFound)
      paths.push_back(ui::NSIndexPath::indexPathForRow(m.row + 1, tableSection));
  }
  return paths;
}

// Puts each type that is in no list into its target section and returns the places used. Inserting
// in name order means that, in a list sorted by name, a later type lands behind the earlier ones
// and leaves their returned places valid.
std::vector<QMRaveruRataCategoryViewController::ModelPath> QMRaveruRataCategoryViewController::insertionPass() {
  std::vector<QMCategorySummary> ordered;
  for (const auto& [code, s] : latestSummaries_) ordered.push_back(s);
  auto typeOf = [this](std::int64_t code) -> const SMDisplayType& { return displayTypesByTypeCodes_.at(code); };
  std::stable_sort(ordered.begin(), ordered.end(), [&](const QMCategorySummary& x, const QMCategorySummary& y) {
    const SMDisplayType &a = typeOf(x.typeCode), &b = typeOf(y.typeCode);
    // Code 100 is handled ahead of the names, to match its place at the head of the list below.
    if ((a.code == 100) != (b.code == 100)) return a.code == 100;
    return QMLocalizedCaseInsensitiveCompare(a.displayName, b.displayName) < 0;
  });
  std::vector<ModelPath> out;
  for (const QMCategorySummary& s : ordered) {
    const long section = targetSectionForSummary(s);
    const SMDisplayType& type = typeOf(s.typeCode);
    auto& list = units_[section];
    // Present means this very display type: another of the same name still gets its row.
    if (std::any_of(list.begin(), list.end(), [&](const SMDisplayType& e) { return e.identifier == type.identifier; }))
      continue;
    if (currentIndexPathForTypeCode(s.typeCode)) continue;  // it stays where it is
    // The default is the end of the list; the loop looks for the first entry whose name sorts
    // after the new one. Putting Sleep between Cardio and Steps passes Cardio, stops at Steps and
    // gives place 1.
    std::size_t at = list.size();
    for (std::size_t i = 0; i < list.size(); ++i) {
      const SMDisplayType& e = list[i];
      // Code 100 goes to the top of any list that shows data. In the no-data section it is placed
      // by name like the others.
      if (type.code == 100 && section != QMCategoryDetailSectionNoRecordedData) {
        at = i;
        break;
      }
      // An entry with code 100 is skipped in the comparison, since it stands first regardless of
      // its name and would otherwise draw types above itself.
      if (e.code != 100 && QMLocalizedCaseInsensitiveCompare(e.displayName, type.displayName) > 0) {
        at = i;
        break;
      }
    }
    list.insert(list.begin() + static_cast<long>(at), type);
    out.push_back({section, static_cast<long>(at)});
  }
  return out;
}

// Counts display types, not table rows: the title is left out, so 0 means that the section is not
// on screen.
std::map<long, long> QMRaveruRataCategoryViewController::rowCountPerSection() const {
  std::map<long, long> out;
  for (long s : kDataSections) out[s] = static_cast<long>(unitsInSection(s).size());
  return out;
}

std::map<long, long> QMRaveruRataCategoryViewController::tableSectionsOfDataSections() const {
  std::map<long, long> out;
  for (long s : kDataSections) out[s] = tableViewSectionForCategoryDetailSection(s);
  return out;
}

// Brings units_, the layout and the table to the given summaries. Either everything is placed and
// the table reloaded, or one batch carries the difference between the old and the new layout.
void QMRaveruRataCategoryViewController::filterSummariesIntoSections(
    const std::map<std::int64_t, QMCategorySummary>& summaries, bool animated) {
  latestSummaries_.clear();
  // Summaries for codes this page does not show are dropped, because insertionPass looks each code
  // up without a fallback.
  for (const auto& [code, s] : summaries)
    if (displayTypesByTypeCodes_.count(code)) latestSummaries_[code] = s;
  // Types without a summary are treated as having no data, so each code of the page takes part in
  // the passes and a type can return to the no-data section.
  for (const SMDisplayType& t : displayTypes_)
    if (!latestSummaries_.count(t.code)) latestSummaries_[t.code] = {t.code, kQMDistantPast};
  firstUpdateDone_ = true;
  // Before the view is loaded there is no table to update. The lists and the layout are still
  // brought up to date, and the table reads them when it first loads.
  if (!animated || !isViewLoaded()) {
    deletionPass();
    insertionPass();
    setupRowsInUse();
    if (isViewLoaded()) {
      ++fullReloads_;
      tableView().reloadData();
    }
    return;
  }
  // Both snapshots must be taken before the passes, since these change units_ and setupRowsInUse
  // replaces sections_.
  const auto oldCounts = rowCountPerSection();
  const auto oldSections = tableSectionsOfDataSections();
  auto& table = tableView();
  table.beginUpdates();
  // In a table batch, deletions name positions from before the update and insertions positions
  // from after it. Hence the fixed order: delete with the old layout, insert into the lists,
  // rebuild the layout, then look up the insertion paths.
  const auto deleted = deletionPass();
  if (!deleted.empty()) table.deleteRowsAtIndexPaths(deleted, ui::UITableViewRowAnimation::Automatic);
  const auto added = insertionPass();
  setupRowsInUse();
  std::vector<ui::NSIndexPath> inserted;
  for (const ModelPath& m : added) {
    if (m.section == QMCategoryDetailSectionHidden) continue;
    const long s = tableViewSectionForCategoryDetailSection(m.section);
    if (s != kQMNotFound) inserted.push_back(ui::NSIndexPath::indexPathForRow(m.row + 1, s));
  }
  const auto newCounts = rowCountPerSection();
  std::vector<long> goneSections, newSections;
  std::vector<ui::NSIndexPath> newTitles;
  // A section appears or disappears when its count leaves or reaches zero. If Today loses its one
  // type, its old position is deleted; if Older gets its first, the new position is inserted
  // together with the title at row 0.
  for (long s : kDataSections) {
    const long before = oldCounts.at(s), after = newCounts.at(s);
    if (before > 0 && after == 0 && oldSections.at(s) != kQMNotFound) goneSections.push_back(oldSections.at(s));
    if (before == 0 && after > 0) {
      const long ns = tableViewSectionForCategoryDetailSection(s);
      newSections.push_back(ns);
      newTitles.push_back(ui::NSIndexPath::indexPathForRow(0, ns));
    }
  }
  if (!goneSections.empty()) table.deleteSections(goneSections, ui::UITableViewRowAnimation::Automatic);
  if (!newSections.empty()) {
    table.insertSections(newSections, ui::UITableViewRowAnimation::Automatic);
    table.insertRowsAtIndexPaths(newTitles, ui::UITableViewRowAnimation::Automatic);
  }
  if (!inserted.empty()) table.insertRowsAtIndexPaths(inserted, ui::UITableViewRowAnimation::Automatic);
  table.endUpdates();
  ++animatedBatches_;
  pageLog().info("Applied a batch: %{public}ld rows out, %{public}ld in, %{public}ld sections out, %{public}ld in",
                 static_cast<long>(deleted.size()), static_cast<long>(inserted.size()),
                 static_cast<long>(goneSections.size()), static_cast<long>(newSections.size()));
}

// The query needs both the activity category and a type that is drawn as rings; other pages do no
// summary work.
bool QMRaveruRataCategoryViewController::runsActivitySummaryQuery() const {
  if (category_.categoryID != platform::healthui::kSMDisplayCategoryActivity) return false;
  return std::any_of(displayTypes_.begin(), displayTypes_.end(), [](const SMDisplayType& t) { return t.isActivitySummary(); });
}

// The day whose summary the rings show: the day of the newest activity data, or today once
// the newest data is not in the past. The range ends where the newest sample ends, so a
// sample that ends at midnight counts for the day it ran in.
std::optional<double> QMRaveruRataCategoryViewController::activitySummaryQueryDay() const {
  const auto& ranges = profile_->sampleTypeDateRangeController().ranges();
  auto it = ranges.find(platform::health::kSMActiveEnergyType);
  if (it == ranges.end()) return std::nullopt;
  const double now = platform::Date::now().unixTime();
  // A sample that ends at midnight between the 4th and the 5th gives one second before that, which
  // lies on the 4th. An end in the future falls back to now, so the query does not ask for a day
  // that has not begun.
  return it->second.endDate < now ? it->second.endDate - 1 : now;
}

// Replaces a running query with one for the day of the newest activity data. The same handler
// takes the first answer and later updates, so completion can run more than once and must tolerate
// that. Without activity data no query starts and completion runs at once.
void QMRaveruRataCategoryViewController::setupActivitySummaryQuery(std::function<void()> completion) {
  const auto day = activitySummaryQueryDay();
  if (!day) {
    if (completion) completion();
    return;
  }
  auto store = profile_->healthStore();
  // The old query is stopped first; otherwise its updates for a former day would keep overwriting
  // the summary.
  if (activitySummaryQuery_) store->stopQuery(activitySummaryQuery_);
  const std::string zone = platform::healthui::SMCalendar::timeZoneName();
  const std::int64_t index = platform::health::SMCacheIndexForDate(*day, zone);
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  auto handler = [weak, zone, completion](platform::health::SMActivitySummaryQuery&,
                                          std::vector<platform::health::SMActivitySummary> summaries,
                                          std::optional<platform::Error> error) {
    // The answer is moved to the main queue because it changes the page's state and its cells. If
    // the page is gone by then, completion is not called.
    platform::dispatch::Queue::main()->async([weak, zone, completion, summaries = std::move(summaries), error] {
      auto self = std::static_pointer_cast<QMRaveruRataCategoryViewController>(weak.lock());
      if (!self) return;
      ++self->activitySummaryAnswers_;
      // A failed query keeps the summary the rings show.
      if (error) {
        pageLog().error("The activity summary could not be read: %{public}@", error->description());
      } else if (summaries.empty()) {
        // An empty answer is a real result, unlike an error: the rings are cleared and the
        // activity type loses its date.
        self->activitySummary_.reset();
        self->latestActivitySummaryDate_ = kQMDistantPast;
      } else {
        self->activitySummary_ = summaries.back();
        self->latestActivitySummaryDate_ = platform::health::SMStartOfCacheIndex(summaries.back().cacheIndex, zone);
      }
      // Rings on screen are updated directly; those that scroll in later get the stored summary
      // from configureCell.
      if (self->isViewLoaded())
        for (const auto& cell : self->tableView().visibleCells())
          if (cell->tag() == QMCategoryRowActivityRing)
            static_cast<QMActivityTodayWidgetTableViewCell&>(*cell).setActivitySummary(self->activitySummary_);
      if (completion) completion();
    });
  };
  // The first and last day are the same index, so the query covers a single day.
  activitySummaryQuery_ = std::make_shared<platform::health::SMActivitySummaryQuery>(index, index, zone, handler);
  activitySummaryQuery_->setUpdateHandler(handler);
  store->executeQuery(activitySummaryQuery_);
}

// Creates one chart item per type, once for the life of the page. Items are keyed by the type's
// identifier and not by its section, so they stay valid while types move between sections.
// Activity summaries have no item, as they are drawn as rings.
void QMRaveruRataCategoryViewController::setupDashboardChartItems() {
  if (dashboardChartItemsBuilt_) return;
  dashboardChartItemsBuilt_ = true;
  std::weak_ptr<ui::UIViewController> weakSelf = weak_from_this();
  for (const auto& [section, list] : units_)
    for (const SMDisplayType& t : list) {
      if (t.isActivitySummary()) continue;
      auto item = QMDashboardChartItem::create(t, 2, profile_);
      const long id = t.identifier;
      item->onChange = [weakSelf, id] {
        auto self = std::static_pointer_cast<QMRaveruRataCategoryViewController>(weakSelf.lock());
        if (!self || !self->isViewLoaded()) return;
        // The row is looked up at the time of the change, by tag and identifier, because cells are
        // reused and types move. A type that is not on screen needs nothing here: its row is
        // configured again before it is displayed.
        for (const auto& cell : self->tableView().visibleCells())
          if (cell->tag() == QMCategoryRowSummary && cell->accessibilityIdentifier() == "category-row-" + std::to_string(id)) {
            if (auto p = self->tableView().indexPathForCell(*cell)) self->configureCell(*cell, *p);
          }
      };
      dashboardChartItems_[t.identifier] = item;
    }
}

// Gives the name alone while there is no item or no value text yet. A type named Steps with the
// text 8,000 gives "Steps 8,000".
std::string QMRaveruRataCategoryViewController::valueLine(const SMDisplayType& type) {
  auto it = dashboardChartItems_.find(type.identifier);
  if (it == dashboardChartItems_.end()) return type.displayName;
  const std::string value = it->second->currentValueText();
  return value.empty() ? type.displayName : type.displayName + " " + value;
}

// Writes one line per section on screen that holds display types, with entries divided by
// semicolons. Types without data and hidden ones are listed by name, without a value.
std::vector<std::string> QMRaveruRataCategoryViewController::sectionLines() {
  std::vector<std::string> out;
  for (long s : sections_) {
    if (!isUnitSection(s)) continue;
    std::string line = categoryLocalized(titleKey(s)) + ":";
    const auto& list = units_[s];
    for (std::size_t i = 0; i < list.size(); ++i) {
      line += (i ? "; " : " ");
      line += (s == QMCategoryDetailSectionNoRecordedData || s == QMCategoryDetailSectionHidden) ? list[i].displayName
                                                                                               : valueLine(list[i]);
    }
    out.push_back(line);
  }
  return out;
}

bool QMRaveruRataCategoryViewController::valuesLoaded() {
  for (long s : {2L, 3L, 4L, 5L, 6L, 7L})
    for (const SMDisplayType& t : units_[s]) {
      auto it = dashboardChartItems_.find(t.identifier);
      // A type without a chart item, such as the activity summary, is not waited for; otherwise
      // the result could never become true on its page.
      if (it != dashboardChartItems_.end() && !it->second->isLoaded()) return false;
    }
  return true;
}

// Uses the type's preferred scope, or 2 if it has none. Types without recorded data open with
// scope 3 whatever they prefer. The sections without display types are logged as a fault, since no
// selection should come from them.
std::int64_t QMRaveruRataCategoryViewController::detailTimeScopeForCategorySection(long section, const SMDisplayType& type) {
  const std::int64_t preferred = type.preferredTimeScope.value_or(2);
  if (section == QMCategoryDetailSectionNoRecordedData || section >= 11) return 3;
  if (section == QMCategoryDetailSectionChart || section == QMCategoryDetailSectionInfo ||
      section == QMCategoryDetailSectionApps) {
    pageLog().fault("Invalid time scope for category section");
    return 2;
  }
  return preferred;
}

// Tries a dedicated room first, then the discordance overview, then the general detail page. The
// page is returned even without a navigation controller, in which case it is not pushed. The
// activity transition is recorded just for the detail page.
std::shared_ptr<ui::UIViewController> QMRaveruRataCategoryViewController::pushControllerForDisplayType(
    const SMDisplayType& type, bool animated) {
  const double day = platform::healthui::SMCalendar::startOfDay(platform::Date::now().unixTime());
  // Adding 43200 seconds to the start of the day gives a moment twelve hours in, so the room
  // receives a time well inside today.
  if (auto room = QMRoomForDisplayType(type, profile_, day + 43200)) {
    if (auto* nav = navigationController()) nav->pushViewController(room, animated);
    return room;
  }
  if (type.identifier == kQMStationaryDiscordanceDisplayType) {
    // The discordance events have no chart: their page is the overview of the latest ones.
    auto overview = std::make_shared<QMStationaryDiscordanceOverviewViewController>(type, profile_);
    if (auto* nav = navigationController()) nav->pushViewController(overview, animated);
    return overview;
  }
  auto detail = std::make_shared<QMDisplayTypeDetailStandIn>(profile_, type, day);
  if (auto* nav = navigationController()) nav->pushViewController(detail, animated);
  profile_->userActivityManager().transitionActivityForResponder(
      this, detail.get(), platform::Dictionary{{kQMDisplayCategoryPushDataActivityKey, platform::Value(static_cast<std::int64_t>(type.identifier))}});
  return detail;
}

// The first entry is always an empty dictionary; the locator at startAt follows if there is one.
// Locators 7 and 12 with startAt 1 give the empty entry and one for 12; with startAt 2 the empty
// entry stands alone.
platform::Array QMRaveruRataCategoryViewController::activitiesForLevelLocators(const std::vector<std::int64_t>& locators,
                                                                               std::size_t startAt) {
  platform::Array out{platform::Value(platform::Dictionary{})};
  if (startAt < locators.size())
    out.push_back(platform::Value(platform::Dictionary{{kQMDisplayCategoryPushDataActivityKey, platform::Value(locators[startAt])}}));
  return out;
}

// Reopens the page a stored activity names, without animation, and returns it as the next
// responder. A missing or non-integer identifier, or one that names no type, opens nothing. The
// result is also null if the opened page is not a responder.
QMUserActivityResponder* QMRaveruRataCategoryViewController::applyTransitionActivity(const platform::Dictionary& transition) {
  auto it = transition.find(kQMDisplayCategoryPushDataActivityKey);
  if (!it || !it->isInteger()) return nullptr;
  // The lookup goes to the shared controller and not to this page's own types, so the activity may
  // name a type of another category.
  auto type = platform::healthui::SMDisplayTypeController::shared().displayTypeWithIdentifier(static_cast<long>(it->int64Value()));
  if (!type) {
    pageLog().info("A breadcrumb names no display type; nothing is opened");
    return nullptr;
  }
  auto pushed = pushControllerForDisplayType(*type, false);
  return dynamic_cast<QMUserActivityResponder*>(pushed.get());
}

// ---- the table

void QMRaveruRataCategoryViewController::loadView() {
  ui::UITableViewController::loadView();
  auto& table = tableView();
  table.setBackgroundColor(ui::UIColor::whiteColor());
  table.estimatedRowHeight = QMCurrentValueTableViewCell::kPreferredHeight;
  table.separatorInset = {0, 20, 0, 0};
}

void QMRaveruRataCategoryViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  // Until the first summary answers, the activity types stand on the day of the newest data.
  if (runsActivitySummaryQuery())
    if (auto day = activitySummaryQueryDay()) latestActivitySummaryDate_ = *day;
  // Comes after the activity date is set, because setupObservers places the types at once if the
  // ranges are already loaded.
  setupObservers();
  auto footer = std::make_shared<ui::UIView>(ui::CGRect{{0, 0}, {375, 40}});
  footer->setBackgroundColor(ui::UIColor::whiteColor());
  tableView().setTableFooterView(footer);
}

void QMRaveruRataCategoryViewController::viewWillAppear(bool animated) {
  ui::UITableViewController::viewWillAppear(animated);
  gCurrentPage = std::static_pointer_cast<QMRaveruRataCategoryViewController>(shared_from_this());
  // Places the types again without animation, since dates or favorites may have changed while the
  // page was covered.
  setupSummariesAnimated(false);
  // One query serves the page across repeated appearances; a new one is started by
  // dateRangeControllerDidUpdate when data changes.
  if (runsActivitySummaryQuery() && !activitySummaryQuery_) {
    std::weak_ptr<ui::UIViewController> weak = weak_from_this();
    setupActivitySummaryQuery([weak] {
      auto self = std::static_pointer_cast<QMRaveruRataCategoryViewController>(weak.lock());
      if (self && self->isViewLoaded()) self->tableView().reloadData();
    });
  }
}

void QMRaveruRataCategoryViewController::viewDidAppear(bool animated) {
  ui::UITableViewController::viewDidAppear(animated);
  // On screen, and on the way the user took: findable by the category's name.
  profile_->userActivityManager().changeActivityForResponder(this, std::nullopt, title());
}

long QMRaveruRataCategoryViewController::numberOfSectionsInTableView(ui::UITableView&) {
  return static_cast<long>(sections_.size());
}

long QMRaveruRataCategoryViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  const long s = categoryDetailSectionForTableViewSection(section);
  // The hidden section keeps its place in sections_ and its kinds in rows_, but reports no rows,
  // so its types stay out of sight.
  if (s == kQMNotFound || s == QMCategoryDetailSectionHidden) return 0;
  return static_cast<long>(rowsForSection(s).size());
}

// Gives -1 for a position outside the layout, which no cell kind matches, so a stale path ends in
// the placeholder and not in a read past the list.
long QMRaveruRataCategoryViewController::kindAt(ui::NSIndexPath p) const {
  const long s = categoryDetailSectionForTableViewSection(p.section);
  if (s == kQMNotFound) return -1;
  auto rows = rowsForSection(s);
  if (p.row < 0 || p.row >= static_cast<long>(rows.size())) return -1;
  return rows[static_cast<std::size_t>(p.row)];
}

// Gives a cell of the right class for the kind, still without content. The two cells kept by the
// page are returned before the reuse queue is asked; nullptr tells the caller to use the
// placeholder.
std::shared_ptr<ui::UITableViewCell> QMRaveruRataCategoryViewController::cellForKind(long kind) {
  const char* id = reuseIdentifier(kind);
  if (!id) return nullptr;
  // The apps row and the video row are the page's one cell each, kept with their state.
  if (kind == QMCategoryRowAppSwoosh) return appSwooshCell();
  if (kind == QMCategoryRowVideo) return videoCell_ ? videoCell_ : (videoCell_ = makeVideoCell());
  if (auto reused = tableView().dequeueReusableCellWithIdentifier(id)) return reused;
  std::shared_ptr<ui::UITableViewCell> cell;
  switch (kind) {
    case QMCategoryRowTitle:
    case QMCategoryRowTallTitle:
      cell = std::make_shared<QMRaveruRataCategoryTitleTableViewCell>(kind == QMCategoryRowTallTitle ? 1 : 0, id);
      break;
    case QMCategoryRowSummary: cell = std::make_shared<QMCurrentValueTableViewCell>(id); break;
    case QMCategoryRowActivityRing: {
      auto rings = std::make_shared<QMActivityTodayWidgetTableViewCell>();
      rings->setMarginMode(1);
      cell = rings;
      break;
    }
    case QMCategoryRowNoRecordedData: cell = std::make_shared<QMRaveruRataCategoryNoDataTableViewCell>(id); break;
    case QMCategoryRowAppSwoosh: return appSwooshCell();
    default: return nullptr;  // rows whose screens are not part of this app yet get the placeholder
  }
  // The tag records which class the cell has. configureCell and the visible-cell loops choose
  // their static_cast by it, so a wrong tag would mean a cast to the wrong class.
  cell->setTag(kind);
  return cell;
}

std::shared_ptr<ui::UITableViewCell> QMRaveruRataCategoryViewController::tableViewCellForRowAtIndexPath(ui::UITableView&,
                                                                                                         ui::NSIndexPath p) {
  const long kind = kindAt(p);
  auto cell = cellForKind(kind);
  if (!cell) {
    // An unknown kind, or one this page cannot draw: a labelled placeholder, never a crash.
    cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "QMErrorTableViewCell");
    cell->textLabel()->setText(kind == QMCategoryRowVideo ? "" : "QMRaveruRataCategoryViewController");
    cell->setTag(-1);
    return cell;
  }
  configureCell(*cell, p);
  return cell;
}

std::string QMRaveruRataCategoryViewController::titleTextForSection(long section) const {
  if (section != QMCategoryDetailSectionInfo) return categoryLocalized(titleKey(section));
  return videoDataProvider_ ? videoDataProvider_->descriptionText().value_or("") : std::string();
}

void QMRaveruRataCategoryViewController::configureCell(ui::UITableViewCell& cell, ui::NSIndexPath p) {
  const long s = categoryDetailSectionForTableViewSection(p.section);
  // A path that no longer matches a section leaves the cell with its former content.
  if (s == kQMNotFound) return;
  if (cell.tag() == QMCategoryRowTitle || cell.tag() == QMCategoryRowTallTitle) {
    auto& title = static_cast<QMRaveruRataCategoryTitleTableViewCell&>(cell);
    title.setLastBaselineToBottomDistance(s == QMCategoryDetailSectionNoRecordedData ? 13.0 : 8.0);
    title.setTitleText(titleTextForSection(s));
    return;
  }
  const auto list = unitsInSection(s);
  // Row 0 is the title and has been dealt with above. The video and apps rows also end here,
  // because their sections have no display types.
  if (p.row < 1 || p.row > static_cast<long>(list.size())) return;
  const SMDisplayType& type = list[static_cast<std::size_t>(p.row - 1)];
  cell.setAccessibilityIdentifier("category-row-" + std::to_string(type.identifier));
  if (cell.tag() == QMCategoryRowSummary) {
    auto it = dashboardChartItems_.find(type.identifier);
    auto& value = static_cast<QMCurrentValueTableViewCell&>(cell);
    // Until the chart items exist the row shows the name alone; an item's onChange configures the
    // row again when its value arrives.
    if (it == dashboardChartItems_.end()) value.setTexts(type.displayName, "", "", "");
    else value.setTexts(type.displayName, it->second->currentValueText(), "", it->second->contextualText());
  } else if (cell.tag() == QMCategoryRowActivityRing) {
    static_cast<QMActivityTodayWidgetTableViewCell&>(cell).setActivitySummary(activitySummary_);
  } else if (cell.tag() == QMCategoryRowNoRecordedData) {
    static_cast<QMRaveruRataCategoryNoDataTableViewCell&>(cell).setDisplayTypeText(type.displayName);
    cell.accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
  }
}

// Must agree with what the cells draw, so titles use the same text, font and scale as the title
// cell. Hidden rows take no height.
std::optional<double> QMRaveruRataCategoryViewController::tableViewHeightForRowAtIndexPath(ui::UITableView&,
                                                                                           ui::NSIndexPath p) {
  if (categoryDetailSectionForTableViewSection(p.section) == QMCategoryDetailSectionHidden) return 0.0;
  switch (kindAt(p)) {
    case QMCategoryRowTitle:
    case QMCategoryRowTallTitle: {
      // The fixed heights of 42 and 60 points hold for the default text size; they grow with the
      // scale and are rounded up to whole points.
      const double oneLine = std::ceil((kindAt(p) == QMCategoryRowTitle ? 42.0 : 60.0) * QMRaveruRataCategoryTitleTableViewCell::sizeScale());
      return QMRaveruRataCategoryTitleTableViewCell::heightForTitle(titleTextForSection(categoryDetailSectionForTableViewSection(p.section)),
                                                                    tableView().bounds().size.width, oneLine);
    }
    case QMCategoryRowSummary: return QMCurrentValueTableViewCell::kPreferredHeight;
    case QMCategoryRowActivityRing: return QMActivityTodayWidgetTableViewCell::kPreferredHeight;
    case QMCategoryRowAppSwoosh: return swooshCell_ ? swooshCell_->contentHeight() : 44.0;
    case QMCategoryRowVideo:
      // The height may be asked for before the cell is, so the cell is built here if needed and
      // cellForKind then returns the same one.
      if (!videoCell_) videoCell_ = makeVideoCell();
      return videoCell_->posterHeight() + 16;
    default: return 44.0;
  }
}

std::optional<double> QMRaveruRataCategoryViewController::tableViewHeightForHeaderInSection(ui::UITableView&, long) {
  // The smallest positive normal double: no visible space, yet not zero, so the value still counts
  // as a height that was given.
  return DBL_MIN;
}

std::optional<double> QMRaveruRataCategoryViewController::tableViewHeightForFooterInSection(ui::UITableView&, long) {
  return DBL_MIN;
}

void QMRaveruRataCategoryViewController::tableViewWillDisplayCell(ui::UITableView&, ui::UITableViewCell& cell,
                                                                  ui::NSIndexPath p) {
  // A value may have changed after the cell was made but before it came on screen, when onChange
  // does not reach it. Configuring it once more shows the current value.
  if (cell.tag() == QMCategoryRowSummary) configureCell(cell, p);
}

// Title rows and the apps row cannot be selected. Display types can, and so can the video row.
std::optional<ui::NSIndexPath> QMRaveruRataCategoryViewController::tableViewWillSelectRowAtIndexPath(ui::UITableView&,
                                                                                                     ui::NSIndexPath p) {
  const long s = categoryDetailSectionForTableViewSection(p.section);
  if (s == kQMNotFound) return std::nullopt;
  if (isUnitSection(s) && !unitsInSection(s).empty() && p.row != 0) return p;
  if (s == QMCategoryDetailSectionInfo && kindAt(p) == QMCategoryRowVideo) return p;
  return std::nullopt;
}

void QMRaveruRataCategoryViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  const long s = categoryDetailSectionForTableViewSection(p.section);
  // Selecting the video row ends here after the highlight is cleared, as playback starts from the
  // cell's own play button block.
  if (!isUnitSection(s)) return;
  const auto list = unitsInSection(s);
  if (p.row < 1 || p.row > static_cast<long>(list.size())) return;
  const SMDisplayType type = list[static_cast<std::size_t>(p.row - 1)];
  // The time scope is shared through the profile, so it is set before the next page is created and
  // pushed.
  profile_->selectedTimeScopeController().setSelectedTimeScope(detailTimeScopeForCategorySection(s, type));
  pushControllerForDisplayType(type, true);
}

// ---- observers: the store's pushes and the day arrive on the main queue already; a
// page that is gone is never touched.

void QMRaveruRataCategoryViewController::dateRangeControllerDidUpdate() {
  // Places the types straight away with the activity day known so far. The new query's answer then
  // runs a second placement, since the activity type's date is known only after it.
  setupSummariesAnimated(true);
  if (!runsActivitySummaryQuery()) return;
  // New activity data may make another day the latest: its summary moves the rings.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  setupActivitySummaryQuery([weak] {
    auto self = std::static_pointer_cast<QMRaveruRataCategoryViewController>(weak.lock());
    if (self) self->setupSummariesAnimated(true);
  });
}

// Placement depends on where the day, week, month and year begin, so a change of date can move
// types even when no new data has come in.
void QMRaveruRataCategoryViewController::dateCacheDidUpdate() { setupSummariesAnimated(true); }

void QMRaveruRataCategoryViewController::favoriteDisplayTypesControllerDidUpdate(QMFavoriteDisplayTypesController&) {
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // Put off to a later turn of the main queue, so the lists and the table are not rebuilt inside
  // the favorites controller's own notification. The page may be gone by then, hence the weak
  // pointer.
  platform::dispatch::Queue::main()->async([weak] {
    if (auto self = std::static_pointer_cast<QMRaveruRataCategoryViewController>(weak.lock()))
      self->setupSummariesAnimated(false);
  });
}

}  // namespace viduva
