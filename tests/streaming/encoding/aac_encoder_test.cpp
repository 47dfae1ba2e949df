// The AAC encoder on libavcodec for real: two tones go in, the phone's decoder (libavcodec, given
// only the AudioSpecificConfig that the test phone reads out of the magic cookie) gets them back,
// late by exactly the encoder's delay. And the cookie's bytes, as the phone's platform takes them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "es_descriptor_reader.hpp"
#include "platform/linux/ffmpeg/aac_converter.hpp"
#include "platform/linux/ffmpeg/aac_es_descriptor.hpp"
#include "streaming/encoding/audio_encoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kestrune {
namespace {

constexpr int kRate = 48'000;
constexpr int kSeconds = 3;
constexpr int kChunk = 480;  // 10 ms, as the capture reads
// One AAC frame of 1,024 samples, about 21.3 ms at 48 kHz.
constexpr int kEncoderDelay = 1'024;

// n counts from the start of the stream, not of the chunk, so consecutive chunks join without a
// jump in phase. The two channels get different frequencies so that swapped or mixed channels show
// up.
double tone(int channel, int n) {
    const double f = channel == 0 ? 440.0 : 660.0;
    return 0.5 * std::sin(2 * std::numbers::pi * f * n / kRate);
}

AudioSample chunk(int start, const PcmFormat& format) {
    AudioSample s;
    s.format = format;
    s.frameCount = kChunk;
    for (int n = start; n < start + kChunk; ++n) {
        for (int c = 0; c < 2; ++c) {
            if (format.sampleType == PcmSampleType::float32) {
                const float v = static_cast<float>(tone(c, n));
                const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
                s.data.insert(s.data.end(), b, b + 4);
            } else {
                const auto v = static_cast<std::int16_t>(std::lround(tone(c, n) * 32'767));
                const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
                s.data.insert(s.data.end(), b, b + 2);
            }
        }
    }
    return s;
}

// Power of one frequency in a stretch of samples (Goertzel), relative to the signal's power.
double tonePower(const std::vector<float>& x, std::size_t from, std::size_t count, double f) {
    const double k = 2 * std::cos(2 * std::numbers::pi * f / kRate);
    double s1 = 0, s2 = 0, energy = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        // Each step feeds one sample into a resonator tuned to f. Only the last two states are
        // needed afterwards to get the squared magnitude at that frequency.
        const double s0 = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += double(x[i]) * x[i];
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    // A pure sine of amplitude A over N samples has power (A*N/2)^2 and energy A^2*N/2, so the
    // ratio is 1 when the signal is only this tone and near 0 when the tone is absent. The tiny
    // addend makes silence give 0 instead of dividing by zero.
    return power / (energy * double(count) / 2 + 1e-12);
}

// The cookie for AAC-LC at 48 kHz, 2 channels: ES descriptor, decoder configuration (MPEG-4 audio,
// audio stream, 1536-byte buffer, the rate as maximum and average), the config 11 90, the MP4
// sync layer.
Bytes cookieAt(std::uint32_t bitRate) {
    Bytes b{0x03, 0x80, 0x80, 0x80, 0x22, 0x00, 0x00, 0x00, 0x04,
            0x80, 0x80, 0x80, 0x14, 0x40, 0x15, 0x00, 0x06, 0x00};
    // Both rates take four bytes whatever their value, so the lengths fixed in the bytes above
    // hold for any bit rate.
    appendU32BE(b, bitRate);
    appendU32BE(b, bitRate);
    b.insert(b.end(), {0x05, 0x80, 0x80, 0x80, 0x02, 0x11, 0x90, 0x06, 0x80, 0x80, 0x80, 0x01, 0x02});
    return b;
}

TEST(AacMagicCookie, ConfigAndDescriptorBytes) {
    struct Case {
        int rate, channels;
        std::optional<Bytes> config;
    };
    // An input that cannot be described gives nullopt instead of the nearest match: 47,999 Hz is
    // refused although 48,000 is accepted, and 0 and 8 channels are refused on either side of the
    // accepted counts.
    const Case cases[] = {
        {48'000, 2, Bytes{0x11, 0x90}}, {44'100, 2, Bytes{0x12, 0x10}}, {48'000, 1, Bytes{0x11, 0x88}},
        {8'000, 6, Bytes{0x15, 0xB0}},  {96'000, 7, Bytes{0x10, 0x38}}, {47'999, 2, std::nullopt},
        {48'000, 0, std::nullopt},      {48'000, 8, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(aacLowComplexityConfig(c.rate, c.channels), c.config) << c.rate << " " << c.channels;

    const Bytes config{0x11, 0x90};
    EXPECT_EQ(aacEsDescriptor(config, {1'536, 128'000, 128'000}), cookieAt(128'000));
    EXPECT_EQ(aacEsDescriptor(config, {1'536, 64'000, 64'000}), cookieAt(64'000));
}

// Returns one vector of samples per channel, all packets joined. On a bad cookie or a decoder that
// won't open, both vectors come back empty, so the caller has to check their size before indexing.
std::vector<std::vector<float>> decodeAll(const Bytes& cookie, const std::vector<Bytes>& packets) {
    const auto descriptor = testphone::readEsDescriptor(cookie);
    EXPECT_TRUE(descriptor) << descriptor.error();
    if (!descriptor) return {{}, {}};
    const Bytes& config = descriptor->audioSpecificConfig;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // avcodec_free_context frees extradata, so it must come from libavcodec's own allocator. The
    // zeroed padding is required because the decoder's bit reader may read past the end of the
    // config.
    ctx->extradata = static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(ctx->extradata, config.data(), config.size());
    ctx->extradata_size = static_cast<int>(config.size());
    std::vector<std::vector<float>> channels(2);
    if (avcodec_open2(ctx, codec, nullptr) == 0) {
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        for (const Bytes& p : packets) {
            av_new_packet(packet, static_cast<int>(p.size()));
            std::memcpy(packet->data, p.data(), p.size());
            if (avcodec_send_packet(ctx, packet) == 0) {
                // A packet may yield no frame or several, so the decoder is drained before the
                // next packet goes in.
                while (avcodec_receive_frame(ctx, frame) == 0) {
                    for (int c = 0; c < 2 && c < frame->ch_layout.nb_channels; ++c) {
                        // The AAC decoder puts out planar float, so each channel has its own plane
                        // and nothing needs deinterleaving.
                        const auto* d = reinterpret_cast<const float*>(frame->extended_data[c]);
                        channels[static_cast<std::size_t>(c)].insert(
                            channels[static_cast<std::size_t>(c)].end(), d, d + frame->nb_samples);
                    }
                }
            }
            // Releases only the payload; the packet struct itself is filled again in the next
            // round.
            av_packet_unref(packet);
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&ctx);
    return channels;
}

struct Case {
    const char* name;
    PcmFormat input;
    std::int64_t bitRate;
};

TEST(AacEncoderTest, TwoTonesComeBackAfterTheEncoderDelay) {
    for (const Case& c :
         {Case{"float stereo, local rate", {48'000, 2, PcmSampleType::float32, true}, 128'000},
          Case{"16-bit stereo, remote rate", {48'000, 2, PcmSampleType::int16, true}, 64'000}}) {
        SCOPED_TRACE(c.name);
        auto encoder = AudioEncoder::create(c.bitRate, std::make_shared<AacConverterFactory>());
        ASSERT_NE(encoder, nullptr);
        std::vector<Bytes> packets;
        std::size_t totalBytes = 0;
        int emptyCalls = 0;
        for (int start = 0; start < kRate * kSeconds; start += kChunk) {
            auto out = encoder->encode(chunk(start, c.input));
            // The 300 chunks hold 144,000 samples, or 140 whole frames, of which 139 come out as
            // packets. At least 161 calls must therefore return nothing.
            emptyCalls += out.empty() ? 1 : 0;
            for (Bytes& p : out) {
                EXPECT_LE(p.size(), AudioEncoder::kMinimumPacketSize);
                totalBytes += p.size();
                packets.push_back(std::move(p));
            }
        }
        EXPECT_GT(emptyCalls, 0) << "most 10 ms chunks complete no packet";
        ASSERT_TRUE(encoder->format().has_value());
        const AudioFormatPacket& format = *encoder->format();
        EXPECT_EQ(format.sampleRate, 48'000.0);
        EXPECT_EQ(format.channels, 2u);
        // The plain config, without libavcodec's SBR sync extension.
        EXPECT_EQ(format.magicCookie, cookieAt(static_cast<std::uint32_t>(c.bitRate)));
        // Whole packets only: the last partial one and the delay stay inside the encoder.
        EXPECT_EQ(packets.size(), static_cast<std::size_t>(kRate * kSeconds / 1'024 - 1));
        // Bits divided by the playing time of the packets: 139 * 1,024 / 48,000 is about 2.97 s.
        // The tolerance of a quarter allows 96 to 160 kbit/s for a target of 128, since single
        // packets vary in size.
        const double kbit = double(totalBytes) * 8 / (double(packets.size()) * 1'024 / kRate) / 1000;
        EXPECT_NEAR(kbit, double(c.bitRate) / 1000, 0.25 * double(c.bitRate) / 1000);

        const auto decoded = decodeAll(format.magicCookie, packets);
        // Each packet must decode to exactly 1,024 samples per channel. The assertion also guards
        // the indexing below, which reaches sample 31,033.
        ASSERT_EQ(decoded[0].size(), packets.size() * 1'024);
        ASSERT_EQ(decoded[1].size(), packets.size() * 1'024);
        // Each tone where it belongs, and not in the other channel.
        const std::size_t from = kRate / 2, count = kRate;
        EXPECT_GT(tonePower(decoded[0], from, count, 440), 0.8);
        EXPECT_LT(tonePower(decoded[0], from, count, 660), 0.05);
        EXPECT_GT(tonePower(decoded[1], from, count, 660), 0.8);
        EXPECT_LT(tonePower(decoded[1], from, count, 440), 0.05);
        // Sample n of the input is sample n + delay of the output: that shift fits best.
        auto error = [&](int shift) {
            // Sum of squared differences between the left channel, read shift samples later, and
            // the tone that went in.
            double e = 0;
            for (int n = 20'000; n < 30'000; ++n) {
                const double d = decoded[0][static_cast<std::size_t>(n + shift)] - tone(0, n);
                e += d * d;
            }
            return e;
        };
        const double atDelay = error(kEncoderDelay);
        // Ten samples are 33 degrees of the 440 Hz tone, enough for a clearly larger error. One
        // sample is only 3.3 degrees, so there the true delay merely has to be no worse. The tone
        // repeats about every 109 samples, so this tells apart only shifts within one period.
        EXPECT_LT(atDelay, 0.05 * error(kEncoderDelay + 10));
        EXPECT_LT(atDelay, 0.05 * error(kEncoderDelay - 10));
        EXPECT_LE(atDelay, error(kEncoderDelay + 1));
        EXPECT_LE(atDelay, error(kEncoderDelay - 1));
    }
}

TEST(AacEncoderTest, ANewInputFormatRestartsTheStreamWithItsFormat) {
    auto encoder = AudioEncoder::create(128'000, std::make_shared<AacConverterFactory>());
    ASSERT_NE(encoder, nullptr);
    const PcmFormat stereo{48'000, 2, PcmSampleType::float32, true};
    const PcmFormat resampled{44'100, 2, PcmSampleType::int16, true};
    for (int start = 0; start < kRate / 2; start += kChunk) encoder->encode(chunk(start, stereo));
    ASSERT_TRUE(encoder->format().has_value());
    encoder->encode(chunk(0, resampled));
    // 480 samples at 44.1 kHz become about 522 at 48 kHz, too few for a frame of 1,024. The old
    // format must already be gone although the new stream has no packet yet.
    EXPECT_FALSE(encoder->format().has_value());
    std::size_t packets = 0;
    // Starts at the second chunk because the first went in above. All 100 chunks together give
    // about 52,245 samples at 48 kHz, some 51 frames, so the bound of 30 leaves ample room.
    for (int start = kChunk; start < kRate; start += kChunk)
        packets += encoder->encode(chunk(start, resampled)).size();
    EXPECT_GT(packets, 30u);  // about 1 s of 44.1 kHz input resampled to 48 kHz
    ASSERT_TRUE(encoder->format().has_value());
    EXPECT_EQ(encoder->format()->sampleRate, 48'000.0);
}

}  // namespace
}  // namespace kestrune
