/*
 * Passes lines to a single listener shared by the whole process, or drops them while none is set,
 * and keeps the verbose flag that callers consult.
 */
#include "apps/compass/pages/CompassPage.h"

namespace compass {
namespace {
CompassTranscript::Listener& listener() {
  static CompassTranscript::Listener l;
  return l;
}
bool& verbose() {
  static bool v = false;
  return v;
}
}  // namespace

void CompassTranscript::setListener(Listener l) { listener() = std::move(l); }
void CompassTranscript::tell(const std::string& line) {
  if (listener()) listener()(line);
}
void CompassTranscript::setVerbose(bool v) { verbose() = v; }
bool CompassTranscript::isVerbose() { return verbose(); }

}  // namespace compass
