// Randomised bad input (fixed seed, bounded count): the framer and the decoder must neither crash
// nor hang, and whatever they accept must be self-consistent.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>

#include "protocol/control_message.hpp"
#include "protocol/sample_messages.hpp"
#include "protocol/wire_framer.hpp"

namespace kestrune {
namespace {

constexpr int kRounds = 3000;

// Works on its own copy and makes one to four edits in a row, each on the result of the one
// before. All choices come from the caller's generator, so a fixed seed repeats the same inputs.
// An edit may leave the bytes empty, which is why the cases that touch an existing byte check for
// that first.
Bytes mutate(Bytes bytes, std::mt19937& rng) {
    std::uniform_int_distribution<int> op(0, 5);
    const int edits = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int e = 0; e < edits; ++e) {
        // For empty bytes size() - 1 would wrap round to a huge range, so the position is set to 0
        // instead.
        const std::size_t at =
            bytes.empty() ? 0 : std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(rng);
        const auto byte = static_cast<std::uint8_t>(rng());
        switch (op(rng)) {
            case 0:
                if (!bytes.empty()) bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                if (!bytes.empty()) bytes[at] = byte;
                break;
            case 2:
                // The position is at most size - 1, so this drops at least the last byte of
                // non-empty input, and position 0 drops everything.
                bytes.resize(at);  // truncate
                break;
            case 3:
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at, bytes.size())), byte);
                break;
            case 4: {  // splice in a JSON token that changes types and ranges
                static const char* tokens[] = {"null",        "true",    "[]",    "{}",
                                               "1e400",       "-1",      "70000", "2.0",
                                               "\"",          "\"_0\":", ",",     "18446744073709551616",
                                               "\"\\ud800\"", "\xff"};
                const std::string t = tokens[rng() % std::size(tokens)];
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at, bytes.size())),
                             t.begin(), t.end());
                break;
            }
            default:
                if (!bytes.empty()) bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    return bytes;
}

TEST(BadInput, DecoderSurvivesMutatedMessages) {
    std::mt19937 rng(20261226);
    std::vector<Bytes> samples;
    for (const auto& m : sampleMessages()) samples.push_back(*m.encode());
    int accepted = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Bytes input = mutate(samples[rng() % samples.size()], rng);
        auto decoded = ControlMessage::decode(input);
        // A refusal is a correct outcome for damaged input. Only accepted input has more to prove.
        if (!decoded) continue;
        ++accepted;
        // Whatever decodes must encode again and read back to the same text.
        auto again = decoded->encode();
        ASSERT_TRUE(again) << toHex(input);
        auto twice = ControlMessage::decode(*again);
        ASSERT_TRUE(twice) << toHex(input);
        // The two encodings are compared with each other and not with the input, which may hold
        // spacing or ignored members that encoding does not bring back.
        ASSERT_EQ(toHex(*twice->encode()), toHex(*again));
    }
    EXPECT_GT(accepted, 0);  // the mutations are not all fatal, so both paths ran
}

TEST(BadInput, DecoderSurvivesRandomBytes) {
    std::mt19937 rng(7);
    for (int round = 0; round < kRounds; ++round) {
        // Lengths run from 0 to 63, so empty input is tried as well.
        Bytes input(rng() % 64);
        for (auto& b : input)
            b = static_cast<std::uint8_t>("{}[]\":,0123456789.eE-_abcdeflnrstu \\"[rng() % 37]);
        (void)ControlMessage::decode(input);
    }
    // Deep nesting must not exhaust the stack.
    std::string deep(100'000, '[');
    // None of the 100,000 brackets is closed, so the text can only be refused. What is tested is
    // that refusing it returns at all.
    EXPECT_FALSE(ControlMessage::decode(bytesOf(deep)));
    std::string deepObject;
    for (int i = 0; i < 20'000; ++i) deepObject += "{\"a\":";
    EXPECT_FALSE(ControlMessage::decode(bytesOf(deepObject)));
    const std::string ignoredDeep =
        R"({"requestStatus":{"x":)" + std::string(50'000, '[') + std::string(50'000, ']') + "}}";
    // This nesting is balanced and sits in a member that requestStatus ignores, so the decode must
    // succeed, and skipping an ignored value has to cope with 50,000 levels.
    EXPECT_TRUE(ControlMessage::decode(bytesOf(ignoredDeep)));
}

// Each round joins up to four frames into one stream, may damage it, and feeds it in small pieces.
// The list of sent frames is only compared when the stream was not mutated.
TEST(BadInput, FramerSurvivesMutatedStreams) {
    std::mt19937 rng(99);
    for (int round = 0; round < kRounds; ++round) {
        Bytes stream;
        std::vector<RawFrame> sent;
        const int count = static_cast<int>(rng() % 5);
        for (int i = 0; i < count; ++i) {
            Bytes payload(rng() % 40);
            for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
            const std::uint32_t kind = rng() % 8;
            const Bytes frame = encodeFrame(kind, payload);
            stream.insert(stream.end(), frame.begin(), frame.end());
            sent.push_back({kind, payload});
        }
        const bool mutated = rng() % 2 == 0;
        if (mutated) stream = mutate(stream, rng);
        if (rng() % 8 == 0) {  // an announced length beyond the limit
            // Only the header is added, with no payload behind it, so the framer has to refuse on
            // the announced length alone.
            const Bytes big = frameHeader(1, kMaxFramePayload + 1 + static_cast<std::uint32_t>(rng() % 1000));
            stream.insert(stream.end(), big.begin(), big.end());
        }

        WireFramer framer;
        std::vector<RawFrame> received;
        bool failed = false;
        std::size_t offset = 0;
        while (offset < stream.size() && !failed) {
            // Pieces of 1 to 16 bytes cut through headers as well as payloads, and the last piece
            // is shortened to what is left.
            const std::size_t n = std::min<std::size_t>(1 + rng() % 16, stream.size() - offset);
            auto result = framer.feed(ByteView(stream).subspan(offset, n));
            offset += n;
            if (!result) {
                // An oversized length is the only error a stream may cause. Other damage can only
                // shift where frames begin and end or leave one incomplete.
                ASSERT_EQ(result.error(), EMSGSIZE);
                ASSERT_TRUE(framer.failed());
                failed = true;
                break;
            }
            for (auto& f : *result) {
                ASSERT_LE(f.payload.size(), kMaxFramePayload);
                received.push_back(std::move(f));
            }
        }
        ASSERT_LE(framer.buffered(), stream.size());
        if (!mutated) {
            // Unmutated frames all arrive intact, in order, whatever the chunking.
            for (std::size_t i = 0; i < std::min(received.size(), sent.size()); ++i)
                ASSERT_EQ(received[i], sent[i]);
            // After a failure the count may fall short: an error result carries no frames, so any
            // that were completed by the same piece are not received here.
            if (!failed) {
                ASSERT_EQ(received.size(), sent.size());
            }
        }
    }
}

TEST(BadInput, DecodedFramesFeedTheDecoder) {
    // The path a session takes: frames cut from a damaged stream, control payloads decoded.
    std::mt19937 rng(4242);
    Bytes clean;
    for (const auto& m : sampleMessages()) {
        const Bytes frame = encodeFrame(1, *m.encode());
        clean.insert(clean.end(), frame.begin(), frame.end());
    }
    for (int round = 0; round < 200; ++round) {
        // Each round damages a fresh copy of the clean stream, so edits do not pile up over the
        // 200 rounds.
        const Bytes stream = mutate(clean, rng);
        WireFramer framer;
        auto frames = framer.feed(stream);
        if (!frames) continue;
        for (const auto& f : *frames) (void)ControlMessage::decode(f.payload);
    }
}

}  // namespace
}  // namespace kestrune
