#include "platform/linux/x264/x264_compression_session.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "base/continuous_clock.hpp"
#include "base/logger.hpp"

// x264.h uses the fixed-width integer types without including their header.
#include <x264.h>
#include <cstdint>

namespace kestrune {
namespace {

constexpr std::int64_t kMaxFrameRateHint = 1'000;  // x264 takes an unsigned rate; it sizes the level
constexpr double kMinFrameInterval = 0.001;        // seconds
constexpr double kMaxFrameInterval = 0.5;          // a longer pause earns a frame no more
constexpr double kBufferMargin = 0.8;
constexpr double kRescaleStep = 0.05;            // rescale when the measured rate moves more than this
constexpr std::int64_t kRateWindowUs = 500'000;  // the frames whose mean interval gives the rate
// x264_encoder_reconfig restarts parts of the rate control: never more often than this.
constexpr std::int64_t kReconfigureEveryUs = 1'000'000;

__attribute__((format(printf, 3, 0))) void logFromX264(void*, int level, const char* format, va_list args) {
    if (level > X264_LOG_ERROR) return;
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    streamLog().error("x264: " + text);
}

int kbit(double bitsPerSecond) {
    return static_cast<int>(std::clamp(bitsPerSecond / 1000.0, 1.0, 2'000'000.0));
}

// ABR with VBV, always: x264 ignores a rate change on an encoder opened without VBV. VBV lets
// buffer + maxrate x T through in any T seconds, so maxrate = the average and the buffer holds the
// rest of the limit (for 1.5 x per second: half a second's worth).
// With scaledFrameRate x264 counts time in frames of 1/fps, so the rates are scaled by fps x the
// measured frame interval: each frame then gets the share of the budget that its time earns; the
// buffer is a fifth smaller, as x264 keeps VBV only approximately there and a full buffer (after a
// still screen) would otherwise reach the limit. With timestamps x264 does that sum itself.
void setRateControl(x264_param_t& p, const X264Settings& s, double scale, X264RateTiming timing) {
    const double average = static_cast<double>(std::max<std::int64_t>(s.bitRate, 1000));
    double buffer = average / 2;
    if (s.limitSeconds > 0 && s.limitBytes > 0) buffer = s.limitBytes * 8 - average * s.limitSeconds;
    if (timing == X264RateTiming::scaledFrameRate) buffer *= kBufferMargin;
    buffer = std::max(buffer, average / 30);
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = kbit(average * scale);
    p.rc.i_vbv_max_bitrate = kbit(average * scale);
    p.rc.i_vbv_buffer_size = kbit(buffer);
}

std::int64_t frameRateHint(const X264Settings& s) {
    return std::clamp<std::int64_t>(s.framesPerSecond, 1, kMaxFrameRateHint);
}

bool buildParams(x264_param_t& p, const X264Settings& s, const X264Options& o, const char* profile) {
    if (x264_param_default_preset(&p, o.preset.c_str(), s.lowLatency ? "zerolatency" : nullptr) < 0)
        return false;
    p.i_csp = X264_CSP_NV12;
    p.i_width = s.width;
    p.i_height = s.height;
    p.i_threads = o.threads > 0   ? o.threads
                  : o.threads < 0 ? X264_THREADS_AUTO
                                  : std::clamp<int>(int(std::thread::hardware_concurrency()), 1,
                                                    X264Options::kLatencyThreads);
    if (s.realTime) {  // nothing waits for later frames
        p.rc.i_lookahead = 0;
        p.i_sync_lookahead = 0;
        p.b_sliced_threads = 1;
        p.rc.b_mb_tree = 0;
    }
    if (!s.allowReordering) p.i_bframe = 0;
    // See setRateControl. The frames' timestamps are in microseconds.
    p.b_vfr_input = o.timing == X264RateTiming::timestamps ? 1 : 0;
    p.i_fps_num = static_cast<std::uint32_t>(frameRateHint(s));
    p.i_fps_den = 1;
    p.i_timebase_num = 1;
    p.i_timebase_den = 1'000'000;
    p.i_keyint_max = X264_KEYINT_MAX_INFINITE;  // keyframes by time, forced by the session
    p.b_annexb = 0;
    p.b_repeat_headers = 0;
    p.i_nal_hrd = X264_NAL_HRD_NONE;  // reconfiguring VBV would make HRD data invalid
    p.vui.i_colorprim = 1;            // BT.709, video range, as capture converts
    p.vui.i_transfer = 1;
    p.vui.i_colmatrix = 1;
    p.vui.b_fullrange = 0;
    p.i_log_level = X264_LOG_ERROR;
    p.pf_log = logFromX264;
    setRateControl(p, s, 1.0, o.timing);
    return profile == nullptr || x264_param_apply_profile(&p, profile) == 0;
}

const char* profileName(ProfileLevel level) {
    // x264 writes no constraint flags; High without B-frames is what Constrained High allows.
    return level == ProfileLevel::h264ConstrainedHighAutoLevel ? "high" : "main";
}

std::shared_ptr<const VideoFormatDescription> readFormat(x264_t* encoder, std::int32_t width,
                                                         std::int32_t height) {
    auto format = std::make_shared<VideoFormatDescription>();
    format->width = width;
    format->height = height;
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(encoder, &nals, &count) < 0) return format;
    std::vector<Bytes> sets;
    for (int type : {NAL_SPS, NAL_PPS}) {  // never the SEI (the encoder's version string)
        for (int i = 0; i < count; ++i) {
            if (nals[i].i_type != type || nals[i].i_payload <= 4) continue;
            sets.emplace_back(nals[i].p_payload + 4,
                              nals[i].p_payload + nals[i].i_payload);  // past the length
            break;
        }
    }
    if (sets.size() == 2) format->h264ParameterSets = std::move(sets);
    return format;
}

}  // namespace

std::unique_ptr<CompressionSession> X264VideoEncoder::createSession(std::int32_t width, std::int32_t height,
                                                                    bool lowLatencyRateControl) {
    // 4:2:0 needs even sides; x264 takes at most 16384 on each.
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 || width > 16'384 || height > 16'384) {
        return nullptr;
    }
    return std::make_unique<X264CompressionSession>(width, height, lowLatencyRateControl, options_);
}

X264CompressionSession::X264CompressionSession(std::int32_t width, std::int32_t height, bool lowLatency,
                                               X264Options options)
    : options_(std::move(options)) {
    settings_.width = width;
    settings_.height = height;
    settings_.lowLatency = lowLatency;
}

X264CompressionSession::~X264CompressionSession() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    if (encoder_) x264_encoder_close(encoder_);
}

bool X264CompressionSession::setRealTime(bool realTime) {
    std::lock_guard lock(mutex_);
    if (prepared_) return false;
    settings_.realTime = realTime;
    return true;
}

bool X264CompressionSession::setAllowFrameReordering(bool allow) {
    std::lock_guard lock(mutex_);
    if (prepared_) return false;
    settings_.allowReordering = allow;
    return true;
}

bool X264CompressionSession::setProfileLevel(ProfileLevel level) {
    std::lock_guard lock(mutex_);
    if (prepared_) return false;
    x264_param_t trial;
    if (!buildParams(trial, settings_, options_, profileName(level))) return false;
    settings_.profile = profileName(level);
    return true;
}

bool X264CompressionSession::setExpectedFrameRate(std::int64_t framesPerSecond) {
    std::lock_guard lock(mutex_);
    if (prepared_) return false;
    settings_.framesPerSecond = framesPerSecond;
    return true;
}

bool X264CompressionSession::setMaxKeyFrameIntervalDuration(std::int64_t seconds) {
    std::lock_guard lock(mutex_);
    keyIntervalUs_ = std::clamp<std::int64_t>(seconds, 0, 86'400) * 1'000'000;
    return true;
}

bool X264CompressionSession::setAverageBitRate(std::int64_t bitsPerSecond) {
    if (bitsPerSecond <= 0) return false;
    std::lock_guard lock(mutex_);
    settings_.bitRate = bitsPerSecond;
    rateChanged_ = prepared_;
    return true;
}

bool X264CompressionSession::setDataRateLimits(double bytes, double seconds) {
    if (!(bytes > 0) || !(seconds > 0) || !std::isfinite(bytes) || !std::isfinite(seconds)) return false;
    std::lock_guard lock(mutex_);
    settings_.limitBytes = bytes;
    settings_.limitSeconds = seconds;
    rateChanged_ = prepared_;
    return true;
}

bool X264CompressionSession::prepareToEncodeFrames() {
    std::lock_guard lock(mutex_);
    if (prepared_) return true;
    x264_param_t p;
    if (!buildParams(p, settings_, options_, settings_.profile)) return false;
    encoder_ = x264_encoder_open(&p);
    if (!encoder_) return false;
    format_ = readFormat(encoder_, settings_.width, settings_.height);
    prepared_ = true;
    worker_ = std::thread([this] { run(); });
    return true;
}

bool X264CompressionSession::encodeFrame(std::shared_ptr<const Nv12Frame> frame,
                                         std::int64_t presentationTimeUs, bool forceKeyFrame,
                                         EncodeOutputHandler handler) {
    if (!frame || !handler || !frame->isValid()) return false;
    std::lock_guard lock(mutex_);
    if (!prepared_ || stopping_ || frame->width != settings_.width || frame->height != settings_.height)
        return false;
    jobs_.push_back(
        Job{std::move(frame), presentationTimeUs, forceKeyFrame, std::move(handler), hostTimeMicros()});
    wake_.notify_one();
    return true;
}

void X264CompressionSession::run() {
    for (;;) {
        Job job;
        bool reconfigure = false;
        X264Settings rate;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) break;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            std::swap(reconfigure, rateChanged_);
            rate = settings_;
        }
        encode(std::move(job), reconfigure, rate);
    }
    dropAll();
}

void X264CompressionSession::encode(Job job, bool rateChanged, const X264Settings& rate) {
    const Nv12Frame& frame = *job.frame;
    // x264 wants strictly increasing timestamps; two submissions within one microsecond still differ.
    std::int64_t pts = job.presentationTimeUs;
    if (havePts_ && pts <= lastPts_) pts = lastPts_ + 1;
    const bool firstFrame = !havePts_;
    const double interval = firstFrame ? 0.0 : static_cast<double>(pts - lastPts_) * 1e-6;
    lastPts_ = pts;
    havePts_ = true;
    pendingRate_ = pendingRate_ || rateChanged;
    if (options_.timing == X264RateTiming::scaledFrameRate && !firstFrame) {
        // The rate of the last half second, by its mean interval: capture timing jitters on every
        // frame, and a pause (a still screen) is no interval of the stream's.
        if (interval <= kMaxFrameInterval)
            recentIntervals_.push_back({pts, std::max(interval, kMinFrameInterval)});
        while (!recentIntervals_.empty() && pts - recentIntervals_.front().first > kRateWindowUs)
            recentIntervals_.pop_front();
        if (!recentIntervals_.empty()) {
            double sum = 0;
            for (const auto& entry : recentIntervals_) sum += entry.second;
            const double scale = double(frameRateHint(rate)) * sum / double(recentIntervals_.size());
            if (std::abs(scale - appliedScale_) > kRescaleStep * appliedScale_)
                pendingScale_ = scale;
            else
                pendingScale_.reset();
        }
    }
    const bool mayReconfigure = !haveReconfig_ || pts - lastReconfigPts_ >= kReconfigureEveryUs;
    if (mayReconfigure && (pendingRate_ || pendingScale_)) {
        const double scale = pendingScale_.value_or(appliedScale_);
        x264_param_t p;
        x264_encoder_parameters(encoder_, &p);
        setRateControl(p, rate, scale, options_.timing);
        x264_encoder_reconfig(encoder_, &p);
        ++reconfigurations_;
        appliedScale_ = scale;
        pendingRate_ = false;
        pendingScale_.reset();
        lastReconfigPts_ = pts;
        haveReconfig_ = true;
    }

    std::int64_t keyIntervalUs = 0;
    {
        std::lock_guard lock(mutex_);
        keyIntervalUs = keyIntervalUs_;
    }
    const bool dueByTime = keyIntervalUs > 0 && (!haveKey_ || pts - lastKeyPts_ >= keyIntervalUs);

    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    in.img.plane[0] = const_cast<std::uint8_t*>(frame.y.data());  // x264 copies; it never writes input
    in.img.plane[1] = const_cast<std::uint8_t*>(frame.uv.data());
    in.img.i_stride[0] = frame.strideY;
    in.img.i_stride[1] = frame.strideUV;
    in.i_pts = pts;
    in.i_type = job.forceKeyFrame || dueByTime ? X264_TYPE_IDR : X264_TYPE_AUTO;

    FrameTimes times = frame.times;
    times.submittedUs = job.submittedUs;
    waiting_.push_back(Waiting{job.presentationTimeUs, frame.grabTimeUs, std::move(job.handler), times});

    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out;
    const int size = x264_encoder_encode(encoder_, &nals, &count, &in, &out);
    job.frame.reset();  // x264 has copied the picture: capture may reuse the buffer
    if (size < 0) {
        Waiting failed = std::move(waiting_.back());
        waiting_.pop_back();
        failed.handler(EncodeStatus::error, nullptr);
        return;
    }
    if (size == 0 || count == 0) return;  // held back by the encoder; comes out with a later frame

    Waiting done = std::move(waiting_.front());
    waiting_.pop_front();
    auto sample = std::make_shared<CompressedSample>();
    // A frame's NAL units are contiguous, each already after its 4-byte length.
    sample->data = Bytes(nals[0].p_payload, nals[0].p_payload + size);
    sample->attachments.push_back(SampleAttachments{!out.b_keyframe});
    sample->formatDescription = format_;
    sample->presentationTimeUs = done.presentationTimeUs;
    sample->grabTimeUs = done.grabTimeUs;
    sample->times = done.times;
    sample->times.encodedUs = hostTimeMicros();
    if (out.b_keyframe) {
        lastKeyPts_ = out.i_pts;
        haveKey_ = true;
    }
    done.handler(EncodeStatus::ok, std::move(sample));
}

void X264CompressionSession::dropAll() {
    std::deque<Job> jobs;
    {
        std::lock_guard lock(mutex_);
        jobs.swap(jobs_);
    }
    for (Waiting& w : waiting_) w.handler(EncodeStatus::frameDropped, nullptr);
    waiting_.clear();
    for (Job& j : jobs) j.handler(EncodeStatus::frameDropped, nullptr);
}

}  // namespace kestrune
