/*
 * Follows the default sink's volume and mute state and changes them on request. Once the context
 * is ready, the code subscribes to changes and then runs the chain readServer(), onServerInfo(),
 * readSink(), onSinkInfo(), publish(); later events re-enter that chain at the server or at the
 * sink. When the connection fails, the context is dropped, an empty state is published and
 * connect() is tried again after a delay. defaultSink_ and sinkIndex_ decide which replies and
 * events still matter. The setters only send a request, and the new value comes back through an
 * event.
 */
#include "platform/linux/pulse_volume/pulse_audio_output.hpp"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>

#include <algorithm>
#include <cmath>

#include "base/logger.hpp"

namespace kestrune {
namespace {

// Gives up our reference only: the operation still runs and calls back. Null means that the
// request could not be sent.
void unref(pa_operation* op) {
    if (op) pa_operation_unref(op);
}

// 0.5 becomes 32768, half of PA_VOLUME_NORM (65536), and the clamp keeps requests from amplifying
// above 100 %. The value must not be NaN, which the clamp would let through; setVolume() checks
// for it.
pa_volume_t toVolume(double v) {
    return static_cast<pa_volume_t>(std::lround(std::clamp(v, 0.0, 1.0) * PA_VOLUME_NORM));
}

}  // namespace

PulseAudioOutput::PulseAudioOutput(Executor& executor, PulseOutputOptions options)
    : executor_(executor), options_(std::move(options)), mainloop_(executor) {
    connect();
}

PulseAudioOutput::~PulseAudioOutput() {
    // The timer's callback holds a bare pointer to this object, so it must not outlive it.
    reconnect_.cancel();
    dropContext();
}

bool PulseAudioOutput::isConnected() const {
    return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

void PulseAudioOutput::connect() {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Kestrune Host");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "org.orvellan.quorvale.host");
    context_ = pa_context_new_with_proplist(mainloop_.api(), "Kestrune Host", props);
    pa_proplist_free(props);
    if (!context_) return;
    pa_context_set_state_callback(context_, onContextState, this);
    pa_context_set_subscribe_callback(context_, onEvent, this);
    // Never start a server of our own: the user's session owns it.
    if (pa_context_connect(context_, options_.server ? options_.server->c_str() : nullptr,
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        onContextState(context_, this);
}

void PulseAudioOutput::dropContext() {
    if (!context_) return;
    // Disconnecting moves the context to TERMINATED, which would otherwise come back into
    // onContextState() and schedule another reconnect.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    // Pending operations are cancelled with the connection: their callbacks never run.
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

void PulseAudioOutput::onContextState(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseAudioOutput*>(userdata);
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            self->reportedFailure_ = false;
            // Subscribe before the first read, so that a change right after it still raises an
            // event.
            unref(pa_context_subscribe(
                context,
                static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr));
            self->readServer();
            return;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: {
            // Retried every few seconds: say it once until the server is back.
            if (!self->reportedFailure_)
                hostLog().error("cannot reach the sound server: " +
                                std::string(pa_strerror(pa_context_errno(context))));
            self->reportedFailure_ = true;
            // Not from inside the context's own callback: it is still using itself.
            self->executor_.post([self, alive = std::weak_ptr<int>(self->alive_), context] {
                // alive must be tested before self is touched, as the object may be gone by now.
                // The context comparison lets only the first of several posts for one context act.
                if (alive.expired() || self->context_ != context) return;
                self->dropContext();
                self->defaultSink_.clear();
                self->sinkIndex_ = PA_INVALID_INDEX;
                self->publish(std::nullopt);
                self->reconnect_ =
                    self->executor_.after(self->options_.reconnectDelay, [self] { self->connect(); });
            });
            return;
        }
        default:
            return;
    }
}

void PulseAudioOutput::onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index,
                               void* userdata) {
    auto* self = static_cast<PulseAudioOutput*>(userdata);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        self->readServer();  // the default sink may have moved
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && index == self->sinkIndex_) {
        // With the sink gone, its name is no use: ask the server which sink is the default now.
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE)
            self->readServer();
        else
            self->readSink(self->defaultSink_);
    }
}

void PulseAudioOutput::readServer() {
    if (context_) unref(pa_context_get_server_info(context_, onServerInfo, this));
}

void PulseAudioOutput::onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<PulseAudioOutput*>(userdata);
    const std::string name = info && info->default_sink_name ? info->default_sink_name : "";
    // Set before the sink is read, because onSinkInfo() compares each reply with it.
    self->defaultSink_ = name;
    if (name.empty()) {
        self->sinkIndex_ = PA_INVALID_INDEX;
        self->publish(std::nullopt);
        return;
    }
    self->readSink(name);
}

void PulseAudioOutput::readSink(const std::string& name) {
    if (context_ && !name.empty())
        unref(pa_context_get_sink_info_by_name(context_, name.c_str(), onSinkInfo, this));
}

void PulseAudioOutput::onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseAudioOutput*>(userdata);
    // A successful query calls back twice: once with the sink and eol 0, then with eol 1 and no
    // sink.
    if (eol != 0) {
        // No such sink (a default that names a sink being removed): nothing to show until it settles.
        if (eol < 0) {
            self->sinkIndex_ = PA_INVALID_INDEX;
            self->publish(std::nullopt);
        }
        return;
    }
    // A reply for a sink that stopped being the default meanwhile is stale.
    if (!info || self->defaultSink_ != info->name) return;
    self->sinkIndex_ = info->index;
    self->channels_ = info->volume;
    // The loudest channel stands for the sink, so a sink boosted past 100 % gives more than 1.
    self->publish(AudioOutputState{info->name, double(pa_cvolume_max(&info->volume)) / PA_VOLUME_NORM,
                                   info->mute != 0});
}

void PulseAudioOutput::publish(std::optional<AudioOutputState> state) {
    // An unchanged state is not announced, so repeated events with the same values stay quiet.
    if (state == state_) return;
    state_ = std::move(state);
    if (onChange) onChange();
}

void PulseAudioOutput::setVolume(const std::string& device, double volume) {
    if (!isConnected() || !std::isfinite(volume)) return;
    // Scaling the channels we know keeps the balance between them.
    if (!state_ || state_->device != device || !pa_cvolume_valid(&channels_)) return;
    // Left 65536 and right 32768 with volume 0.5 become 32768 and 16384. Working on a copy leaves
    // channels_ as the server last reported it.
    pa_cvolume channels = channels_;
    pa_cvolume_scale(&channels, toVolume(volume));
    unref(pa_context_set_sink_volume_by_name(context_, device.c_str(), &channels, nullptr, nullptr));
}

void PulseAudioOutput::setMuted(const std::string& device, bool muted) {
    if (isConnected())
        unref(pa_context_set_sink_mute_by_name(context_, device.c_str(), muted, nullptr, nullptr));
}

}  // namespace kestrune
