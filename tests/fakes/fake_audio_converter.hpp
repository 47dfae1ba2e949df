#pragma once
// An AAC converter stand-in for the audio tests: one two-byte packet (serial, cookie length) per
// input buffer, with the cookie 11 90.
#include <memory>
#include <optional>

#include "fakes/call_log.hpp"
#include "platform/audio_converter.hpp"

namespace kestrune::testing {

// Makes one two-byte packet per sample: (serial, cookie length).
class OnePacketConverter final : public AudioConverter {
  public:
    explicit OnePacketConverter(Bytes cookie) : cookie_(std::move(cookie)) {}
    void setBitRate(std::int64_t) override {}
    std::size_t maximumOutputPacketSize() const override { return 16; }
    std::optional<Bytes> magicCookie() const override { return cookie_; }
    ConverterOutputStatus convert(CompressedAudioBuffer& out, const ConverterInputBlock& input) override {
        ConverterInputStatus status;
        while (input(status) && status == ConverterInputStatus::haveData) {
            out.packets.push_back({out.data.size(), 2});
            out.data.push_back(static_cast<std::uint8_t>(++serial_));
            out.data.push_back(static_cast<std::uint8_t>(cookie_.size()));
        }
        return ConverterOutputStatus::inputRanDry;
    }

  private:
    Bytes cookie_;
    int serial_ = 0;
};

class OnePacketFactory final : public AudioConverterFactory, public RecordsCalls {
  public:
    OnePacketFactory() : RecordsCalls("audioConverters") {}
    bool canMakeFormat(const AudioStreamDescription&) const override { return true; }
    std::unique_ptr<AudioConverter> makeConverter(const PcmFormat&, const AudioStreamDescription&) override {
        record("makeConverter");
        return std::make_unique<OnePacketConverter>(Bytes{0x11, 0x90});
    }
};

}  // namespace kestrune::testing
