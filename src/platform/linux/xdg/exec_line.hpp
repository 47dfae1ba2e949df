#pragma once
// The Exec key of a desktop entry turned into a fixed argument vector, as the desktop-entry rules
// say: quoting undone, no file or URL passed (%f %F %u %U dropped), %i %c %k expanded, %% kept as %.
// Nothing here ever reaches a shell, so reserved characters are plain text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::xdg {

struct ExecContext {
    std::string icon;         // the entry's Icon, for %i
    std::string name;         // the translated Name, for %c
    std::string desktopFile;  // the entry's path, for %k
};

// value is the Exec string with the general escapes already undone (KeyFile::string).
// Fails on an unterminated quote, an unknown field code or an empty command.
std::optional<std::vector<std::string>> parseExecLine(std::string_view value, const ExecContext& context);

}  // namespace kestrune::xdg
