/*
 * Turns an icon name into a file path. The public search strips a known extension, then walks
 * themes depth first, parsing a theme's index at its first use and choosing among its folders by
 * size. File checks for bare names are answered from a set of names per folder, filled at the
 * first question about that folder. Both caches live as long as the IconLookup and are not
 * refreshed, so an icon installed after its folder was listed stays unseen. They are filled
 * without a lock, so calls on one object must not overlap.
 */
#include "platform/linux/xdg/icon_theme.hpp"

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "platform/linux/xdg/desktop_app.hpp"
#include "platform/linux/xdg/desktop_entry.hpp"

namespace kestrune::xdg {

namespace fs = std::filesystem;

namespace {

// The order is a preference: within one folder a PNG beats an SVG, and an SVG beats an XPM. All
// three are four characters long, which find() relies on when it cuts an extension off.
constexpr const char* kExtensions[] = {".png", ".svg", ".xpm"};
// Bounds the memory one folder can take; names left out by the cap count as absent.
constexpr std::size_t kMaxListing = 20000;

// Accepts a whole decimal number from 0 to 100000: "48" gives 48, while "48px", "-1" and "100001"
// give the fallback. The upper bound also catches strtol's overflow result and keeps the size and
// threshold sums below well within int.
int toInt(const std::optional<std::string>& v, int fallback) {
    if (!v || v->empty()) return fallback;
    char* end = nullptr;
    long n = std::strtol(v->c_str(), &end, 10);
    if (*end != '\0' || n < 0 || n > 100000) return fallback;
    return static_cast<int>(n);
}

}  // namespace

struct IconLookup::Directory {
    std::string subdir;
    enum class Type { fixed, scalable, threshold } type = Type::threshold;
    int size = 0, minSize = 0, maxSize = 0, threshold = 2;

    // Whether the folder serves the wanted size without counting as a compromise. A threshold
    // folder of size 48 with threshold 2 takes 46 to 50.
    bool matches(int want) const {
        switch (type) {
            case Type::fixed:
                return size == want;
            case Type::scalable:
                return minSize <= want && want <= maxSize;
            case Type::threshold:
                return size - threshold <= want && want <= size + threshold;
        }
        return false;
    }
    // How far the wanted size lies outside the folder's range, 0 inside it. For 96, a scalable
    // folder of 16 to 64 gives 32, and a threshold folder of 48 with threshold 2 gives 96 - 48 - 2
    // = 46.
    int distance(int want) const {
        switch (type) {
            case Type::fixed:
                return std::abs(size - want);
            case Type::scalable:
                if (want < minSize) return minSize - want;
                if (want > maxSize) return want - maxSize;
                return 0;
            case Type::threshold:
                if (want < size - threshold) return size - threshold - want;
                if (want > size + threshold) return want - size - threshold;
                return 0;
        }
        return INT_MAX;
    }
};

struct IconLookup::Theme {
    std::string name;
    std::vector<std::string> inherits;
    std::vector<Directory> directories;
};

// The order of baseDirs is the search order, so the user's own icons come before the system's. An
// unset or empty HOME is skipped, as it would otherwise yield "/.icons" at the root.
IconThemeOptions IconThemeOptions::fromEnvironment() {
    IconThemeOptions options;
    const char* home = std::getenv("HOME");
    if (home && *home) options.baseDirs.push_back(std::string(home) + "/.icons");
    for (const auto& d : xdgDataDirs()) options.baseDirs.push_back(d + "/icons");
    options.pixmapDirs.push_back("/usr/share/pixmaps");
    return options;
}

IconLookup::IconLookup(IconThemeOptions options) : options_(std::move(options)) {}
// Defined here because destroying the unique_ptr<Theme> values needs the complete Theme, which the
// header only declares.
IconLookup::~IconLookup() = default;

bool IconLookup::fileExists(const std::string& dir, const std::string& file) {
    auto it = listings_.find(dir);
    if (it == listings_.end()) {
        std::set<std::string> names;
        std::error_code ec;
        fs::directory_iterator iter(dir, ec);
        // The error_code forms keep an unreadable folder from throwing. A folder that can't be
        // opened gets an empty set, which is cached too, so it isn't tried again.
        for (; !ec && iter != fs::directory_iterator() && names.size() < kMaxListing; iter.increment(ec))
            names.insert(iter->path().filename().string());
        it = listings_.emplace(dir, std::move(names)).first;
    }
    return it->second.count(file) != 0;
}

// Parses a theme once and caches the result, including null for a theme with no index. The pointer
// stays valid while other themes are added, because the map holds each Theme by unique_ptr and
// nothing erases entries.
const IconLookup::Theme* IconLookup::theme(const std::string& name) {
    if (auto it = themes_.find(name); it != themes_.end()) return it->second.get();
    std::unique_ptr<Theme> result;
    // The first base folder with an index.theme defines the theme; later ones are not merged in.
    // The icons themselves may still come from any base folder, as lookup() tries them all.
    for (const auto& base : options_.baseDirs) {
        auto file = KeyFile::load(base + "/" + name + "/index.theme");
        if (!file) continue;
        result = std::make_unique<Theme>();
        result->name = name;
        result->inherits = file->list("Icon Theme", "Inherits", ',');
        auto dirs = file->list("Icon Theme", "Directories", ',');
        for (const auto& d : file->list("Icon Theme", "ScaledDirectories", ',')) dirs.push_back(d);
        for (const auto& d : dirs) {
            Directory dir;
            dir.subdir = d;
            if (toInt(file->raw(d, "Scale"), 1) != 1) continue;  // one scale only: we render at 96 px
            dir.size = toInt(file->raw(d, "Size"), 0);
            if (dir.size == 0) continue;
            auto type = file->raw(d, "Type").value_or("Threshold");
            dir.type = type == "Fixed"      ? Directory::Type::fixed
                       : type == "Scalable" ? Directory::Type::scalable
                                            : Directory::Type::threshold;
            // Without bounds of its own, a scalable folder of size 48 matches 48 alone.
            dir.minSize = toInt(file->raw(d, "MinSize"), dir.size);
            dir.maxSize = toInt(file->raw(d, "MaxSize"), dir.size);
            dir.threshold = toInt(file->raw(d, "Threshold"), 2);
            result->directories.push_back(dir);
        }
        break;
    }
    return themes_.emplace(name, std::move(result)).first->second.get();
}

// Makes two passes: first the folders whose range covers the size, in index order, then the one
// with the smallest distance that has the icon. For size 32 with fixed folders of 24 and 48, the
// distances are 8 and 16, so 24 wins.
std::optional<std::string> IconLookup::lookup(const Theme& theme, const std::string& name, int size) {
    const std::string* themeName = &theme.name;
    for (const auto& dir : theme.directories) {
        if (!dir.matches(size)) continue;
        for (const auto& base : options_.baseDirs) {
            std::string path = base + "/" + *themeName + "/" + dir.subdir;
            for (const char* ext : kExtensions)
                if (fileExists(path, name + ext)) return path + "/" + name + ext;
        }
    }
    std::optional<std::string> best;
    int bestDistance = INT_MAX;
    for (const auto& dir : theme.directories) {
        int distance = dir.distance(size);
        // Being strict, this keeps the earlier folder on a tie, and it skips file checks that
        // could not improve the result.
        if (distance >= bestDistance) continue;
        for (const auto& base : options_.baseDirs) {
            std::string path = base + "/" + *themeName + "/" + dir.subdir;
            for (const char* ext : kExtensions) {
                if (!fileExists(path, name + ext)) continue;
                best = path + "/" + name + ext;
                bestDistance = distance;
                break;
            }
            // The two are equal only when this base folder just supplied the file, so earlier base
            // folders win here as well.
            if (bestDistance == distance) break;
        }
    }
    return best;
}

std::optional<std::string> IconLookup::findInThemes(const std::string& themeName, const std::string& name,
                                                    int size, std::set<std::string>& visited) {
    // The set is shared by the whole search, so themes that inherit each other in a circle end
    // here, and at most 16 themes are searched.
    if (!visited.insert(themeName).second || visited.size() > 16) return std::nullopt;
    const Theme* t = theme(themeName);
    if (!t) return std::nullopt;
    if (auto found = lookup(*t, name, size)) return found;
    for (const auto& parent : t->inherits)
        if (auto found = findInThemes(parent, name, size, visited)) return found;
    return std::nullopt;
}

std::optional<std::string> IconLookup::find(const std::string& icon, int size) {
    if (icon.empty()) return std::nullopt;
    if (icon.front() == '/') {
        std::error_code ec;
        // An absolute path is returned as given, and the wanted size plays no part.
        if (fs::is_regular_file(icon, ec)) return icon;
        return std::nullopt;
    }
    if (icon.find('/') != std::string::npos || icon == "." || icon == "..") return std::nullopt;
    std::string name = icon;
    // "xterm.png" becomes "xterm", so an SVG can still satisfy it. The length check keeps a name
    // that is nothing but an extension from becoming empty.
    for (const char* ext : kExtensions)
        if (name.size() > 4 && name.ends_with(ext)) name.resize(name.size() - 4);
    std::set<std::string> visited;
    if (auto found = findInThemes(options_.theme, name, size, visited)) return found;
    // Returns at once if the chosen theme already led to hicolor, since visited carries over.
    if (auto found = findInThemes("hicolor", name, size, visited)) return found;
    for (const auto& dir : options_.pixmapDirs)
        for (const char* ext : kExtensions)
            if (fileExists(dir, name + ext)) return dir + "/" + name + ext;
    return std::nullopt;
}

}  // namespace kestrune::xdg
