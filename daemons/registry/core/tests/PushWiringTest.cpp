// The push component as the daemon wires it.
#include "daemons/registry/core/tests/Fixture.h"
