/*
 * Turns an Exec string into an argument vector in two passes. splitWords undoes the quoting and
 * cuts at blanks, then parseExecLine expands or drops the % codes word by word. Because of this
 * order, an expanded name or path with spaces stays within one argument, and quotes in it have no
 * meaning. Either pass can reject the whole line; a vector that is returned has a first element
 * that is not empty.
 */
#include "platform/linux/xdg/exec_line.hpp"

namespace kestrune::xdg {

namespace {

// The words of the line with quoting undone. Field codes are expanded afterwards, in quoted and
// unquoted text alike.
std::optional<std::vector<std::string>> splitWords(std::string_view value) {
    std::vector<std::string> words;
    std::string current;
    // Kept apart from current being empty, so that "" in the line still yields an empty argument.
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < value.size() &&
                       (value[i + 1] == '"' || value[i + 1] == '`' || value[i + 1] == '$' ||
                        value[i + 1] == '\\')) {
                current += value[++i];
            } else {
                current += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(std::move(current));
            // Needed after the move, which leaves the string with unspecified contents.
            current.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        // A quote may open in the middle of a word: a"b c"d gives "ab cd".
        if (c == '"') {
            quoted = true;
        } else if (c == '\\' && i + 1 < value.size()) {
            current += value[++i];
        } else {
            current += c;
        }
    }
    if (quoted) return std::nullopt;
    if (inWord) words.push_back(std::move(current));
    return words;
}

}  // namespace

std::optional<std::vector<std::string>> parseExecLine(std::string_view value, const ExecContext& context) {
    auto words = splitWords(value);
    if (!words) return std::nullopt;
    std::vector<std::string> argv;
    for (const auto& w : *words) {
        // Only a word that is exactly %i becomes two arguments; inside a longer word the code is
        // removed. Without an icon neither argument is added.
        if (w == "%i") {
            if (!context.icon.empty()) {
                argv.push_back("--icon");
                argv.push_back(context.icon);
            }
            continue;
        }
        // A word that is only a file or URL code vanishes; inside a word the code is removed.
        if (w == "%f" || w == "%F" || w == "%u" || w == "%U") continue;
        std::string out;
        bool dropped = false;
        for (std::size_t i = 0; i < w.size(); ++i) {
            if (w[i] != '%') {
                out += w[i];
                continue;
            }
            // A single % at the end of a word is no valid code and rejects the line.
            if (i + 1 == w.size()) return std::nullopt;
            char code = w[++i];
            switch (code) {
                case '%':
                    out += '%';
                    break;
                case 'c':
                    // With the name Foo Bar, --name=%c becomes the one argument "--name=Foo Bar".
                    out += context.name;
                    break;
                case 'k':
                    out += context.desktopFile;
                    break;
                case 'f':
                case 'F':
                case 'u':
                case 'U':
                case 'i':
                case 'd':
                case 'D':
                case 'n':
                case 'N':
                case 'v':
                case 'm':
                    dropped = true;  // no files to pass; deprecated codes are removed
                    break;
                default:
                    return std::nullopt;
            }
        }
        // Drops a word such as %d that a removed code left empty, but keeps an argument that was
        // written as "" or became empty through an empty name.
        if (out.empty() && dropped) continue;
        argv.push_back(std::move(out));
    }
    if (argv.empty() || argv.front().empty()) return std::nullopt;
    return argv;
}

}  // namespace kestrune::xdg
