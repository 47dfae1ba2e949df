#include "services/keyboard/keyboard_layout_reader.hpp"

#include <algorithm>
#include <cassert>

#include "base/after_if_alive.hpp"

namespace kestrune {

namespace {

// Letters, digits 1 to 9 then 0, punctuation, then the ISO key beside left shift.
constexpr std::array<std::uint16_t, 48> kKeyCodes = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  11, 12, 13, 14, 15, 16, 17, 31, 32, 34, 35, 37, 38, 40,
    45, 46, 18, 19, 20, 21, 23, 22, 26, 28, 25, 29, 24, 27, 30, 33, 39, 41, 42, 43, 44, 47, 50, 10};

// Layouts mostly sold on ISO keyboards (the extra key beside left shift, the tall return key).
constexpr std::string_view kIsoLayouts[] = {"at", "be", "ch", "cz", "de", "dk", "ee", "es", "fi",
                                            "fr", "gb", "gr", "hr", "hu", "ie", "is", "it", "lt",
                                            "lv", "nl", "no", "pt", "ro", "se", "si", "sk", "tr"};

// Models that name an ANSI board outright, whatever the layout.
constexpr std::string_view kAnsiModels[] = {"pc101", "pc104", "pc104alt"};

}  // namespace

KeyboardLayoutReader::KeyboardLayoutReader(std::shared_ptr<KeyboardLayoutSource> source, Executor& main,
                                           LanguageCodes languages)
    : source_(std::move(source)), main_(main), languages_(std::move(languages)) {}

// Drops the pending report and takes the callback back from the source, which is shared and may
// live longer than the reader.
KeyboardLayoutReader::~KeyboardLayoutReader() {
    settle_.cancel();
    if (source_) source_->setOnChange({});
}

// Needs a reader already owned by a shared_ptr. Otherwise the weak pointer is empty and notices
// are ignored.
void KeyboardLayoutReader::start() {
    std::weak_ptr<KeyboardLayoutReader> weak = weak_from_this();
    source_->setOnChange([weak] {
        if (auto self = weak.lock()) self->layoutChanged();
    });
}

const std::array<std::uint16_t, 48>& KeyboardLayoutReader::keyCodes() {
    return kKeyCodes;
}

KeyboardLayoutInfo KeyboardLayoutReader::read() {
    assert(main_.isCurrent());
    return infoOf(source_->current());
}

KeyboardLayoutInfo KeyboardLayoutReader::infoOf(const std::optional<KeyboardLayoutSnapshot>& snapshot) {
    KeyboardLayoutInfo info;
    if (!snapshot) {
        info.name = "U.S.";
        info.languageCode = "en";
        info.physical = physicalLayout({}, {});
        return info;
    }
    info.name = snapshot->name.value_or("Keyboard");
    info.languageCode = languages_.languageCode(snapshot->languages);
    info.physical = physicalLayout(snapshot->keyboardModel, snapshot->layoutCode);
    if (snapshot->keyLayout) {
        for (auto code : kKeyCodes) {
            KeyLabel key{code, label(code, 0, *snapshot->keyLayout),
                         label(code, kShiftModifierState, *snapshot->keyLayout)};
            if (!key.base.empty() || !key.shifted.empty()) info.keys.push_back(std::move(key));
        }
    }
    return info;
}

void KeyboardLayoutReader::layoutChanged() {
    settle_.cancel();
    settle_ = afterIfAlive(main_, kChangeSettle, weak_from_this(),
                           [](KeyboardLayoutReader& self) { self.report(); });
}

void KeyboardLayoutReader::report() {
    if (!onChange) return;
    const auto snapshot = source_->current();
    const std::uint64_t switches = snapshot ? snapshot->switchCount : lastSwitchCount_;
    auto info = infoOf(snapshot);
    // Notices also come for key map changes that leave the layout as it was (a program remapping a
    // spare key); a real switch is reported even when it lands on the layout reported last.
    if (lastReported_ && *lastReported_ == info && switches == lastSwitchCount_) return;
    lastReported_ = info;
    lastSwitchCount_ = switches;
    onChange(info);
}

std::string KeyboardLayoutReader::label(std::uint16_t keyCode, std::uint32_t modifierState,
                                        const KeyLayoutData& layout) {
    std::string text = layout.keyText(keyCode, modifierState);
    // A key that yields a control character counts as having no label.
    if (containsControlCharacter(text)) return {};
    return text;
}

bool KeyboardLayoutReader::containsControlCharacter(std::string_view text) {
    // In UTF-8 every byte below 0x20 is that scalar itself.
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// The order of the tests decides. Japanese wins over everything, then a model that names its
// board, then the layout's usual keyboard. So "pc104" with "de" is ANSI, "pc105" with "de" is ISO,
// and "pc105" with "us" falls through to ANSI.
PhysicalLayout KeyboardLayoutReader::physicalLayout(std::string_view keyboardModel,
                                                    std::string_view layoutCode) {
    if (keyboardModel.starts_with("jp") || layoutCode == "jp") return PhysicalLayout::jis;
    if (keyboardModel == "pc102") return PhysicalLayout::iso;
    if (std::find(std::begin(kAnsiModels), std::end(kAnsiModels), keyboardModel) != std::end(kAnsiModels)) {
        return PhysicalLayout::ansi;
    }
    if (std::find(std::begin(kIsoLayouts), std::end(kIsoLayouts), layoutCode) != std::end(kIsoLayouts)) {
        return PhysicalLayout::iso;
    }
    return PhysicalLayout::ansi;
}

}  // namespace kestrune
