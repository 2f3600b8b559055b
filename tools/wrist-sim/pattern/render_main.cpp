// pattern-render: writes the frames a camera would film of the wrist device's pairing
// pattern to a raw 420f file, for replay through the camera's file frame source.
//
//   pattern-render --payload TEXT [--size WxH] [--frames N] [--scale S] [--rotation DEG]
//                  [--tilt-x DEG] [--tilt-y DEG] [--blur SIGMA] [--noise SD] -o FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/camera/Capture.h"
#include "tools/wrist-sim/pattern/PatternRenderer.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: pattern-render --payload TEXT [--size WxH] [--frames N] [--scale S] [--rotation DEG]\n"
               "                      [--tilt-x DEG] [--tilt-y DEG] [--blur SIGMA] [--noise SD] -o FILE\n");
  return 2;
}

bool Number(const char* text, double* out) {
  char* end = nullptr;
  *out = std::strtod(text, &end);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  using namespace wrist_sim::pattern;
  RenderOptions options;
  std::string payloadText, output;
  double frames = 64;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    double number = 0;
    if (arg == "--payload") {
      payloadText = value;
    } else if (arg == "-o") {
      output = value;
    } else if (arg == "--size") {
      int w = 0, h = 0;
      if (std::sscanf(value, "%dx%d", &w, &h) != 2) return Usage();
      options.width = w;
      options.height = h;
    } else if (!Number(value, &number)) {
      return Usage();
    } else if (arg == "--frames") {
      frames = number;
    } else if (arg == "--scale") {
      options.scale = number;
    } else if (arg == "--rotation") {
      options.rotation = number;
    } else if (arg == "--tilt-x") {
      options.tiltX = number;
    } else if (arg == "--tilt-y") {
      options.tiltY = number;
    } else if (arg == "--blur") {
      options.blur = number;
    } else if (arg == "--noise") {
      options.noise = number;
    } else {
      return Usage();
    }
  }
  if (output.empty() || payloadText.size() > static_cast<size_t>(kPayloadBytes) || frames < 1 || frames > 100000 ||
      !platform::camera::PixelBuffer::create(options.width, options.height)) {
    return Usage();
  }
  Payload payload{};
  std::memcpy(payload.data(), payloadText.data(), payloadText.size());
  if (const std::string error = WritePatternFile(output, payload, static_cast<uint64_t>(frames), options); !error.empty()) {
    std::fprintf(stderr, "pattern-render: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
