#include "platform/voicememos/RCSavedRecordingService.h"

#include <unistd.h>

#include "platform/base/Files.h"
#include "platform/ui/Notifications.h"

namespace platform::voicememos {

namespace fs = std::filesystem;

RCSavedRecordingService& RCSavedRecordingService::sharedService() {
  static RCSavedRecordingService service;
  return service;
}

RCSavedRecordingService::RCSavedRecordingService() : queue_(dispatch::Queue::serial("com.orvek.voicememos.export")) {}

std::string RCSavedRecordingService::AVURLForRecording(const RCSavedRecording& recording) { return "file://" + recording.path.string(); }

std::string RCSavedRecordingService::exportFileName(const std::string& title) {
  std::string name;
  for (char ch : title) name += (ch == '/' || ch == '\0') ? '-' : ch;
  // A file name holds 255 bytes, and the half-made copy carries a suffix more than the
  // finished one; a long title is cut before a character, never inside one.
  constexpr std::size_t kLongest = 255 - (sizeof ".m4a" - 1) - (sizeof ".partial" - 1);
  if (name.size() > kLongest) {
    std::size_t cut = kLongest;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  if (name.empty() || name == "." || name == "..") name = "Recording";
  return name + ".m4a";
}

void RCSavedRecordingService::changed() {
  ui::NSNotificationCenter::defaultCenter().postNotificationName(kRCSavedRecordingServiceCompositionAVURLsBeingExportedDidChangeNotification, this);
}

void RCSavedRecordingService::exportRecording(const RCSavedRecording& recording, const fs::path& folder, std::function<bool()> shouldContinue,
                                              std::function<void(Result<fs::path>)> completion) {
  const std::string url = AVURLForRecording(recording);
  if (RCSetting("ExportFails")) {
    dispatch::Queue::main()->async([completion] { completion(RCError(kRCErrorExportFailed, "The memo could not be prepared (ExportFails is set)")); });
    return;
  }
  // A second export of the same memo takes the place of the first.
  if (exporting_.count(url)) cancelExport(url);
  const std::uint64_t generation = ++next_;
  generations_[url] = generation;
  exporting_.insert(url);
  changed();
  const fs::path source = recording.path;
  // Each export has a folder of its own, so two memos of one title never share a copy and a
  // cancel removes only its own, while the receiver still sees the title as the name.
  const fs::path own = folder / ("export-" + std::to_string(::getpid()) + "-" + std::to_string(generation));
  const fs::path target = own / exportFileName(recording.title);
  auto finish = [this, url, generation, own, target, shouldContinue, completion](Result<fs::path> outcome) {
    dispatch::Queue::main()->async([this, url, generation, own, target, shouldContinue, completion, outcome] {
      const auto it = generations_.find(url);
      const bool current = it != generations_.end() && it->second == generation;
      if (current) {
        generations_.erase(it);
        exporting_.erase(url);
        changed();
      }
      if (!outcome.ok()) return completion(outcome);
      if (!current || (shouldContinue && !shouldContinue())) {
        // A cancelled export leaves no copy behind.
        std::error_code ec;
        fs::remove_all(own, ec);
        return completion(RCError(kRCErrorExportCancelled, "The export was cancelled"));
      }
      completion(target);
    });
  };
  auto work = [source, own, target, finish] {
    if (auto made = files::createDirectory(own, files::Intermediates::Create); !made) return finish(made.error());
    // The copy is made under a temporary name, so a half copy never takes the title's name.
    const fs::path partial = target.string() + ".partial";
    std::error_code ec;
    fs::copy_file(source, partial, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(partial, target, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove_all(own, ignored);
      return finish(RCError(kRCErrorExportFailed, "The memo could not be copied for sharing"));
    }
    finish(target);
  };
  const double lag = RCSettingSeconds("ExportLagSeconds");
  if (lag > 0) queue_->after(lag, work);
  else queue_->async(work);
}

void RCSavedRecordingService::cancelExport(const std::string& url) {
  if (!generations_.erase(url)) return;
  exporting_.erase(url);
  changed();
}

void RCSavedRecordingService::removeExport(const fs::path& copy) {
  std::error_code ec;
  fs::remove(copy, ec);
  // Its folder was made for it alone; one holding anything else is left as it is.
  fs::remove(copy.parent_path(), ec);
}

void RCSavedRecordingService::removeLeftoverExports(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::error_code e;
    fs::remove_all(entry.path(), e);
  }
}

void RCSavedRecordingService::removeAllUserData(const std::filesystem::path& folder, std::function<void(Status)> completion) {
  queue_->async([folder, completion = std::move(completion)] {
    auto model = RCSavedRecordingsModel::open(folder);
    if (!model) {
      completion(model.error());
      return;
    }
    std::vector<std::string> uris;
    for (const auto& recording : (*model)->recordings()) uris.push_back(recording.URIRepresentation);
    completion((*model)->performBlockAndWait([&]() -> Status {
      for (const auto& uri : uris) {
        if (Status removed = (*model)->deleteRecordingNow(uri); !removed) return removed;
      }
      return ok();
    }));
  });
}

}  // namespace platform::voicememos
