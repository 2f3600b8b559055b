// Exports of memos for sharing: a copy of the memo's M4A under its title, made on a queue
// of its own into a folder of its own inside the one the caller names (the recorder's
// private temporary folder), so exports of memos of one title never meet.
//
// Contract:
// - exportRecording: while the copy is being made the memo's file is in
//   compositionAVURLsBeingExported() (as a "file://" URL), and each change of that set posts
//   kRCSavedRecordingServiceCompositionAVURLsBeingExportedDidChangeNotification on the
//   default centre, on the main queue.
// - When the copy is made, shouldContinue is asked on the main queue; NO (or cancelExport
//   on the memo's URL meanwhile) cancels the export: the copy is removed and the completion
//   hears kRCErrorExportCancelled. The completion always runs once, on the main queue.
// - The setting "ExportFails" of "com.orvek.voicememos" fails every export (nothing is
//   left behind); "ExportLagSeconds" holds each one back that long before the copy.
// - The copy is the caller's to remove once shared (removeExport, which takes its folder
//   too). removeLeftoverExports empties the folder, for the next start after a crash.
// - removeAllUserData (the app's removal): on the service's queue, every memo of the store
//   in `folder` goes, rows in one transaction and then their files; the completion runs
//   once on that queue with the error, if the store cannot be opened or a deletion failed
//   (then nothing of the transaction is kept). Running it again finishes an interrupted one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace platform::voicememos {

inline constexpr const char* kRCSavedRecordingServiceCompositionAVURLsBeingExportedDidChangeNotification =
    "RCSavedRecordingServiceCompositionAVURLsBeingExportedDidChangeNotification";

class RCSavedRecordingService {
 public:
  static RCSavedRecordingService& sharedService();
  RCSavedRecordingService();

  // A memo's file as the export set names it.
  static std::string AVURLForRecording(const RCSavedRecording& recording);
  // The export copy's name: the title with path separators replaced, cut at a character
  // so that the name of the half-made copy (".partial" added) fits in 255 bytes,
  // "Recording" when it names nothing.
  static std::string exportFileName(const std::string& title);

  void exportRecording(const RCSavedRecording& recording, const std::filesystem::path& folder, std::function<bool()> shouldContinue,
                       std::function<void(Result<std::filesystem::path>)> completion);
  void cancelExport(const std::string& url);
  const std::set<std::string>& compositionAVURLsBeingExported() const { return exporting_; }
  static void removeExport(const std::filesystem::path& copy);
  static void removeLeftoverExports(const std::filesystem::path& folder);
  void removeAllUserData(const std::filesystem::path& folder, std::function<void(Status)> completion);

 private:
  void changed();

  std::shared_ptr<dispatch::Queue> queue_;
  std::set<std::string> exporting_;
  std::map<std::string, std::uint64_t> generations_;  // the export running for each URL
  std::uint64_t next_ = 0;
};

}  // namespace platform::voicememos
