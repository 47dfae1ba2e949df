#pragma once
// Helpers of the capture tests: a painter window, a collector of samples, and picture measures.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/screen_capture.hpp"
#include "support/child_process.hpp"
#include "support/xvfb_display.hpp"

namespace kestrune::testing {

// Polls pred until it holds or timeout passes; returns pred().
template <class F>
bool eventually(F pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// A painter client: a window of one colour with a white bar that moves fps times a second.
class Painter {
  public:
    Painter(const XvfbDisplay& x, int left, int top, int width, int height, const std::string& rgb, int fps) {
        SpawnOptions o = x.spawnOptions();
        o.stdoutPath = out_.file("window");
        process_ = ChildProcess({KESTRUNE_PAINTER, std::to_string(left), std::to_string(top),
                                 std::to_string(width), std::to_string(height), rgb, std::to_string(fps)},
                                o);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline && window_ == 0) {
            std::ifstream in(out_.file("window"));
            in >> window_;
            if (window_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::uint32_t window() const { return window_; }
    void holdStill() { ::kill(process_.pid(), SIGUSR1); }
    void move() { ::kill(process_.pid(), SIGUSR2); }
    void close() { process_.stop(); }

  private:
    TempDir out_;
    ChildProcess process_;
    std::uint32_t window_ = 0;
};

// Mean of the Cb and Cr planes: tells the colours of the tests apart (red: high Cr, blue: high Cb,
// green: both low).
struct Chroma {
    double cb = 0;
    double cr = 0;
};
inline Chroma meanChroma(const Nv12Frame& f) {
    double cb = 0, cr = 0;
    std::size_t n = 0;
    for (std::int32_t row = 0; row < (f.height + 1) / 2; ++row)
        for (std::int32_t col = 0; col + 1 < f.width; col += 2, ++n) {
            cb += f.uv[std::size_t(row) * f.strideUV + col];
            cr += f.uv[std::size_t(row) * f.strideUV + col + 1];
        }
    return n ? Chroma{cb / n, cr / n} : Chroma{};
}

// SysV shared-memory segments that this process created and that still exist. A segment marked
// for removal lives on while the X server has it attached, so this waits up to `settle` for none.
inline int ownShmSegments(std::chrono::milliseconds settle = std::chrono::milliseconds(0)) {
    const auto deadline = std::chrono::steady_clock::now() + settle;
    for (;;) {
        int count = 0;
        std::ifstream in("/proc/sysvipc/shm");
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            long key = 0, id = 0, perms = 0, size = 0, cpid = 0;
            if (fields >> key >> id >> perms >> size >> cpid && cpid == ::getpid()) ++count;
        }
        if (count == 0 || std::chrono::steady_clock::now() >= deadline) return count;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Counts what a stream delivers and keeps the newest picture; thread-safe.
class SampleCollector : public CaptureStreamDelegate {
  public:
    std::function<void(ScreenSample)> screenHandler() {
        return [this](ScreenSample s) {
            std::lock_guard lock(mutex_);
            if (s.status == CaptureFrameStatus::complete) ++frames_;
            latest_ = s.frame;
            changed_.notify_all();
        };
    }
    std::function<void(AudioSample)> audioHandler() {
        return [this](AudioSample s) {
            std::lock_guard lock(mutex_);
            const auto* p = reinterpret_cast<const float*>(s.data.data());
            for (std::size_t i = 0; i < s.data.size() / sizeof(float); ++i) {
                sumSquares_ += double(p[i]) * p[i];
                ++audioValues_;
            }
            audioFormat_ = s.format;
        };
    }
    void streamDidStop(const CaptureStream&, const CaptureError& error) override {
        std::lock_guard lock(mutex_);
        stops_.push_back(error.localizedDescription);
        changed_.notify_all();
    }

    int frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // Frames delivered within the next `d`.
    int framesDuring(std::chrono::milliseconds d) {
        const int before = frames();
        std::this_thread::sleep_for(d);
        return frames() - before;
    }
    std::shared_ptr<const Nv12Frame> waitForFrame(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [this] { return latest_ != nullptr; });
        return latest_;
    }
    std::shared_ptr<const Nv12Frame> latest() {
        std::lock_guard lock(mutex_);
        return latest_;
    }
    bool waitForStop(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return !stops_.empty(); });
    }
    std::vector<std::string> stops() {
        std::lock_guard lock(mutex_);
        return stops_;
    }
    double audioRms() {
        std::lock_guard lock(mutex_);
        return audioValues_ ? std::sqrt(sumSquares_ / double(audioValues_)) : 0.0;
    }
    std::size_t audioValues() {
        std::lock_guard lock(mutex_);
        return audioValues_;
    }
    std::optional<PcmFormat> audioFormat() {
        std::lock_guard lock(mutex_);
        return audioFormat_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int frames_ = 0;
    std::shared_ptr<const Nv12Frame> latest_;
    std::vector<std::string> stops_;
    double sumSquares_ = 0;
    std::size_t audioValues_ = 0;
    std::optional<PcmFormat> audioFormat_;
};

// Waits for a completion that arrives on another thread.
class Waiter {
  public:
    CaptureCompletion completion() {
        return [this](std::optional<CaptureError> e) {
            std::lock_guard lock(mutex_);
            error_ = e;
            done_ = true;
            cv_.notify_all();
        };
    }
    // False on time-out; the error, if any, in error().
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [this] { return done_; });
    }
    const std::optional<CaptureError>& error() const { return error_; }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::optional<CaptureError> error_;
};

}  // namespace kestrune::testing
