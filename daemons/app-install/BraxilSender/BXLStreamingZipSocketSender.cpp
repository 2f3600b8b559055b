#include "daemons/app-install/BraxilSender/BXLStreamingZipSocketSender.h"

#include "daemons/app-install/Shared/BXLError.h"
#include "platform/zip/SZStreamZip.h"

namespace braxil {

using platform::Error;
using platform::Status;

std::shared_ptr<BXLStreamingZipSocketSender> BXLStreamingZipSocketSender::senderForURL(
    std::filesystem::path url, std::shared_ptr<platform::dispatch::Queue> queue, Writer writer) {
  return std::make_shared<BXLStreamingZipSocketSender>(Private{}, std::move(url), std::move(queue), std::move(writer));
}

BXLStreamingZipSocketSender::BXLStreamingZipSocketSender(Private, std::filesystem::path url,
                                                         std::shared_ptr<platform::dispatch::Queue> queue, Writer writer)
    : url_(std::move(url)), clientQueue_(std::move(queue)), writer_(std::move(writer)) {}

void BXLStreamingZipSocketSender::beginSendingWithCompletionBlock(Completion completion) {
  auto self = shared_from_this();
  BXLDispatchAsyncInTransaction(platform::dispatch::Queue::global(platform::dispatch::QoS::Utility), [self, completion] {
    std::optional<Error> error;
    platform::zip::SZStreamSink sink;
    sink.preflight = [self](std::uint64_t total) { self->totalBytes_ = static_cast<std::int64_t>(total); };
    sink.progress = [self](std::uint64_t processed) {
      self->completedBytes_ += static_cast<std::int64_t>(processed);
      if (!self->progress_) return;
      double fraction = self->totalBytes_ > 0
                            ? static_cast<double>(self->completedBytes_) / static_cast<double>(self->totalBytes_)
                            : 0.0;
      self->clientQueue_->sync([&] { self->progress_(fraction); });
    };
    sink.write = [self, &error](const std::uint8_t* bytes, std::size_t length) -> Status {
      if (self->stopWriting_) {
        BXLLog().log("Stopping writing because the remote side said so");
        error = BXL_ERROR(kBXLErrorCancelled, "Client cancelled the operation");
        return *error;
      }
      std::optional<Status> written;
      self->clientQueue_->sync([&] { written = self->writer_(bytes, length); });
      if (!*written) {
        self->stopWriting_ = true;
        error = written->error();
        return *error;
      }
      self->bytesOutput_ += static_cast<std::int64_t>(length);
      return platform::ok();
    };
    Status archived = platform::zip::writeStreamingZip(self->url_, sink);
    if (!archived && !error) {
      error = BXL_ERROR(kBXLErrorArchiverFailed,
                        "SZArchiver returned failure but we don't know why. Reason is likely in syslog.");
    }
    BXLDispatchAsyncInTransaction(self->clientQueue_, [completion, error] { completion(error); });
  });
}

}  // namespace braxil
