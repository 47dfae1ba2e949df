// selftest: the phone's codec against the host's, with no network: frames and JSON written by each
// side are read by the other, a few messages make the round trip, and the phone's checks see a good
// greeting. The host's coder appears here only as the other side.
#include <cstdio>
#include <string>
#include <vector>

#include "command.hpp"
#include "command_io.hpp"
#include "phone_expectations.hpp"
#include "phone_frames.hpp"
#include "phone_json.hpp"
#include "phone_packets.hpp"
#include "protocol/control_message.hpp"
#include "protocol/wire_framer.hpp"
#include "protocol/wire_message.hpp"

namespace kestrune::testphone {
namespace {

// Gathers problems instead of stopping at the first, so one run reports as many as it can. An
// empty list at the end means success.
struct Failures {
    std::vector<std::string> list;
    // Records and returns; it does not leave the caller. Code that goes on to use the tested value
    // needs its own guard.
    void check(bool ok, std::string what) {
        if (!ok) list.push_back(std::move(what));
    }
};

// Samples of different shapes: a value under "_0", cases nested in cases, a named member and a
// case with no value. Each call builds the same list in the same order, which checkFrames relies
// on when it compares what it sent with what arrived.
std::vector<PhoneMessage> phoneMessages() {
    std::vector<PhoneMessage> all;
    all.push_back(sessionHello("Test phone", false));
    all.push_back({"keyCombo", {{"_0", {{"code", 12}, {"modifiers", 8}}}}});
    all.push_back({"system", {{"_0", {{"media", {{"_0", "playPause"}}}}}}});
    all.push_back({"stream",
                   {{"_0",
                     {{"isEnabled", true},
                      {"maxPixelWidth", 1920},
                      {"maxPixelHeight", 1080},
                      {"framesPerSecond", 60},
                      {"isRemote", false},
                      {"includesAudio", true},
                      {"viewAspect", 1.5}}}}});
    all.push_back({"unlock", {{"password", "not a real password"}}});
    all.push_back({"keysHeld"});
    return all;
}

void checkFrames(Failures& f) {
    // The bytes of an empty control object, written by hand.
    const Bytes golden{0, 0, 0, 1, 0, 0, 0, 2, '{', '}'};
    // Four bytes of kind (1), then four of payload length (2), highest byte first. Both coders are
    // held to these fixed bytes, since comparing them just with each other would miss a mistake
    // they share.
    f.check(writeFrame(1, bytesOf("{}")) == golden, "phone frame of {} differs from the golden bytes");
    f.check(encodeFrame(1, bytesOf("{}")) == golden, "host frame of {} differs from the golden bytes");

    Bytes stream;
    for (const auto& m : phoneMessages()) {
        auto payload = writePhoneMessage(m);
        f.check(bool(payload), "phone message " + m.caseName + " does not encode");
        // A message left out here also shows up below as a difference in the number of frames.
        if (!payload) continue;
        const Bytes frame = writeFrame(rawValue(WireKind::control), *payload);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // The host's framer reads the phone's stream byte by byte.
    WireFramer host;
    std::vector<RawFrame> received;
    // Single bytes put a break at each position, inside the header as well as the payload, so the
    // framer has to keep partial frames between calls.
    for (std::uint8_t byte : stream) {
        auto frames = host.feed(ByteView(&byte, 1));
        f.check(bool(frames), "host framer failed on the phone's stream");
        if (!frames) return;
        received.insert(received.end(), frames->begin(), frames->end());
    }
    const auto sent = phoneMessages();
    f.check(received.size() == sent.size(), "host framer cut a different number of frames");
    // The shorter length bounds the loop, because a wrong count was recorded above without
    // stopping.
    for (std::size_t i = 0; i < std::min(received.size(), sent.size()); ++i) {
        auto decoded = ControlMessage::decode(received[i].payload);
        f.check(decoded && decoded->caseName() == sent[i].caseName,
                "host did not read back " + sent[i].caseName);
        // What the host writes back is what the phone wrote.
        if (decoded) {
            // Equality is byte for byte, so member order and number formatting must agree between
            // the two coders, not just the meaning.
            auto again = decoded->encode();
            f.check(again && *again == received[i].payload,
                    "host wrote " + sent[i].caseName + " differently");
        }
    }
}

// Plays the host's side of a session start into one stream, then has the phone's collector cut it
// and the two checkers judge it: control messages go to the greeting check, other kinds to the
// media check.
void checkGreetingAndMedia(Failures& f) {
    // Host-encoded frames, read with the phone's collector in uneven pieces.
    Bytes stream;
    auto add = [&](WireKind kind, const Bytes& payload) {
        const Bytes frame = encodeFrame(rawValue(kind), payload);
        stream.insert(stream.end(), frame.begin(), frame.end());
    };
    add(WireKind::control, *ControlMessage(control::Welcome{{"id",
                                                             "host",
                                                             kProtocolVersion,
                                                             true,
                                                             true,
                                                             {"Desktop", MacModelKind::unknown},
                                                             {},
                                                             {},
                                                             {}}})
                                .encode());
    add(WireKind::control,
        *ControlMessage(control::KeyboardLayout{{"English (US)", "en", PhysicalLayout::ansi, {}}}).encode());
    add(WireKind::control, *ControlMessage(control::HostState{{0.5, false, false, false, false}}).encode());
    add(WireKind::videoFormat, *VideoFormatPacket{1920, 1080, {{0x67, 0x42}, {0x68, 0xce}}}.encoded());
    add(WireKind::videoFrame, VideoFramePacket{true, {0, 0, 0, 2, 0x65, 0x88}}.encoded());
    add(WireKind::audioFormat, *AudioFormatPacket{48'000, 2, {0x11, 0x90}}.encoded());
    // At 200 bytes this payload spans at least 29 of the 7-byte pieces read below.
    add(WireKind::audioPacket, Bytes(200, 0x21));

    FrameCollector collector;
    GreetingCheck greeting(false);
    MediaCheck media;
    std::size_t frames = 0;
    // Seven is less than the 8-byte frame header, so no header arrives in one piece. The last
    // piece is cut to what remains, as subspan must not run past the end.
    for (std::size_t at = 0; at < stream.size(); at += 7) {
        collector.append(ByteView(stream).subspan(at, std::min<std::size_t>(7, stream.size() - at)));
        // Takes out whole frames until the collector has none left, then feeds the next piece.
        while (auto frame = collector.next()) {
            ++frames;
            if (frame->kind == rawValue(WireKind::control)) {
                auto message = readPhoneMessage(frame->payload);
                f.check(bool(message), "phone could not decode a host control frame");
                if (!message) continue;
                // observe hands back a problem text, or nothing when the message is acceptable.
                if (auto problem = greeting.observe(*message)) f.list.push_back(*problem);
            } else if (auto problem = media.observe(frame->kind, frame->payload)) {
                f.list.push_back(*problem);
            }
        }
    }
    // Seven matches the add calls above, three control and four media, and has to change with
    // them. No pending bytes means the last frame ended exactly at the end of the stream.
    f.check(frames == 7 && collector.pendingBytes() == 0, "phone collector cut the host stream wrongly");
    f.check(greeting.complete(), "greeting incomplete");
    f.check(!media.needsKeyframe(), "keyframe not seen");

    // The stream above carried filled-in formats; here the last field is empty, which must also
    // survive writing and reading.
    auto format = readVideoFormat(*VideoFormatPacket{1920, 1080, {}}.encoded());
    f.check(format && *format == (VideoFormatPacket{1920, 1080, {}}), "video format does not read back");
    auto audio = readAudioFormat(*AudioFormatPacket{48'000, 2, {}}.encoded());
    f.check(audio && *audio == (AudioFormatPacket{48'000, 2, {}}), "audio format does not read back");
}

void checkEncodeDecode(Failures& f) {
    // The unknown member "extra" must be dropped, leaving the same frame as for the message
    // without it.
    auto frame = frameControlText(R"({"setVolume":{"_0":0.5},"extra":true})");
    f.check(frame && toHex(*frame) == toHex(writeFrame(1, bytesOf(R"({"setVolume":{"_0":0.5}})"))),
            "encode did not write the canonical setVolume frame");
    // Text where a number belongs must yield no frame at all.
    f.check(!frameControlText(R"({"setVolume":{"_0":"loud"}})"), "encode accepted a bad message");
    auto unlock = readPhoneMessage(R"({"unlock":{"password":"secret"}})");
    // Searches the whole description, so the password may not appear anywhere in it.
    f.check(unlock && describeControl(*unlock, false).find("secret") == std::string::npos,
            "decode output shows the unlock password");
}

// Returns 2 for unexpected arguments, 1 when a check failed and 0 otherwise. Problems go to
// standard error and the success line to standard output.
int run(std::vector<std::string> args) {
    if (!args.empty()) {
        std::fprintf(stderr, "selftest: takes no arguments\n");
        return 2;
    }
    Failures failures;
    // The checks share nothing but the failure list, so a later one still runs after an earlier
    // one has failed.
    checkFrames(failures);
    checkGreetingAndMedia(failures);
    checkEncodeDecode(failures);
    for (const auto& problem : failures.list) std::fprintf(stderr, "selftest: %s\n", problem.c_str());
    if (!failures.list.empty()) return 1;
    std::printf("selftest ok\n");
    return 0;
}

// Constructed during static initialisation, which hands run over under the command's name; nothing
// else here refers to run.
const CommandRegistrar registrar{{"selftest", "round-trips messages and frames through both codecs", run}};

}  // namespace
}  // namespace kestrune::testphone
