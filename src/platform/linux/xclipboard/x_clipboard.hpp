#pragma once
// The X11 CLIPBOARD selection as a Clipboard. A watcher thread on its own connection counts owner
// changes (XFixes) and serves our text while we own the selection; reads run on a worker with a
// connection of their own and a deadline, because an owner that does not answer would otherwise hold
// the caller for as long as it likes.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/executor.hpp"
#include "base/serial_queue.hpp"
#include "platform/clipboard.hpp"

namespace kestrune {

class XClipboard final : public Clipboard, public std::enable_shared_from_this<XClipboard> {
  public:
    static constexpr auto kReadLimit = std::chrono::seconds(1);

    // None when the display cannot be opened or lacks XFixes.
    static std::shared_ptr<XClipboard> create(Executor& main, const std::string& display = {},
                                              Duration readLimit = kReadLimit);
    ~XClipboard() override;

    std::int64_t changeCount() override { return changes_.load(); }
    void read(std::vector<std::string> skipTypes, std::size_t maxBytes,
              std::function<void(ClipboardRead)> done) override;
    std::int64_t write(const std::string& text) override;

    struct Watcher;
    struct Reader;
    XClipboard(Executor& main, Duration readLimit);  // use create()

  private:
    Executor& main_;
    Duration readLimit_;
    std::atomic<std::int64_t> changes_{0};
    std::unique_ptr<Watcher> watcher_;
    std::shared_ptr<Reader> reader_;
    SerialQueue readQueue_{"org.orvellan.quorvale.clipboard"};
};

}  // namespace kestrune
