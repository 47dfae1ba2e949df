#pragma once
// The program's two log channels. Lines go to the systemd journal (with SUBSYSTEM and CATEGORY fields)
// when a journal runs, else to standard error. Never pass a secret, a password, a pairing code,
// clipboard or typed text, or a JSON reader's error text (it can quote its input).
#include <functional>
#include <string>
#include <string_view>

namespace kestrune {

enum class LogLevel { error, notice, info, debug };  // notice is the "default" level

struct LogRecord {
    std::string_view subsystem;
    std::string_view category;
    LogLevel level;
    std::string_view message;
};

class Logger {
  public:
    explicit Logger(std::string category);
    void error(std::string_view message) const { write(LogLevel::error, message); }
    // The default level.
    void notice(std::string_view message) const { write(LogLevel::notice, message); }
    void info(std::string_view message) const { write(LogLevel::info, message); }
    void debug(std::string_view message) const { write(LogLevel::debug, message); }
    void write(LogLevel level, std::string_view message) const;
    const std::string& category() const { return category_; }

  private:
    std::string category_;
};

inline constexpr std::string_view kLogSubsystem = "org.orvellan.quorvale.host";

Logger makeLogger(std::string category);
const Logger& hostLog();
const Logger& streamLog();

// Replaces where records go (tests capture them); an empty function restores the journal or stderr.
// Safe from any thread.
using LogSink = std::function<void(const LogRecord&)>;
void setLogSink(LogSink sink);

}  // namespace kestrune
