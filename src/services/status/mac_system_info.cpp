/*
 * Keeps a snapshot of CPU load, memory use, battery state and hardware identity. A refresh takes
 * the readings on a serial queue, so a slow source doesn't block the caller, then posts them to
 * the main executor, where the fields are updated. Hardware facts are requested until one reading
 * has delivered them; later readings leave them out. Static helpers turn raw names and counters
 * into the reported values.
 */
#include "services/status/mac_system_info.hpp"

#include <algorithm>
#include <cctype>

#include "base/utf8_text.hpp"

namespace kestrune {

struct MacSystemInfo::Reading {
    std::optional<CpuTicks> ticks;
    std::optional<MemoryInfo> memory;
    std::optional<BatteryState> battery;
    // Read once, with the first snapshot.
    std::optional<MacModel> model;
    // Meaningful only when model is set.
    bool hasBuiltInDisplay = false;
};

std::shared_ptr<MacSystemInfo> MacSystemInfo::create(Executor& main, Sources sources) {
    auto info = std::make_shared<MacSystemInfo>(main, std::move(sources));
    // Called here and not in the constructor, because weak_from_this is empty until a shared_ptr
    // owns the object.
    info->refresh();
    return info;
}

MacSystemInfo::MacSystemInfo(Executor& main, Sources sources)
    : main_(main), sources_(std::move(sources)), queue_(std::make_unique<SerialQueue>("Kestrune.Status")) {}

void MacSystemInfo::refresh() {
    // A source that hangs holds one reading, never a pile of them.
    if (isReading_) return;
    isReading_ = true;
    std::weak_ptr<MacSystemInfo> weak = weak_from_this();
    // The task holds its own copy of the sources, so it can finish after the object is gone.
    queue_->async([weak, sources = sources_, wantHardware = !hardwareKnown_, &main = main_] {
        Reading r;
        r.ticks = sources.load->cpuTicks();
        r.memory = sources.load->memory();
        r.battery = sources.battery->battery();
        if (wantHardware) {
            const std::string identifier = sources.hardware->modelIdentifier().value_or("");
            std::optional<std::string> name;
            if (const auto bytes = sources.hardware->productNameBytes()) name = productName(*bytes);
            if (!name) name = marketingName(identifier);
            r.model = MacModel{*name, detectKind(*name, identifier, r.battery.has_value())};
            r.hasBuiltInDisplay = sources.hardware->hasBuiltInDisplay();
        }
        main.post([weak, r = std::move(r)] {
            if (auto self = weak.lock()) self->store(r);
        });
    });
}

void MacSystemInfo::store(const Reading& r) {
    isReading_ = false;
    hasSnapshot_ = true;
    // The meter measures against the previous reading, so each reading must be sampled once only.
    cpuLoad_ = meter_.sample(r.ticks);
    memoryUsage_ = memoryUsageOf(r.memory);
    battery_ = r.battery;
    if (r.model) {
        model_ = *r.model;
        hasBuiltInDisplay_ = r.hasBuiltInDisplay;
        hardwareKnown_ = true;
    }
}

HostCapabilities MacSystemInfo::capabilities() const {
    return {battery_.has_value(), hasBuiltInDisplay_, model_.kind == MacModel::Kind::laptop};
}

std::string MacSystemInfo::marketingName(std::string_view identifier) {
    // The first matching prefix wins, so longer ones precede "MacBook" and "iMac":
    // "MacBookPro18,3" gives "MacBook Pro".
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"MacBookPro", "MacBook Pro"},
        {"MacBookAir", "MacBook Air"},
        {"MacBook", "MacBook"},
        {"iMacPro", "iMac Pro"},
        {"iMac", "iMac"},
        {"Macmini", "Mac mini"},
        {"MacPro", "Mac Pro"},
    };
    for (const auto& [prefix, name] : kNames)
        if (identifier.substr(0, prefix.size()) == prefix) return std::string(name);
    return "Mac";
}

std::optional<std::string> MacSystemInfo::productName(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));
    std::string text = cleanUtf8(bytes, bytes.size() * 3);
    // Drops a trailing detail: "MacBook Pro (14-inch)" becomes "MacBook Pro".
    text = text.substr(0, text.find(" ("));
    if (text.empty()) return std::nullopt;
    return text;
}

MacModel::Kind MacSystemInfo::detectKind(std::string_view name, std::string_view identifier,
                                         bool hasBattery) {
    std::string text = std::string(name) + " " + std::string(identifier);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto has = [&](std::string_view s) { return text.find(s) != std::string::npos; };
    if (has("macbook")) return MacModel::Kind::laptop;
    // Must precede the pro test, since "imac pro" contains "mac pro".
    if (has("imac")) return MacModel::Kind::iMac;
    if (has("mini")) return MacModel::Kind::mini;
    if (has("studio")) return MacModel::Kind::studio;
    if (has("mac pro") || has("macpro")) return MacModel::Kind::pro;
    return hasBattery ? MacModel::Kind::laptop : MacModel::Kind::unknown;
}

// With 16000 KiB in total and 4000 available the result is 0.75. A missing reading, a zero total
// or availability at or above the total gives 0.
double MacSystemInfo::memoryUsageOf(const std::optional<MemoryInfo>& memory) {
    if (!memory || memory->totalKiB == 0 || memory->availableKiB >= memory->totalKiB) return 0;
    return std::min(1.0,
                    1.0 - static_cast<double>(memory->availableKiB) / static_cast<double>(memory->totalKiB));
}

}  // namespace kestrune
