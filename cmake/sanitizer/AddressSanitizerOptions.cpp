// Linked into every program of an AddressSanitizer build, tests and the daemons and apps they
// start alike. A freed block stays in the sanitizer's quarantine until 256 MiB of them are
// held, and a program that renders or decodes camera frames (wrist-sim's pairing pattern,
// the companion app's scanner) reaches that within seconds: the whole suite's hundreds of
// processes then need more memory than the machine has, it thrashes, and bus activations
// time out. A small quarantine still catches a use after free of anything freed recently;
// ASAN_OPTIONS set by hand still wins.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "quarantine_size_mb=16";
}
