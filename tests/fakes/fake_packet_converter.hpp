/*
 * Imitates the pull model of an audio converter: the encoder calls `convert`, which keeps asking
 * the input block for buffers until the output is full or the input has no more. The factory
 * builds the converters and gives them one Shared record, so a test can read the totals while the
 * encoder owns the converters. Frames that do not fill a packet carry over to the next call.
 */
#pragma once
// An AAC converter stand-in for the audio encoder's tests: it checks the buffer sizes the encoder
// hands it and counts packets per pass and the bit rates set.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "fakes/call_log.hpp"
#include "platform/audio_converter.hpp"

namespace kestrune::testing {

// Makes one 2-byte "packet" (counter, buffer frames) for every 1,024 frames it has taken in.
class FakeConverter final : public AudioConverter {
  public:
    // Held by shared_ptr so that the counts survive the converters; a second converter from the
    // same factory adds to the same totals.
    struct Shared {
        std::vector<std::int64_t> bitRates;
        std::vector<std::size_t> packetsPerPass;
        int made = 0;
    };
    FakeConverter(std::shared_ptr<Shared> shared, std::optional<Bytes> cookie, bool endWithError)
        : shared_(std::move(shared)), cookie_(std::move(cookie)), endWithError_(endWithError) {}

    void setBitRate(std::int64_t b) override { shared_->bitRates.push_back(b); }
    std::size_t maximumOutputPacketSize() const override { return 100; }
    std::optional<Bytes> magicCookie() const override { return cookie_; }
    ConverterOutputStatus convert(CompressedAudioBuffer& out, const ConverterInputBlock& input) override {
        // The sizes are fixed expectations: an encoder that changes its packet capacity or packet
        // size fails here.
        EXPECT_EQ(out.packetCapacity, 8u);
        EXPECT_EQ(out.maximumPacketSize, 1'536u);
        for (;;) {
            while (buffered_ >= 1'024 && out.packets.size() < out.packetCapacity) {
                buffered_ -= 1'024;
                // The offset is taken before the two bytes are appended: starting from empty data,
                // the packets lie at 0, 2, 4 and so on.
                out.packets.push_back({out.data.size(), 2});
                out.data.push_back(static_cast<std::uint8_t>(++count_));
                // The high byte of the latest buffer's length shows which input size was used:
                // 4,096 frames give 16, 1,024 give 4.
                out.data.push_back(static_cast<std::uint8_t>(lastFrames_ >> 8));
            }
            // Checked before asking for input, so nothing is pulled that this pass cannot use.
            // With 10,240 frames buffered, eight packets take 8,192 and 2,048 wait for the next
            // pass.
            if (out.packets.size() == out.packetCapacity) break;
            ConverterInputStatus status;
            auto buffer = input(status);
            if (status != ConverterInputStatus::haveData) {
                // A pass cut short still counts, even with 0 packets; those already made stay in
                // `out`.
                shared_->packetsPerPass.push_back(out.packets.size());
                return endWithError_ ? ConverterOutputStatus::error : ConverterOutputStatus::inputRanDry;
            }
            lastFrames_ = buffer->frameLength;
            buffered_ += buffer->frameLength;
        }
        shared_->packetsPerPass.push_back(out.packets.size());
        return ConverterOutputStatus::haveData;
    }

  private:
    std::shared_ptr<Shared> shared_;
    std::optional<Bytes> cookie_;
    bool endWithError_;
    std::uint32_t buffered_ = 0;
    std::uint32_t lastFrames_ = 0;
    int count_ = 0;
};

class FakeFactory final : public AudioConverterFactory, public RecordsCalls {
  public:
    FakeFactory() : RecordsCalls("audioConverters") {}

    bool canMakeFormat(const AudioStreamDescription& d) const override {
        // Kept even when the format is refused, so a test can inspect what was asked; the method
        // is const, hence the mutable field.
        seen = d;
        return !refuseFormat;
    }
    std::unique_ptr<AudioConverter> makeConverter(const PcmFormat& input,
                                                  const AudioStreamDescription&) override {
        record("makeConverter");
        // A refusal comes after recording but before `made` goes up, so `made` counts only
        // converters really built.
        if (refuseInput && input == *refuseInput) return nullptr;
        ++shared->made;
        return std::make_unique<FakeConverter>(shared, cookie, endWithError);
    }
    std::shared_ptr<FakeConverter::Shared> shared = std::make_shared<FakeConverter::Shared>();
    std::optional<Bytes> cookie = Bytes{0x11, 0x90};
    std::optional<PcmFormat> refuseInput;
    bool refuseFormat = false;
    bool endWithError = false;
    mutable AudioStreamDescription seen;
};

}  // namespace kestrune::testing
