// gorvand: the paired sync coordinator. Builds its components, then runs the main queue.
#include "daemons/paired-sync/gorvand/PSDaemon.h"

int main() {
  gorvand::PSDaemon::sharedInstance()->run();
}
