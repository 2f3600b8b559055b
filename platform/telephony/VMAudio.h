// Voicemail audio: messages and greetings are AMR-NB files ("#!AMR\n", then one frame of
// 20 ms per 160 samples at 8 kHz, each led by its table-of-contents byte), encoded and
// decoded through FFmpeg's codecs; and the base64 form in which the carrier's network
// carries them on its line protocol.
//
// Contract:
// - VMEncodeAMR takes 16-bit mono samples at 8 kHz (a partial last frame is padded with
//   silence) and gives the file's bytes, at 12.2 kbit/s.
// - VMDecodeAMR refuses, with an error saying why, bytes that are not an AMR-NB file: no
//   header, a frame type that does not exist, a frame cut short, no frame at all, or a
//   frame whose bits do not decode; it gives the samples otherwise. VMAMRDuration checks
//   the framing only.
// - VMBase64Decode refuses text that is not base64.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::telephony {

inline constexpr const char* kVMAudioErrorDomain = "com.orvek.voicemail.audio";
inline constexpr int kVMSampleRate = 8000;

// A tone of `hz` for `seconds`, at a quarter of full scale.
std::vector<std::int16_t> VMTone(double hz, double seconds);
Result<Data> VMEncodeAMR(const std::vector<std::int16_t>& samples);
Result<std::vector<std::int16_t>> VMDecodeAMR(const Data& file);
// The duration of an AMR-NB file in seconds, from its frames (no decoding); an error as
// VMDecodeAMR's for what is no such file.
Result<double> VMAMRDuration(const Data& file);

std::string VMBase64Encode(const Data& bytes);
Result<Data> VMBase64Decode(const std::string& text);

}  // namespace platform::telephony
