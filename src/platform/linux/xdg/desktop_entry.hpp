#pragma once
// One parsed desktop entry file: its groups of keys, read leniently (bad lines are skipped) and with
// a size cap, since files under the user's data folder are not ours.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::xdg {

// The user's message locale split as lang_COUNTRY.ENCODING@MODIFIER (encoding dropped).
struct Locale {
    std::string lang;
    std::string country;
    std::string modifier;
    static Locale parse(std::string_view value);
    // From LC_ALL, LC_MESSAGES or LANG.
    static Locale fromEnvironment();
};

class KeyFile {
  public:
    static constexpr std::size_t kMaxFileSize = 1 << 20;

    static std::optional<KeyFile> parse(std::string_view text);
    static std::optional<KeyFile> load(const std::string& path);

    bool hasGroup(const std::string& group) const { return groups_.count(group) != 0; }
    // The raw value, with escapes (\s \n \t \r \\) not yet undone.
    std::optional<std::string> raw(const std::string& group, const std::string& key) const;
    // A string value with escapes undone.
    std::optional<std::string> string(const std::string& group, const std::string& key) const;
    // The best Key[locale] per the locale-matching rules, else Key.
    std::optional<std::string> localeString(const std::string& group, const std::string& key,
                                            const Locale& locale) const;
    // True only for "true" (the only spelling that counts besides the legacy "1").
    bool boolean(const std::string& group, const std::string& key) const;
    // A list (desktop entries use ';', icon themes ','), escapes undone, empty items dropped.
    std::vector<std::string> list(const std::string& group, const std::string& key,
                                  char separator = ';') const;

  private:
    std::map<std::string, std::map<std::string, std::string>> groups_;
};

// Undoes the string escapes of a value (\s \n \t \r \\); other backslashes stay.
std::string unescapeValue(std::string_view raw);

// text with each malformed UTF-8 sequence replaced by U+FFFD: names from files and windows that are
// not ours must not make a whole list unsendable.
std::string validUtf8(std::string_view text);

inline constexpr const char* kDesktopEntryGroup = "Desktop Entry";

}  // namespace kestrune::xdg
