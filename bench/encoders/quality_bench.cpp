// Quality per bit on desktop content, ours against ffmpeg's libx264 at -preset superfast -tune
// zerolatency at the same rates, in one run. Three 1080p60 clips the benchmark makes itself:
// scrolling text in a terminal, a window dragged over a desktop, and a video-like picture (a
// detailed scene panning, with grain). Each clip is encoded at each rate by our session and by
// ffmpeg; ffmpeg's psnr and ssim filters compare the decoded luma with the clip for both. CPU per
// frame is the encoder's own (our process, or the ffmpeg child).
//   quality_bench [--frames N] [--rates 2,4,8,11.2] [--preset P] [--threads N]   (rates in Mbit/s;
//   preset and threads are ours, to try other settings against the same baseline)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/x264/x264_video_encoder.hpp"
#include "streaming/encoding/compression_session.hpp"

// posix_spawnp takes the child's environment explicitly; run passes this one, so ffmpeg sees the
// same variables as the benchmark.
extern char** environ;

namespace {

using namespace kestrune;
constexpr int kW = 1920, kH = 1080, kFps = 60;

// User and system time are added, so time the kernel spends on an encoder's behalf counts too.
double cpuOf(const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

// This is xorshift state: it must never become zero, because zero would then produce only zeros.
// The fixed seed and the fixed clip order give the same grain on every run with the same frame
// count.
std::uint64_t rng = 0x9e3779b97f4a7c15ull;
std::uint32_t next() {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return std::uint32_t(rng);
}

// Luma only carries the content; chroma stays neutral except where a clip colours it.
Nv12Frame blank(std::uint8_t y) {
    // Only the luma plane is filled here; the chroma stays as make leaves it.
    Nv12Frame f = Nv12Frame::make(kW, kH);
    std::fill(f.y.begin(), f.y.end(), y);
    return f;
}

void rect(Nv12Frame& f, int x, int y, int w, int h, std::uint8_t luma) {
    // The loop limits clip the rectangle to the picture, so a window partly past an edge is cut
    // off. With x = 1353 and w = 800, only columns 1353 to 1919 are painted, and a rectangle
    // wholly outside paints nothing.
    for (int j = std::max(0, y); j < std::min(kH, y + h); ++j)
        for (int i = std::max(0, x); i < std::min(kW, x + w); ++i) f.y[std::size_t(j) * kW + i] = luma;
}

// Glyph-like marks in lines, as a terminal's text: 9 x 18 cells, strokes of one or two pixels.
void text(Nv12Frame& f, int x0, int y0, int w, int h, int scroll, std::uint8_t ink, std::uint32_t seed) {
    // Starts at the line the scroll offset falls in, which may be partly above the area: at scroll
    // 30 the first line is 1, and its top lies at 18 - 30 = -12.
    for (int line = (scroll / 18); line * 18 - scroll < h; ++line) {
        // The state depends only on the seed and the line number, so a line keeps its marks from
        // frame to frame and merely moves up. Seeding from the frame instead would redraw the text
        // each time and leave no motion for an encoder to follow.
        std::uint64_t s = seed ^ (std::uint64_t(line) * 0x9e3779b97f4a7c15ull);
        const int length = int(s % 100) + 20;
        // A line has 20 to 119 cells, cut to what fits the width. The dragged window's 780 pixels
        // hold at most 86; the terminal's 1904 would hold 211, so there the random length decides.
        for (int col = 0; col < std::min(length, w / 9); ++col) {
            // The state advances before the test for a space, so each column draws its own value
            // even after a skipped cell.
            s ^= s << 13, s ^= s >> 7, s ^= s << 17;
            if (s % 7 == 0) continue;  // a space
            const int cx = x0 + col * 9, cy = y0 + line * 18 - scroll;
            for (int stroke = 0; stroke < 3; ++stroke) {
                // A stroke begins 0 to 5 pixels into the cell and 3 to 13 pixels down, and covers
                // 4 pixels. It therefore ends at column 8 and row 16 at the latest, inside its own
                // 9 x 18 cell.
                const int sx = cx + int((s >> (stroke * 4)) % 6),
                          sy = cy + 3 + int((s >> (stroke * 5 + 12)) % 11);
                const bool across = (s >> (30 + stroke)) & 1;
                for (int k = 0; k < 4; ++k) {
                    const int px = sx + (across ? k : 0), py = sy + (across ? 0 : k);
                    if (px >= x0 && px < x0 + w && py >= y0 && py < y0 + h)
                        f.y[std::size_t(py) * kW + px] = ink;
                }
            }
        }
    }
}

std::vector<Nv12Frame> makeClip(const std::string& name, int frames) {
    // The whole clip stays in memory, because encodeOurs reads it again for each rate. At 1.5
    // bytes a pixel, 180 frames take about 560 MB, and the need grows in step with --frames.
    std::vector<Nv12Frame> clip;
    std::vector<std::uint8_t> scene;
    // The scene is twice the picture in both directions, which leaves room for the pan to move
    // 1920 pixels across and 1080 down.
    const int sw = kW * 2, sh = kH * 2;
    if (name == "video") {
        scene.resize(std::size_t(sw) * sh);
        for (int j = 0; j < sh; ++j)
            for (int i = 0; i < sw; ++i) {
                const double u = i / 97.0, v = j / 71.0;
                const double a = std::sin(u) * std::cos(v * 1.3) + 0.5 * std::sin(u * 3.1 + v * 2.3) +
                                 0.25 * std::sin(u * 9.7 - v * 7.9) + 0.2 * std::sin(u * 31.0 + v * 17.0);
                // The amplitudes add up to at most 1.95, so the value stays between about 30 and
                // 206. Even at the upper clamp of 220, the grain of up to 15 added later gives
                // 235, which still fits a byte without wrapping.
                scene[std::size_t(j) * sw + i] = std::uint8_t(std::clamp(118.0 + 45.0 * a, 16.0, 220.0));
            }
    }
    for (int n = 0; n < frames; ++n) {
        if (name == "terminal") {
            Nv12Frame f = blank(20);
            text(f, 8, 8, kW - 16, kH - 16, n * 3, 200, 7);  // 3 px a frame
            clip.push_back(std::move(f));
        } else if (name == "drag") {
            Nv12Frame f = blank(0);
            for (int j = 0; j < kH; ++j)  // a desktop gradient
                for (int i = 0; i < kW; ++i)
                    f.y[std::size_t(j) * kW + i] = std::uint8_t(60 + (i + j) * 80 / (kW + kH));
            const int x = 100 + n * 7, y = 120 + n * 3;
            rect(f, x, y, 800, 560, 235);
            rect(f, x, y, 800, 28, 90);  // title bar
            text(f, x + 10, y + 36, 780, 516, 0, 30, 11);
            clip.push_back(std::move(f));
        } else {
            Nv12Frame f = blank(0);
            const double t = n / double(kFps);
            // The cosine term maps to 0 to 1, so ox stays within 0 to sw - kW and oy within 0 to
            // sh - kH, and the copy below never reads outside the scene. Frame 0 starts at ox =
            // 42, oy = 10. The speed varies along the cosine, unlike the constant motion of the
            // other clips.
            const int ox = int((0.5 - 0.5 * std::cos(t * 0.9 + 0.3)) * (sw - kW));
            const int oy = int((0.5 - 0.5 * std::cos(t * 0.6 + 0.2)) * (sh - kH));
            for (int j = 0; j < kH; ++j)
                for (int i = 0; i < kW; ++i)
                    f.y[std::size_t(j) * kW + i] =
                        std::uint8_t(scene[std::size_t(oy + j) * sw + ox + i] + next() % 16);  // grain
            clip.push_back(std::move(f));
        }
    }
    return clip;
}

// Writes bare NV12, each frame's luma plane and then its chroma plane, with no header. Size, pixel
// format and rate are therefore repeated in both ffmpeg command lines and must change together
// with kW, kH and kFps.
void writeRaw(const std::vector<Nv12Frame>& clip, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    for (const auto& f : clip) {
        out.write(reinterpret_cast<const char*>(f.y.data()), std::streamsize(f.y.size()));
        out.write(reinterpret_cast<const char*>(f.uv.data()), std::streamsize(f.uv.size()));
    }
}

// Runs a program found through PATH, waits for it and returns its exit code, or -1 if it could not
// be started or was ended by a signal. The arguments are taken by value because argv needs
// writable pointers, which stay valid while args is left alone.
int run(std::vector<std::string> args, const std::string& errPath, rusage* usage) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Only stderr is redirected. O_TRUNC empties the file for each run, so measure never reads
    // figures left by an earlier comparison.
    posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (r != 0) return -1;
    int status = 0;
    rusage local{};
    // wait4 reports the usage of this one child, where getrusage with RUSAGE_CHILDREN would add up
    // all children waited for so far.
    wait4(pid, &status, 0, usage ? usage : &local);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Our session over the clip, written as an Annex B stream; CPU seconds of this process.
double encodeOurs(const std::vector<Nv12Frame>& clip, std::int64_t bitRate, const std::string& path,
                  const X264Options& options) {
    X264VideoEncoder encoder(options);
    auto session = makeSession(encoder, kW, kH, kFps, bitRate);
    if (!session) std::exit(1);
    std::ofstream out(path, std::ios::binary);
    std::mutex mutex;
    std::condition_variable done;
    int outputs = 0;
    bool wroteSets = false;
    rusage before{}, after{};
    // RUSAGE_SELF covers all threads of the process, so work on encoder threads is counted.
    // Session creation lies before this reading and teardown after the second one, so neither is
    // included.
    getrusage(RUSAGE_SELF, &before);
    for (std::size_t i = 0; i < clip.size(); ++i) {
        auto frame = std::make_shared<Nv12Frame>(clip[i]);
        session->encodeFrame(
            frame, 1'000'000 + std::int64_t(i) * 1'000'000 / kFps, false,
            [&](EncodeStatus, std::shared_ptr<const CompressedSample> s) {
                // The mutex guards the count, the flag and the output stream, as the callback may
                // run on another thread. Its references to locals hold because the loop waits for
                // each frame's callback before going on.
                std::lock_guard lock(mutex);
                static const char start[] = {0, 0, 0, 1};
                if (s && s->data) {
                    // The parameter sets come beside the sample and not in its data, so they are
                    // written once, ahead of the first picture; a decoder cannot start without
                    // them.
                    if (!wroteSets && s->formatDescription && s->formatDescription->h264ParameterSets) {
                        for (const auto& set : *s->formatDescription->h264ParameterSets) {
                            out.write(start, 4);
                            out.write(reinterpret_cast<const char*>(set.data()), std::streamsize(set.size()));
                        }
                        wroteSets = true;
                    }
                    const Bytes& d = *s->data;
                    // The sample holds units that each follow a four-byte big-endian length, and
                    // Annex B wants a start code in that place. A length of 00 00 01 2C is 300, so
                    // 300 bytes are copied and the position moves on by 304.
                    for (std::size_t at = 0; at + 4 <= d.size();) {
                        const std::size_t n = (std::size_t(d[at]) << 24) | (std::size_t(d[at + 1]) << 16) |
                                              (std::size_t(d[at + 2]) << 8) | d[at + 3];
                        out.write(start, 4);
                        out.write(reinterpret_cast<const char*>(d.data() + at + 4), std::streamsize(n));
                        at += 4 + n;
                    }
                }
                // Counted even when no sample came, since the wait below would otherwise never end
                // for a frame without output.
                ++outputs;
                done.notify_all();
            });
        // Locked only after encodeFrame has returned, so a callback that runs inside that call can
        // take the mutex as well.
        std::unique_lock lock(mutex);  // one at a time, as a capture at the frame rate feeds it
        done.wait(lock, [&] { return outputs == int(i) + 1; });
    }
    getrusage(RUSAGE_SELF, &after);
    session.reset();
    return cpuOf(after) - cpuOf(before);
}

double encodeFfmpeg(const std::string& raw, std::int64_t bitRate, const std::string& path,
                    const std::string& err) {
    const std::string rate = std::to_string(bitRate / 1000) + "k";
    // The buffer holds 0.4 seconds of the rate: 8,000,000 bit/s gives a rate of 8000k and a buffer
    // of 3200k.
    const std::string buffer = std::to_string(bitRate * 4 / 10'000) + "k";
    rusage usage{};
    if (run({"ffmpeg",
             "-y",
             "-hide_banner",
             "-loglevel",
             "error",
             "-f",
             "rawvideo",
             "-pix_fmt",
             "nv12",
             "-s",
             std::to_string(kW) + "x" + std::to_string(kH),
             "-r",
             std::to_string(kFps),
             "-i",
             raw,
             "-c:v",
             "libx264",
             "-preset",
             "superfast",
             "-tune",
             "zerolatency",
             "-b:v",
             rate,
             "-maxrate",
             rate,
             "-bufsize",
             buffer,
             "-f",
             "h264",
             path},
            err, &usage) != 0) {
        std::fprintf(stderr, "ffmpeg failed to encode\n");
        std::exit(1);
    }
    return cpuOf(usage);
}

struct Quality {
    double psnr = 0, ssim = 0, kbit = 0;
};

Quality measure(const std::string& raw, const std::string& h264, int frames, const std::string& err) {
    // Input 0 is the encoded stream and input 1 the raw clip, and the filter labels rely on that
    // order. Both are split because each feeds two filters. The log level stays at its default,
    // since the filters report their averages as log lines that would be lost at "error".
    if (run({"ffmpeg", "-hide_banner", "-i", h264, "-f", "rawvideo", "-pix_fmt", "nv12", "-s",
             std::to_string(kW) + "x" + std::to_string(kH), "-r", std::to_string(kFps), "-i", raw, "-lavfi",
             "[0:v]format=nv12,split[a0][a1];[1:v]split[b0][b1];[a0][b0]psnr;[a1][b1]ssim", "-f", "null",
             "-"},
            err, nullptr) != 0) {
        std::fprintf(stderr, "ffmpeg failed to compare\n");
        std::exit(1);
    }
    Quality q;
    std::ifstream in(err);
    for (std::string line; std::getline(in, line);) {
        // Both labels are seven characters long, so the number begins at offset 7. A label that is
        // not found leaves its field at 0.
        if (auto at = line.find("PSNR y:"); at != std::string::npos)
            q.psnr = std::atof(line.c_str() + at + 7);
        if (auto at = line.find("SSIM Y:"); at != std::string::npos)
            q.ssim = std::atof(line.c_str() + at + 7);
    }
    std::ifstream size(h264, std::ios::binary | std::ios::ate);
    // Opening at the end makes tellg the file size. For 180 frames, or 3 seconds, 3,000,000 bytes
    // come to 8000 kbit/s.
    q.kbit = double(size.tellg()) * 8 / (double(frames) / kFps) / 1000;
    return q;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 180;
    X264Options options;  // the session's settings unless told otherwise
    std::vector<double> rates = {2, 4, 8, 11.2};
    // Options are read in pairs, so a last option without a value is ignored, and an unknown one
    // is skipped along with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        // atoi gives 0 for text that is not a number, which the lower limit turns into 30 frames.
        if (!std::strcmp(argv[i], "--frames")) frames = std::max(30, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--preset")) options.preset = argv[i + 1];
        if (!std::strcmp(argv[i], "--threads")) options.threads = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--rates")) {
            rates.clear();
            std::stringstream s(argv[i + 1]);
            for (std::string r; std::getline(s, r, ',');) rates.push_back(std::atof(r.c_str()));
        }
    }
    // mkdtemp writes the final name into this array, so it must be writable, and dir points into
    // it.
    char dirTemplate[] = "/tmp/kestrune-quality-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir) return 1;
    const std::string raw = std::string(dir) + "/clip.yuv", ours = std::string(dir) + "/ours.h264",
                      theirs = std::string(dir) + "/ffmpeg.h264", err = std::string(dir) + "/err.txt";
    std::printf(
        "1920x1080 at %d fps, %d frames per clip; ours: preset %s, threads %d (0: the session's); PSNR and "
        "SSIM of luma; CPU ms per frame\n",
        kFps, frames, options.preset.c_str(), options.threads);
    std::printf("  %-9s %7s | %-32s | %-32s | %s\n", "clip", "Mbit/s", "ours: kbit/s PSNR SSIM cpu",
                "ffmpeg: kbit/s PSNR SSIM cpu", "cpu ratio, dPSNR");
    for (const char* name : {"terminal", "drag", "video"}) {
        const auto clip = makeClip(name, frames);
        // The raw file is written once per clip and serves both as ffmpeg's input and as the
        // reference for each comparison at all rates.
        writeRaw(clip, raw);
        for (double mbit : rates) {
            const auto bitRate = std::int64_t(mbit * 1e6);
            const double ourCpu = encodeOurs(clip, bitRate, ours, options);
            const Quality a = measure(raw, ours, frames, err);
            const double theirCpu = encodeFfmpeg(raw, bitRate, theirs, err);
            const Quality b = measure(raw, theirs, frames, err);
            // CPU seconds become milliseconds per frame: 0.9 s over 180 frames is 5 ms. In the
            // printed ratio, a value below 1 means that our encoder used less.
            const double ca = ourCpu * 1000 / frames, cb = theirCpu * 1000 / frames;
            std::printf(
                "  %-9s %7.1f | %7.0f %6.2f %6.4f %6.2f   | %7.0f %6.2f %6.4f %6.2f   | %5.2fx %+6.2f dB\n",
                name, mbit, a.kbit, a.psnr, a.ssim, ca, b.kbit, b.psnr, b.ssim, cb, cb > 0 ? ca / cb : 0,
                a.psnr - b.psnr);
            std::fflush(stdout);
        }
    }
    // rmdir removes only an empty directory, so the four files have to go first.
    std::remove(raw.c_str());
    std::remove(ours.c_str());
    std::remove(theirs.c_str());
    std::remove(err.c_str());
    ::rmdir(dir);
    return 0;
}
