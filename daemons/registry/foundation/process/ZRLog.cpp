/*
 * Hands out one logger per category, each looked up once through a function-local static, whose
 * initialization C++ guarantees to happen once even when threads race.
 */
#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

using platform::log::Logger;

const Logger& KXLibraryLog() {
  static const Logger& log = Logger::get(kZRLogSubsystem, "kxlibrary");
  return log;
}

const Logger& KXLifecycleLog() {
  static const Logger& log = Logger::get(kZRLogSubsystem, "kxlife");
  return log;
}

const Logger& ZRClientLog() {
  static const Logger& log = Logger::get(kZRLogSubsystem, "client");
  return log;
}

const Logger& ZRDaemonLog() {
  static const Logger& log = Logger::get(kZRLogSubsystem, "daemon");
  return log;
}

}  // namespace quellind
