#pragma once
// The desktop's clipboard as the session shares it: a change counter that is cheap to read, a read
// that never blocks its caller, and a write. Main executor only; read answers on the main executor.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

struct ClipboardRead {
    // The change count when the read started.
    std::int64_t changeCount = 0;
    // The owner's content types; none when the owner did not answer in time or nothing is owned.
    std::optional<std::vector<std::string>> types;
    // The plain text; none when a skipped type was offered, when there is no text, or when the text is
    // longer than the byte limit of the read.
    std::optional<std::string> text;
    bool isTooLong = false;
};

class Clipboard {
  public:
    virtual ~Clipboard() = default;

    // Counts every change of the clipboard's owner, ours included; no round trip to the desktop.
    virtual std::int64_t changeCount() = 0;
    // Asks the owner for its types and, unless one of skipTypes is among them, for its text of at
    // most maxBytes UTF-8 bytes. done runs on the main executor, also when the owner never answers.
    virtual void read(std::vector<std::string> skipTypes, std::size_t maxBytes,
                      std::function<void(ClipboardRead)> done) = 0;
    // Owns the clipboard with this text; answers the new change count.
    virtual std::int64_t write(const std::string& text) = 0;
};

}  // namespace kestrune
