#pragma once
// One log that every fake writes its calls into, in the order they happened, so a test can assert a
// start-up or side-effect order across several fakes as one sequence: "poster.key 0 down",
// "capture.start", ... Fakes may be called from workers (the caches' reads), so it is locked.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune::testing {

class CallLog {
  public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // The entries that start with prefix ("windows." for one fake's), in order.
    std::vector<std::string> entries(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : entries_)
            if (e.starts_with(prefix)) out.push_back(e);
        return out;
    }
    // The entries from index `from` on.
    std::vector<std::string> since(std::size_t from) const {
        std::lock_guard lock(mutex_);
        return {entries_.begin() + static_cast<std::ptrdiff_t>(std::min(from, entries_.size())),
                entries_.end()};
    }
    int count(const std::string& entry) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& e : entries_) n += e == entry;
        return n;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// What every fake shares: the log it writes to (none: it records nowhere) and its name in it.
class RecordsCalls {
  public:
    explicit RecordsCalls(std::string name) : name_(std::move(name)) {}
    void recordInto(std::shared_ptr<CallLog> log) { log_ = std::move(log); }
    const std::shared_ptr<CallLog>& callLog() const { return log_; }

  protected:
    void record(const std::string& call) const {
        if (log_) log_->add(name_ + "." + call);
    }

  private:
    std::string name_;
    std::shared_ptr<CallLog> log_;
};

}  // namespace kestrune::testing
