/*
 * Offers videos in table rows and plays them on a full-screen player. QMPresentVideo ties the
 * steps together: it looks up the video's address, reads the stream's playlist for its length,
 * builds a player, presents the screen and starts playback once the presentation is complete. The
 * rows and the poster view only reflect a loading state given to them, where 1 means loading.
 * While playing, the player screen refreshes its controls through a self-renewing one-second
 * timer, and it closes when the video ends or the user taps Done. The shared audio session is
 * switched to playback while such a screen exists and switched back when it is destroyed.
 */
#include "apps/Viduva/ViewControllers/RaveruRata/QMCategoryVideoViews.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "apps/Viduva/Models/Data/QMVideoURLManager.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/reachability/NSURLSession.h"
#include "platform/ui/AVAudioSession.h"
#include "platform/ui/Application.h"

namespace viduva {
namespace {
namespace ui = platform::ui;
platform::log::Logger& videoViewsLog() { return platform::log::Logger::get("com.orvek.Viduva", "video"); }
}  // namespace

QMRaveruRataVideoTableViewCell::QMRaveruRataVideoTableViewCell(const std::string& text)
    : ui::UITableViewCell(ui::UITableViewCellStyle::Default, "VideoCellReuseIdentifier") {
  const auto key = ui::UIColor::colorWithRGBA(0.98, 0.17, 0.33, 1);
  label_ = std::make_shared<ui::UILabel>();
  label_->setText(text);
  label_->setTextColor(key);
  label_->setNumberOfLines(0);
  label_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Subheadline));
  glyph_ = std::make_shared<ui::UILabel>();
  glyph_->setText("\u25B6");
  glyph_->setTextColor(key);
  spinner_ = std::make_shared<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::Gray);
  contentView().addSubview(label_);
  contentView().addSubview(glyph_);
  contentView().addSubview(spinner_);
  setAccessibilityIdentifier("data-tab-video");
  // State 0 is applied last because setState uses the spinner and the glyph, which must exist by
  // then.
  setState(0);
}

// State 1 swaps the glyph for the spinner and 0 swaps it back. Another value is stored but leaves
// the views as they were.
void QMRaveruRataVideoTableViewCell::setState(long state) {
  state_ = state;
  if (state == 1) {
    spinner_->startAnimating();
    glyph_->setHidden(true);
  } else if (state == 0) {
    spinner_->stopAnimating();
    glyph_->setHidden(false);
  }
}

void QMRaveruRataVideoTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  // Label, glyph and spinner stand centred in one line, 18 points apart.
  const auto b = contentView().bounds();
  // Of the row's width 73 points are held back from the text, so in a 320-point row the text gets
  // at most 247. Text of 200 points makes a group of 238, which starts at 41 and puts the glyph at
  // 259.
  const double textWidth = std::min(label_->intrinsicContentSize().width, std::max(0.0, b.size.width - 73));
  const double total = textWidth + 18 + 20;
  const double x = (b.size.width - total) / 2;
  label_->setFrame({{x, 0}, {textWidth, b.size.height}});
  // Glyph and spinner share one frame, because setState shows one in place of the other.
  glyph_->setFrame({{x + textWidth + 18, (b.size.height - 20) / 2}, {20, 20}});
  spinner_->setFrame({{x + textWidth + 18, (b.size.height - 20) / 2}, {20, 20}});
}

// Returns false, without touching the callbacks, when playback is disabled or there is no
// presenter. True means only that the lookup has started: later failures are logged and reported
// through loading(false). The loading callback must be callable, while made may be empty. If the
// presenter goes away during the lookup, the chain stops silently and loading(false) is not
// called.
bool QMPresentVideo(const std::string& identifier, const std::shared_ptr<ui::UIViewController>& presenter,
                    std::function<void(bool)> loading,
                    std::function<void(std::shared_ptr<ui::AVQueuePlayer>, const std::string&, double)> made,
                    std::string title, std::shared_ptr<ui::UIImage> poster) {
  if (!QMVideoURLManager::isVideoPlaybackEnabled() || !presenter) return false;
  loading(true);
  // The presenter is held weakly through both requests and checked again after each, so a slow
  // network doesn't keep a closed screen alive.
  std::weak_ptr<ui::UIViewController> weak = presenter;
  QMVideoURLManager::fetchURLForVideoWithIdentifier(
      identifier, [weak, loading, made, title, poster](std::optional<std::string> url, std::optional<platform::Error> error) {
        if (!weak.lock()) return;
        if (!url) {
          videoViewsLog().error("No video address: %@", error ? error->description() : std::string("none"));
          loading(false);
          return;
        }
        // An address alone is not enough: the player item is created with its length, so the
        // playlist has to be read first. A stream without a usable length is treated as
        // unplayable.
        QMVideoStreamLength(*url, [weak, loading, made, title, poster, url = *url](std::optional<double> seconds, std::optional<platform::Error> e) {
          auto presenter = weak.lock();
          if (!presenter) return;
          if (!seconds) {
            videoViewsLog().error("The video at %{public}@ cannot be played: %@", url, e ? e->description() : std::string("none"));
            loading(false);
            return;
          }
          videoViewsLog().log("Creating player with video URL %{public}@", url);
          auto player = std::make_shared<ui::AVQueuePlayer>();
          player->actionAtItemEnd = ui::AVPlayerActionAtItemEnd::Pause;
          player->insertItem(ui::AVPlayerItem::playerItemWithAsset(ui::AVAsset::assetWithStreamURL(url, *seconds)), nullptr);
          // The caller gets the player before the screen is presented and before playback starts.
          if (made) made(player, url, *seconds);
          auto screen = std::make_shared<QMRaveruRataCategoryVideoPlayerViewController>();
          // Player, title and poster are set before presentation, so loadView finds them when it
          // builds the views.
          screen->setPlayer(player);
          screen->setVideoTitle(title);
          screen->setPosterImage(poster);
          // Playback waits until the presentation is complete. The closure holds the screen
          // strongly so that it still exists at that point.
          presenter->presentViewController(screen, true, [loading, screen] {
            loading(false);
            screen->playCommand();
          });
        });
      });
  return true;
}

QMPlayButton::QMPlayButton() : ui::UIButton(ui::UIButtonType::Custom, {{0, 0}, {64, 64}}) {
  setBackgroundColor(ui::UIColor::whiteColor());
  setTitle("\u25B6", 0);
  setTitleColor(ui::UIColor::blackColor(), 0);
  setAccessibilityIdentifier("video-play");
}

void QMPlayButton::layoutSubviews() {
  ui::UIButton::layoutSubviews();
  // Half the width as corner radius makes the square button a circle, 32 for its 64 points. It is
  // set at layout time so that it follows a change of size.
  layer().cornerRadius = bounds().size.width / 2;
}

QMPosterImageView::QMPosterImageView(std::shared_ptr<ui::UIImage> image) : ui::UIImageView(std::move(image)) {
  setClipsToBounds(true);
  layer().cornerRadius = 10;
  // Behind a missing or transparent poster, so that the white button stands out.
  setBackgroundColor(ui::UIColor::colorWithWhite(0.25, 1));
  playButton_ = std::make_shared<QMPlayButton>();
  spinner_ = std::make_shared<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::WhiteLarge);
  addSubview(playButton_);
  addSubview(spinner_);
  // Brings the new button and spinner in line with the initial display state.
  updateViews();
}

void QMPosterImageView::setDisplayState(long state) {
  displayState_ = state;
  updateViews();
}

// State 1 alone counts as loading. Other values show the play button and accept touches.
void QMPosterImageView::updateViews() {
  const bool loading = displayState_ == 1;
  playButton_->setHidden(loading);
  if (loading) {
    spinner_->startAnimating();
  } else {
    spinner_->stopAnimating();
  }
  // While the address is looked up a second tap must not start a second lookup.
  setUserInteractionEnabled(!loading);
}

void QMPosterImageView::layoutSubviews() {
  ui::UIImageView::layoutSubviews();
  const auto b = bounds();
  // The offsets are half of each view's size, so the 64-point button and the 37-point spinner are
  // both centred on the poster.
  playButton_->setFrame({{b.size.width / 2 - 32, b.size.height / 2 - 32}, {64, 64}});
  spinner_->setFrame({{b.size.width / 2 - 18, b.size.height / 2 - 18}, {37, 37}});
}

QMRaveruRataCategoryVideoTableViewCell::QMRaveruRataCategoryVideoTableViewCell(std::shared_ptr<ui::UIImage> poster,
                                                                               const std::string& reuseIdentifier)
    : ui::UITableViewCell(ui::UITableViewCellStyle::Default, reuseIdentifier) {
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
  poster_ = std::make_shared<QMPosterImageView>();
  poster_->setAccessibilityIdentifier("category-video");
  // The handler captures the cell directly because a shared reference to it can't be obtained
  // while its constructor is still running.
  poster_->playButton().addTarget(this, [this](ui::UIControl&) { playButtonTapped(); }, ui::UIControlEventTouchUpInside);
  contentView().addSubview(poster_);
  // The cell has no final width yet, so the poster height is worked out from the screen's width
  // less the 20-point margins that layoutSubviews leaves on each side.
  setVideoPosterImage(std::move(poster), ui::UIScreen::mainScreen().bounds().size.width - 40);
  setState(0);
}

void QMRaveruRataCategoryVideoTableViewCell::setVideoPosterImage(std::shared_ptr<ui::UIImage> image, double contentWidth) {
  poster_->setImage(image);
  // The poster keeps its picture's proportions at the content's width; without one, 16:9.
  const auto size = image ? image->size() : ui::CGSize{16, 9};
  // Without a picture, a content width of 335 gives 335 * 9 / 16 = 188.4, rounded to 188. A
  // picture of zero width gives height 0 instead of a division by zero.
  posterHeight_ = size.width > 0 ? std::round(contentWidth * size.height / size.width) : 0;
  setNeedsLayout();
}

void QMRaveruRataCategoryVideoTableViewCell::setState(long state) {
  state_ = state;
  poster_->setDisplayState(state);
}

void QMRaveruRataCategoryVideoTableViewCell::playButtonTapped() {
  // Without a handler the tap does nothing.
  if (tapped_) tapped_();
}

void QMRaveruRataCategoryVideoTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  poster_->setFrame({{20, 8}, {contentView().bounds().size.width - 40, posterHeight_}});
}

// ---- the player

QMRaveruRataCategoryVideoPlayerViewController::QMRaveruRataCategoryVideoPlayerViewController() {
  // The audio category is changed as soon as the screen is created, ahead of its view and of
  // playback. The results are ignored, so a refusal doesn't stop the video.
  auto& session = ui::AVAudioSession::sharedInstance();
  (void)session.setCategory(ui::AVAudioSessionCategoryPlayback);
  (void)session.setActive(true);
}

QMRaveruRataCategoryVideoPlayerViewController::~QMRaveruRataCategoryVideoPlayerViewController() {
  // The token is 0 if the view never loaded or if playbackFinished has already removed the
  // observer, so it isn't removed twice.
  if (endObserver_) ui::NSNotificationCenter::defaultCenter().removeObserver(endObserver_);
  auto& session = ui::AVAudioSession::sharedInstance();
  (void)session.setCategory(ui::AVAudioSessionCategoryAmbient);
  (void)session.setActive(false);
}

// May be called before or after the view loads. Before that the player is just stored, and
// loadView hands it to the player view.
void QMRaveruRataCategoryVideoPlayerViewController::setPlayer(std::shared_ptr<ui::AVQueuePlayer> player) {
  player_ = std::move(player);
  if (playerView_) playerView_->setPlayer(player_);
}

void QMRaveruRataCategoryVideoPlayerViewController::setVideoTitle(std::string title) {
  title_ = std::move(title);
  if (titleLabel_) titleLabel_->setText(title_);
  if (posterCard_) posterCard_->setText(title_);
}

void QMRaveruRataCategoryVideoPlayerViewController::setPosterImage(std::shared_ptr<ui::UIImage> poster) {
  poster_ = std::move(poster);
  // Before loadView the image is only remembered. Afterwards exactly one of the two is visible:
  // the poster, or the title card when there is no poster.
  if (!posterView_) return;
  posterView_->setImage(poster_);
  posterView_->setHidden(!poster_);
  posterCard_->setHidden(poster_ != nullptr);
}

// The order of the subviews matters, since later ones lie on top: poster and title card at the
// back, then the player view with no background so that they show through, then the controls.
// Everything updateControls touches must exist before it is called at the end.
void QMRaveruRataCategoryVideoPlayerViewController::loadView() {
  auto view = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
  view->setBackgroundColor(ui::UIColor::blackColor());
  // A stream brings no still of its own: the poster stands behind the player's picture, so
  // the screen is never a black page while the video plays.
  posterView_ = std::make_shared<ui::UIImageView>(poster_);
  posterView_->setContentMode(ui::UIViewContentMode::ScaleAspectFit);
  posterView_->setAccessibilityIdentifier("video-poster");
  posterView_->setHidden(!poster_);
  view->addSubview(posterView_);
  posterCard_ = std::make_shared<ui::UILabel>();
  posterCard_->setText(title_);
  posterCard_->setFont(ui::UIFont::boldSystemFontOfSize(30));
  posterCard_->setTextColor(ui::UIColor::whiteColor());
  posterCard_->setTextAlignment(ui::NSTextAlignment::Center);
  posterCard_->setNumberOfLines(0);
  posterCard_->setBackgroundColor(ui::UIColor::colorWithWhite(0.22, 1));
  posterCard_->setAccessibilityIdentifier("video-poster-card");
  posterCard_->setHidden(poster_ != nullptr);
  view->addSubview(posterCard_);
  playerView_ = std::make_shared<ui::AVPlayerView>(view->bounds());
  playerView_->setBackgroundColor(std::nullopt);
  playerView_->setAccessibilityIdentifier("video-player");
  playerView_->setPlayer(player_);
  view->addSubview(playerView_);
  titleLabel_ = std::make_shared<ui::UILabel>();
  titleLabel_->setText(title_);
  titleLabel_->setFont(ui::UIFont::boldSystemFontOfSize(17));
  titleLabel_->setTextColor(ui::UIColor::whiteColor());
  titleLabel_->setTextAlignment(ui::NSTextAlignment::Center);
  titleLabel_->setAccessibilityIdentifier("video-title");
  view->addSubview(titleLabel_);
  doneButton_ = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  doneButton_->setTitle("Done", ui::UIControlStateNormal);
  doneButton_->setTitleColor(ui::UIColor::whiteColor(), ui::UIControlStateNormal);
  doneButton_->setAccessibilityIdentifier("video-done");
  // The button handlers hold the controller weakly. It owns the view, the view owns the buttons
  // and the buttons own the handlers, so a strong reference would form a cycle and the controller
  // would never be destroyed. Getting the reference needs a controller owned by a shared_ptr, as
  // QMPresentVideo makes it.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  doneButton_->addTarget(doneButton_.get(), [weak](ui::UIControl&) {
    auto self = std::dynamic_pointer_cast<QMRaveruRataCategoryVideoPlayerViewController>(weak.lock());
    if (!self) return;
    // Stops playback before the closing animation begins, so the sound doesn't run on while the
    // screen slides away.
    self->pauseCommand();
    if (auto* presenter = self->presentingViewController()) presenter->dismissViewControllerAnimated(true);
  }, ui::UIControlEventTouchUpInside);
  view->addSubview(doneButton_);
  playPauseButton_ = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  playPauseButton_->setTitleColor(ui::UIColor::whiteColor(), ui::UIControlStateNormal);
  playPauseButton_->setAccessibilityIdentifier("video-play-pause");
  playPauseButton_->addTarget(playPauseButton_.get(), [weak](ui::UIControl&) {
    auto self = std::dynamic_pointer_cast<QMRaveruRataCategoryVideoPlayerViewController>(weak.lock());
    if (!self || !self->player_) return;
    // The player's rate decides, not the button's title, so the button acts correctly even if its
    // title is out of date.
    self->player_->rate() > 0 ? self->pauseCommand() : self->playCommand();
  }, ui::UIControlEventTouchUpInside);
  view->addSubview(playPauseButton_);
  progress_ = std::make_shared<ui::UIProgressView>();
  progress_->progressTintColor = ui::UIColor::whiteColor();
  progress_->trackTintColor = ui::UIColor::colorWithWhite(1, 0.3);
  progress_->setAccessibilityIdentifier("video-progress");
  view->addSubview(progress_);
  timeLabel_ = std::make_shared<ui::UILabel>();
  timeLabel_->setFont(ui::UIFont::systemFontOfSize(15));
  timeLabel_->setTextColor(ui::UIColor::whiteColor());
  timeLabel_->setTextAlignment(ui::NSTextAlignment::Right);
  timeLabel_->setAccessibilityIdentifier("video-time");
  view->addSubview(timeLabel_);
  setView(view);
  updateControls();
}

void QMRaveruRataCategoryVideoPlayerViewController::viewDidLayoutSubviews() {
  const ui::CGRect b = view()->bounds();
  const double w = b.size.width, h = b.size.height;
  // The controls start at least 20 points from the top, or below the safe area if that is larger.
  const double top = std::max(20.0, view()->safeAreaInsets().top), bottom = view()->safeAreaInsets().bottom;
  playerView_->setFrame(b);
  // The poster at the video's 16:9 across the screen, in its middle.
  const double posterHeight = std::round(w * 9 / 16);
  const ui::CGRect poster{{0, std::round((h - posterHeight) / 2)}, {w, posterHeight}};
  posterView_->setFrame(poster);
  posterCard_->setFrame(poster);
  doneButton_->setFrame({{12, top + 4}, {64, 36}});
  // The title leaves 84 points free on each side, which clears the Done button (12 to 76) and
  // keeps the text centred on the screen. The clamp prevents a negative width in a very narrow
  // view.
  titleLabel_->setFrame({{84, top + 4}, {std::max(0.0, w - 168), 36}});
  playPauseButton_->setFrame({{12, h - bottom - 56}, {72, 44}});
  // The bar runs from 92, past the play button that ends at 84, to 108 points short of the right
  // edge, 4 points before the time label.
  progress_->setFrame({{92, h - bottom - 35}, {std::max(0.0, w - 200), 4}});
  timeLabel_->setFrame({{w - 104, h - bottom - 46}, {92, 24}});
}

namespace {

std::string clockText(double seconds) {
  // Drops fractions and shows negative times as zero: 75.9 becomes "1:15". Hours aren't split off,
  // so 3725 seconds reads "62:05".
  const long s = std::max(0L, std::lround(std::floor(seconds)));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

std::string QMRaveruRataCategoryVideoPlayerViewController::timeText() const {
  const auto item = player_ ? player_->currentItem() : nullptr;
  const double length = item ? item->duration() : 0;
  // The position is capped at the length, so the text can't read "1:01 / 1:00". Without a player
  // or a current item both halves are "0:00".
  return clockText(player_ ? std::min(player_->currentTime(), length) : 0) + " / " + clockText(length);
}

void QMRaveruRataCategoryVideoPlayerViewController::updateControls() {
  // Play and pause commands may arrive before the view is loaded, when there are no controls to
  // update.
  if (!playPauseButton_) return;
  const bool playing = player_ && player_->rate() > 0;
  playPauseButton_->setTitle(playing ? "Pause" : "Play", ui::UIControlStateNormal);
  const auto item = player_ ? player_->currentItem() : nullptr;
  const double length = item ? item->duration() : 0;
  // A length above zero implies that there is a player, so the pointer needs no check of its own
  // in that branch. The clamp keeps the bar between 0 and 1 if the reported time strays outside
  // the video.
  progress_->setProgress(length > 0 ? static_cast<float>(std::clamp(player_->currentTime() / length, 0.0, 1.0)) : 0);
  timeLabel_->setText(timeText());
  // This call and scheduleControlsUpdate keep each other going. After a pause, the tick already
  // under way refreshes the controls once more and then no new one is scheduled.
  if (playing) scheduleControlsUpdate();
}

// The time and the bar move on once a second while the video plays, and stop with it.
void QMRaveruRataCategoryVideoPlayerViewController::scheduleControlsUpdate() {
  // The flag allows one pending tick at a time. Without it, each extra play command would start
  // another chain of updates beside the first.
  if (updateScheduled_ || finished_) return;
  updateScheduled_ = true;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->after(1, [weak] {
    auto self = std::dynamic_pointer_cast<QMRaveruRataCategoryVideoPlayerViewController>(weak.lock());
    if (!self) return;
    // Must be cleared before updateControls runs, otherwise that call could not schedule the next
    // tick and the clock would stop after one second.
    self->updateScheduled_ = false;
    self->updateControls();
  });
}

void QMRaveruRataCategoryVideoPlayerViewController::viewDidLoad() {
  ui::UIViewController::viewDidLoad();
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // The token is kept so that playbackFinished or the destructor can remove the observer,
  // whichever comes first.
  endObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ui::kAVPlayerItemDidPlayToEndTimeNotification, nullptr, [weak](const ui::NSNotification&) {
        if (auto self = std::dynamic_pointer_cast<QMRaveruRataCategoryVideoPlayerViewController>(weak.lock()))
          self->playbackFinished();
      });
}

void QMRaveruRataCategoryVideoPlayerViewController::playCommand() {
  // Without a player the command still refreshes the controls.
  if (player_) player_->play();
  updateControls();
}

void QMRaveruRataCategoryVideoPlayerViewController::pauseCommand() {
  if (player_) player_->pause();
  updateControls();
}

void QMRaveruRataCategoryVideoPlayerViewController::playbackFinished() {
  if (finished_) return;
  // Set before updateControls so that no further tick is scheduled. It is not cleared again, so
  // the end of playback is handled once per screen.
  finished_ = true;
  if (endObserver_) ui::NSNotificationCenter::defaultCenter().removeObserver(endObserver_);
  // Zero tells the destructor that there is nothing left to remove.
  endObserver_ = 0;
  updateControls();
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // Dismissal can release this controller, so it is put off to a later turn of the main queue
  // instead of running inside the end-of-playback notification. The weak reference covers a screen
  // that was closed in the meantime.
  platform::dispatch::Queue::main()->async([weak] {
    if (auto self = weak.lock()) {
      if (auto* presenter = self->presentingViewController()) presenter->dismissViewControllerAnimated(true);
    }
  });
}

// ---- the stream's length

std::optional<double> QMVideoPlaylistLength(const std::string& playlist) {
  std::istringstream lines(playlist);
  std::string line;
  double total = 0;
  bool any = false;
  while (std::getline(lines, line)) {
    constexpr std::string_view tag = "#EXTINF:";
    // Matches the tag at the very start of the line; addresses and other tags are passed over.
    if (line.rfind(tag, 0) != 0) continue;
    char* end = nullptr;
    const double seconds = std::strtod(line.c_str() + tag.size(), &end);
    // The number ends at the first character that doesn't belong to it, so "9.009,title" reads as
    // 9.009. If the end hasn't moved, there was no number. One bad entry, including a single
    // segment longer than 86400 seconds (a day), rejects the whole playlist, because a partial sum
    // would be a wrong length.
    if (end == line.c_str() + tag.size() || !std::isfinite(seconds) || seconds < 0 || seconds > 86400) return std::nullopt;
    total += seconds;
    any = true;
  }
  // A playlist whose entries are all zero is refused too, so a returned length is greater than
  // zero.
  if (!any || !(total > 0)) return std::nullopt;
  return total;
}

// Downloads the playlist and reports its length through the handler, which runs later on the main
// queue. Without a length the handler gets an error, either the request's own or a bad-answer one.
void QMVideoStreamLength(const std::string& url, std::function<void(std::optional<double>, std::optional<platform::Error>)> handler) {
  platform::reachability::NSURLRequest request;
  request.url = url;
  request.timeoutInterval = 30;
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kQMVideoSettingsDomain);
  // The preferences domain is synchronized first, then read on each call, so a changed setting
  // applies to the next video without a restart. An empty path adds no anchors file to the
  // request.
  const std::string anchors = defaults.getAppStringValue(kQMVideoPlaybackServerCAFileKey, kQMVideoSettingsDomain);
  if (!anchors.empty()) request.extraAnchorsFile = platform::files::devicePath(anchors).string();
  auto task = platform::reachability::NSURLSession::sessionWithConfiguration()->dataTaskWithRequest(
      request, [handler](const std::optional<platform::reachability::NSURLResponse>& response,
                         const std::optional<platform::Error>& error) {
        std::optional<double> seconds;
        std::optional<platform::Error> failure = error;
        // The body is parsed for status 200 alone. Another status without a transport error falls
        // through to the bad-answer error below.
        if (response && response->statusCode == 200) {
          seconds = QMVideoPlaylistLength(std::string(response->body.begin(), response->body.end()));
        }
        if (!seconds && !failure) {
          failure = platform::Error::withDescription(kQMVideoErrorDomain, kQMVideoErrorBadAnswer, "the stream has no playable playlist");
        }
        // The handler presents view controllers in QMPresentVideo, which has to happen on the main
        // queue whichever queue the response arrives on.
        platform::dispatch::Queue::main()->async([handler, seconds, failure] { handler(seconds, failure); });
      });
  // A data task is created suspended, so without this call the request is not sent and the handler
  // is never called.
  task->resume();
}

}  // namespace viduva
