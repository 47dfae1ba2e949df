#pragma once
// Text that must not linger in memory (the unlock password): move-only, wiped when destroyed.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace kestrune {

class SecureString {
  public:
    SecureString() = default;
    explicit SecureString(std::string_view text) : text_(text) {}
    // Takes over the buffer of source and wipes what is left behind.
    static SecureString takeFrom(std::string& source) {
        SecureString s(source);
        wipe(source);
        return s;
    }
    SecureString(const SecureString&) = delete;
    SecureString& operator=(const SecureString&) = delete;
    SecureString(SecureString&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }
    SecureString& operator=(SecureString&& other) noexcept {
        if (this != &other) {
            wipe(text_);
            text_ = std::move(other.text_);
            wipe(other.text_);
        }
        return *this;
    }
    ~SecureString() { wipe(text_); }

    std::string_view view() const { return text_; }
    bool empty() const { return text_.empty(); }
    std::size_t size() const { return text_.size(); }
    void clear() { wipe(text_); }

    static void wipe(std::string& s) {
        volatile char* p = s.data();
        for (std::size_t i = 0; i < s.capacity(); ++i) p[i] = 0;
        s.clear();
    }

  private:
    std::string text_;
};

}  // namespace kestrune
