// hostrand: the watch-face daemon. The bus starts it on a client's first request.
#include "daemons/watch-faces/hostrand/ZTKDDaemon.h"

int main() { hostrand::ZTKDDaemon::run(); }
