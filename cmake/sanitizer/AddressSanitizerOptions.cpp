// Linked into every program of an AddressSanitizer build, tests and the daemons, apps and
// tools they start alike.

// A freed block stays in the sanitizer's quarantine until 256 MiB of them are held, and a
// program that renders or decodes camera frames (wrist-sim's pairing pattern, the companion
// app's scanner) reaches that within seconds: the whole suite's hundreds of processes then
// need more memory than the machine has, it thrashes, and bus activations time out. A small
// quarantine still catches a use after free of anything freed recently; ASAN_OPTIONS set by
// hand still wins.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "quarantine_size_mb=16";
}

// fontconfig, pango, glib and the drawing libraries keep process-wide caches for the life of
// the process; the leak checker would report them at every exit of any program that draws
// text, whichever of our libraries it draws through.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpango\nleak:libglib\nleak:libgobject\nleak:libharfbuzz\nleak:libcairo\n"
         "leak:libpixman\nleak:libfreetype\nleak:libSDL2\nleak:libX11\n";
}
