#pragma once
// A clipboard held in memory whose reads wait until the test answers them as an owner would.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fakes/call_log.hpp"
#include "platform/clipboard.hpp"

namespace kestrune::testing {

class FakeClipboard final : public Clipboard, public RecordsCalls {
  public:
    FakeClipboard() : RecordsCalls("clipboard") {}

    struct PendingRead {
        std::int64_t changeCount;
        std::vector<std::string> skipTypes;
        std::size_t maxBytes;
        std::function<void(ClipboardRead)> done;
    };

    std::int64_t count = 7;
    std::vector<PendingRead> reads;
    std::vector<std::string> written;

    // A counter that is cheap to read by contract: not recorded.
    std::int64_t changeCount() override { return count; }
    void read(std::vector<std::string> skipTypes, std::size_t maxBytes,
              std::function<void(ClipboardRead)> done) override {
        record("read");
        reads.push_back({count, std::move(skipTypes), maxBytes, std::move(done)});
    }
    std::int64_t write(const std::string& text) override {
        record("write");
        written.push_back(text);
        return ++count;
    }

    // Another program copies something.
    void copy() { ++count; }
    // Answers the oldest read as an owner offering these types and text would, honouring the skip
    // list and the byte limit as the real reader does.
    void answer(std::vector<std::string> types, std::optional<std::string> text) {
        PendingRead r = std::move(reads.front());
        reads.erase(reads.begin());
        ClipboardRead result{r.changeCount, types, std::nullopt, false};
        bool skipped = false;
        for (const auto& t : r.skipTypes)
            for (const auto& have : types) skipped |= t == have;
        if (!skipped && text) {
            if (text->size() > r.maxBytes)
                result.isTooLong = true;
            else
                result.text = std::move(text);
        }
        r.done(std::move(result));
    }
};

}  // namespace kestrune::testing
