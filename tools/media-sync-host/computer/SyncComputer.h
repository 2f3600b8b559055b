// The computer's side of a voice-memo sync, played from a folder of its own: the commands
// of its next sync, the audio it sends, what the phone sent it, its anchor.
//
//   <folder>/commands.plist   the next sync's operations (an "operations" array as the
//                             phone's command files hold it); an "insert_track" names the
//                             audio it sends in "item.file" (relative to the folder)
//   <folder>/received/        uploads from the phone, "<pid>.m4a": every memo the
//                             manifest says changed is asked for
//   <folder>/manifest.plist   the phone's manifest as the computer last read it
//   <folder>/anchor           the anchor of the last sync the phone ended well
//
// Contract:
// - Its commands stay until a sync ends well (acknowledged), so a sync cut short sends them
//   again; the anchor moves only then too.
// - Settings (Options) make it fail given transfers with an error of the host's domain,
//   lag before each transfer, or stay silent (no transfer is ever answered; the host's
//   bounded wait then fails them).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/mediasync/FKClient.h"

namespace mediasynchost {

using platform::Result;
using platform::Status;

class SyncComputer {
 public:
  struct Options {
    std::set<std::string> failIdentifiers;
    std::int64_t failCode = 7;
    double lagSeconds = 0;
    bool silent = false;
  };
  SyncComputer(std::filesystem::path folder, Options options);

  const Options& options() const { return options_; }
  // The anchor the next sync proposes: one past the last acknowledged.
  std::string nextAnchor() const;
  // The anchor the phone should hold when the last sync ended well.
  std::string acknowledgedAnchor() const;
  Status readManifest(const std::filesystem::path& phoneManifest);
  // The operations to send (without the computer's own "file" keys); empty when none.
  Result<platform::Array> operations() const;
  // Carries one transfer out; an error of the host's domain when it failed.
  std::optional<platform::Error> transfer(platform::mediasync::FKAsset& asset, const std::filesystem::path& mediaRoot);
  Status acknowledge(const std::string& anchor);

 private:
  std::filesystem::path folder_;
  Options options_;
};

}  // namespace mediasynchost
