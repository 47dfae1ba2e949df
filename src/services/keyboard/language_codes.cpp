/*
 * Maps language tags to two-letter codes with a table read from the system's iso-codes files.
 * loadSystem fills the table from JSON or, failing that, from XML, and both parsers store
 * lowercase keys and values. Lookups lowercase their input to match. An empty table is a valid
 * state: two-letter tags still resolve and three-letter ones do not.
 */
#include "services/keyboard/language_codes.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "base/json_coding.hpp"

namespace kestrune {

namespace {

constexpr const char* kJSONTable = "/usr/share/iso-codes/json/iso_639-3.json";
constexpr const char* kXMLTable = "/usr/share/xml/iso-codes/iso_639-3.xml";

struct LanguageEntry {
    std::string alpha3;
    // Many languages have no two-letter code, so a missing one must not fail the decoding;
    // fromJSON skips such entries.
    std::optional<std::string> alpha2;
    static LanguageEntry decodeJSON(const json::Value& v) {
        json::ObjectReader r(v);
        return {r.required<std::string>("alpha_3"), r.optional<std::string>("alpha_2")};
    }
};

struct LanguageTable {
    std::vector<LanguageEntry> entries;
    static LanguageTable decodeJSON(const json::Value& v) {
        return {json::ObjectReader(v).required<std::vector<LanguageEntry>>("639-3")};
    }
};

std::optional<std::string> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The unsigned char parameter matters, because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// True for an empty string, so twoLetter still checks the length afterwards.
bool isLetters(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalpha(c); });
}

// The value of attribute `name` inside one element's text, or empty.
std::string_view attribute(std::string_view element, std::string_view name) {
    const std::string key = std::string(name) + "=\"";
    // Looking for id in ref_id="x" id="deu", the first hit follows an underscore and is passed
    // over, and the second gives deu.
    for (std::size_t at = element.find(key); at != std::string_view::npos; at = element.find(key, at + 1)) {
        // A whole attribute name, not the tail of a longer one.
        if (at > 0 && !std::isspace(static_cast<unsigned char>(element[at - 1]))) continue;
        const auto start = at + key.size();
        const auto end = element.find('"', start);
        if (end == std::string_view::npos) return {};
        return element.substr(start, end - start);
    }
    return {};
}

}  // namespace

// The XML table is tried when the JSON file cannot be opened, does not decode or yields no usable
// entry.
LanguageCodes LanguageCodes::loadSystem() {
    if (auto text = readFile(kJSONTable)) {
        auto codes = fromJSON(*text);
        if (!codes.empty()) return codes;
    }
    if (auto text = readFile(kXMLTable)) return fromXML(*text);
    return {};
}

LanguageCodes LanguageCodes::fromJSON(std::string_view text) {
    LanguageCodes codes;
    auto table = json::decode<LanguageTable>(text);
    if (!table) return codes;
    for (const auto& e : table->entries) {
        // If a three-letter code occurs twice, the later entry replaces the earlier one.
        if (e.alpha2 && e.alpha2->size() == 2) codes.twoLetter_[lower(e.alpha3)] = lower(*e.alpha2);
    }
    return codes;
}

LanguageCodes LanguageCodes::fromXML(std::string_view text) {
    LanguageCodes codes;
    constexpr std::string_view kOpen = "<iso_639_3_entry";
    for (auto at = text.find(kOpen); at != std::string_view::npos; at = text.find(kOpen, at + kOpen.size())) {
        const auto end = text.find("/>", at);
        // An element without its closing mark ends the scan, and the entries gathered before it
        // are kept.
        if (end == std::string_view::npos) break;
        const auto element = text.substr(at + kOpen.size(), end - at - kOpen.size());
        const auto id = attribute(element, "id");
        const auto part1 = attribute(element, "part1_code");
        if (id.size() == 3 && part1.size() == 2) codes.twoLetter_[lower(id)] = lower(part1);
    }
    return codes;
}

// A two-letter part is accepted without asking the table, so "pt_BR" gives "pt". A three-letter
// part needs an entry: "deu" gives "de" if the table has it. Other lengths, including empty, and
// parts with non-letters give nothing.
std::optional<std::string> LanguageCodes::twoLetter(std::string_view code) const {
    // A tag like "zh-Hans" or "pt_BR": only the language part counts.
    code = code.substr(0, code.find_first_of("-_"));
    if (!isLetters(code)) return std::nullopt;
    if (code.size() == 2) return lower(code);
    if (code.size() != 3) return std::nullopt;
    auto it = twoLetter_.find(lower(code));
    if (it == twoLetter_.end()) return std::nullopt;
    return it->second;
}

// Takes the first language that resolves, not necessarily the first listed. With "gsw" absent from
// the table, the list "gsw", "de-CH" gives "de". No list, or none that resolves, gives English.
std::string LanguageCodes::languageCode(const std::optional<std::vector<std::string>>& languages) const {
    if (languages) {
        for (const auto& language : *languages) {
            if (auto code = twoLetter(language)) return *code;
        }
    }
    return "en";
}

}  // namespace kestrune
