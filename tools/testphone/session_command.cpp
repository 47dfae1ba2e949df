// session --host ADDR --port N --key-file PATH [--name NAME] [--quick] [--apps] [--icons N] [--wait S]
//         [--send STEPS] [--linger S]
// Says hello as the phone does and reports, as one JSON object, what the host answered: the order of
// the hello answers, the welcome, the keyboard layout, the front app, the host state and, with --apps,
// the app list and the icons of its first N apps. --send takes a JSON array of steps played after the
// hello answers: a control message as it goes on the wire ({"key":{"_0":{"code":0,"isDown":true}}}),
// {"sleep": S}, a silence of S seconds with the connection open, or {"await": {CASE: PATTERN}}, reading
// until the host sends that case with a value holding PATTERN (objects member by member, anything else
// equal; an error in the report when none came by the deadline). The report then lists under
// "received" the cases the host sent meanwhile, under "welcomes" their welcome values in order and
// under "pointerPosition" the last position. With
// --linger it then stays connected for S more seconds or until the host closes, and reports what came
// later ("later", "closed", the last "macClipboard" and "replaced"); each later message is also named on
// standard error as it comes. Reads the wire with its own JSON code, so the host's coder is checked by
// something other than itself.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "base/base64.hpp"
#include "base/key_file.hpp"
#include "command.hpp"
#include "phone_frames.hpp"
#include "stream_link.hpp"

namespace kestrune::testphone {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

struct Options {
    StreamLink::Options link;
    std::string name = "Test phone";
    bool quick = false;
    bool apps = false;
    std::size_t icons = 12;
    double waitSeconds = 10;
    nlohmann::json steps = nlohmann::json::array();
    double lingerSeconds = 0;
};

std::optional<Options> parse(const std::vector<std::string>& args) {
    Options o;
    std::string keyFile;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        char* end = nullptr;
        if (a == "--quick") {
            o.quick = true;
        } else if (a == "--apps") {
            o.apps = true;
        } else if (a == "--host" && hasValue) {
            o.link.host = args[++i];
        } else if (a == "--port" && hasValue) {
            const long port = std::strtol(args[++i].c_str(), &end, 10);
            if (*end || port < 1 || port > 65535) return std::nullopt;
            o.link.port = static_cast<int>(port);
        } else if (a == "--key-file" && hasValue) {
            keyFile = args[++i];
        } else if (a == "--name" && hasValue) {
            o.name = args[++i];
        } else if (a == "--icons" && hasValue) {
            const long n = std::strtol(args[++i].c_str(), &end, 10);
            if (*end || n < 0 || n > 1000) return std::nullopt;
            o.icons = static_cast<std::size_t>(n);
        } else if (a == "--send" && hasValue) {
            o.steps = nlohmann::json::parse(args[++i], nullptr, false);
            if (!o.steps.is_array()) return std::nullopt;
            for (const auto& step : o.steps)
                if (!step.is_object() || step.size() != 1 ||
                    (step.contains("sleep") &&
                     !(step["sleep"].is_number() && step["sleep"] >= 0 && step["sleep"] <= 600)) ||
                    (step.contains("await") && !(step["await"].is_object() && step["await"].size() == 1)))
                    return std::nullopt;
        } else if (a == "--linger" && hasValue) {
            o.lingerSeconds = std::strtod(args[++i].c_str(), &end);
            if (*end || !(o.lingerSeconds > 0 && o.lingerSeconds <= 600)) return std::nullopt;
        } else if (a == "--wait" && hasValue) {
            o.waitSeconds = std::strtod(args[++i].c_str(), &end);
            if (*end || !(o.waitSeconds > 0 && o.waitSeconds <= 600)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (o.link.host.empty() || o.link.port <= 0 || keyFile.empty()) return std::nullopt;
    auto key = readKeyFile(keyFile);
    if (!key) {
        std::fprintf(stderr, "session: %s\n", key.error().c_str());
        return std::nullopt;
    }
    o.link.connectionKey = std::move(*key);
    o.link.command = "session";
    return o;
}

// Whether value holds pattern: an object's members each held by the value's member of that name.
bool holds(const json& value, const json& pattern) {
    if (!pattern.is_object()) return value == pattern;
    if (!value.is_object()) return false;
    for (const auto& [name, member] : pattern.items())
        if (!value.contains(name) || !holds(value[name], member)) return false;
    return true;
}

// A 96x96 PNG, read from its signature and header.
bool isIconPNG(const std::string& base64) {
    auto png = base64Decode(base64);
    static const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!png || png->size() < 24 || !std::equal(std::begin(signature), std::end(signature), png->begin()))
        return false;
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t((*png)[at]) << 24) | (std::uint32_t((*png)[at + 1]) << 16) |
               (std::uint32_t((*png)[at + 2]) << 8) | std::uint32_t((*png)[at + 3]);
    };
    return be32(16) == 96 && be32(20) == 96;
}

class Phone {
  public:
    Phone(StreamLink& link, Clock::time_point deadline) : link_(link), deadline_(deadline) {}

    bool send(const json& message) {
        const std::string text = message.dump();
        return link_.write(
            writeFrame(1, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    }
    // The next control message as (case, value); none at the deadline or when the link ends.
    std::optional<std::pair<std::string, json>> next(std::optional<Clock::time_point> by = std::nullopt) {
        const auto until = by ? std::min(*by, deadline_) : deadline_;
        for (;;) {
            while (auto frame = collector_.next()) {
                if (frame->kind != 1) continue;
                auto parsed = json::parse(frame->payload.begin(), frame->payload.end(), nullptr, false);
                if (!parsed.is_object() || parsed.size() != 1) {
                    errors.push_back("a control message is not an object with one member");
                    continue;
                }
                return std::pair{parsed.begin().key(), parsed.begin().value()};
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            auto bytes = link_.read(256 * 1024, static_cast<int>(left));
            if (!bytes) return std::nullopt;
            collector_.append(*bytes);
        }
    }
    // Messages up to and including the first of the case wanted.
    std::optional<json> until(const std::string& wanted, std::vector<std::string>* order = nullptr,
                              std::optional<Clock::time_point> by = std::nullopt) {
        while (auto m = next(by)) {
            if (order) order->push_back(m->first);
            if (m->first == wanted) return m->second;
            seen[m->first] = m->second;
        }
        return std::nullopt;
    }

    std::map<std::string, json> seen;
    std::vector<std::string> errors;

  private:
    StreamLink& link_;
    Clock::time_point deadline_;
    FrameCollector collector_;
};

int run(std::vector<std::string> args) {
    auto options = parse(args);
    if (!options) {
        std::fprintf(stderr,
                     "usage: kestrune-testphone session --host ADDR --port N --key-file PATH [--name NAME] "
                     "[--quick] [--apps] [--icons N] [--wait S] [--send STEPS] [--linger S]\n");
        return 2;
    }
    auto link = StreamLink::open(options->link);
    if (!link) return 1;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(options->waitSeconds + options->lingerSeconds));
    Phone phone(*link, deadline);
    json hello = {{"deviceName", options->name}, {"protocolVersion", 2}};
    if (options->quick) hello["isQuickAction"] = true;
    if (!phone.send({{"hello", {{"_0", hello}}}})) return 1;

    json report;
    std::vector<std::string> order;
    auto last = phone.until(options->quick ? "welcome" : "hostState", &order);
    report["order"] = order;
    for (auto& [name, value] : phone.seen) report[name] = value.contains("_0") ? value["_0"] : value;
    if (last) report[order.back()] = last->contains("_0") ? (*last)["_0"] : *last;
    if (report.contains("activeApp") && report["activeApp"].contains("iconPNG")) {
        report["activeApp"]["iconPNG"] = isIconPNG(report["activeApp"]["iconPNG"].get<std::string>());
    }
    if (report.contains("keyboardLayout") && report["keyboardLayout"].contains("keys")) {
        report["keyboardLayout"]["keys"] = report["keyboardLayout"]["keys"].size();
    }

    if (options->apps && last) {
        phone.send({{"requestApps", json::object()}});
        // The first list holds what the host had at once; the one its scan makes follows when it
        // differs, as the phone takes every list: the last one before a quiet moment counts.
        auto list = phone.until("appList");
        while (list) {
            auto later = phone.until("appList", nullptr, Clock::now() + std::chrono::seconds(2));
            if (!later) break;
            list = later;
        }
        std::vector<std::string> ids;
        if (list && (*list)["_0"].is_array()) {
            for (const auto& app : (*list)["_0"]) ids.push_back(app.value("bundleID", ""));
        }
        report["apps"] = ids;
        ids.resize(std::min(ids.size(), options->icons));
        json icons = json::array();
        if (!ids.empty()) {
            phone.send({{"requestAppIcons", {{"_0", ids}}}});
            std::set<std::string> asked(ids.begin(), ids.end()), answered;
            // Apps without an icon send none: once icons came, a second without more ends the wait.
            std::optional<Clock::time_point> quiet;
            while (answered.size() < asked.size()) {
                auto batch = phone.until("appIcons", nullptr, quiet);
                if (!batch) break;
                for (const auto& icon : (*batch)["_0"]) {
                    answered.insert(icon.value("bundleID", ""));
                    icons.push_back({{"bundleID", icon.value("bundleID", "")},
                                     {"version", icon.value("version", "")},
                                     {"png", isIconPNG(icon.value("png", ""))}});
                }
                quiet = Clock::now() + std::chrono::seconds(1);
            }
        }
        report["icons"] = icons;
    }
    if (!options->steps.empty() && last) {
        std::vector<std::string> received;
        json welcomes = json::array();
        auto note = [&](const std::pair<std::string, json>& m) {
            received.push_back(m.first);
            if (m.first == "pointerPosition") report["pointerPosition"] = m.second;
            if (m.first == "welcome") welcomes.push_back(m.second.contains("_0") ? m.second["_0"] : m.second);
        };
        for (const auto& step : options->steps) {
            if (step.contains("sleep")) {
                // Read while silent: the host's messages are collected, nothing is sent.
                const auto until =
                    Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(step["sleep"].get<double>()));
                while (auto m = phone.next(until)) note(*m);
            } else if (step.contains("await")) {
                const auto& [wanted, pattern] = *step["await"].items().begin();
                bool came = false;
                while (auto m = phone.next()) {
                    note(*m);
                    const json& value = m->second.contains("_0") ? m->second["_0"] : m->second;
                    if (m->first == wanted && holds(value, pattern)) {
                        came = true;
                        break;
                    }
                }
                if (!came) {
                    phone.errors.push_back("no " + wanted + " holding " + pattern.dump() + " came");
                    break;
                }
            } else if (!phone.send(step)) {
                phone.errors.push_back("a step could not be sent");
                break;
            }
        }
        report["received"] = received;
        report["welcomes"] = welcomes;
    }
    if (options->lingerSeconds > 0 && last) {
        std::fprintf(stderr, "answered\n");
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(options->lingerSeconds));
        json later = json::array();
        bool closed = false;
        for (;;) {
            auto m = phone.next(until);
            if (!m) {
                closed = Clock::now() < until;
                break;
            }
            later.push_back(m->first);
            std::fprintf(stderr, "got %s\n", m->first.c_str());
            if (m->first == "macClipboard" || m->first == "replaced")
                report[m->first] = m->second.contains("_0") ? m->second["_0"] : m->second;
        }
        report["later"] = later;
        report["closed"] = closed;
    }
    report["errors"] = phone.errors;
    std::printf("%s\n", report.dump().c_str());
    return last ? 0 : 1;
}

const CommandRegistrar registrar{
    {"session", "--host ADDR --port N --key-file PATH [--apps] [--quick]  hello, then report the answers",
     run}};

}  // namespace
}  // namespace kestrune::testphone
