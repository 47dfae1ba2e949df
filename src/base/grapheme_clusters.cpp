#include "base/grapheme_clusters.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace kestrune {
namespace {

struct BreakIteratorClose {
    void operator()(UBreakIterator* it) const { ubrk_close(it); }
};
struct TextClose {
    void operator()(UText* text) const { utext_close(text); }
};

// One iterator per thread: opening one reads the rules, setting a text is cheap.
UBreakIterator* characterIterator() {
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorClose> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status)) it = nullptr;
        return std::unique_ptr<UBreakIterator, BreakIteratorClose>(it);
    }();
    return iterator.get();
}

// The boundaries after each of the first maxClusters clusters, as offsets in the iterator's text.
// The iterator aliases the text (typed text may be a secret: no copy is made) and is pointed away
// from it before returning.
std::vector<std::size_t> collectEnds(UBreakIterator* it, std::size_t maxClusters) {
    std::vector<std::size_t> out;
    for (std::int32_t end = ubrk_following(it, 0); end != UBRK_DONE && out.size() < maxClusters;
         end = ubrk_next(it))
        out.push_back(static_cast<std::size_t>(end));
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(it, nullptr, 0, &status);
    return out;
}

// Without ICU's data, each code point stands alone: still never a cut inside one.
template <class Char>
std::vector<std::size_t> codePointEnds(std::basic_string_view<Char> text, std::size_t maxClusters) {
    std::vector<std::size_t> out;
    for (std::size_t i = 1; i <= text.size() && out.size() < maxClusters; ++i) {
        if (i < text.size()) {
            const auto unit = static_cast<std::uint32_t>(text[i]);
            const bool continues = sizeof(Char) == 1 ? (unit & 0xC0) == 0x80 : (unit & 0xFC00) == 0xDC00;
            if (continues) continue;
        }
        out.push_back(i);
    }
    return out;
}

std::vector<std::size_t> clusterEnds(std::u16string_view units, std::size_t maxClusters) {
    if (units.empty() || maxClusters == 0) return {};
    UBreakIterator* it = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    if (it)
        ubrk_setText(it, reinterpret_cast<const UChar*>(units.data()),
                     static_cast<std::int32_t>(units.size()), &status);
    if (!it || U_FAILURE(status)) return codePointEnds(units, maxClusters);
    return collectEnds(it, maxClusters);
}

std::vector<std::size_t> clusterEnds(std::string_view utf8, std::size_t maxClusters) {
    if (utf8.empty() || maxClusters == 0) return {};
    UBreakIterator* it = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, TextClose> text(
        utext_openUTF8(nullptr, utf8.data(), static_cast<std::int64_t>(utf8.size()), &status));
    if (it && U_SUCCESS(status)) ubrk_setUText(it, text.get(), &status);
    if (!it || U_FAILURE(status)) return codePointEnds(utf8, maxClusters);
    return collectEnds(it, maxClusters);
}

template <class Char>
std::vector<std::basic_string_view<Char>> split(std::basic_string_view<Char> text,
                                                const std::vector<std::size_t>& boundaries) {
    std::vector<std::basic_string_view<Char>> out;
    out.reserve(boundaries.size());
    std::size_t start = 0;
    for (std::size_t end : boundaries) {
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

}  // namespace

std::vector<std::u16string_view> graphemeClusters(std::u16string_view units) {
    return split(units, clusterEnds(units, kAll));
}

std::vector<std::string_view> graphemeClusters(std::string_view utf8) {
    return split(utf8, clusterEnds(utf8, kAll));
}

std::string_view cutToGraphemes(std::string_view utf8, std::size_t maxClusters) {
    const auto boundaries = clusterEnds(utf8, maxClusters);
    return utf8.substr(0, boundaries.empty() ? 0 : boundaries.back());
}

}  // namespace kestrune
