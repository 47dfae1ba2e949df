#include "platform/linux/system_files/proc_system_load.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

namespace kestrune {
namespace {

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<CpuTicks> ProcSystemLoad::cpuTicks() {
    std::ifstream in(root_ + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    std::istringstream fields(line);
    std::string label;
    if (!(fields >> label) || label != "cpu") return std::nullopt;
    CpuTicks ticks;
    std::size_t read = 0;
    std::string field;
    // Older kernels give fewer columns; guest time is already inside user and nice.
    while (read < CpuTicks::count && fields >> field) {
        const auto v = number(field);
        if (!v) return std::nullopt;
        ticks.counters[read++] = *v;
    }
    if (read < 4) return std::nullopt;
    return ticks;
}

std::optional<MemoryInfo> ProcSystemLoad::memory() {
    std::ifstream in(root_ + "/meminfo");
    std::optional<std::uint64_t> total, available;
    std::string key, value;
    while (in >> key >> value) {
        if (key == "MemTotal:") total = number(value);
        if (key == "MemAvailable:") available = number(value);
        in.ignore(1 << 12, '\n');
    }
    if (!total || !available) return std::nullopt;
    return MemoryInfo{*total, *available};
}

}  // namespace kestrune
