// gorvand's resume context, read as the coordinator reads it at start (contextWithURL on
// the file), then read as a resumed session is: its activities, the incomplete ones, the
// progress, an activity's update; saved again, it must read back with the same session.
#include <cstdint>
#include <cstdlib>

#include "daemons/paired-sync/daemon/PSDResumeContext.h"
#include "fuzz/support/FuzzScratch.h"

using gorvand::PSDResumeContext;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = fuzzscratch::root() / "resume" / "resumeContext.archive";
  fuzzscratch::writeFile(path, data, size);
  auto context = PSDResumeContext::contextWithURL(path);
  if (!context) std::abort();
  const auto& session = context->syncSession();
  if (!session) return 0;
  (void)session->sessionProgress();
  (void)session->incompleteActivities();
  (void)session->completedActivities();
  if (const auto* next = session->firstIncompleteActivity()) {
    (void)session->activityForLabel(next->label());
    (void)session->syncSessionByUpdatingActivities({next->syncSessionActivityByUpdatingProgress(0.5f)});
  }
  if (!context->save()) std::abort();
  auto again = PSDResumeContext::contextWithURL(path);
  if (!again->syncSession() || again->syncSession()->sessionIdentifier != session->sessionIdentifier ||
      again->syncSession()->activities.size() != session->activities.size())
    std::abort();
  return 0;
}
