/*
 * Turns stream payloads into pictures and samples through libavcodec, and provides the
 * measurements and PNG output used on them. Both decoder classes share openDecoder() and
 * decodePacket(), which run synchronously: a packet goes in and its frames are handed to a
 * callback before the call returns. A successful configure() must come before decode(), which
 * otherwise returns false. The video side keeps only the newest picture, while the audio side
 * keeps every sample it takes, also across a change of format.
 */
#include "stream_decoders.hpp"

#include "es_descriptor_reader.hpp"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace kestrune::testphone {
namespace {

// Returns a context the caller must free, or null on every failure.
AVCodecContext* openDecoder(AVCodecID id, const Bytes& extradata) {
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return nullptr;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return nullptr;
    // libavcodec reads beyond the end of extradata, so it needs the zeroed padding. The buffer
    // must come from av_mallocz because freeing the context frees it too.
    ctx->extradata = static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!ctx->extradata) {
        avcodec_free_context(&ctx);
        return nullptr;
    }
    std::memcpy(ctx->extradata, extradata.data(), extradata.size());
    ctx->extradata_size = static_cast<int>(extradata.size());
    // Every frame out as it goes in, as the phone shows it.
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Frame threading would hold pictures back by some frames, which would spoil the one-in,
    // one-out timing.
    ctx->thread_count = 1;
    // Freeing also sets ctx to null, so the return below reports the failure.
    if (avcodec_open2(ctx, codec, nullptr) < 0) avcodec_free_context(&ctx);
    return ctx;
}

// Sends one packet and takes every frame it gives; calls onFrame for each. False on a decode error.
template <class OnFrame>
bool decodePacket(AVCodecContext* ctx, AVPacket* packet, AVFrame* frame, const Bytes& data,
                  OnFrame&& onFrame) {
    if (av_new_packet(packet, static_cast<int>(data.size())) < 0) return false;
    std::memcpy(packet->data, data.data(), data.size());
    const int sent = avcodec_send_packet(ctx, packet);
    // Done before the result is checked, so the packet can be used again whether or not the
    // decoder accepted it.
    av_packet_unref(packet);
    if (sent < 0) return false;
    for (;;) {
        const int got = avcodec_receive_frame(ctx, frame);
        // EAGAIN is the normal end: the decoder has given all it has and wants another packet.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
        if (got < 0) return false;
        onFrame(*frame);
    }
}

}  // namespace

std::optional<Bytes> avcCFromFormat(const VideoFormatPacket& format) {
    const Bytes* sps = nullptr;
    const Bytes* pps = nullptr;
    for (const Bytes& set : format.parameterSets) {
        if (set.empty()) continue;
        // The low five bits of the first byte are the NAL unit type: 0x67 gives 7, an SPS, and
        // 0x68 gives 8, a PPS. The first of each kind is used.
        const int type = set[0] & 0x1f;
        if (type == 7 && !sps) sps = &set;
        if (type == 8 && !pps) pps = &set;
    }
    // The record copies bytes 1 to 3 of the SPS (profile, compatibility, level), hence the minimum
    // of 4.
    if (!sps || !pps || sps->size() < 4) return std::nullopt;
    // 0xff holds the NAL length size minus one (3) in its low two bits, and 0xe1 a count of one
    // SPS in its low five; the other bits are reserved ones.
    Bytes out{1, (*sps)[1], (*sps)[2], (*sps)[3], 0xff, 0xe1};
    // Lengths are 16-bit big-endian: an SPS of 300 bytes is written as 1, 44.
    out.push_back(static_cast<std::uint8_t>(sps->size() >> 8));
    out.push_back(static_cast<std::uint8_t>(sps->size()));
    out.insert(out.end(), sps->begin(), sps->end());
    out.push_back(1);
    out.push_back(static_cast<std::uint8_t>(pps->size() >> 8));
    out.push_back(static_cast<std::uint8_t>(pps->size()));
    out.insert(out.end(), pps->begin(), pps->end());
    return out;
}

VideoDecoder::VideoDecoder()
    : frame_(av_frame_alloc()), last_(av_frame_alloc()), packet_(av_packet_alloc()) {}

VideoDecoder::~VideoDecoder() {
    close();
    av_frame_free(&frame_);
    av_frame_free(&last_);
    av_packet_free(&packet_);
}

// Drops the picture too, so picture() and luma() do not return one from an earlier format.
void VideoDecoder::close() {
    if (ctx_) avcodec_free_context(&ctx_);
    av_frame_unref(last_);
    havePicture_ = false;
}

bool VideoDecoder::configure(const VideoFormatPacket& format) {
    // A repeated format keeps the decoder and its reference pictures, so frames that build on
    // earlier ones still decode. After a failure ctx_ is null and the same format is tried again.
    if (ctx_ && format_ && format_->parameterSets == format.parameterSets) return true;
    close();
    format_ = format;
    const auto avcC = avcCFromFormat(format);
    if (!avcC) return false;
    ctx_ = openDecoder(AV_CODEC_ID_H264, *avcC);
    return ctx_ != nullptr;
}

bool VideoDecoder::decode(const Bytes& avcc) {
    if (!ctx_) return false;
    bool pictured = false;
    const bool ok = decodePacket(ctx_, packet_, frame_, avcc, [&](const AVFrame& f) {
        // Receiving again clears frame_: keep a reference to the picture.
        av_frame_unref(last_);
        pictured = av_frame_ref(last_, &f) == 0;
    });
    havePicture_ = havePicture_ || pictured;
    // A packet accepted without giving a picture is also false, and the player counts it as a
    // decode error.
    return ok && pictured;
}

std::optional<RgbPicture> VideoDecoder::picture() const {
    if (!havePicture_ || last_->width <= 0 || last_->height <= 0) return std::nullopt;
    RgbPicture out;
    out.width = last_->width;
    out.height = last_->height;
    out.rgb.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
    // Source and target sizes are equal, so this converts the pixel format without scaling.
    SwsContext* sws =
        sws_getContext(out.width, out.height, static_cast<AVPixelFormat>(last_->format), out.width,
                       out.height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    if (!sws) return std::nullopt;
    std::uint8_t* planes[1] = {out.rgb.data()};
    const int strides[1] = {out.width * 3};
    sws_scale(sws, last_->data, last_->linesize, 0, out.height, planes, strides);
    sws_freeContext(sws);
    return out;
}

std::optional<std::uint8_t> VideoDecoder::luma(int x, int y) const {
    if (!havePicture_ || x < 0 || y < 0 || x >= last_->width || y >= last_->height) return std::nullopt;
    // Rows are linesize apart, which may be more than the width because of padding.
    return last_->data[0][static_cast<std::ptrdiff_t>(y) * last_->linesize[0] + x];
}

AudioDecoder::AudioDecoder() : frame_(av_frame_alloc()), packet_(av_packet_alloc()) {}

AudioDecoder::~AudioDecoder() {
    close();
    av_frame_free(&frame_);
    av_packet_free(&packet_);
}

void AudioDecoder::close() {
    if (ctx_) avcodec_free_context(&ctx_);
}

bool AudioDecoder::configure(const AudioFormatPacket& format) {
    if (ctx_ && format_ && *format_ == format) return true;
    close();
    format_ = format;
    // The phone's decoder takes the cookie as an ES descriptor and opens on the config inside.
    const auto descriptor = readEsDescriptor(format.magicCookie);
    if (!descriptor) {
        error_ = "the audio cookie is no ES descriptor: " + descriptor.error();
        return false;
    }
    ctx_ = openDecoder(AV_CODEC_ID_AAC, descriptor->audioSpecificConfig);
    error_ = ctx_ ? "" : "the AudioSpecificConfig does not open AAC";
    // The decoder's own rate wins; the message's is used only when the decoder reports none.
    if (ctx_) sampleRate_ = ctx_->sample_rate > 0 ? ctx_->sample_rate : static_cast<int>(format.sampleRate);
    return ctx_ != nullptr;
}

bool AudioDecoder::decode(const Bytes& packet) {
    if (!ctx_) return false;
    return decodePacket(ctx_, packet_, frame_, packet, [&](const AVFrame& f) {
        // Planar float keeps each channel in its own plane, so data[0] is the first channel alone.
        // Frames in another sample format add nothing and do not fail the packet.
        if (f.format != AV_SAMPLE_FMT_FLTP || !f.data[0]) return;
        const auto* first = reinterpret_cast<const float*>(f.data[0]);
        samples_.insert(samples_.end(), first, first + f.nb_samples);
    });
}

// Passes over all samples once per candidate: 100 to 2000 in steps of 5 makes 381 passes. On equal
// power the lower frequency stays, and since bestPower starts at -1, silence returns lowHz.
double dominantFrequency(const std::vector<float>& samples, int sampleRate, double lowHz, double highHz,
                         double stepHz) {
    double best = 0, bestPower = -1;
    for (double hz = lowHz; hz <= highHz; hz += stepHz) {
        const double w = 2 * std::numbers::pi * hz / sampleRate;
        const double c = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (float x : samples) {
            const double s0 = x + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        // Squared magnitude from the last two states, not normalised; it only ranks candidates
        // over the same samples.
        const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = hz;
        }
    }
    return best;
}

double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float x : samples) sum += double(x) * x;
    return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

bool writePng(const std::string& path, const RgbPicture& picture) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    // libpng reports errors by jumping back here with a nonzero value; the block is then skipped,
    // and ok is still false because it is set after the last libpng call.
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
                     static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int row = 0; row < picture.height; ++row)
            png_write_row(png, picture.rgb.data() + static_cast<std::size_t>(row) * picture.width * 3);
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    // fclose comes first so the file is closed in every case, and a failed final flush makes the
    // result false.
    return std::fclose(file) == 0 && ok;
}

}  // namespace kestrune::testphone
