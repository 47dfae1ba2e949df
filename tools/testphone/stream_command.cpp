// stream --host ADDR --port N (--key-file PATH | --key-fd N) [--width W] [--height H] [--fps F] [--remote]
//        [--audio] [--window-mode] [--seconds S] [--keyframe-at S] [--read-rate BITS] [--save-frames DIR]
//        [--receive-buffer BYTES] [--save-every N] [--read-stamps] [--change AT:W:H:FPS[:window] | --change
//        AT:off]...
// Asks the host for a stream as the phone does and plays it: H.264 through libavcodec configured
// from each videoFormat, AAC from the audioFormat's cookie. Prints one JSON report at the end.
// --read-stamps reads the time a stamp painter drew into the top row of each decoded picture
// (32 blocks of 32x32 pixels, milliseconds of the monotonic clock) and reports how old the pictures
// were when they were decoded: glass to glass on one machine. Each --change sends another request AT
// seconds after the first (announced on standard error); the report's formatLog lists every
// videoFormat's size with the second it came.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/key_file.hpp"
#include "command.hpp"
#include "phone_expectations.hpp"
#include "phone_frames.hpp"
#include "phone_json.hpp"
#include "phone_packets.hpp"
#include "protocol/wire_message.hpp"
#include "stream_decoders.hpp"
#include "stream_link.hpp"

namespace kestrune::testphone {
namespace {

using Clock = std::chrono::steady_clock;

// Filled by parse() and left unchanged afterwards. The request field is plain JSON that goes out
// as it stands in the first stream message, so a key that no option sets, such as includesAudio or
// windowMode, is absent rather than false.
struct Options {
    StreamLink::Options link;
    // The stream case's request, as the phone writes it.
    Json request = {{"isEnabled", true},
                    {"maxPixelWidth", 1280},
                    {"maxPixelHeight", 720},
                    {"framesPerSecond", 30},
                    {"isRemote", false}};
    // Counted from just after the first request is sent, and the limit of the main loop. A change
    // due at or after this time is not sent: with the default 5, "--change 8:off" has no effect
    // unless --seconds is raised above 8.
    double seconds = 5;
    // Requests sent later, each at its time after the first: a new size, rate or mode, or a stop.
    std::vector<std::pair<double, Json>> changes;
    double keyframeAt = -1;  // seconds after the first frame; negative: never asked
    std::string saveDir;
    int saveEvery = 0;  // 0: only the last picture
    bool readStamps = false;
};

// Cut to 32 bits, the width of a painted stamp, so it wraps about every 49.7 days; readStamp()
// relies on both sides wrapping alike.
std::uint32_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000);
}

// Accepts text only when strtod consumes all of it and the value lies within the bounds, both
// included; NaN fails the comparisons. The empty check is needed because strtod("") yields 0 with
// *end already '\0'. out is written even on failure. Fractions pass, and callers that store
// integers truncate them: --fps 29.97 becomes 29.
bool number(const std::string& text, double low, double high, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && !*end && out >= low && out <= high;
}

// Builds a full request, not a difference: base is the request as parsed so far, so options left
// of --change carry over and those to its right do not. "2.5:640:360:15:window" gives 2.5 seconds
// and a 640x360 request at 15 frames per second with windowMode true.
std::optional<std::pair<double, Json>> parseChange(const std::string& text, const Json& base) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const auto colon = text.find(':', start);
        // For the last part colon is npos, and substr clamps the huge count to the end of the
        // text. "2:off" gives "2" from start 0, then "off" from start 2.
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    double at = 0, w = 0, h = 0, fps = 0;
    if (parts.empty() || !number(parts[0], 0, 3600, at)) return std::nullopt;
    Json request = base;
    if (parts.size() == 2 && parts[1] == "off") {
        // The size and rate of the base stay in the request; only the enabled flag tells a stop
        // from a new stream.
        request["isEnabled"] = false;
        return std::pair{at, request};
    }
    if ((parts.size() != 4 && parts.size() != 5) || !number(parts[1], 1, 100000, w) ||
        !number(parts[2], 1, 100000, h) || !number(parts[3], 1, 1000, fps))
        return std::nullopt;
    request["maxPixelWidth"] = static_cast<std::int64_t>(w);
    request["maxPixelHeight"] = static_cast<std::int64_t>(h);
    request["framesPerSecond"] = static_cast<std::int64_t>(fps);
    if (parts.size() == 5) {
        if (parts[4] != "window") return std::nullopt;
        request["windowMode"] = true;
    } else {
        // Without the suffix the change leaves window mode, even when --window-mode stood earlier
        // on the command line and put the key into base.
        request.erase("windowMode");
    }
    return std::pair{at, request};
}

std::optional<Options> parse(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        double v = 0;
        if (a == "--remote") {
            o.request["isRemote"] = true;
        } else if (a == "--audio") {
            o.request["includesAudio"] = true;
        } else if (a == "--window-mode") {
            o.request["windowMode"] = true;
        } else if (a == "--read-stamps") {
            o.readStamps = true;
        } else if (!hasValue) {
            // The flags above take no value and may stand last. Each branch below reads args[++i],
            // so this test keeps the index in range.
            return std::nullopt;
        } else if (a == "--host") {
            o.link.host = args[++i];
        } else if (a == "--port" && number(args[++i], 1, 65535, v)) {
            o.link.port = static_cast<int>(v);
        } else if (a == "--key-file" || a == "--key-fd") {
            std::string error;
            // Failure is told by the error text, not by a return value; an empty text means the
            // key was taken.
            takeKeyOption(a, args[++i], o.link.connectionKey, error);
            if (!error.empty()) {
                std::fprintf(stderr, "stream: %s\n", error.c_str());
                return std::nullopt;
            }
        } else if (a == "--width" && number(args[++i], 1, 100000, v)) {
            o.request["maxPixelWidth"] = static_cast<std::int64_t>(v);
        } else if (a == "--height" && number(args[++i], 1, 100000, v)) {
            o.request["maxPixelHeight"] = static_cast<std::int64_t>(v);
        } else if (a == "--fps" && number(args[++i], 1, 1000, v)) {
            o.request["framesPerSecond"] = static_cast<std::int64_t>(v);
        } else if (a == "--seconds" && number(args[++i], 0, 3600, o.seconds)) {
        } else if (a == "--change") {
            // AT:WIDTH:HEIGHT:FPS[:window] or AT:off
            auto change = parseChange(args[++i], o.request);
            if (!change) return std::nullopt;
            o.changes.push_back(std::move(*change));
        } else if (a == "--keyframe-at" && number(args[++i], 0, 3600, o.keyframeAt)) {
        } else if (a == "--read-rate" && number(args[++i], 8000, 1e10, v)) {
            o.link.readBitsPerSecond = static_cast<std::int64_t>(v);
        } else if (a == "--receive-buffer" && number(args[++i], 4096, 1 << 26, v)) {
            o.link.receiveBuffer = static_cast<int>(v);
        } else if (a == "--save-frames") {
            o.saveDir = args[++i];
        } else if (a == "--save-every" && number(args[++i], 1, 1e6, v)) {
            o.saveEvery = static_cast<int>(v);
        } else {
            // Reached by an unknown name and also by a known one whose value is out of range: its
            // && fails, no later name matches, and the chain ends here. That is why number() may
            // write straight into o.seconds or o.keyframeAt with an empty branch body.
            return std::nullopt;
        }
    }
    // The host, port and key have no usable defaults, so leaving one out is a usage error.
    if (o.link.host.empty() || o.link.port <= 0 || o.link.connectionKey.empty()) return std::nullopt;
    return o;
}

// Player fills it message by message and printReport() reads it once at the end. In the time
// fields -1 means that the event never happened, which keeps it apart from a real 0.
struct Report {
    std::int64_t frames = 0, keyframes = 0, bytes = 0, formats = 0, decoded = 0, decodeErrors = 0;
    // The first counts keyframes whose preceding message was not a videoFormat; the second counts
    // frames that came while no decoder was open, which includes those after a format that failed
    // to configure.
    std::int64_t keyframesWithoutFormat = 0, framesBeforeFormat = 0;
    bool firstFrameKeyframe = false;
    double keyframeAfterRequestMs = -1;
    int width = 0, height = 0;
    std::int64_t audioFormats = 0, audioPackets = 0, audioDecodeErrors = 0;
    std::int64_t protocolErrors = 0;
    double firstFrameSeconds = -1, lastFrameSeconds = -1;
    std::vector<double> stampAgesMs;
    std::vector<double> decodeMs;
    // Per whole second since the start: frames received, and the stamp ages read in it.
    std::vector<std::int64_t> framesPerSecond;
    // Grown together with framesPerSecond, so one index is valid in both. A second may have frames
    // and no stamps.
    std::vector<std::vector<double>> stampsPerSecond;
    std::vector<std::array<double, 3>> formatLog;  // width, height, seconds since the start
};

// Plays the messages in order of arrival, keeping the little state that spans them: the kind of
// the previous message, the time of the keyframe request and the second of the current frame. Its
// results are read from the public report and audio members.
class Player {
  public:
    explicit Player(const Options& o) : options_(o) {}

    // at is in seconds on the clock of run(). A message that breaks an expectation is counted and
    // printed, then still played, so one problem does not hide the figures that follow.
    void take(const PhoneFrame& frame, double at) {
        if (auto problem = check_.observe(frame.kind, frame.payload)) {
            std::fprintf(stderr, "stream: %s\n", problem->c_str());
            ++report.protocolErrors;
        }
        switch (static_cast<WireKind>(frame.kind)) {
            case WireKind::videoFormat:
                // videoFormat() takes no time of its own and reads this for its log entry, so it
                // must be set before the call.
                lastAt_ = at;
                videoFormat(frame.payload);
                break;
            case WireKind::videoFrame:
                videoFrame(frame.payload, at);
                break;
            case WireKind::audioFormat:
                if (auto f = readAudioFormat(frame.payload)) {
                    ++report.audioFormats;
                    if (!audio.configure(*f)) std::fprintf(stderr, "stream: %s\n", audio.error().c_str());
                }
                break;
            case WireKind::audioPacket:
                ++report.audioPackets;
                if (!audio.decode(frame.payload)) ++report.audioDecodeErrors;
                break;
            default:
                break;
        }
        // Set after the switch, so videoFrame() still sees the kind of the message before it.
        // Every other kind clears it: format, audio packet, keyframe counts as a keyframe without
        // format.
        lastWasFormat_ = static_cast<WireKind>(frame.kind) == WireKind::videoFormat;
    }
    void keyframeRequested(double at) { requestedAt_ = at; }
    // Call it once the last message is taken: last.png shows the newest picture decoded by then,
    // and nothing is written if there is none.
    void finish() {
        if (!options_.saveDir.empty())
            if (auto p = video.picture()) writePng(options_.saveDir + "/last.png", *p);
    }

    Report report;
    VideoDecoder video;
    AudioDecoder audio;

  private:
    void videoFormat(const Bytes& payload) {
        auto f = readVideoFormat(payload);
        if (!f) return;
        ++report.formats;
        report.width = f->width;
        report.formatLog.push_back({double(f->width), double(f->height), lastAt_});
        report.height = f->height;
        // A failed configure leaves the decoder closed, so the frames that follow are counted in
        // framesBeforeFormat and not decoded.
        if (!video.configure(*f)) std::fprintf(stderr, "stream: the video format does not configure H.264\n");
    }
    void videoFrame(const Bytes& payload, double at) {
        auto f = readVideoFrame(payload);
        if (!f) return;
        // Has to come before ++report.frames, which would make the first frame look like a later
        // one.
        if (report.frames == 0) {
            report.firstFrameKeyframe = f->isKeyframe;
            report.firstFrameSeconds = at;
        }
        report.lastFrameSeconds = at;
        ++report.frames;
        // Whole seconds, rounded down: a frame at 2.7 goes to index 2. If the last one came at
        // 0.9, the resize also adds index 1 with 0 frames, so a stall shows up as zeros in the
        // report.
        second_ = at > 0 ? std::size_t(at) : 0;
        if (report.framesPerSecond.size() <= second_) {
            report.framesPerSecond.resize(second_ + 1, 0);
            report.stampsPerSecond.resize(second_ + 1);
        }
        ++report.framesPerSecond[second_];
        report.bytes += static_cast<std::int64_t>(f->avcc.size());
        if (f->isKeyframe) {
            ++report.keyframes;
            // Only the first keyframe taken after the request is timed, whatever prompted it; once
            // the field is set, later ones leave it alone.
            if (!lastWasFormat_) ++report.keyframesWithoutFormat;
            if (requestedAt_ >= 0 && report.keyframeAfterRequestMs < 0)
                report.keyframeAfterRequestMs = (at - requestedAt_) * 1000;
        }
        // The counts above cover every readable frame received, so they stay right for frames that
        // cannot be decoded.
        if (!video.configured()) {
            ++report.framesBeforeFormat;
            return;
        }
        // Times the decoder alone, before stamps are read or pictures written. A failed decode
        // leaves no sample, so decodeMs holds one entry for each decoded frame.
        const auto decodeStart = std::chrono::steady_clock::now();
        if (!video.decode(f->avcc)) {
            ++report.decodeErrors;
            return;
        }
        report.decodeMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - decodeStart)
                .count());
        ++report.decoded;
        if (options_.readStamps) readStamp();
        // Named by the count of decoded pictures, not of received frames: with --save-every 30 the
        // files are frame-30.png, frame-60.png and so on.
        if (!options_.saveDir.empty() && options_.saveEvery > 0 && report.decoded % options_.saveEvery == 0)
            if (auto p = video.picture())
                writePng(options_.saveDir + "/frame-" + std::to_string(report.decoded) + ".png", *p);
    }

    // Samples the centre of each 32x32 block, most significant bit first, where luma above 128 is
    // a 1. The last centre is at x = 31 * 32 + 16 = 1008, so narrower pictures give no stamp: at
    // width 640, bit 20 falls on x = 656 and the method returns.
    void readStamp() {
        std::uint32_t stamp = 0;
        for (int bit = 0; bit < 32; ++bit) {
            auto y = video.luma(bit * 32 + 16, 16);
            if (!y) return;
            stamp = (stamp << 1) | (*y > 128 ? 1u : 0u);
        }
        // Unsigned subtraction stays right across the wrap: stamp 4294967290 read at 4 gives 10
        // ms. A stamp ahead of the clock wraps to a huge age and is dropped by the limit below.
        const std::uint32_t age = monotonicMs() - stamp;
        if (age >= 10'000) return;  // no stamp there
        report.stampAgesMs.push_back(static_cast<double>(age));
        // videoFrame() has already set second_ and grown the vector before it calls this method.
        report.stampsPerSecond[second_].push_back(static_cast<double>(age));
    }

    // Held by reference, so the options must outlive the player; run() keeps them until it
    // returns.
    const Options& options_;
    MediaCheck check_;
    bool lastWasFormat_ = false;
    double requestedAt_ = -1;
    double lastAt_ = 0;
    std::size_t second_ = 0;
};

// False both when the message cannot be encoded and when the link fails to take it.
bool sendControl(StreamLink& link, const PhoneMessage& m) {
    auto payload = writePhoneMessage(m);
    return payload && link.write(writeFrame(rawValue(WireKind::control), *payload));
}

// Nearest rank on a sorted copy, -1 for no values. With 5 values, q 0.5 gives 0.5 * 4 + 0.5 = 2.5,
// index 2, the middle one; q 0.95 gives 4.3, index 4, the largest.
double percentile(std::vector<double> v, double q) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

// seconds is the span from the first to the last video frame, not the running time. It is 0 with
// fewer than two frames, and the bit rate is then reported as 0.
void printReport(const Report& r, const AudioDecoder& audio, double seconds) {
    // AAC starts with a frame of encoder delay: leave the first 2,048 samples out of the tone.
    std::vector<float> tone = audio.samples();
    tone.erase(tone.begin(),
               tone.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(tone.size(), 2048)));
    // The fallback keeps the division in dominantFrequency() valid when no audio decoder ever
    // opened.
    const int rate = audio.sampleRate() > 0 ? audio.sampleRate() : 48'000;
    // 4,800 samples are 100 ms at 48 kHz; with less the frequency is reported as 0. Otherwise it
    // is a multiple of 5 from 100 to 2000.
    const double hz = tone.size() >= 4800 ? dominantFrequency(tone, rate, 100, 2000, 5) : 0.0;
    // Bytes to kilobits per second: 500,000 bytes over 4 seconds give 1000.
    const double kbits = seconds > 0 ? double(r.bytes) * 8 / seconds / 1000 : 0;
    Json perSecond = Json::array();  // [frames, stamp p50, stamp p95] per second
    for (std::size_t s = 0; s < r.framesPerSecond.size(); ++s)
        perSecond.push_back({r.framesPerSecond[s], percentile(r.stampsPerSecond[s], 0.5),
                             percentile(r.stampsPerSecond[s], 0.95)});
    // The arguments must keep the order and types of the format string, hence the casts to long
    // long for %lld. audioSamples counts all samples, while audioRms and audioHz use the trimmed
    // copy.
    std::printf(
        "{\"frames\":%lld,\"keyframes\":%lld,\"bytes\":%lld,\"formats\":%lld,\"decoded\":%lld,"
        "\"decodeErrors\":%lld,"
        "\"keyframesWithoutFormat\":%lld,\"framesBeforeFormat\":%lld,\"firstFrameKeyframe\":%s,"
        "\"keyframeAfterRequestMs\":%.1f,\"width\":%d,\"height\":%d,\"kbitPerSecond\":%.0f,"
        "\"audioFormats\":%lld,\"audioPackets\":%lld,\"audioDecodeErrors\":%lld,\"audioSamples\":%zu,"
        "\"audioRms\":%.4f,\"audioHz\":%.0f,\"protocolErrors\":%lld,\"stamps\":%zu,\"stampP50Ms\":%.1f,"
        "\"stampP95Ms\":%.1f,\"stampP99Ms\":%.1f,\"decodeP50Ms\":%.2f,\"decodeP95Ms\":%.2f,"
        "\"decodeP99Ms\":%.2f,\"perSecond\":%s,\"lastFrameSeconds\":%.3f,\"formatLog\":%s}\n",
        static_cast<long long>(r.frames), static_cast<long long>(r.keyframes),
        static_cast<long long>(r.bytes), static_cast<long long>(r.formats), static_cast<long long>(r.decoded),
        static_cast<long long>(r.decodeErrors), static_cast<long long>(r.keyframesWithoutFormat),
        static_cast<long long>(r.framesBeforeFormat), r.firstFrameKeyframe ? "true" : "false",
        r.keyframeAfterRequestMs, r.width, r.height, kbits, static_cast<long long>(r.audioFormats),
        static_cast<long long>(r.audioPackets), static_cast<long long>(r.audioDecodeErrors),
        audio.samples().size(), rms(tone), hz, static_cast<long long>(r.protocolErrors), r.stampAgesMs.size(),
        percentile(r.stampAgesMs, 0.5), percentile(r.stampAgesMs, 0.95), percentile(r.stampAgesMs, 0.99),
        percentile(r.decodeMs, 0.5), percentile(r.decodeMs, 0.95), percentile(r.decodeMs, 0.99),
        perSecond.dump().c_str(), r.lastFrameSeconds, Json(r.formatLog).dump().c_str());
    std::fflush(stdout);
}

// Returns 2 for bad usage and 1 when the link or a send fails. Once the main loop has begun, the
// report is printed even after a failure, with whatever was gathered.
int run(std::vector<std::string> args) {
    const auto options = parse(args);
    if (!options) {
        std::fprintf(
            stderr,
            "usage: kestrune-testphone stream --host ADDR --port N (--key-file PATH | --key-fd N) "
            "[--width W] [--height H] "
            "[--fps F] [--remote] [--audio] [--window-mode] [--seconds S] [--keyframe-at S] [--change ...] "
            "[--read-rate BITS] [--receive-buffer BYTES] [--save-frames DIR] [--save-every N] "
            "[--read-stamps]\n");
        return 2;
    }
    if (!options->saveDir.empty()) ::mkdir(options->saveDir.c_str(), 0755);
    auto link = StreamLink::open(options->link);
    if (!link) return 1;
    // The hello goes first; if it fails, the stream request is not tried.
    if (!sendControl(*link, sessionHello("kestrune-testphone", false)) ||
        !sendControl(*link, PhoneMessage{"stream", {{"_0", options->request}}})) {
        std::fprintf(stderr, "stream: sending the request failed\n");
        return 1;
    }
    Player player(*options);
    // Lives across reads, because a read of up to 64 KiB may end inside a frame or hold several;
    // the inner loop empties it after each append.
    FrameCollector collector;
    const auto begin = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - begin).count(); };
    bool asked = false;
    int status = 0;
    std::size_t nextChange = 0;
    while (elapsed() < options->seconds) {
        // Changes go out in command-line order, unsorted: "--change 5:off --change 2:640:360:30"
        // sends both at 5 seconds, as the second waits for the first. The loop lets several that
        // are due leave in one pass.
        while (nextChange < options->changes.size() && elapsed() >= options->changes[nextChange].first) {
            if (!sendControl(*link, PhoneMessage{"stream", {{"_0", options->changes[nextChange].second}}}))
                status = 1;
            std::fprintf(stderr, "stream: change %zu sent\n", ++nextChange);
            std::fflush(stderr);
        }
        // Waits for a first frame, since keyframeAt counts from it. A stream that never starts
        // gets no request, and asked limits it to one.
        if (!asked && options->keyframeAt >= 0 && player.report.firstFrameSeconds >= 0 &&
            elapsed() - player.report.firstFrameSeconds >= options->keyframeAt) {
            asked = true;
            // Noted before sending, so the measured delay includes the time the write takes.
            player.keyframeRequested(elapsed());
            if (!sendControl(*link, PhoneMessage{"requestKeyframe"})) status = 1;
        }
        // Waits up to 20 ms for data to begin, so a quiet stream still lets the changes and the
        // time limit be checked. An empty result means nothing yet; nullopt means the connection
        // ended.
        auto bytes = link->read(64 * 1024, 20);
        if (!bytes) {
            // A clean close by the host ends the loop early but is no failure: status stays as it
            // was.
            if (!link->closedCleanly()) {
                std::fprintf(stderr, "stream: the connection failed\n");
                status = 1;
            }
            break;
        }
        if (!collector.append(*bytes)) {
            std::fprintf(stderr, "stream: a frame announces more than 32 MiB\n");
            status = 1;
            break;
        }
        while (auto frame = collector.next()) player.take(*frame, elapsed());
    }
    player.finish();
    const Report& r = player.report;
    const double span =
        r.lastFrameSeconds > r.firstFrameSeconds ? r.lastFrameSeconds - r.firstFrameSeconds : 0;
    printReport(r, player.audio, span);
    return status;
}

const CommandRegistrar registrar{{"stream",
                                  "--host ADDR --port N (--key-file PATH | --key-fd N) [--seconds S] ...  "
                                  "ask for a stream, decode it, report",
                                  run}};

}  // namespace
}  // namespace kestrune::testphone
