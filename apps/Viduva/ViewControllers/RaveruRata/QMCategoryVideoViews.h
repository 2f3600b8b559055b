// A category's video as its page shows it: a poster with a white round play button and a
// spinner while the video's address is looked up, and the full-screen player that plays
// it through the playback audio session and closes itself at the end.
//
// Contract:
// - The poster's display state 1 (loading) hides the play button, runs the spinner and
//   takes no touches; any other state shows the button and takes touches.
// - The player screen plays a stream whose playlist gave its length, on the main queue's
//   clock; when its item plays to the end it dismisses itself once.
// - QMVideoStreamLength reads a playlist's length (the sum of its segments' "#EXTINF"
//   durations) over https, with the video server's anchors; an answer other than 200 or
//   a playlist without segments is an error. The handler runs on the main queue.
// - Main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Media.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIProgressView.h"

namespace viduva {

// The Data tab's one-line video row: its text in the key colour, a small play glyph, and a
// spinner instead of the glyph while the video is looked up (state 1).
class QMRaveruRataVideoTableViewCell : public platform::ui::UITableViewCell {
 public:
  explicit QMRaveruRataVideoTableViewCell(const std::string& text);
  std::string className() const override { return "QMRaveruRataVideoTableViewCell"; }
  void setState(long state);
  long state() const { return state_; }
  const platform::ui::UIActivityIndicatorView& activityIndicator() const { return *spinner_; }
  void layoutSubviews() override;

 private:
  long state_ = 0;
  std::shared_ptr<platform::ui::UILabel> label_, glyph_;
  std::shared_ptr<platform::ui::UIActivityIndicatorView> spinner_;
};

// Finds the video's address and its stream's length, then presents the player over
// `presenter`; `loading` hears true while that runs and false once the player is up or
// the lookup failed. False when nothing was started.
bool QMPresentVideo(const std::string& identifier, const std::shared_ptr<platform::ui::UIViewController>& presenter,
                    std::function<void(bool loading)> loading,
                    std::function<void(std::shared_ptr<platform::ui::AVQueuePlayer>, const std::string& url, double seconds)> made = {},
                    std::string title = {}, std::shared_ptr<platform::ui::UIImage> poster = nullptr);

class QMPlayButton : public platform::ui::UIButton {
 public:
  QMPlayButton();
  std::string className() const override { return "QMPlayButton"; }
  void layoutSubviews() override;
};

class QMPosterImageView : public platform::ui::UIImageView {
 public:
  explicit QMPosterImageView(std::shared_ptr<platform::ui::UIImage> image = nullptr);
  std::string className() const override { return "QMPosterImageView"; }
  void setDisplayState(long state);
  long displayState() const { return displayState_; }
  QMPlayButton& playButton() const { return *playButton_; }
  platform::ui::UIActivityIndicatorView& activityIndicator() const { return *spinner_; }
  void layoutSubviews() override;

 private:
  void updateViews();
  long displayState_ = 0;
  std::shared_ptr<QMPlayButton> playButton_;
  std::shared_ptr<platform::ui::UIActivityIndicatorView> spinner_;
};

class QMRaveruRataCategoryVideoTableViewCell : public platform::ui::UITableViewCell {
 public:
  QMRaveruRataCategoryVideoTableViewCell(std::shared_ptr<platform::ui::UIImage> poster, const std::string& reuseIdentifier);
  std::string className() const override { return "QMRaveruRataCategoryVideoTableViewCell"; }
  void setVideoPosterImage(std::shared_ptr<platform::ui::UIImage> image, double contentWidth);
  void setState(long state);
  long state() const { return state_; }
  void setPlayButtonTappedBlock(std::function<void()> block) { tapped_ = std::move(block); }
  void playButtonTapped();
  QMPosterImageView& videoPosterImageView() const { return *poster_; }
  double posterHeight() const { return posterHeight_; }
  void layoutSubviews() override;

 private:
  std::shared_ptr<QMPosterImageView> poster_;
  std::function<void()> tapped_;
  long state_ = 0;
  double posterHeight_ = 0;
};

class QMRaveruRataCategoryVideoPlayerViewController : public platform::ui::UIViewController {
 public:
  QMRaveruRataCategoryVideoPlayerViewController();
  ~QMRaveruRataCategoryVideoPlayerViewController() override;
  std::string className() const override { return "QMRaveruRataCategoryVideoPlayerViewController"; }
  void setPlayer(std::shared_ptr<platform::ui::AVQueuePlayer> player);
  const std::shared_ptr<platform::ui::AVQueuePlayer>& player() const { return player_; }
  // What the screen shows of the video before and between its frames: its title over the
  // picture, and the poster (a card with the title when there is none).
  void setVideoTitle(std::string title);
  void setPosterImage(std::shared_ptr<platform::ui::UIImage> poster);
  const std::string& videoTitle() const { return title_; }
  void loadView() override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void playCommand();
  void pauseCommand();
  void playbackFinished();
  // "0:04 / 0:12": the time played and the video's length.
  std::string timeText() const;

 private:
  void updateControls();
  void scheduleControlsUpdate();
  std::shared_ptr<platform::ui::AVQueuePlayer> player_;
  std::shared_ptr<platform::ui::AVPlayerView> playerView_;
  std::string title_;
  std::shared_ptr<platform::ui::UIImage> poster_;
  std::shared_ptr<platform::ui::UIImageView> posterView_;
  std::shared_ptr<platform::ui::UILabel> posterCard_, titleLabel_, timeLabel_;
  std::shared_ptr<platform::ui::UIButton> doneButton_, playPauseButton_;
  std::shared_ptr<platform::ui::UIProgressView> progress_;
  bool updateScheduled_ = false;
  platform::ui::NSNotificationCenter::Token endObserver_ = 0;
  bool finished_ = false;
};

void QMVideoStreamLength(const std::string& url, std::function<void(std::optional<double> seconds, std::optional<platform::Error>)> handler);
// The length a playlist's text gives; none without a segment.
std::optional<double> QMVideoPlaylistLength(const std::string& playlist);

}  // namespace viduva
