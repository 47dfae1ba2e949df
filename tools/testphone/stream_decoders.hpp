#pragma once
// The phone's decoders for the stream command: H.264 configured from a videoFormat message (an avcC
// record built from its parameter sets) taking AVCC frames as sent, and AAC configured from the
// audioFormat's cookie taking raw packets. Both are libavcodec's.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "protocol/media_packets.hpp"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kestrune::testphone {

// avcC (ISO/IEC 14496-15) with 4-byte NAL lengths; none without an SPS and a PPS.
std::optional<Bytes> avcCFromFormat(const VideoFormatPacket& format);

struct RgbPicture {
    int width = 0;
    int height = 0;
    Bytes rgb;  // tightly packed, 3 bytes a pixel
};

class VideoDecoder {
  public:
    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // A format whose parameter sets differ from the current ones opens a new decoder.
    bool configure(const VideoFormatPacket& format);
    bool configured() const { return ctx_ != nullptr; }
    // One frame in, true when a picture came out of it.
    bool decode(const Bytes& avcc);
    // The last picture, as RGB.
    std::optional<RgbPicture> picture() const;
    // One luma sample of the last picture; none outside it.
    std::optional<std::uint8_t> luma(int x, int y) const;

  private:
    void close();
    std::optional<VideoFormatPacket> format_;
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* last_ = nullptr;  // the newest picture
    AVPacket* packet_ = nullptr;
    bool havePicture_ = false;
};

class AudioDecoder {
  public:
    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // Opens AAC on the AudioSpecificConfig inside the format's cookie; false (with error()) when the
    // cookie is not the ES descriptor the phone expects or the config does not open.
    bool configure(const AudioFormatPacket& format);
    bool configured() const { return ctx_ != nullptr; }
    const std::string& error() const { return error_; }
    // One packet in; its samples (first channel) are appended to samples().
    bool decode(const Bytes& packet);
    const std::vector<float>& samples() const { return samples_; }
    int sampleRate() const { return sampleRate_; }

  private:
    void close();
    std::optional<AudioFormatPacket> format_;
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<float> samples_;
    int sampleRate_ = 0;
    std::string error_;
};

// The strongest frequency between lowHz and highHz (in steps of stepHz) of the samples, by Goertzel.
double dominantFrequency(const std::vector<float>& samples, int sampleRate, double lowHz, double highHz,
                         double stepHz);
double rms(const std::vector<float>& samples);

bool writePng(const std::string& path, const RgbPicture& picture);

}  // namespace kestrune::testphone
