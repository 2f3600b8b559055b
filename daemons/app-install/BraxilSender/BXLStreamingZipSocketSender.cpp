#include "daemons/app-install/BraxilSender/BXLStreamingZipSocketSender.h"

#include "daemons/app-install/Shared/BXLError.h"
#include "platform/dispatch/Semaphore.h"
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

// The archiver reads and checksums the next pieces while the client queue writes the
// earlier ones: at most kPiecesInFlight pieces are copied and waiting, so the stream moves
// at the pace of the slower of the two rather than of both in turn.
void BXLStreamingZipSocketSender::beginSendingWithCompletionBlock(Completion completion) {
  auto self = shared_from_this();
  BXLDispatchAsyncInTransaction(platform::dispatch::Queue::global(platform::dispatch::QoS::Utility), [self, completion] {
    constexpr long kPiecesInFlight = 4;
    auto room = std::make_shared<platform::dispatch::Semaphore>(kPiecesInFlight);
    // Set on the client queue by the first write that fails; read there by the completion.
    auto writeError = std::make_shared<std::optional<Error>>();
    std::optional<Error> error;
    platform::zip::SZStreamSink sink;
    sink.preflight = [self](std::uint64_t total) { self->totalBytes_ = static_cast<std::int64_t>(total); };
    sink.progress = [self](std::uint64_t processed) {
      self->completedBytes_ += static_cast<std::int64_t>(processed);
      if (!self->progress_) return;
      double fraction = self->totalBytes_ > 0
                            ? static_cast<double>(self->completedBytes_) / static_cast<double>(self->totalBytes_)
                            : 0.0;
      self->clientQueue_->async([self, fraction] {
        if (!self->writeFailed_) self->progress_(fraction);
      });
    };
    sink.write = [self, &error, room, writeError](const std::uint8_t* bytes, std::size_t length) -> Status {
      room->wait();
      if (self->stopWriting_) {
        room->signal();
        if (!self->writeFailed_) BXLLog().log("Stopping writing because the remote side said so");
        error = BXL_ERROR(kBXLErrorCancelled, "Client cancelled the operation");
        return *error;
      }
      auto piece = std::make_shared<platform::Data>(bytes, bytes + length);
      self->clientQueue_->async([self, piece, room, writeError] {
        if (!self->writeFailed_) {
          Status written = self->writer_(piece->data(), piece->size());
          if (written) {
            self->bytesOutput_ += static_cast<std::int64_t>(piece->size());
          } else {
            *writeError = written.error();
            self->writeFailed_ = true;
            self->stopWriting_ = true;
          }
        }
        room->signal();
      });
      return platform::ok();
    };
    Status archived = platform::zip::writeStreamingZip(self->url_, sink);
    if (!archived && !error) {
      error = BXL_ERROR(kBXLErrorArchiverFailed,
                        "SZArchiver returned failure but we don't know why. Reason is likely in syslog.");
    }
    // After every piece queued before it: a write's own failure is the stream's error.
    BXLDispatchAsyncInTransaction(self->clientQueue_, [completion, error, writeError] {
      completion(*writeError ? *writeError : error);
    });
  });
}

}  // namespace braxil
