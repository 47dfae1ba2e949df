// The stream from X display to test phone over the real TLS connection: a private Xvfb with painter
// windows, a private PulseAudio playing a tone, the stream host, and the phone decoding everything
// with libavcodec.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <png.h>
#include <future>

#include "integration/capture/capture_fixtures.hpp"
#include "stream_processes.hpp"
#include "support/pulse_server.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::Painter;
using testing::PulseServer;
using testing::runPhone;
using testing::SpawnOptions;
using testing::StreamHostProcess;
using testing::XvfbDisplay;

struct Rgb {
    int r = 0, g = 0, b = 0;
};

class PngPicture {
  public:
    explicit PngPicture(const std::string& path) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path.c_str())) return;
        image.format = PNG_FORMAT_RGB;
        pixels_.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, pixels_.data(), 0, nullptr)) {
            pixels_.clear();
            return;
        }
        width_ = static_cast<int>(image.width);
        height_ = static_cast<int>(image.height);
    }
    bool ok() const { return width_ > 0; }
    int width() const { return width_; }
    int height() const { return height_; }
    Rgb at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width_ + x) * 3;
        return {pixels_[i], pixels_[i + 1], pixels_[i + 2]};
    }

  private:
    std::vector<unsigned char> pixels_;
    int width_ = 0;
    int height_ = 0;
};

SpawnOptions hostEnvironment(const XvfbDisplay& x, const PulseServer* pulse) {
    auto o = x.spawnOptions();
    if (pulse)
        for (const auto& [k, v] : pulse->spawnOptions().env) o.env[k] = v;
    return o;
}

bool near(const Rgb& c, const Rgb& want, int tolerance = 40) {
    return std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
           std::abs(c.b - want.b) <= tolerance;
}

TEST(StreamEndToEnd, ThePhoneDecodesEveryFramePictureAndTone) {
    XvfbDisplay x({1280, 720, false});
    KESTRUNE_REQUIRE_DISPLAY(x);
    PulseServer pulse;
    KESTRUNE_REQUIRE_PULSE(pulse);
    Painter red(x, 100, 100, 400, 300, "ff0000", 30);
    Painter blue(x, 700, 300, 400, 300, "0000ff", 30);
    ASSERT_NE(red.window(), 0u);
    ASSERT_NE(blue.window(), 0u);
    auto tone = pulse.startTone(440, 12);
    ASSERT_TRUE(tone.started());
    StreamHostProcess host(hostEnvironment(x, &pulse));
    ASSERT_GT(host.port(), 0) << host.log();

    testing::TempDir frames;
    const auto report =
        runPhone(host.port(), {"--audio", "--keyframe-at", "2", "--save-frames", frames.path()}, 5);
    ASSERT_FALSE(report.is_discarded()) << host.log();
    const auto summary = host.stop();

    // Video: every frame decodes; the first is a keyframe and every keyframe comes right after
    // its format; the keyframe asked for arrives promptly (the 5 s keyframes are further off).
    EXPECT_GE(report["frames"], 60) << report;
    EXPECT_EQ(report["decoded"], report["frames"]) << report;
    EXPECT_EQ(report["decodeErrors"], 0) << report;
    EXPECT_EQ(report["framesBeforeFormat"], 0) << report;
    EXPECT_EQ(report["keyframesWithoutFormat"], 0) << report;
    EXPECT_EQ(report["protocolErrors"], 0) << report;
    EXPECT_TRUE(report["firstFrameKeyframe"]) << report;
    EXPECT_GE(report["keyframes"], 2) << report;
    EXPECT_GE(report["keyframeAfterRequestMs"], 0.0) << report;
    EXPECT_LT(report["keyframeAfterRequestMs"], 1000.0) << report;
    EXPECT_EQ(report["width"], 1280);
    EXPECT_EQ(report["height"], 720);

    // The picture shows the painters where they are, and the desktop around them.
    PngPicture last(frames.file("last.png"));
    ASSERT_TRUE(last.ok());
    ASSERT_EQ(last.width(), 1280);
    const Rgb black{0, 0, 0};
    // The white bar covers at most one of the four points on each painter.
    int redHits = 0, blueHits = 0;
    for (int px : {120, 220, 320, 420}) redHits += near(last.at(px, 250), {255, 0, 0});
    for (int px : {720, 820, 920, 1020}) blueHits += near(last.at(px, 450), {0, 0, 255});
    EXPECT_GE(redHits, 3);
    EXPECT_GE(blueHits, 3);
    EXPECT_TRUE(near(last.at(600, 650), black));
    EXPECT_TRUE(near(last.at(50, 50), black));

    // Audio: the format first, packets that decode, and the tone that played.
    EXPECT_GE(report["audioFormats"], 1) << report;
    EXPECT_GE(report["audioPackets"], 40) << report;
    EXPECT_EQ(report["audioDecodeErrors"], 0) << report;
    EXPECT_NEAR(report["audioHz"].get<double>(), 440.0, 10.0) << report;
    EXPECT_GT(report["audioRms"].get<double>(), 0.05) << report;

    // The host saw every frame's send through and never had more than two out.
    ASSERT_FALSE(summary.is_discarded()) << host.log();
    EXPECT_GE(summary["frames"], report["frames"]) << summary;  // the phone stops reading first
    EXPECT_LE(summary["maxSendsInFlight"], 2) << summary;
    EXPECT_EQ(summary["failedSends"], 0) << summary;
}

// A bare TCP connect to the host, without a TLS byte.
int connectPlain(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Only a phone that proved the key takes over the stream; a port scan or a silent socket does not.
TEST(StreamEndToEnd, BareConnectionsDoNotEndARunningStream) {
    XvfbDisplay x({640, 480, false});
    KESTRUNE_REQUIRE_DISPLAY(x);
    Painter red(x, 100, 100, 200, 200, "ff0000", 30);
    ASSERT_NE(red.window(), 0u);
    StreamHostProcess host(hostEnvironment(x, nullptr));
    ASSERT_GT(host.port(), 0) << host.log();

    constexpr double kSeconds = 4;
    const auto begin = std::chrono::steady_clock::now();
    auto phone = std::async(std::launch::async, [&] { return runPhone(host.port(), {}, kSeconds); });
    // Once frames are being captured for the phone, connect without a handshake and stay.
    const auto deadline = begin + 30s;
    bool streaming = false;
    while (!streaming && std::chrono::steady_clock::now() < deadline &&
           phone.wait_for(20ms) == std::future_status::timeout) {
        for (const auto& line : host.trace()) streaming = streaming || line.value("captured", 0) > 0;
    }
    ASSERT_TRUE(streaming) << host.log();
    std::vector<int> bare;
    for (int i = 0; i < 3; ++i) bare.push_back(connectPlain(host.port()));
    const auto report = phone.get();
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    for (int fd : bare) {
        EXPECT_GE(fd, 0);
        if (fd >= 0) ::close(fd);
    }
    ASSERT_FALSE(report.is_discarded()) << host.log();
    // The phone read for its whole time: its link was not cut when the others connected.
    EXPECT_GE(ran, kSeconds) << report;
    EXPECT_GE(report["frames"], 1) << report;
    EXPECT_EQ(report["protocolErrors"], 0) << report;
}

}  // namespace
}  // namespace kestrune
