// codesign-seal: seals a bundle as the build's signing step does, so that the phone's
// loaders take it as it is now and refuse it once anything in it changes:
//
//   codesign-seal <bundle folder>
#include <cstdio>

#include "platform/codesign/CodeSignature.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: codesign-seal <bundle folder>\n");
    return 64;
  }
  platform::Status sealed = platform::codesign::sealBundle(argv[1]);
  if (!sealed) {
    std::fprintf(stderr, "codesign-seal: %s\n", sealed.error().localizedDescription().c_str());
    return 1;
  }
  return 0;
}
