/*
 * Parses desktop entry text into a map of groups and keys and answers typed questions about it.
 * KeyFile::load reads a size-capped file and hands it to parse, which stores values with their
 * escapes intact. They are undone on reading by string, localeString and list, because list has to
 * split at separators first and an escape may protect one. Locale takes the user's language
 * setting apart so that localeString can try translated keys from the most to the least specific.
 */
#include "platform/linux/xdg/desktop_entry.hpp"

#include <QString>

#include <cstdlib>

#include "platform/linux/xdg/small_file.hpp"

namespace kestrune::xdg {

namespace {

// A carriage return is dropped at the end only, which lets files with CRLF line ends parse.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

Locale Locale::parse(std::string_view value) {
    Locale out;
    if (value.empty() || value == "C" || value == "POSIX") return out;
    // The parts are cut off from the back. For sr_RS.UTF-8@latin the modifier latin goes first,
    // then the encoding, then the country RS, leaving sr. Cutting at the dot first would lose the
    // modifier along with the encoding.
    auto at = value.find('@');
    if (at != std::string_view::npos) {
        out.modifier = std::string(value.substr(at + 1));
        value = value.substr(0, at);
    }
    auto dot = value.find('.');
    if (dot != std::string_view::npos) value = value.substr(0, dot);
    auto underscore = value.find('_');
    if (underscore != std::string_view::npos) {
        out.country = std::string(value.substr(underscore + 1));
        value = value.substr(0, underscore);
    }
    out.lang = std::string(value);
    return out;
}

Locale Locale::fromEnvironment() {
    // The first variable that is not empty decides alone: LC_ALL=C gives an empty locale even if
    // LANG names a language.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) return parse(v);
    }
    return {};
}

std::optional<KeyFile> KeyFile::parse(std::string_view text) {
    if (text.size() > kMaxFileSize) return std::nullopt;
    KeyFile file;
    // The group being filled, or null while lines are to be skipped. The pointer stays valid as
    // groups are added, since inserting into a std::map does not move its other elements.
    std::map<std::string, std::string>* current = nullptr;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // After a malformed header the keys below it are dropped; otherwise they would land in
            // the previous group. The length test rejects "[]".
            if (line.back() != ']' || line.size() < 3) {
                current = nullptr;
                continue;
            }
            std::string name(line.substr(1, line.size() - 2));
            // A repeated group keeps its first occurrence.
            current = file.groups_.count(name) ? nullptr : &file.groups_[name];
            continue;
        }
        // Only the first '=' separates, so Exec=env A=1 app keeps the value "env A=1 app".
        auto eq = line.find('=');
        if (!current || eq == std::string_view::npos) continue;
        std::string key(trim(line.substr(0, eq)));
        if (key.empty()) continue;
        // emplace keeps the first value of a repeated key.
        current->emplace(std::move(key), std::string(trim(line.substr(eq + 1))));
    }
    return file;
}

std::optional<KeyFile> KeyFile::load(const std::string& path) {
    auto text = readSmallFile(path, kMaxFileSize);
    if (!text) return std::nullopt;
    return parse(*text);
}

std::optional<std::string> KeyFile::raw(const std::string& group, const std::string& key) const {
    auto g = groups_.find(group);
    if (g == groups_.end()) return std::nullopt;
    auto k = g->second.find(key);
    if (k == g->second.end()) return std::nullopt;
    return k->second;
}

std::optional<std::string> KeyFile::string(const std::string& group, const std::string& key) const {
    auto v = raw(group, key);
    if (!v) return std::nullopt;
    return unescapeValue(*v);
}

std::optional<std::string> KeyFile::localeString(const std::string& group, const std::string& key,
                                                 const Locale& locale) const {
    // For sr_RS@latin the order is sr_RS@latin, sr_RS, sr@latin, sr, then the plain key. A
    // translation that is present but empty counts as found and ends the search.
    std::vector<std::string> candidates;
    if (!locale.lang.empty()) {
        if (!locale.country.empty() && !locale.modifier.empty())
            candidates.push_back(locale.lang + "_" + locale.country + "@" + locale.modifier);
        if (!locale.country.empty()) candidates.push_back(locale.lang + "_" + locale.country);
        if (!locale.modifier.empty()) candidates.push_back(locale.lang + "@" + locale.modifier);
        candidates.push_back(locale.lang);
    }
    for (const auto& c : candidates) {
        if (auto v = string(group, key + "[" + c + "]")) return v;
    }
    return string(group, key);
}

bool KeyFile::boolean(const std::string& group, const std::string& key) const {
    auto v = raw(group, key);
    // An absent key reads as false, and so does another spelling such as True.
    return v && (*v == "true" || *v == "1");
}

std::vector<std::string> KeyFile::list(const std::string& group, const std::string& key,
                                       char separator) const {
    std::vector<std::string> out;
    auto v = raw(group, key);
    if (!v) return out;
    std::string item;
    // Splits and unescapes in one pass over the raw value: a\;b;c gives "a;b" and "c".
    for (std::size_t i = 0; i < v->size(); ++i) {
        char c = (*v)[i];
        if (c == '\\' && i + 1 < v->size()) {
            // An escape pair stays whole: in "a\\;b" the backslash is escaped and the separator is not.
            if ((*v)[i + 1] == separator) {
                item += separator;
            } else {
                // Copied unchanged, because unescapeValue undoes the pair once the item is
                // complete. Undoing it here as well would unescape twice.
                item += c;
                item += (*v)[i + 1];
            }
            ++i;
        } else if (c == separator) {
            if (!item.empty()) out.push_back(unescapeValue(item));
            item.clear();
        } else {
            item += c;
        }
    }
    // The last item needs no separator after it.
    if (!item.empty()) out.push_back(unescapeValue(item));
    return out;
}

std::string unescapeValue(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A lone backslash at the end has nothing to escape and is kept.
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        switch (raw[i + 1]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                // Unknown pairs keep their backslash. An Exec value relies on this: \" has to
                // reach parseExecLine intact, which has its own quoting rules.
                out += raw[i];
                out += raw[i + 1];
                break;
        }
        ++i;
    }
    return out;
}

std::string validUtf8(std::string_view text) {
    // Decoding to UTF-16 replaces the malformed bytes and encoding again gives valid UTF-8. The
    // result can be longer than the input, since U+FFFD takes three bytes.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

}  // namespace kestrune::xdg
