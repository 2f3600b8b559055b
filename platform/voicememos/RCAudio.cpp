/*
 * Encodes mono 16-bit samples to AAC in an M4A file, decodes audio files back to such samples, and
 * derives waveform peaks and WAV files from them. While a recording runs, the writer gathers
 * samples into encoder frames and ends a fragment after a block that completed a frame; finishing
 * drains the encoder, closes the file and copies its packets into a plain M4A that replaces it.
 * Decoding therefore copes with both forms, dropping the encoder's priming and its trailing
 * padding. Peaks are computed from decoded samples and cached beside the audio file, keyed by its
 * size and modification time. Failures are returned as errors with a text naming the step that
 * failed.
 */
#include "platform/voicememos/RCAudio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/base/Files.h"

namespace platform::voicememos {

namespace {

// Every failure here carries the same code, 1, so callers can tell them apart only by the text.
Error audioError(const std::string& why) { return Error::withDescription(kRCAudioErrorDomain, 1, why); }

std::string avText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The libraries' own complaints about a damaged file come back as errors, not on stderr.
void quietCodecs() {
  // A function-local static is initialised once, even with several threads arriving together. The
  // level it sets belongs to the whole process, not to one file or codec.
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_FATAL);
    return true;
  }();
  (void)quiet;
}

// Flushes by path, through a descriptor of its own, so the writer of the file must have closed it
// or emptied its buffers first: fsync covers only what has already reached the system.
Status syncFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return audioError("The audio file " + path.filename().string() + " cannot be opened to be flushed");
  const int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) return audioError("The audio file " + path.filename().string() + " was not flushed to disk");
  return platform::ok();
}

// The fragments a recording was written in, copied into one plain M4A (the same packets,
// not encoded again) with its edit list, written beside the file and renamed over it.
Status remuxToPlainM4A(const std::filesystem::path& path, std::uint64_t samples) {
  const std::filesystem::path temporary = path.string() + ".remux.tmp";
  AVFormatContext* in = nullptr;
  // On failure avformat_open_input frees the context and leaves the pointer null, so there is
  // nothing to clean up yet.
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return audioError("The recorded file does not read back");
  AVFormatContext* out = nullptr;
  // Usable from any later point: out may still be null, and its pb is null until the file is
  // opened. The pb is closed separately because freeing the format context does not close it.
  auto cleanup = [&] {
    if (out) {
      if (out->pb) avio_closep(&out->pb);
      avformat_free_context(out);
    }
    avformat_close_input(&in);
  };
  if (avformat_find_stream_info(in, nullptr) < 0 || in->nb_streams != 1 ||
      avformat_alloc_output_context2(&out, nullptr, "ipod", temporary.c_str()) < 0) {
    cleanup();
    return audioError("The recorded file does not read back");
  }
  AVStream* stream = avformat_new_stream(out, nullptr);
  avcodec_parameters_copy(stream->codecpar, in->streams[0]->codecpar);
  // A tag copied from the input belongs to that container; zero lets the muxer pick its own for
  // this one.
  stream->codecpar->codec_tag = 0;
  // The AAC encoder's priming frame, which the fragments do not say.
  if (stream->codecpar->codec_id == AV_CODEC_ID_AAC && stream->codecpar->initial_padding == 0) stream->codecpar->initial_padding = 1024;
  // Only a suggestion: writing the header may change the stream's time base, which is why put
  // rescales every packet from the input's base to the one the output ended up with.
  stream->time_base = in->streams[0]->time_base;
  if (avio_open(&out->pb, temporary.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0) {
    cleanup();
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
    return audioError("The memo's file was not written");
  }
  AVPacket* packet = av_packet_alloc();
  int rc = 0;
  // The priming frame goes before zero, where the edit list leaves it out of the memo.
  const std::int64_t priming = av_rescale_q(stream->codecpar->initial_padding, AVRational{1, std::max(1, stream->codecpar->sample_rate)},
                                            in->streams[0]->time_base);
  std::optional<std::int64_t> shift;
  // Each packet is written once the next one is read, so that the last one can be given
  // the length of what was recorded, without the encoder's padding.
  AVPacket* held = av_packet_alloc();
  bool holding = false;
  const AVRational samplesBase{1, std::max(1, stream->codecpar->sample_rate)};
  auto put = [&](AVPacket* p, bool last) {
    // With 2500 samples recorded and a last packet of 1024 starting at 2048, left is 452 and the
    // packet's duration is cut to that. A packet that ends at or before the recorded length keeps
    // its duration.
    if (last && p->pts != AV_NOPTS_VALUE) {
      const std::int64_t at = av_rescale_q(p->pts, in->streams[0]->time_base, samplesBase);
      const std::int64_t left = static_cast<std::int64_t>(samples) - at;
      if (left > 0 && left < av_rescale_q(p->duration, in->streams[0]->time_base, samplesBase))
        p->duration = av_rescale_q(left, samplesBase, in->streams[0]->time_base);
    }
    av_packet_rescale_ts(p, in->streams[0]->time_base, stream->time_base);
    p->stream_index = 0;
    p->pos = -1;
    const int w = av_write_frame(out, p);
    // av_write_frame does not take over the packet's reference, so it is dropped here; that also
    // leaves held empty for the next packet to be moved in.
    av_packet_unref(p);
    return w >= 0;
  };
  while ((rc = av_read_frame(in, packet)) >= 0) {
    // Set from the first packet alone and applied to all. In a time base of one sample, a first
    // packet at 0 with 1024 of priming gives a shift of 1024: the packets land at -1024, 0, 1024,
    // and real sound starts at 0.
    if (!shift) shift = (packet->pts != AV_NOPTS_VALUE ? packet->pts : 0) + priming;
    if (packet->pts != AV_NOPTS_VALUE) packet->pts -= *shift;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts -= *shift;
    if (holding && !put(held, false)) {
      // Any value other than AVERROR_EOF marks the copy as failed, so a write error and a read
      // error that stopped the loop both end in the removal of the temporary file.
      rc = -1;
      break;
    }
    av_packet_move_ref(held, packet);
    holding = true;
  }
  if (rc == AVERROR_EOF && holding && !put(held, true)) rc = -1;
  av_packet_free(&held);
  av_packet_free(&packet);
  const bool written = rc == AVERROR_EOF && av_write_trailer(out) >= 0;
  // Closing the output here hands its buffered bytes to the system, which the flush below relies
  // on.
  cleanup();
  std::error_code ec;
  if (!written) {
    std::filesystem::remove(temporary, ec);
    return audioError("The memo's file was not written");
  }
  // The data is flushed before the rename, so that the recording's name is not moved to a file
  // whose contents might still be lost.
  if (auto synced = syncFile(temporary); !synced) return synced;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return audioError("The memo's file was not put in place");
  }
  return platform::ok();
}

}  // namespace

// Owns the library objects of one recording. The destructor also serves a create that stopped
// halfway, so each pointer may be null; it writes no trailer, which is left to finish.
struct RCAudioWriter::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::filesystem::path path;
  // The next frame's timestamp, counted in samples because the codec's time base is one over the
  // sample rate.
  std::int64_t pts = 0;
  ~State() {
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
};

RCAudioWriter::RCAudioWriter(std::unique_ptr<State> state, int rate) : state_(std::move(state)), rate_(rate) {}
RCAudioWriter::~RCAudioWriter() = default;

Result<std::unique_ptr<RCAudioWriter>> RCAudioWriter::create(const std::filesystem::path& path, int sampleRate) {
  quietCodecs();
  auto s = std::make_unique<State>();
  s->path = path;
  if (avformat_alloc_output_context2(&s->format, nullptr, "ipod", path.c_str()) < 0 || !s->format)
    return audioError("No M4A muxer is available");
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) return audioError("No AAC encoder is available");
  s->codec = avcodec_alloc_context3(codec);
  s->codec->sample_rate = sampleRate;
  av_channel_layout_default(&s->codec->ch_layout, 1);
  s->codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  s->codec->bit_rate = 48000;
  s->codec->time_base = AVRational{1, sampleRate};
  // For such containers the codec's setup data goes into the file's header instead of the packets.
  // The flag must be set before the encoder opens, as that is when the data is made.
  if (s->format->oformat->flags & AVFMT_GLOBALHEADER) s->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (int rc = avcodec_open2(s->codec, codec, nullptr); rc < 0) return audioError("The AAC encoder does not open: " + avText(rc));
  s->stream = avformat_new_stream(s->format, nullptr);
  // Copied after the encoder is opened, so that the stream also gets the setup data and the frame
  // size that opening filled in.
  avcodec_parameters_from_context(s->stream->codecpar, s->codec);
  s->stream->time_base = AVRational{1, sampleRate};
  if (int rc = avio_open(&s->format->pb, path.c_str(), AVIO_FLAG_WRITE); rc < 0)
    return audioError("The audio file " + path.filename().string() + " cannot be written: " + avText(rc));
  AVDictionary* options = nullptr;
  // Fragments, each ended as a block comes in, so that a file cut short still plays.
  av_dict_set(&options, "movflags", "frag_custom+empty_moov+default_base_moof", 0);
  const int rc = avformat_write_header(s->format, &options);
  // The header call takes out the options it knew and leaves the rest in the dictionary, so it is
  // freed whether or not the call succeeded.
  av_dict_free(&options);
  if (rc < 0) return audioError("The M4A header was not written: " + avText(rc));
  s->frame = av_frame_alloc();
  s->packet = av_packet_alloc();
  return std::unique_ptr<RCAudioWriter>(new RCAudioWriter(std::move(s), sampleRate));
}

// Encodes one frame from the front of pending_ and writes whatever packets the encoder has ready.
// Without last, pending_ must hold at least a full frame, which append's loop ensures. With last,
// the remainder goes in as a short frame, or none if nothing is left, and the encoder is then
// drained.
Status RCAudioWriter::encodeFrame(bool last) {
  State& s = *state_;
  const int size = s.codec->frame_size;
  if (!last || !pending_.empty()) {
    const int n = last ? static_cast<int>(std::min<std::size_t>(pending_.size(), size)) : size;
    // The encoder may still hold a reference to the previous buffer, so the frame lets go of it
    // and gets a new one instead of being overwritten. This also resets the fields, hence their
    // being set again each time.
    av_frame_unref(s.frame);
    s.frame->nb_samples = n;
    s.frame->format = s.codec->sample_fmt;
    s.frame->sample_rate = rate_;
    av_channel_layout_copy(&s.frame->ch_layout, &s.codec->ch_layout);
    if (av_frame_get_buffer(s.frame, 0) < 0) return audioError("No memory for an audio frame");
    std::memcpy(s.frame->data[0], pending_.data(), sizeof(float) * static_cast<std::size_t>(n));
    pending_.erase(pending_.begin(), pending_.begin() + n);
    s.frame->pts = s.pts;
    s.pts += n;
    if (int rc = avcodec_send_frame(s.codec, s.frame); rc < 0) return audioError("The AAC encoder refused a frame: " + avText(rc));
  }
  // A null frame tells the encoder that no more input follows, so that it gives up the packets it
  // was holding back. It accepts no frames afterwards.
  if (last) avcodec_send_frame(s.codec, nullptr);
  for (;;) {
    const int rc = avcodec_receive_packet(s.codec, s.packet);
    // One frame in does not mean one packet out: EAGAIN says the encoder wants more input first,
    // EOF that draining is complete. Both are normal ends of the loop.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
    if (rc < 0) return audioError("The AAC encoder failed: " + avText(rc));
    av_packet_rescale_ts(s.packet, s.codec->time_base, s.stream->time_base);
    s.packet->stream_index = s.stream->index;
    if (int w = av_write_frame(s.format, s.packet); w < 0) {
      av_packet_unref(s.packet);
      return audioError("The audio file was not written: " + avText(w));
    }
  }
  return platform::ok();
}

// Samples that do not fill a frame wait in pending_ for the next call. With frames of 1024, a
// block of 3000 encodes two and leaves 952 waiting.
Status RCAudioWriter::append(const std::int16_t* samples, std::size_t count) {
  if (finished_) return audioError("The audio file is already finished");
  pending_.reserve(pending_.size() + count);
  for (std::size_t i = 0; i < count; ++i) pending_.push_back(static_cast<float>(samples[i]) / 32768.0f);
  // Counts what was handed in, not what was encoded; finish uses it as the true length of the
  // memo.
  written_ += count;
  const std::size_t size = static_cast<std::size_t>(state_->codec->frame_size);
  bool encoded = false;
  while (pending_.size() >= size) {
    if (auto ok = encodeFrame(false); !ok) return ok;
    encoded = true;
  }
  if (encoded) {
    // With custom fragmenting, a null packet is the signal to close the current fragment; the
    // flush after it passes the bytes from the library's buffer to the system. A block that
    // completed no frame skips both.
    av_write_frame(state_->format, nullptr);  // ends the fragment
    avio_flush(state_->format->pb);
  }
  return platform::ok();
}

Result<double> RCAudioWriter::finish() {
  if (finished_) return writtenSeconds();
  // Set before the encoder is drained, since append must be refused from then on.
  finished_ = true;
  if (auto ok = encodeFrame(true); !ok) return ok.error();
  if (int rc = av_write_trailer(state_->format); rc < 0) return audioError("The M4A file was not finished: " + avText(rc));
  // The file must be complete on disk before the remux opens it by path. The call also nulls the
  // pointer, so the destructor does not close it again.
  avio_closep(&state_->format->pb);
  if (auto remuxed = remuxToPlainM4A(state_->path, written_); !remuxed) return remuxed.error();
  return writtenSeconds();
}

Result<double> RCWriteAudioFile(const std::filesystem::path& path, const std::vector<std::int16_t>& samples, int sampleRate) {
  auto writer = RCAudioWriter::create(path, sampleRate);
  if (!writer.ok()) return writer.error();
  // The whole recording goes in as one block, so its full frames are encoded in this call and
  // finish deals with the remainder.
  if (auto ok = (*writer)->append(samples); !ok) return ok.error();
  return (*writer)->finish();
}

Result<RCDecodedAudio> RCDecodeAudioFile(const std::filesystem::path& path) {
  quietCodecs();
  const std::string name = path.filename().string();
  if (!files::fileExists(path) || files::isDirectory(path)) return audioError("The audio file " + name + " is missing");
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return audioError("The file " + name + " is no audio file");
  // Releases everything on each of the returns below. It holds the address of the format pointer,
  // because closing the input also sets that pointer to null.
  struct Closer {
    AVFormatContext** f;
    AVCodecContext* c = nullptr;
    AVPacket* p = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();
    ~Closer() {
      av_packet_free(&p);
      av_frame_free(&fr);
      avcodec_free_context(&c);
      avformat_close_input(f);
    }
  } closer{&format};
  if (avformat_find_stream_info(format, nullptr) < 0) return audioError("The file " + name + " is no audio file");
  // A file may hold other streams besides the sound, so the packets read later are filtered by
  // this index.
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return audioError("The file " + name + " holds no audio");
  const AVCodec* codec = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
  if (!codec) return audioError("The audio of " + name + " has no decoder here");
  closer.c = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(closer.c, format->streams[index]->codecpar);
  if (avcodec_open2(closer.c, codec, nullptr) < 0) return audioError("The audio of " + name + " does not decode");
  RCDecodedAudio out;
  out.sampleRate = closer.c->sample_rate > 0 ? closer.c->sample_rate : kRCSampleRate;
  // Takes the first channel only: in planar formats that is the first plane, in interleaved ones
  // every nb_channels-th value. A sample format not listed yields silence of the same length.
  auto take = [&](AVFrame* f) {
    const int n = f->nb_samples;
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    for (int i = 0; i < n; ++i) {
      float v = 0;
      switch (fmt) {
        case AV_SAMPLE_FMT_FLTP: v = reinterpret_cast<const float*>(f->data[0])[i]; break;
        case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(f->data[0])[i * f->ch_layout.nb_channels]; break;
        case AV_SAMPLE_FMT_S16P: v = reinterpret_cast<const std::int16_t*>(f->data[0])[i] / 32768.0f; break;
        case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const std::int16_t*>(f->data[0])[i * f->ch_layout.nb_channels] / 32768.0f; break;
        default: break;
      }
      // The upper limit is one step below 1.0 because 1.0 * 32768 does not fit in 16 bits. So 1.0
      // becomes 32767, 0.5 becomes 16384 and -1.0 becomes -32768.
      out.samples.push_back(static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 32767.0f / 32768.0f) * 32768.0f)));
    }
  };
  // The encoder's priming frame leads a file that carries no edit list (a fragmented
  // one); it is no audio of the memo.
  // A plain file's edit list starts its first packet before zero, and the demuxer skips
  // the priming itself.
  std::size_t skip = 0;
  bool first = true;
  bool damaged = false;
  while (av_read_frame(format, closer.p) >= 0) {
    if (closer.p->stream_index == index) {
      // Decided by the audio stream's first packet alone: starting at 0 or later means no edit
      // list moved the priming before zero, so 1024 samples are dropped after decoding.
      if (first && closer.c->codec_id == AV_CODEC_ID_AAC && closer.p->pts != AV_NOPTS_VALUE && closer.p->pts >= 0) skip = 1024;
      first = false;
      // A refused packet ends the reading, but not the decoding: what came out before it is kept,
      // and the call fails only if no samples remain at the end.
      if (avcodec_send_packet(closer.c, closer.p) < 0) damaged = true;
      while (avcodec_receive_frame(closer.c, closer.fr) >= 0) take(closer.fr);
    }
    av_packet_unref(closer.p);
    if (damaged) break;
  }
  // The null packet makes the decoder give out the frames it still holds, which would otherwise be
  // missing from the end.
  avcodec_send_packet(closer.c, nullptr);
  while (avcodec_receive_frame(closer.c, closer.fr) >= 0) take(closer.fr);
  // The min covers a file with fewer samples than the priming, which ends up empty instead of
  // being erased past its end.
  out.samples.erase(out.samples.begin(), out.samples.begin() + static_cast<std::ptrdiff_t>(std::min(skip, out.samples.size())));
  // The container's length leaves out the padding of the last frame.
  if (const AVStream* st = format->streams[index]; st->duration != AV_NOPTS_VALUE && st->duration > 0) {
    // The stream's duration is converted to samples and can only shorten the result: 3072 decoded
    // samples with a length of 2500 are cut to 2500, while a longer stated length adds nothing.
    const auto length = static_cast<std::size_t>(av_rescale_q(st->duration, st->time_base, AVRational{1, out.sampleRate}));
    if (length > 0 && length < out.samples.size()) out.samples.resize(length);
  }
  if (out.samples.empty()) return audioError("The audio of " + name + " does not decode");
  return out;
}

std::vector<float> RCWaveformPeaks(const std::vector<std::int16_t>& samples, int sampleRate) {
  // Samples per peak, at least 1 even when the rate is lower than the number of peaks per second,
  // as it is divided by below.
  const std::size_t per = static_cast<std::size_t>(std::max(1, sampleRate / kRCPeaksPerSecond));
  // Rounded up, so that a partial group at the end has a peak too: 250 samples at 100 per peak
  // give 3 peaks, the last over 50 samples. No samples give no peaks.
  std::vector<float> peaks((samples.size() + per - 1) / per);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float m = std::abs(static_cast<float>(samples[i])) / 32768.0f;
    float& p = peaks[i / per];
    p = std::max(p, m);
  }
  return peaks;
}

namespace {
constexpr char kPeaksMagic[4] = {'R', 'C', 'P', 'K'};
// Identifies the state of the audio file a cache was made from. It is copied byte for byte into
// the cache after the four magic bytes, so a change of its layout makes existing caches
// unreadable.
struct PeaksKey {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
};
std::optional<PeaksKey> keyOf(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  const auto time = std::filesystem::last_write_time(file, ec);
  if (ec) return std::nullopt;
  // The time is a raw tick count of the file clock, good only for comparing for equality with
  // another one taken the same way.
  return PeaksKey{size, static_cast<std::int64_t>(time.time_since_epoch().count())};
}
}  // namespace

// Answers from the cache alone and never decodes. A cache that is absent, too short, or made from
// another state of the file gives nullopt; a valid one with no peaks gives an empty vector, which
// still counts as found.
std::optional<std::vector<float>> RCStoredWaveformPeaks(const std::filesystem::path& audioFile) {
  const auto key = keyOf(audioFile);
  if (!key) return std::nullopt;
  const std::filesystem::path cache = audioFile.string() + ".peaks";
  auto data = files::readFile(cache);
  if (!data.ok() || data->size() < 4 + sizeof(PeaksKey)) return std::nullopt;
  PeaksKey stored;
  // Copied out instead of read in place, because the key starts at offset 4, where its 64-bit
  // fields would not be aligned.
  std::memcpy(&stored, data->data() + 4, sizeof stored);
  const std::size_t body = data->size() - 4 - sizeof stored;
  if (std::memcmp(data->data(), kPeaksMagic, 4) != 0 || stored.size != key->size || stored.modified != key->modified ||
      body % sizeof(float) != 0)
    return std::nullopt;
  std::vector<float> peaks(body / sizeof(float));
  if (body > 0) std::memcpy(peaks.data(), data->data() + 4 + sizeof stored, body);
  return peaks;
}

Result<std::vector<float>> RCCachedWaveformPeaks(const std::filesystem::path& audioFile) {
  if (auto stored = RCStoredWaveformPeaks(audioFile)) return *stored;
  // The key is taken before decoding. If the file changes meanwhile, the cache carries the older
  // key, fails to match next time and is made anew.
  const auto key = keyOf(audioFile);
  const std::filesystem::path cache = audioFile.string() + ".peaks";
  auto audio = RCDecodeAudioFile(audioFile);
  if (!audio.ok()) return audio.error();
  auto peaks = RCWaveformPeaks(audio->samples, audio->sampleRate);
  // Without a key the peaks are still returned, just not stored.
  if (key) {
    Data bytes(4 + sizeof(PeaksKey) + peaks.size() * sizeof(float));
    std::memcpy(bytes.data(), kPeaksMagic, 4);
    std::memcpy(bytes.data() + 4, &*key, sizeof(PeaksKey));
    if (!peaks.empty()) std::memcpy(bytes.data() + 4 + sizeof(PeaksKey), peaks.data(), peaks.size() * sizeof(float));
    // The cache is a convenience: one that is not written is made again next time.
    (void)files::writeAtomically(cache, bytes, files::DataProtection::None);
  }
  return peaks;
}

Status RCWriteWAV(const std::filesystem::path& path, const std::vector<std::int16_t>& samples, int sampleRate) {
  // The bytes are split off by shifting, lowest first as WAV wants them, so the result does not
  // depend on the machine's own byte order.
  auto le32 = [](Data& d, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto le16 = [](Data& d, std::uint16_t v) {
    d.push_back(static_cast<std::uint8_t>(v));
    d.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
  Data d;
  d.reserve(44 + bytes);
  for (char c : std::string("RIFF")) d.push_back(static_cast<std::uint8_t>(c));
  // The RIFF size leaves out its own 8 bytes of tag and length. For 1000 samples the data is 2000
  // bytes, this field is 2036 and the file is 2044.
  le32(d, 36 + bytes);
  for (char c : std::string("WAVEfmt ")) d.push_back(static_cast<std::uint8_t>(c));
  // The format chunk: 16 bytes long, PCM, one channel, then the sample rate, bytes per second,
  // bytes per sample and bits per sample. The last four must agree with each other, so a change of
  // sample width or channel count touches several of them.
  le32(d, 16);
  le16(d, 1);
  le16(d, 1);
  le32(d, static_cast<std::uint32_t>(sampleRate));
  le32(d, static_cast<std::uint32_t>(sampleRate * 2));
  le16(d, 2);
  le16(d, 16);
  for (char c : std::string("data")) d.push_back(static_cast<std::uint8_t>(c));
  le32(d, bytes);
  for (auto s : samples) le16(d, static_cast<std::uint16_t>(s));
  if (auto made = files::createDirectory(path.parent_path(), files::Intermediates::Create); !made) return made;
  return files::writeAtomically(path, d, files::DataProtection::None);
}

}  // namespace platform::voicememos
