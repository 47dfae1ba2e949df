#include "platform/linux/ffmpeg/aac_converter.hpp"

#include <cmath>

#include "platform/linux/ffmpeg/aac_es_descriptor.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace kestrune {
namespace {

constexpr int kSampleRate = 48'000;
constexpr int kChannels = 2;
constexpr int kFrameSize = 1'024;
constexpr std::int64_t kDefaultBitRate = 128'000;

// Any sample type other than float32 is read as signed 16-bit.
AVSampleFormat inputSampleFormat(const PcmFormat& f) {
    if (f.sampleType == PcmSampleType::float32) return f.interleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
    return f.interleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
}

class AacConverter final : public AudioConverter {
  public:
    explicit AacConverter(const PcmFormat& input) : input_(input) {}
    ~AacConverter() override { close(); }
    AacConverter(const AacConverter&) = delete;
    AacConverter& operator=(const AacConverter&) = delete;

    bool open(std::int64_t bitRate) {
        close();
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        if (!codec) return false;
        ctx_ = avcodec_alloc_context3(codec);
        if (!ctx_) return false;
        ctx_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        ctx_->sample_rate = kSampleRate;
        av_channel_layout_default(&ctx_->ch_layout, kChannels);
        ctx_->bit_rate = bitRate;
        ctx_->profile = FF_PROFILE_AAC_LOW;
        ctx_->time_base = AVRational{1, kSampleRate};
        ctx_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // the decoder configuration goes to extradata
        if (avcodec_open2(ctx_, codec, nullptr) < 0 || ctx_->frame_size != kFrameSize) return false;

        AVChannelLayout inLayout;
        av_channel_layout_default(&inLayout, static_cast<int>(input_.channels));
        const int rc = swr_alloc_set_opts2(&swr_, &ctx_->ch_layout, AV_SAMPLE_FMT_FLTP, kSampleRate,
                                           &inLayout, inputSampleFormat(input_),
                                           static_cast<int>(std::lround(input_.sampleRate)), 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        if (rc < 0 || swr_init(swr_) < 0) return false;
        fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, kChannels, kFrameSize * 4);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        bitRate_ = bitRate;
        return fifo_ && frame_ && packet_;
    }

    // Before any input the encoder is simply reopened, which also rebuilds the magic cookie. Once
    // audio has gone in, a reopen would discard samples held in the resampler, FIFO and encoder
    // and restart the timestamps, so only the rate field is changed.
    void setBitRate(std::int64_t bitsPerSecond) override {
        if (bitsPerSecond == bitRate_ || bitsPerSecond <= 0) return;
        // The encoder sizes its psychoacoustic model from the rate when it opens.
        if (!started_) {
            open(bitsPerSecond);
        } else {
            ctx_->bit_rate = bitsPerSecond;
            bitRate_ = bitsPerSecond;
        }
    }

    // AAC allows at most 6,144 bits per channel in a frame: 768 bytes, times two channels, gives
    // 1,536.
    std::size_t maximumOutputPacketSize() const override { return 6'144 / 8 * kChannels; }

    // The encoder's global header carries an SBR sync extension after the two configuration
    // bytes; the phone's decoder wants the plain configuration inside an ES descriptor.
    std::optional<Bytes> magicCookie() const override {
        if (!ctx_) return std::nullopt;
        const auto config = aacLowComplexityConfig(ctx_->sample_rate, ctx_->ch_layout.nb_channels);
        if (!config) return std::nullopt;
        const auto rate = static_cast<std::uint32_t>(bitRate_);
        return aacEsDescriptor(*config, {static_cast<std::uint32_t>(maximumOutputPacketSize()), rate, rate});
    }

    ConverterOutputStatus convert(CompressedAudioBuffer& out, const ConverterInputBlock& input) override {
        if (!ctx_ || !swr_ || !fifo_) return ConverterOutputStatus::error;
        for (;;) {
            if (out.packets.size() >= out.packetCapacity) return ConverterOutputStatus::haveData;
            int rc = avcodec_receive_packet(ctx_, packet_);
            if (rc == 0) {
                const auto size = static_cast<std::size_t>(packet_->size);
                if (size <= out.maximumPacketSize) {
                    out.packets.push_back(AudioPacketDescription{out.data.size(), size});
                    out.data.insert(out.data.end(), packet_->data, packet_->data + size);
                }
                av_packet_unref(packet_);
                continue;
            }
            if (rc == AVERROR_EOF) return ConverterOutputStatus::endOfStream;
            if (rc != AVERROR(EAGAIN)) return ConverterOutputStatus::error;
            if (av_audio_fifo_size(fifo_) >= kFrameSize) {
                if (!sendFrame()) return ConverterOutputStatus::error;
                continue;
            }
            ConverterInputStatus status = ConverterInputStatus::noDataNow;
            std::optional<PcmBuffer> buffer = input(status);
            if (status == ConverterInputStatus::endOfStream) {
                if (avcodec_send_frame(ctx_, nullptr) < 0) return ConverterOutputStatus::endOfStream;
                continue;
            }
            if (status != ConverterInputStatus::haveData || !buffer)
                return ConverterOutputStatus::inputRanDry;
            if (!resample(*buffer)) return ConverterOutputStatus::error;
        }
    }

  private:
    bool resample(const PcmBuffer& buffer) {
        if (!(buffer.format == input_) || buffer.frameLength == 0) return false;
        const std::size_t planeBytes = std::size_t{buffer.frameLength} * input_.bytesPerSample();
        const std::size_t need = planeBytes * input_.channels;
        if (buffer.data.size() < need) return false;
        const std::uint8_t* in[8] = {};
        if (input_.interleaved) {
            in[0] = buffer.data.data();
        } else {
            for (std::uint32_t c = 0; c < input_.channels && c < 8; ++c)
                in[c] = buffer.data.data() + c * planeBytes;
        }
        const int capacity = swr_get_out_samples(swr_, static_cast<int>(buffer.frameLength));
        if (capacity < 0) return false;
        std::uint8_t** planes = nullptr;
        if (av_samples_alloc_array_and_samples(&planes, nullptr, kChannels, capacity + 1, AV_SAMPLE_FMT_FLTP,
                                               0) < 0) {
            return false;
        }
        const int got = swr_convert(swr_, planes, capacity + 1, in, static_cast<int>(buffer.frameLength));
        bool ok = got >= 0;
        if (got > 0) ok = av_audio_fifo_write(fifo_, reinterpret_cast<void**>(planes), got) == got;
        av_freep(&planes[0]);
        av_freep(&planes);
        started_ = true;
        return ok;
    }

    bool sendFrame() {
        av_frame_unref(frame_);
        frame_->nb_samples = kFrameSize;
        frame_->format = AV_SAMPLE_FMT_FLTP;
        frame_->sample_rate = kSampleRate;
        if (av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout) < 0) return false;
        if (av_frame_get_buffer(frame_, 0) < 0) return false;
        if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), kFrameSize) != kFrameSize)
            return false;
        frame_->pts = nextPts_;
        nextPts_ += kFrameSize;
        return avcodec_send_frame(ctx_, frame_) >= 0;
    }

    void close() {
        avcodec_free_context(&ctx_);
        swr_free(&swr_);
        if (fifo_) av_audio_fifo_free(fifo_);
        // Unlike the other free functions here, av_audio_fifo_free takes the pointer by value and
        // cannot clear it.
        fifo_ = nullptr;
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        nextPts_ = 0;
    }

    PcmFormat input_;
    AVCodecContext* ctx_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::int64_t bitRate_ = 0;
    std::int64_t nextPts_ = 0;
    bool started_ = false;
};

bool validInput(const PcmFormat& f) {
    return std::isfinite(f.sampleRate) && f.sampleRate >= 8'000 && f.sampleRate <= 384'000 &&
           f.channels >= 1 && f.channels <= 8;
}

}  // namespace

AacConverterFactory::AacConverterFactory() {
    // The level is global to the process, so it is only ever made quieter; a stricter setting
    // chosen elsewhere stays.
    if (av_log_get_level() > AV_LOG_WARNING) av_log_set_level(AV_LOG_WARNING);
}

bool AacConverterFactory::canMakeFormat(const AudioStreamDescription& output) const {
    return output.formatID == kAudioFormatMPEG4AAC && output.formatFlags == 0 &&
           output.sampleRate == kSampleRate && output.channelsPerFrame == kChannels &&
           output.framesPerPacket == kFrameSize && avcodec_find_encoder_by_name("aac") != nullptr;
}

std::unique_ptr<AudioConverter> AacConverterFactory::makeConverter(const PcmFormat& input,
                                                                   const AudioStreamDescription& output) {
    if (!canMakeFormat(output) || !validInput(input)) return nullptr;
    auto converter = std::make_unique<AacConverter>(input);
    if (!converter->open(kDefaultBitRate)) return nullptr;
    return converter;
}

}  // namespace kestrune
