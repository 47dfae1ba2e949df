#pragma once
// The phone's side of the video for tests: an avcC record built from a format message's parameter
// sets configures libavcodec's H.264 decoder, which then takes AVCC frames as they are sent.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.hpp"
#include "platform/nv12_frame.hpp"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kestrune::testing {

// avcC (ISO/IEC 14496-15) with 4-byte NAL lengths from bare SPS and PPS units.
Bytes makeAvcC(const Bytes& sps, const Bytes& pps);

struct DecodedPicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    Bytes y;  // tightly packed luma
    bool isKeyframe = false;
};

class H264TestDecoder {
  public:
    // False when the decoder rejects the configuration.
    bool configure(const Bytes& avcC);
    // One AVCC frame in, its picture out (the decoder is told to output without delay).
    std::optional<DecodedPicture> decode(const Bytes& avcc);
    ~H264TestDecoder();

  private:
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

// Luma PSNR in dB of a decoded picture against the frame that went in.
double lumaPsnr(const Nv12Frame& source, const DecodedPicture& decoded);

// Splits AVCC bytes at their 4-byte lengths; none when a length runs past the end.
std::optional<std::vector<Bytes>> splitAvcc(const Bytes& avcc);

}  // namespace kestrune::testing
