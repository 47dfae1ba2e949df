/*
 * Turns H.264 output back into pictures so that tests can measure it. makeAvcC packs the parameter
 * sets into the record that configure hands to libavcodec; decode then takes one frame at a time
 * and copies out its luma, which lumaPsnr compares with the source. configure must succeed before
 * the first decode and may be called again at a later keyframe. splitAvcc stands apart and only
 * cuts a frame into its units.
 */
#include "streaming/encoding/h264_test_decoder.hpp"

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace kestrune::testing {

// Profile, compatibility and level are copied from bytes 1 to 3 of the SPS, or 0 where it is too
// short. Lengths are 16-bit fields, so each set must stay below 65,536 bytes.
Bytes makeAvcC(const Bytes& sps, const Bytes& pps) {
    Bytes out{1,
              sps.size() > 1 ? sps[1] : std::uint8_t{0},
              sps.size() > 2 ? sps[2] : std::uint8_t{0},
              sps.size() > 3 ? sps[3] : std::uint8_t{0},
              0xFF /* 4-byte lengths */,
              0xE1 /* one SPS */};
    appendU16BE(out, static_cast<std::uint16_t>(sps.size()));
    out.insert(out.end(), sps.begin(), sps.end());
    out.push_back(1);
    appendU16BE(out, static_cast<std::uint16_t>(pps.size()));
    out.insert(out.end(), pps.begin(), pps.end());
    return out;
}

bool H264TestDecoder::configure(const Bytes& avcC) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return false;
    // Drops the context of an earlier call together with its extradata; frame_ and packet_ are
    // kept and reused.
    avcodec_free_context(&ctx_);
    ctx_ = avcodec_alloc_context3(codec);
    // libavcodec may read past the end of extradata, so it needs this zeroed padding. The buffer
    // must come from av_mallocz because the context frees it.
    ctx_->extradata = static_cast<std::uint8_t*>(av_mallocz(avcC.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(avcC.begin(), avcC.end(), ctx_->extradata);
    ctx_->extradata_size = static_cast<int>(avcC.size());
    ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Frame threads would hold pictures back, and decode expects each one right after its packet.
    ctx_->thread_count = 1;
    if (avcodec_open2(ctx_, codec, nullptr) < 0) return false;
    if (!frame_) frame_ = av_frame_alloc();
    if (!packet_) packet_ = av_packet_alloc();
    return true;
}

std::optional<DecodedPicture> H264TestDecoder::decode(const Bytes& avcc) {
    if (!ctx_) return std::nullopt;
    if (av_new_packet(packet_, static_cast<int>(avcc.size())) < 0) return std::nullopt;
    std::copy(avcc.begin(), avcc.end(), packet_->data);
    const int sent = avcodec_send_packet(ctx_, packet_);
    av_packet_unref(packet_);
    if (sent < 0) return std::nullopt;
    if (avcodec_receive_frame(ctx_, frame_) < 0) return std::nullopt;
    DecodedPicture picture;
    picture.width = frame_->width;
    picture.height = frame_->height;
    picture.isKeyframe = frame_->key_frame != 0;
    picture.y.resize(static_cast<std::size_t>(frame_->width) * static_cast<std::size_t>(frame_->height));
    for (int row = 0; row < frame_->height; ++row) {
        // Lines in the decoder's buffer can be wider than the picture, so step by linesize and
        // copy only width bytes.
        const std::uint8_t* src = frame_->data[0] + static_cast<std::ptrdiff_t>(row) * frame_->linesize[0];
        std::copy(src, src + frame_->width,
                  picture.y.begin() + static_cast<std::ptrdiff_t>(row) * frame_->width);
    }
    av_frame_unref(frame_);
    return picture;
}

H264TestDecoder::~H264TestDecoder() {
    avcodec_free_context(&ctx_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
}

double lumaPsnr(const Nv12Frame& source, const DecodedPicture& decoded) {
    // 0 dB fails any sensible quality threshold, so a wrong size cannot pass as a good picture.
    if (decoded.width != source.width || decoded.height != source.height) return 0;
    double squared = 0;
    for (int row = 0; row < source.height; ++row) {
        for (int col = 0; col < source.width; ++col) {
            const double d =
                double(source.y[std::size_t(row) * std::size_t(source.strideY) + std::size_t(col)]) -
                double(decoded.y[std::size_t(row) * std::size_t(decoded.width) + std::size_t(col)]);
            squared += d * d;
        }
    }
    const double mse = squared / (double(source.width) * double(source.height));
    // Equal pictures would divide by zero, so they score 99. If every sample is off by 5, mse is
    // 25 and the result about 34.2 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::optional<std::vector<Bytes>> splitAvcc(const Bytes& avcc) {
    std::vector<Bytes> units;
    std::size_t at = 0;
    while (at < avcc.size()) {
        if (avcc.size() - at < 4) return std::nullopt;
        const std::size_t length = readU32BE(avcc.data() + at);
        at += 4;
        // Comparing with what is left avoids overflow in at + length. Refusing 0 means every unit
        // returned has a first byte to read.
        if (length == 0 || length > avcc.size() - at) return std::nullopt;
        units.emplace_back(avcc.begin() + static_cast<std::ptrdiff_t>(at),
                           avcc.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return units;
}

}  // namespace kestrune::testing
