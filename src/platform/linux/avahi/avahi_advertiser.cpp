#include "platform/linux/avahi/avahi_advertiser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include <list>

#include "base/after_if_alive.hpp"
#include "base/logger.hpp"
#include "platform/linux/avahi/avahi_executor_poll.hpp"

namespace kestrune {
namespace {

constexpr std::size_t kMaxNameBytes = 63;
constexpr auto kReconnectDelay = std::chrono::seconds(5);

// One service and its Avahi group. The group holds this address as callback data and the
// registration uses it as its handle, so an Entry must not move while either exists.
struct Entry {
    DnsSdService service;  // name: the one currently tried
    AvahiEntryGroup* group = nullptr;
    AvahiAdvertiser::Core* core = nullptr;
};

}  // namespace

class AvahiAdvertiser::Core : public std::enable_shared_from_this<Core> {
  public:
    explicit Core(Executor& executor) : poll_(executor) {}
    // Frees the client while poll_ still exists, because the client releases its watches and
    // timeouts through that object.
    ~Core() { dropClient(); }

    // With AVAHI_CLIENT_NO_FAIL a client is created even when the daemon is not running, and it
    // waits in the CONNECTING state. Null means that no client could be created at all, and that
    // case is retried by timer.
    void connect() {
        int error = 0;
        client_ = avahi_client_new(poll_.api(), AVAHI_CLIENT_NO_FAIL, &Core::clientChanged, this, &error);
        if (client_) return;
        noteAbsent(error);
        scheduleReconnect();
    }

    Entry* add(const DnsSdService& service) {
        entries_.push_back(std::make_unique<Entry>(Entry{service, nullptr, this}));
        Entry* e = entries_.back().get();
        e->service.name = validName(service.name);
        publish(e);
        return e;
    }

    // The group is freed first, which withdraws the service, because it still points to the Entry
    // as callback data. After dropClient() the group is null and only the list entry goes.
    void remove(Entry* e) {
        if (e->group) avahi_entry_group_free(e->group);
        entries_.remove_if([e](const auto& p) { return p.get() == e; });
    }

  private:
    static void clientChanged(AvahiClient* client, AvahiClientState state, void* userdata) {
        auto* self = static_cast<Core*>(userdata);
        // avahi_client_new calls back before it returns.
        if (!self->client_) self->client_ = client;
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                if (self->absent_) hostLog().notice("DNS-SD is available again");
                self->absent_ = false;
                for (auto& e : self->entries_) self->publish(e.get());
                break;
            // A reset empties the group but keeps it, so publish() can fill the same group again
            // on the next RUNNING state.
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The host name changes; our records come back once the client runs again.
                for (auto& e : self->entries_)
                    if (e->group) avahi_entry_group_reset(e->group);
                break;
            case AVAHI_CLIENT_CONNECTING:
                self->noteAbsent(AVAHI_ERR_NO_DAEMON);
                break;
            case AVAHI_CLIENT_FAILURE: {
                // Typically the daemon went away: start over with a new client later.
                self->noteAbsent(avahi_client_errno(client));
                std::weak_ptr<Core> weak = self->weak_from_this();
                // Posted so that the client is not freed inside its own callback. The weak pointer
                // makes the task do nothing if the Core is gone by then.
                self->poll_.executor().post([weak] {
                    if (auto core = weak.lock()) {
                        core->dropClient();
                        core->connect();
                    }
                });
                break;
            }
        }
    }

    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
        auto* e = static_cast<Entry*>(userdata);
        if (!e->group) e->group = group;
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                hostLog().info("Advertising " + e->service.type + " as \"" + e->service.name + "\"");
                break;
            case AVAHI_ENTRY_GROUP_COLLISION:
                // A collision found on the network arrives here, after the commit. The reset has
                // to come before publish(), which skips a group that still holds records.
                e->core->rename(e);
                avahi_entry_group_reset(group);
                e->core->publish(e);
                break;
            case AVAHI_ENTRY_GROUP_FAILURE:
                hostLog().error("Could not advertise " + e->service.type + " (" +
                                avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))) +
                                ")");
                break;
            default:
                break;
        }
    }

    void rename(Entry* e) {
        char* next = avahi_alternative_service_name(e->service.name.c_str());
        if (next) {
            e->service.name = validName(next);
            avahi_free(next);
        }
    }

    void publish(Entry* e) {
        if (!client_ || avahi_client_get_state(client_) != AVAHI_CLIENT_S_RUNNING) return;
        if (!e->group) e->group = avahi_entry_group_new(client_, &Core::groupChanged, e);
        // A group that still has records is left alone, so a repeated RUNNING notice does not add
        // the service twice.
        if (!e->group || !avahi_entry_group_is_empty(e->group)) return;
        if (e->service.name.empty()) {
            const char* host = avahi_client_get_host_name(client_);
            e->service.name = validName(host ? host : "Kestrune Host");
        }
        AvahiStringList* txt = nullptr;
        // Avahi adds each pair at the head of its list, so walking backwards keeps the order of
        // service.txt.
        for (auto it = e->service.txt.rbegin(); it != e->service.txt.rend(); ++it)
            txt = avahi_string_list_add_pair(txt, it->first.c_str(), it->second.c_str());
        // A name already used by a service on this host is refused at once, so the next name is
        // tried right here, with at most 20 attempts.
        for (int tries = 0; tries < 20; ++tries) {
            const int result = avahi_entry_group_add_service_strlst(
                e->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), e->service.name.c_str(),
                e->service.type.c_str(), nullptr, nullptr, e->service.port, txt);
            if (result == AVAHI_ERR_COLLISION) {
                rename(e);
                continue;
            }
            if (result == AVAHI_OK)
                avahi_entry_group_commit(e->group);
            else
                hostLog().error("Could not advertise " + e->service.type + " (" + avahi_strerror(result) +
                                ")");
            break;
        }
        avahi_string_list_free(txt);
    }

    void dropClient() {
        // Freeing the client frees its groups.
        for (auto& e : entries_) e->group = nullptr;
        if (client_) avahi_client_free(client_);
        client_ = nullptr;
    }

    void scheduleReconnect() {
        reconnect_.cancel();
        reconnect_ = afterIfAlive(poll_.executor(), kReconnectDelay, weak_from_this(),
                                  [](Core& core) { core.connect(); });
    }

    void noteAbsent(int error) {
        if (absent_) return;
        absent_ = true;
        hostLog().notice(std::string("DNS-SD is not available (") + avahi_strerror(error) +
                         "); the host is not advertised until avahi-daemon runs");
    }

    AvahiExecutorPoll poll_;
    AvahiClient* client_ = nullptr;
    std::list<std::unique_ptr<Entry>> entries_;
    TaskHandle reconnect_;
    bool absent_ = false;
};

namespace {

class AvahiRegistration final : public DnsSdRegistration {
  public:
    AvahiRegistration(std::shared_ptr<AvahiAdvertiser::Core> core, Entry* entry)
        : core_(std::move(core)), entry_(entry) {}
    ~AvahiRegistration() override;

  private:
    std::shared_ptr<AvahiAdvertiser::Core> core_;
    Entry* entry_;
};

}  // namespace

AvahiAdvertiser::AvahiAdvertiser(Executor& executor) : core_(std::make_shared<Core>(executor)) {
    core_->connect();
}

AvahiAdvertiser::~AvahiAdvertiser() = default;

std::unique_ptr<DnsSdRegistration> AvahiAdvertiser::advertise(const DnsSdService& service) {
    return std::make_unique<AvahiRegistration>(core_, core_->add(service));
}

AvahiRegistration::~AvahiRegistration() {
    core_->remove(entry_);
}

std::string AvahiAdvertiser::validName(const std::string& name) {
    if (name.size() <= kMaxNameBytes) return name;
    // name[cut] is the first byte to be dropped. With 62 ASCII bytes followed by a two-byte
    // character, cut starts at 63 on the continuation byte, steps back to 62 on the lead byte and
    // stops, leaving 62 bytes.
    std::size_t cut = kMaxNameBytes;
    // Step back over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

}  // namespace kestrune
