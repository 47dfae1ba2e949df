/*
 * Plays a video encoder whose sessions finish frames only on demand. The encoder and the sessions
 * it creates write to one shared log, so creation and later settings appear there in a single
 * sequence. Accepted frames wait in the session's queue with their handlers until the test
 * completes them, oldest first. Refusal flags let a test drive the fallback paths: those on the
 * encoder act at creation or are handed to the new session, while the one for frames sits on the
 * session itself.
 */
#pragma once
// A compression session that records what it is told and hands outputs back only when the test
// says so, for tests of the session set-up and of the frame pipeline.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fakes/call_log.hpp"
#include "platform/video_encoder.hpp"

namespace kestrune::testing {

struct FakeSessionLog {
    std::vector<std::string> calls;  // "name value", in call order
};

struct FakeSubmission {
    std::shared_ptr<const Nv12Frame> frame;
    std::int64_t presentationTimeUs = 0;
    bool forceKeyFrame = false;
    EncodeOutputHandler handler;
};

class FakeCompressionSession final : public CompressionSession {
  public:
    FakeCompressionSession(std::shared_ptr<FakeSessionLog> log, bool refuseHigh, bool refusePrepare)
        : log_(std::move(log)), refuseHigh_(refuseHigh), refusePrepare_(refusePrepare) {}

    bool setRealTime(bool v) override { return note("realTime", v ? "true" : "false"); }
    bool setAllowFrameReordering(bool v) override {
        return note("allowFrameReordering", v ? "true" : "false");
    }
    bool setProfileLevel(ProfileLevel level) override {
        // The attempt is logged even when it is refused, so a fallback shows up as "profileLevel
        // constrainedHigh" followed by "profileLevel main". The main level is accepted whatever
        // the flag says.
        const bool high = level == ProfileLevel::h264ConstrainedHighAutoLevel;
        note("profileLevel", high ? "constrainedHigh" : "main");
        return !(high && refuseHigh_);
    }
    bool setExpectedFrameRate(std::int64_t v) override {
        return note("expectedFrameRate", std::to_string(v));
    }
    bool setMaxKeyFrameIntervalDuration(std::int64_t v) override {
        return note("maxKeyFrameIntervalDuration", std::to_string(v));
    }
    bool setAverageBitRate(std::int64_t v) override { return note("averageBitRate", std::to_string(v)); }
    bool setDataRateLimits(double bytes, double seconds) override {
        // std::to_string prints a double with six decimals, so limits of 250000 and 1 are logged
        // as "dataRateLimits 250000.000000 1.000000".
        return note("dataRateLimits", std::to_string(bytes) + " " + std::to_string(seconds));
    }
    bool prepareToEncodeFrames() override {
        note("prepare", "");
        return !refusePrepare_;
    }
    bool encodeFrame(std::shared_ptr<const Nv12Frame> frame, std::int64_t pts, bool forceKeyFrame,
                     EncodeOutputHandler handler) override {
        // A refused frame is not queued and its handler is not called; the false result is the
        // only answer. Frames do not appear in the log either way, so look in submissions.
        if (refuseFrames) return false;
        submissions.push_back(FakeSubmission{std::move(frame), pts, forceKeyFrame, std::move(handler)});
        return true;
    }

    // Completes the oldest submission with the given result.
    void complete(EncodeStatus status, std::shared_ptr<const CompressedSample> sample) {
        // Needs at least one waiting submission. It is taken off the queue before its handler
        // runs, so a handler that submits another frame finds the queue already up to date.
        FakeSubmission s = std::move(submissions.front());
        submissions.pop_front();
        s.handler(status, std::move(sample));
    }

    bool refuseFrames = false;
    std::deque<FakeSubmission> submissions;

  private:
    bool note(const std::string& name, const std::string& value) {
        log_->calls.push_back(value.empty() ? name : name + " " + value);
        return true;
    }
    std::shared_ptr<FakeSessionLog> log_;
    bool refuseHigh_;
    bool refusePrepare_;
};

class FakeVideoEncoder final : public VideoEncoder, public RecordsCalls {
  public:
    FakeVideoEncoder() : RecordsCalls("encoder") {}

    std::unique_ptr<CompressionSession> createSession(std::int32_t width, std::int32_t height,
                                                      bool lowLatency) override {
        log->calls.push_back("create " + std::to_string(width) + "x" + std::to_string(height) +
                             (lowLatency ? " lowLatency" : ""));
        record(log->calls.back());
        // The request is already logged here, so refused ones can be checked too. With only
        // refuseLowLatency set, a second try without lowLatency succeeds.
        if ((lowLatency && refuseLowLatency) || refuseAll) return nullptr;
        // The session copies both flags now; changing them on the encoder later affects only
        // sessions created afterwards.
        auto session = std::make_unique<FakeCompressionSession>(log, refuseHigh, refusePrepare);
        // Not an owner: the caller holds the session, so this pointer is valid only while the
        // caller keeps it. A refused request leaves it at the previous session.
        last = session.get();
        return session;
    }

    std::shared_ptr<FakeSessionLog> log = std::make_shared<FakeSessionLog>();
    bool refuseLowLatency = false;
    bool refuseAll = false;
    bool refuseHigh = false;
    bool refusePrepare = false;
    FakeCompressionSession* last = nullptr;
};

}  // namespace kestrune::testing
