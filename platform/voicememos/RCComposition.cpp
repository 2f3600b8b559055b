/*
 * Edits a memo as a list of fragments, each a stretch of a source file, and writes the list out as
 * a new audio file whenever it changes. Recording cuts the captured file into the list, trimming
 * slices it, and undo and redo compose an earlier or later list again. Sources must outlive the
 * memo's own file, which each edit replaces, so ensureBase() first keeps it in a scratch folder
 * that finishEditing() removes. Trims compose on a serial queue and update the list, the row and
 * the undo stack on the main queue; trimming_ and capture_ keep other edits out meanwhile.
 */
#include "platform/voicememos/RCComposition.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/base/Files.h"
#include "platform/metrics/Metrics.h"

namespace platform::voicememos {

namespace fs = std::filesystem;

namespace {

// In seconds: a trim range shorter than this counts as empty, and a deletion that comes this close
// to both ends counts as the whole memo.
constexpr double kEpsilon = 0.01;

// Tells its controller when its capture ends, however it ends.
class CaptureEnd : public RCCaptureSessionObserver {
 public:
  // Must be made with new and is owned by no one: it deletes itself after the end is delivered.
  explicit CaptureEnd(std::function<void()> ended) : ended_(std::move(ended)) {}
  void captureSessionDidFinish(RCCaptureSession& session, bool) override {
    session.removeCaptureSessionObserver(this);
    auto ended = std::move(ended_);
    // Posted, so that the session's other observers hear the end before the controller
    // moves on, and this observer is deleted after its last call.
    dispatch::Queue::main()->async([ended, self = this] {
      ended();
      delete self;
    });
  }

 private:
  std::function<void()> ended_;
};

}  // namespace

RCCompositionController::RCCompositionController(Private, RCSavedRecordingsModel& model, std::string uri)
    : model_(model), uri_(std::move(uri)), trimQueue_(dispatch::Queue::serial("com.orvek.voicememos.trim")) {}

RCCompositionController::~RCCompositionController() = default;

std::shared_ptr<RCCompositionController> RCCompositionController::forExistingSavedRecordingURI(RCSavedRecordingsModel& model,
                                                                                             const std::string& uri) {
  auto r = model.recordingWithURIRepresentation(uri);
  if (!r) return nullptr;
  auto c = std::make_shared<RCCompositionController>(Private{}, model, uri);
  // One fragment covers the whole file; until ensureBase() runs it points at the memo's own file.
  c->fragments_ = {{r->path, 0, r->duration}};
  return c;
}

std::shared_ptr<RCCompositionController> RCCompositionController::forNewRecording(RCSavedRecordingsModel& model) {
  // An empty uri_ stands for a memo without a row; beginRecording() makes the row and fills it in.
  return std::make_shared<RCCompositionController>(Private{}, model, std::string());
}

std::optional<RCSavedRecording> RCCompositionController::recording() const {
  if (uri_.empty()) return std::nullopt;
  return model_.recordingWithURIRepresentation(uri_);
}

double RCCompositionController::lengthOf(const std::vector<RCFragment>& fragments) {
  double total = 0;
  for (const auto& f : fragments) total += f.duration;
  return total;
}

double RCCompositionController::composedDuration() const {
  if (capture_) return capture_->captureDestinationComposedDuration();
  return lengthOf(fragments_);
}

fs::path RCCompositionController::folder() const {
  auto r = recording();
  return model_.folder() / (".composition-" + std::to_string(r ? r->identifier : 0));
}

// Must succeed before the memo's file is replaced: the fragments and the undo steps built from
// them would otherwise point into audio that has changed. Once every fragment lies in the scratch
// folder, it does nothing.
Status RCCompositionController::ensureBase() {
  auto r = recording();
  if (!r) return RCError(kRCErrorNoSuchRecording, "The memo is no longer in the store");
  const fs::path dir = folder();
  bool linked = true;
  for (const auto& f : fragments_)
    if (f.file.parent_path() != dir) linked = false;
  if (linked && !fragments_.empty()) return platform::ok();
  if (auto made = files::createDirectory(dir, files::Intermediates::Create); !made) return made;
  // The memo's file as it is now, kept for the fragments while the file is replaced.
  for (int n = 1;; ++n) {
    const fs::path base = dir / ("base-" + std::to_string(n) + ".m4a");
    if (files::fileExists(base)) continue;
    std::error_code ec;
    // A hard link costs no copying and still holds the old audio afterwards, because composeInto()
    // renames a new file over the memo's name and does not write into the old one. Where linking
    // fails, the file is copied.
    fs::create_hard_link(r->path, base, ec);
    if (ec) fs::copy_file(r->path, base, ec);
    if (ec) return RCError(kRCErrorAudio, "The memo's audio cannot be kept for editing: " + ec.message());
    for (auto& f : fragments_)
      if (f.file == r->path) f.file = base;
    return platform::ok();
  }
}

// Cuts the composed time from..to out of the list, clipping to what exists. With A of 10 s
// followed by B of 5 s, 8..12 gives A from 8 for 2 s and B from its start for 2 s. Empty overlaps
// and slivers up to a microsecond are dropped, so a reversed or outlying range gives an empty
// list.
std::vector<RCFragment> RCCompositionController::slice(const std::vector<RCFragment>& fragments, double from, double to) {
  std::vector<RCFragment> out;
  double at = 0;
  for (const auto& f : fragments) {
    const double a = std::max(from, at), b = std::min(to, at + f.duration);
    if (b - a > 1e-6) out.push_back({f.file, f.sourceStart + (a - at), b - a});
    at += f.duration;
  }
  return out;
}

Status RCCompositionController::composeInto(const std::vector<RCFragment>& fragments, const fs::path& destination,
                                            const std::function<void(double)>& progress) {
  // Several fragments often share a file after an edit, so each file is decoded once and kept for
  // the whole call.
  std::map<fs::path, RCDecodedAudio> decoded;
  std::vector<std::int16_t> samples;
  int rate = kRCSampleRate;
  for (const auto& f : fragments) {
    auto it = decoded.find(f.file);
    if (it == decoded.end()) {
      auto audio = RCDecodeAudioFile(f.file);
      if (!audio.ok()) return audio.error();
      it = decoded.emplace(f.file, std::move(*audio)).first;
    }
    rate = it->second.sampleRate;
    const auto& s = it->second.samples;
    // Seconds become sample positions, limited to the decoded audio because a stated duration may
    // run slightly past it. At 16000 Hz a fragment from 2.5 s for 1.5 s takes samples 40000 to
    // 64000. Limiting a first keeps a <= b.
    const auto a = std::min(s.size(), static_cast<std::size_t>(std::llround(f.sourceStart * rate)));
    const auto b = std::min(s.size(), a + static_cast<std::size_t>(std::llround(f.duration * rate)));
    samples.insert(samples.end(), s.begin() + static_cast<std::ptrdiff_t>(a), s.begin() + static_cast<std::ptrdiff_t>(b));
  }
  if (samples.empty()) return RCError(kRCErrorAudio, "The edit leaves no audio");
  // Written beside the destination and renamed over it at the end, so the destination holds either
  // its old audio or the complete new one.
  const fs::path temporary = destination.string() + ".tmp";
  auto writer = RCAudioWriter::create(temporary, rate);
  if (!writer.ok()) return writer.error();
  // One second of audio at a time, which sets the steps of progress: 2.5 s report 0.4, 0.8 and 1.
  const std::size_t chunk = static_cast<std::size_t>(rate);
  for (std::size_t at = 0; at < samples.size(); at += chunk) {
    const std::size_t n = std::min(chunk, samples.size() - at);
    if (auto ok = (*writer)->append(samples.data() + at, n); !ok) return ok;
    if (progress) progress(static_cast<double>(at + n) / static_cast<double>(samples.size()));
  }
  auto finished = (*writer)->finish();
  std::error_code ec;
  if (!finished.ok()) {
    fs::remove(temporary, ec);
    return finished.error();
  }
  files::testing::killPoint("voicememos:compose:written");
  fs::rename(temporary, destination, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return RCError(kRCErrorAudio, "The composed audio was not put in place: " + ec.message());
  }
  (void)files::flushFile(destination);
  return platform::ok();
}

Status RCCompositionController::applyInPlace(const std::vector<RCFragment>& fragments) {
  auto r = recording();
  if (!r) return RCError(kRCErrorNoSuchRecording, "The memo is no longer in the store");
  if (auto ok = composeInto(fragments, r->path, {}); !ok) return ok;
  // Reached once the new file is in place; when composing fails, the list still describes the old
  // file.
  fragments_ = fragments;
  return model_.finishModifying(uri_, lengthOf(fragments));
}

Status RCCompositionController::beginRecording(double insertionTime, const std::string& newTitle,
                                               std::function<void(Status)> finished) {
  if (capture_) return RCError(kRCErrorCaptureFailed, "The memo is already being recorded");
  if (RCCaptureInputDevice::sharedCaptureDevice().activeCaptureSession())
    return RCError(kRCErrorCaptureFailed, "Another memo is being recorded");
  if (trimming_) return RCError(kRCErrorCaptureFailed, "The memo is being trimmed");
  RCCaptureSession::Options options;
  const bool isNew = uri_.empty();
  std::string createdURI;
  // A new memo is captured straight into its row's file, so the row must exist before the session
  // starts, and is deleted again if the start fails.
  if (isNew) {
    auto row = model_.beginNewRecording(newTitle, Date::now().unixTime());
    if (!row.ok()) return row.error();
    createdURI = row->URIRepresentation;
    options.destination = row->path;
  } else {
    if (auto ok = ensureBase(); !ok) return ok;
    options.destination = folder() / ("capture-" + std::to_string(++captures_) + ".m4a");
    options.baseDuration = lengthOf(fragments_);
    // A position past the end appends: 12 in a memo of 10 s becomes 10.
    options.insertionTime = std::clamp(insertionTime, 0.0, options.baseDuration);
  }
  options.recordingURI = isNew ? createdURI : uri_;
  auto session = RCCaptureSession::start(options);
  if (!session.ok()) {
    if (isNew) (void)model_.deleteRecording(createdURI);
    return session.error();
  }
  if (isNew) uri_ = createdURI;
  capture_ = *session;
  captureFinished_ = std::move(finished);
  std::weak_ptr<RCCompositionController> weak = weak_from_this();
  // Runs on the main queue after the session's other observers have heard the end. Moving capture_
  // out lets composedDuration() count the fragments again.
  capture_->addCaptureSessionObserver(new CaptureEnd([weak, isNew, options] {
    auto self = weak.lock();
    if (!self || !self->capture_) return;
    auto session = std::move(self->capture_);
    if (RCCaptureInputDevice::sharedCaptureDevice().activeCaptureSession() == session)
      RCCaptureInputDevice::sharedCaptureDevice().setActiveCaptureSession(nullptr);
    // A failure does not discard audio: what was captured before it still goes into the memo, and
    // the failure is what the caller is told.
    Status outcome = session->failure() ? Status(*session->failure()) : platform::ok();
    const double captured = session->capturedDuration();
    if (isNew) {
      if (captured > 0) {
        if (auto ok = self->model_.finishModifying(self->uri_, captured); !ok && outcome) outcome = ok;
        self->fragments_ = {{options.destination, 0, captured}};
      } else {
        // Nothing was heard: no memo is left behind.
        (void)self->model_.deleteRecording(self->uri_);
        self->uri_.clear();
      }
    } else if (captured > 0) {
      const double at = options.insertionTime;
      auto before = self->fragments_;
      auto after = slice(before, 0, at);
      after.push_back({options.destination, 0, captured});
      // The new audio overwrites. In a 10 s memo, 4 s captured at 3 leave 0..3, the capture and
      // 7..10; with 9 s captured the tail slice 12..10 is empty and the memo ends at 12 s.
      for (auto& f : slice(before, at + captured, lengthOf(before))) after.push_back(f);
      if (auto ok = self->applyInPlace(after); ok) {
        // A new edit makes the undone steps stale: their fragment lists were built on a state that
        // is no longer current.
        self->redo_.clear();
        self->undo_.push_back({"Record", before, after, {}, RCTrimMode::KeepRange, {}});
      } else if (outcome) {
        outcome = ok;
      }
    }
    // Moved out before the call, so the handler may begin another recording and set
    // captureFinished_ anew.
    if (auto done = std::move(self->captureFinished_)) done(outcome);
  }));
  RCCaptureInputDevice::sharedCaptureDevice().setActiveCaptureSession(capture_);
  return platform::ok();
}

void RCCompositionController::finishRecording() {
  // No handler is passed here; the outcome reaches the one given to beginRecording() through
  // CaptureEnd.
  if (capture_) capture_->finishCapturing({});
}

Result<std::string> RCCompositionController::makeCopy(const std::vector<RCFragment>& fragments,
                                                      const std::function<void(double)>& progress) {
  auto r = recording();
  if (!r) return RCError(kRCErrorNoSuchRecording, "The memo is no longer in the store");
  const double date = Date::now().unixTime();
  const fs::path file = model_.newAudioPath(date);
  if (auto ok = composeInto(fragments, file, progress); !ok) return ok.error();
  auto inserted = model_.insertFinishedFile(file, r->title.empty() ? std::string("Copy") : r->title + " Copy", date, lengthOf(fragments));
  if (!inserted.ok()) {
    std::error_code ec;
    // Without a row nothing would refer to the composed file, so it is removed.
    fs::remove(file, ec);
    return inserted.error();
  }
  return inserted->URIRepresentation;
}

void RCCompositionController::trim(RCTrimMode mode, RCTimeRange range, bool intoCopy, std::function<void(double)> progress,
                                   TrimDone done) {
  // Refusals are posted too, so done never runs inside the call to trim().
  auto fail = [done](const std::string& why) { dispatch::Queue::main()->async([done, why] { done(RCError(kRCErrorTrimFailed, why)); }); };
  const double length = lengthOf(fragments_);
  if (capture_ || trimming_) return fail("The memo is busy");
  if (!recording()) return fail("The memo is no longer in the store");
  range.start = std::max(0.0, range.start);
  range.end = std::min(length, range.end);
  if (range.length() < kEpsilon) return fail("The selected range is empty");
  if (mode == RCTrimMode::DeleteRange && range.start < kEpsilon && range.end > length - kEpsilon)
    return fail("Deleting the whole memo leaves nothing");
  // A copy only reads the fragments and leaves the memo's file alone, so it needs no kept base.
  if (!intoCopy) {
    if (auto ok = ensureBase(); !ok) return fail(ok.error().description());
  }
  // For 2..5 of a 10 s memo, KeepRange gives 3 s; DeleteRange gives 0..2 here and 5..10 below, 7 s
  // together.
  std::vector<RCFragment> result = mode == RCTrimMode::KeepRange ? slice(fragments_, range.start, range.end) : slice(fragments_, 0, range.start);
  if (mode == RCTrimMode::DeleteRange)
    for (auto& f : slice(fragments_, range.end, length)) result.push_back(f);
  // Set before the work is queued, so a recording, second trim, undo or redo asked for in the
  // meantime does not start.
  trimming_ = true;
  std::weak_ptr<RCCompositionController> weak = weak_from_this();
  auto report = [progress](double p) {
    if (progress) dispatch::Queue::main()->async([progress, p] { progress(p); });
  };
  const double lag = RCSettingSeconds("TrimLagSeconds");
  const bool fails = RCSetting("TrimFails");
  // The placeholder written below has the very name composeInto() gives its temporary file, so the
  // rename that puts the copy in place takes it away.
  const fs::path copyFile = intoCopy ? model_.newAudioPath(Date::now().unixTime()) : fs::path();
  if (intoCopy) (void)files::writeAtomically(copyFile.string() + ".tmp", {}, files::DataProtection::None);  // holds the name
  auto work = [weak, result, intoCopy, mode, range, done, report, fails, copyFile] {
    auto self = weak.lock();
    if (!self) return;
    auto finish = [weak, done](Result<std::string> outcome) {
      dispatch::Queue::main()->async([weak, done, outcome] {
        // Cleared before done, so that done may start the next edit.
        if (auto s = weak.lock()) s->trimming_ = false;
        done(outcome);
      });
    };
    if (fails) {
      std::error_code ec;
      if (intoCopy) fs::remove(copyFile.string() + ".tmp", ec);
      return finish(RCError(kRCErrorTrimFailed, "The trim failed (TrimFails is set)"));
    }
    if (intoCopy) {
      // The copy's audio is written here; its row is made on the main queue.
      auto r = self->recording();
      const double date = Date::now().unixTime();
      const fs::path file = copyFile;
      if (auto ok = self->composeInto(result, file, report); !ok) return finish(RCError(kRCErrorTrimFailed, ok.error().description()));
      dispatch::Queue::main()->async([weak, done, file, r, date, result, mode, range] {
        auto s = weak.lock();
        if (!s) return;
        s->trimming_ = false;
        auto inserted = s->model_.insertFinishedFile(file, (r && !r->title.empty() ? r->title : std::string("Recording")) + " Copy", date,
                                                     lengthOf(result));
        if (!inserted.ok()) {
          std::error_code ec;
          fs::remove(file, ec);
          return done(RCError(kRCErrorTrimFailed, inserted.error().description()));
        }
        s->redo_.clear();
        // A copy leaves this memo's fragments unchanged, so the step keeps the copy's URI for undo
        // to delete, and the mode and range for redo to cut again.
        s->undo_.push_back({"Trim", {}, {}, inserted->URIRepresentation, mode, range});
        (void)metrics::addScalar(std::string("com.orvek.voicememos.trim-") + (mode == RCTrimMode::KeepRange ? "keep" : "delete") + "-copy");
        done(inserted->URIRepresentation);
      });
      return;
    }
    auto r = self->recording();
    if (!r) return finish(RCError(kRCErrorTrimFailed, "The memo is no longer in the store"));
    if (auto ok = self->composeInto(result, r->path, report); !ok) return finish(RCError(kRCErrorTrimFailed, ok.error().description()));
    dispatch::Queue::main()->async([weak, done, result, mode] {
      auto s = weak.lock();
      if (!s) return;
      s->trimming_ = false;
      // No other edit could start while trimming_ was set, so this is still the list that result
      // was cut from.
      auto before = s->fragments_;
      s->fragments_ = result;
      if (auto ok = s->model_.finishModifying(s->uri_, lengthOf(result)); !ok) return done(RCError(kRCErrorTrimFailed, ok.error().description()));
      s->redo_.clear();
      s->undo_.push_back({"Trim", before, result, {}, mode, {}});
      (void)metrics::addScalar(std::string("com.orvek.voicememos.trim-") + (mode == RCTrimMode::KeepRange ? "keep" : "delete") + "-original");
      done(s->uri_);
    });
  };
  if (lag > 0) trimQueue_->after(lag, work);
  else trimQueue_->async(work);
}

Status RCCompositionController::undo() {
  if (undo_.empty() || capture_ || trimming_) return platform::ok();
  // A copy of the step, which stays on its stack until the work has succeeded; a failed undo can
  // be tried again.
  Step step = undo_.back();
  if (!step.copyURI.empty()) {
    // A copy that was already deleted elsewhere counts as undone; otherwise this step would block
    // all older ones.
    if (auto ok = model_.deleteRecording(step.copyURI); !ok && ok.error().code() != kRCErrorNoSuchRecording) return ok;
  } else if (auto ok = applyInPlace(step.before); !ok) {
    return ok;
  }
  undo_.pop_back();
  redo_.push_back(step);
  (void)metrics::addScalar("com.orvek.voicememos.undo-" + std::string(step.name == "Trim" ? "trim" : "record"));
  return platform::ok();
}

Status RCCompositionController::redo() {
  if (redo_.empty() || capture_ || trimming_) return platform::ok();
  Step step = redo_.back();
  if (!step.copyURI.empty()) {
    // Steps are undone and redone in stack order, so fragments_ is again the list the range was
    // chosen on.
    std::vector<RCFragment> result = step.mode == RCTrimMode::KeepRange ? slice(fragments_, step.range.start, step.range.end)
                                                                        : slice(fragments_, 0, step.range.start);
    if (step.mode == RCTrimMode::DeleteRange)
      for (auto& f : slice(fragments_, step.range.end, lengthOf(fragments_))) result.push_back(f);
    auto copy = makeCopy(result, {});
    if (!copy.ok()) return copy.error();
    // The remade copy has its own row; without the new URI the next undo would look for the
    // deleted one.
    step.copyURI = *copy;
  } else if (auto ok = applyInPlace(step.after); !ok) {
    return ok;
  }
  redo_.pop_back();
  undo_.push_back(step);
  return platform::ok();
}

void RCCompositionController::finishEditing() {
  // The steps refer to files in the scratch folder and would be useless once it is gone.
  undo_.clear();
  redo_.clear();
  if (!recording()) return;
  std::error_code ec;
  if (files::isDirectory(folder())) {
    auto r = recording();
    // Points the list back at the memo's own file, which already holds the composed result, before
    // the sources are removed.
    fragments_ = {{r->path, 0, r->duration}};
    fs::remove_all(folder(), ec);
  }
}

}  // namespace platform::voicememos
