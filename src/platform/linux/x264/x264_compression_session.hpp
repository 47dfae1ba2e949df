#pragma once
// One libx264 encoder behind the compression-session interface. Properties are collected until
// prepareToEncodeFrames opens the encoder; the rate settings also reach a running encoder (through
// x264_encoder_reconfig, on the worker between two frames, at most once a second).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/x264/x264_video_encoder.hpp"

typedef struct x264_t x264_t;  // NOLINT: as x264.h declares it

namespace kestrune {

// What the properties asked for; turned into x264 parameters when the encoder opens.
struct X264Settings {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool lowLatency = true;
    bool realTime = false;
    bool allowReordering = true;
    const char* profile = nullptr;
    std::int64_t framesPerSecond = 30;
    std::int64_t bitRate = 2'000'000;
    double limitBytes = 0;
    double limitSeconds = 0;
};

class X264CompressionSession final : public CompressionSession {
  public:
    X264CompressionSession(std::int32_t width, std::int32_t height, bool lowLatency, X264Options options);
    ~X264CompressionSession() override;
    X264CompressionSession(const X264CompressionSession&) = delete;
    X264CompressionSession& operator=(const X264CompressionSession&) = delete;

    bool setRealTime(bool realTime) override;
    bool setAllowFrameReordering(bool allow) override;
    bool setProfileLevel(ProfileLevel level) override;
    bool setExpectedFrameRate(std::int64_t framesPerSecond) override;
    bool setMaxKeyFrameIntervalDuration(std::int64_t seconds) override;
    bool setAverageBitRate(std::int64_t bitsPerSecond) override;
    bool setDataRateLimits(double bytes, double seconds) override;
    bool prepareToEncodeFrames() override;
    bool encodeFrame(std::shared_ptr<const Nv12Frame> frame, std::int64_t presentationTimeUs,
                     bool forceKeyFrame, EncodeOutputHandler handler) override;

    // How often the rate settings have reached the running encoder.
    std::int64_t reconfigurations() const { return reconfigurations_.load(); }

  private:
    struct Job {
        std::shared_ptr<const Nv12Frame> frame;
        std::int64_t presentationTimeUs = 0;
        bool forceKeyFrame = false;
        EncodeOutputHandler handler;
        std::int64_t submittedUs = 0;
    };
    struct Waiting {  // submitted to x264, output not yet out
        std::int64_t presentationTimeUs = 0;
        std::int64_t grabTimeUs = 0;
        EncodeOutputHandler handler;
        FrameTimes times;
    };
    void run();
    void encode(Job job, bool rateChanged, const X264Settings& rate);
    void dropAll();

    const X264Options options_;

    mutable std::mutex mutex_;  // guards everything below up to the worker's own state
    std::condition_variable wake_;
    X264Settings settings_;
    std::int64_t keyIntervalUs_ = 0;  // 0: none by time
    bool rateChanged_ = false;
    bool prepared_ = false;
    bool stopping_ = false;
    std::deque<Job> jobs_;

    // Worker thread only (after prepare).
    x264_t* encoder_ = nullptr;
    std::shared_ptr<const VideoFormatDescription> format_;
    std::deque<Waiting> waiting_;
    double appliedScale_ = 1.0;
    std::int64_t lastPts_ = 0;
    bool havePts_ = false;
    // Rate settings reach x264 at most once a second: what waits, and when they last did.
    bool pendingRate_ = false;
    std::optional<double> pendingScale_;
    std::int64_t lastReconfigPts_ = 0;
    bool haveReconfig_ = false;
    std::deque<std::pair<std::int64_t, double>> recentIntervals_;
    std::atomic<std::int64_t> reconfigurations_{0};  // (pts, seconds since the one before)

    std::int64_t lastKeyPts_ = 0;
    bool haveKey_ = false;
    std::thread worker_;
};

}  // namespace kestrune
