// A process of this build for the signaler's tests: it waits until it is signalled or its
// standard input closes.
#include <unistd.h>

int main() {
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  return 0;
}
