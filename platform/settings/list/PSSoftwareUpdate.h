// The software-update screens' base views: the table that shows the check's status, the
// title cell with its gear icon and progress, and the release-notes page. Their texts
// come from the host's "Software Update" table.
#pragma once

#include <memory>
#include <string>

#include "platform/settings/list/PSTableCell.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Table.h"
#include "platform/ui/Views.h"

namespace platform::settings {

inline constexpr const char* kSoftwareUpdateTable = "Software Update";

// While checking, a spinner and "Checking for update…"; when up to date, the current
// version and "Your software is up to date."; with content, the rows alone.
class PSSoftwareUpdateTableView : public ui::UITableView {
 public:
  enum State : long { UpToDate = 0, Checking = 1, Content = 2 };

  PSSoftwareUpdateTableView(ui::CGRect frame = {}, ui::UITableViewStyle style = ui::UITableViewStyle::Grouped);
  std::string className() const override { return "PSSoftwareUpdateTableView"; }

  long state() const { return state_; }
  // An unknown value is taken as content.
  virtual void setState(long state);
  const std::string& currentVersion() const { return currentVersion_; }
  void setCurrentVersion(std::string version);
  ui::UILabel& checkingLabel() { return *checkingLabel_; }
  ui::UILabel& subtitleLabel() { return *subtitleLabel_; }
  ui::UIActivityIndicatorView& spinner() { return *spinner_; }
  void setSpinnerStyle(ui::UIActivityIndicatorViewStyle style) { spinner_->setActivityIndicatorViewStyle(style); }
  // Whether the status (spinner and labels) shows instead of rows.
  bool showsStatus() const { return !status_->isHidden(); }

  void layoutSubviews() override;

 private:
  void applyState();

  long state_ = Content;
  std::string currentVersion_;
  std::shared_ptr<ui::UIView> status_;
  std::shared_ptr<ui::UILabel> checkingLabel_, subtitleLabel_;
  std::shared_ptr<ui::UIActivityIndicatorView> spinner_;
};

// The gear. A subclass may answer null for any part: that part is left out.
class PSSoftwareUpdateAnimatedIcon : public ui::UIView {
 public:
  explicit PSSoftwareUpdateAnimatedIcon(ui::CGRect frame = {});
  std::string className() const override { return "PSSoftwareUpdateAnimatedIcon"; }
  // Builds the parts from the three hooks; call once the object is made.
  void setUp();
  virtual std::shared_ptr<ui::UIImageView> innerGearView();
  virtual std::shared_ptr<ui::UIImageView> outerGearView();
  virtual std::shared_ptr<ui::UIImageView> outerGearShadowView();
  bool isAnimating() const { return animating_; }
  void setAnimating(bool animating) { animating_ = animating; }
  const std::shared_ptr<ui::UIImageView>& innerGear() const { return inner_; }
  const std::shared_ptr<ui::UIImageView>& outerGear() const { return outer_; }
  const std::shared_ptr<ui::UIImageView>& outerGearShadow() const { return shadow_; }
  void layoutSubviews() override;

 private:
  std::shared_ptr<ui::UIImageView> inner_, outer_, shadow_;
  bool animating_ = false;
};

// Progress display styles of the title cell.
enum class PSSoftwareUpdateProgressStyle { None = 0, Bar = 1, BarWithStatus = 2 };

class PSSoftwareUpdateTitleCell : public PSTableCell {
 public:
  PSSoftwareUpdateTitleCell(ui::UITableViewCellStyle style, std::string reuseIdentifier,
                            std::shared_ptr<PSSpecifier> specifier);
  std::string className() const override { return "PSSoftwareUpdateTitleCell"; }

  virtual std::shared_ptr<ui::UIImage> gearBackgroundImage() { return nullptr; }
  virtual std::shared_ptr<PSSoftwareUpdateAnimatedIcon> newSoftwareUpdateAnimatedIconWithFrame(ui::CGRect frame);
  virtual ui::UIColor updateProgressTintColor() { return ui::UIColor::colorWithRGBA(0, 0.48, 1); }
  // The icon, made on first use from the hook above.
  PSSoftwareUpdateAnimatedIcon& animatedIcon();

  PSSoftwareUpdateProgressStyle progressDisplayStyle() const { return progressStyle_; }
  void setProgressDisplayStyle(PSSoftwareUpdateProgressStyle style);
  void setProgress(float progress);
  ui::UIProgressView& progressView() { return *progress_; }
  ui::UILabel& statusLabel() { return *status_; }

  // The summary shows as text; the style sheet and script are kept for a renderer that
  // takes them, and never run here.
  void setReleaseNotesSummary(std::string summary, std::string userStyleSheet = {}, std::string script = {});
  const std::string& releaseNotesSummary() const { return summary_->text(); }
  const std::string& userStyleSheet() const { return styleSheet_; }

  double preferredHeightForTable(const ui::UITableView& table);
  void layoutSubviews() override;

 private:
  std::shared_ptr<ui::UIImageView> gearBackground_;
  std::shared_ptr<PSSoftwareUpdateAnimatedIcon> icon_;
  std::shared_ptr<ui::UIProgressView> progress_;
  std::shared_ptr<ui::UILabel> status_, summary_;
  std::string styleSheet_, script_;
  PSSoftwareUpdateProgressStyle progressStyle_ = PSSoftwareUpdateProgressStyle::None;
};

// The full release notes, on a page of their own.
class PSSoftwareUpdateReleaseNotesDetail : public ui::UIViewController {
 public:
  PSSoftwareUpdateReleaseNotesDetail();
  std::string className() const override { return "PSSoftwareUpdateReleaseNotesDetail"; }
  // May come before or after the page's view is made.
  void setReleaseNotes(std::string notes);
  const std::string& releaseNotes() const { return notes_; }
  void loadView() override;
  ui::UITextView* textView() const { return textView_.get(); }

 private:
  std::string notes_;
  std::shared_ptr<ui::UITextView> textView_;
};

}  // namespace platform::settings
