// Compositions: a memo as a list of fragments of audio files, edited by recording (a new
// memo, or more audio into an old one from a time on) and by trimming (keeping or deleting
// a range, in place or into a copy), with undo and redo.
//
// Contract:
// - A new memo is recorded straight into its own file, whose row carries the
//   being-modified mark until the capture is finished: a one-fragment memo is never
//   encoded again.
// - An edit of a stored memo works on fragments in the memo's composition folder
//   (".composition-<id>", a hard link of the memo's file as it was and the files of its
//   captures) and is finished by writing the composed audio to a temporary file, flushing
//   it and renaming it over the memo: the memo's file is whole at every moment. A copy is
//   written the same way to a file of its own, and only then gets its row.
// - Trims run on their own queue with progress (0..1) on the main queue; their checks
//   (a range inside the memo, not empty, not the whole memo for a deletion) come first, and
//   the undo item is registered only once the trim has passed them and succeeded. Settings
//   of "com.orvek.voicememos": "TrimFails", "TrimLagSeconds".
// - undo() and redo() do nothing when there is nothing to undo or redo; an undone trim into
//   a copy deletes the copy (its row and file), redone it is made again.
// - finishEditing() drops the history and the composition folder.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/voicememos/RCCapture.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace platform::voicememos {

struct RCTimeRange {
  double start = 0;
  double end = 0;
  double length() const { return end - start; }
  static RCTimeRange everything() { return {0, 1e300}; }
};

struct RCFragment {
  std::filesystem::path file;
  double sourceStart = 0;
  double duration = 0;
};

enum class RCTrimMode { KeepRange = 0, DeleteRange = 1 };

class RCCompositionController : public std::enable_shared_from_this<RCCompositionController> {
 public:
  // The memo at that URI; null when the store does not hold it.
  static std::shared_ptr<RCCompositionController> forExistingSavedRecordingURI(RCSavedRecordingsModel& model,
                                                                               const std::string& uri);
  // A memo not yet recorded.
  static std::shared_ptr<RCCompositionController> forNewRecording(RCSavedRecordingsModel& model);
  ~RCCompositionController();

  const std::string& savedRecordingURI() const { return uri_; }
  std::optional<RCSavedRecording> recording() const;
  double composedDuration() const;
  std::shared_ptr<RCCaptureSession> activeCaptureSession() const { return capture_; }

  // Records into the memo: a new memo gets its row (titled `newTitle`) and file first; an
  // existing one records from `insertionTime` on (an overdub replaces what was there).
  // `finished` runs on the main queue once the capture was finished and stored.
  Status beginRecording(double insertionTime, const std::string& newTitle, std::function<void(Status)> finished);
  void finishRecording();

  // The trim's progress and its end, on the main queue. An intoCopy trim answers the copy.
  using TrimDone = std::function<void(Result<std::string>)>;
  void trim(RCTrimMode mode, RCTimeRange range, bool intoCopy, std::function<void(double)> progress, TrimDone done);
  bool trimInProgress() const { return trimming_; }

  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }
  std::string undoActionName() const { return undo_.empty() ? "" : undo_.back().name; }
  std::string redoActionName() const { return redo_.empty() ? "" : redo_.back().name; }
  Status undo();
  Status redo();
  void finishEditing();

  struct Private {};
  RCCompositionController(Private, RCSavedRecordingsModel& model, std::string uri);

 private:
  struct Step {
    std::string name;
    std::vector<RCFragment> before, after;  // an edit in place
    std::string copyURI;                    // a trim into a copy
    RCTrimMode mode = RCTrimMode::KeepRange;
    RCTimeRange range;
  };
  Status ensureBase();
  std::filesystem::path folder() const;
  Status composeInto(const std::vector<RCFragment>& fragments, const std::filesystem::path& destination,
                     const std::function<void(double)>& progress);
  Status applyInPlace(const std::vector<RCFragment>& fragments);
  static std::vector<RCFragment> slice(const std::vector<RCFragment>& fragments, double from, double to);
  static double lengthOf(const std::vector<RCFragment>& fragments);
  Result<std::string> makeCopy(const std::vector<RCFragment>& fragments, const std::function<void(double)>& progress);

  RCSavedRecordingsModel& model_;
  std::string uri_;
  std::vector<RCFragment> fragments_;
  std::shared_ptr<RCCaptureSession> capture_;
  std::function<void(Status)> captureFinished_;
  int captures_ = 0;
  bool trimming_ = false;
  std::deque<Step> undo_, redo_;
  std::shared_ptr<dispatch::Queue> trimQueue_;
};

}  // namespace platform::voicememos
