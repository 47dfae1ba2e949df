#include "base/logger.hpp"

#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <cstdio>
#include <mutex>

namespace kestrune {
namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

LogSink& sink() {
    static LogSink s;
    return s;
}

bool journalRuns() {
    static const bool runs = [] {
        struct stat st {};
        return ::stat("/run/systemd/journal/socket", &st) == 0;
    }();
    return runs;
}

int priorityOf(LogLevel level) {
    switch (level) {
        case LogLevel::error:
            return LOG_ERR;
        case LogLevel::notice:
            return LOG_NOTICE;
        case LogLevel::info:
            return LOG_INFO;
        case LogLevel::debug:
            return LOG_DEBUG;
    }
    return LOG_NOTICE;
}

const char* nameOf(LogLevel level) {
    switch (level) {
        case LogLevel::error:
            return "error";
        case LogLevel::notice:
            return "default";
        case LogLevel::info:
            return "info";
        case LogLevel::debug:
            return "debug";
    }
    return "default";
}

}  // namespace

Logger::Logger(std::string category) : category_(std::move(category)) {}

void Logger::write(LogLevel level, std::string_view message) const {
    {
        std::lock_guard lock(sinkMutex());
        // The sink is called with the non-recursive mutex held, so it must not log or call
        // setLogSink itself.
        if (sink()) {
            sink()(LogRecord{kLogSubsystem, category_, level, message});
            return;
        }
    }
    if (journalRuns()) {
        // A string_view need not end in a zero byte, hence the explicit lengths; the final nullptr
        // ends the field list.
        sd_journal_send("MESSAGE=%.*s", static_cast<int>(message.size()), message.data(), "PRIORITY=%d",
                        priorityOf(level), "SYSLOG_IDENTIFIER=kestrune-host", "SUBSYSTEM=%.*s",
                        static_cast<int>(kLogSubsystem.size()), kLogSubsystem.data(), "CATEGORY=%s",
                        category_.c_str(), nullptr);
        return;
    }
    std::fprintf(stderr, "%.*s [%s] %s: %.*s\n", static_cast<int>(kLogSubsystem.size()), kLogSubsystem.data(),
                 category_.c_str(), nameOf(level), static_cast<int>(message.size()), message.data());
}

Logger makeLogger(std::string category) {
    return Logger(std::move(category));
}

const Logger& hostLog() {
    static const Logger log = makeLogger("host");
    return log;
}

const Logger& streamLog() {
    static const Logger log = makeLogger("stream");
    return log;
}

void setLogSink(LogSink s) {
    std::lock_guard lock(sinkMutex());
    sink() = std::move(s);
}

}  // namespace kestrune
