// What the unpair trigger file says: a file that could not be judged (the root helper
// gave no backup hash) is Unknown, which is never a reason to unpair.
#pragma once

namespace quellind {

enum class ZRUnpairTriggerFileState {
  Present,     // the legacy form, or a marker equal to the current one
  Missing,     // no file at all
  Mismatched,  // a marker of another restore: the phone was restored since it was written
  Unknown,  // a marker, but the root helper gave none to compare it with
  Damaged,  // a file that cannot be read or decoded; set aside and written afresh
};
const char* ZRUnpairTriggerFileStateName(ZRUnpairTriggerFileState state);

}  // namespace quellind
