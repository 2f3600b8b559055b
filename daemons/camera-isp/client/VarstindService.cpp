// The declaration is the header's; this unit keeps the library a library.
#include "daemons/camera-isp/client/VarstindService.h"
