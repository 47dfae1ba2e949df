/*
 * Translates between Mac virtual key codes and X keycodes through one constant table, whose rows
 * also carry a key name and a keyboard group. Lookups by Mac code bisect the table, which
 * therefore has to stay sorted; lookups by X keycode use a reverse index derived from it on first
 * use. A new row thus serves both directions, and a code without a row gives null, nothing or
 * false.
 */
#include "platform/linux/keymap/mac_key_map.hpp"

#include <algorithm>
#include <array>

namespace kestrune {
namespace {

using G = MacKeyGroup;

// Sorted by Mac code so lookups can bisect.
constexpr MacKeyPosition kTable[] = {
    {0, 38, "AC01", G::common},    {1, 39, "AC02", G::common},    {2, 40, "AC03", G::common},
    {3, 41, "AC04", G::common},    {4, 43, "AC06", G::common},    {5, 42, "AC05", G::common},
    {6, 52, "AB01", G::common},    {7, 53, "AB02", G::common},    {8, 54, "AB03", G::common},
    {9, 55, "AB04", G::common},    {10, 94, "LSGT", G::iso},      {11, 56, "AB05", G::common},
    {12, 24, "AD01", G::common},   {13, 25, "AD02", G::common},   {14, 26, "AD03", G::common},
    {15, 27, "AD04", G::common},   {16, 29, "AD06", G::common},   {17, 28, "AD05", G::common},
    {18, 10, "AE01", G::common},   {19, 11, "AE02", G::common},   {20, 12, "AE03", G::common},
    {21, 13, "AE04", G::common},   {22, 15, "AE06", G::common},   {23, 14, "AE05", G::common},
    {24, 21, "AE12", G::common},   {25, 18, "AE09", G::common},   {26, 16, "AE07", G::common},
    {27, 20, "AE11", G::common},   {28, 17, "AE08", G::common},   {29, 19, "AE10", G::common},
    {30, 35, "AD12", G::common},   {31, 32, "AD09", G::common},   {32, 30, "AD07", G::common},
    {33, 34, "AD11", G::common},   {34, 31, "AD08", G::common},   {35, 33, "AD10", G::common},
    {36, 36, "RTRN", G::common},   {37, 46, "AC09", G::common},   {38, 44, "AC07", G::common},
    {39, 48, "AC11", G::common},   {40, 45, "AC08", G::common},   {41, 47, "AC10", G::common},
    {42, 51, "BKSL", G::common},   {43, 59, "AB08", G::common},   {44, 61, "AB10", G::common},
    {45, 57, "AB06", G::common},   {46, 58, "AB07", G::common},   {47, 60, "AB09", G::common},
    {48, 23, "TAB", G::common},    {49, 65, "SPCE", G::common},   {50, 49, "TLDE", G::common},
    {51, 22, "BKSP", G::common},   {53, 9, "ESC", G::common},     {54, 134, "RWIN", G::common},
    {55, 133, "LWIN", G::common},  {56, 50, "LFSH", G::common},   {57, 66, "CAPS", G::common},
    {58, 64, "LALT", G::common},   {59, 37, "LCTL", G::common},   {60, 62, "RTSH", G::common},
    {61, 108, "RALT", G::common},  {62, 105, "RCTL", G::common},  {64, 195, "FK17", G::common},
    {65, 91, "KPDL", G::common},   {67, 63, "KPMU", G::common},   {69, 86, "KPAD", G::common},
    {72, 123, "VOL+", G::common},  {73, 122, "VOL-", G::common},  {74, 121, "MUTE", G::common},
    {75, 106, "KPDV", G::common},  {76, 104, "KPEN", G::common},  {78, 82, "KPSU", G::common},
    {79, 196, "FK18", G::common},  {80, 197, "FK19", G::common},  {81, 125, "KPEQ", G::common},
    {82, 90, "KP0", G::common},    {83, 87, "KP1", G::common},    {84, 88, "KP2", G::common},
    {85, 89, "KP3", G::common},    {86, 83, "KP4", G::common},    {87, 84, "KP5", G::common},
    {88, 85, "KP6", G::common},    {89, 79, "KP7", G::common},    {90, 198, "FK20", G::common},
    {91, 80, "KP8", G::common},    {92, 81, "KP9", G::common},    {93, 132, "AE13", G::jis},
    {94, 97, "AB11", G::jis},      {95, 103, "JPCM", G::jis},     {96, 71, "FK05", G::common},
    {97, 72, "FK06", G::common},   {98, 73, "FK07", G::common},   {99, 69, "FK03", G::common},
    {100, 74, "FK08", G::common},  {101, 75, "FK09", G::common},  {103, 95, "FK11", G::common},
    {105, 191, "FK13", G::common}, {106, 194, "FK16", G::common}, {107, 192, "FK14", G::common},
    {109, 76, "FK10", G::common},  {111, 96, "FK12", G::common},  {113, 193, "FK15", G::common},
    {114, 118, "INS", G::common},  {115, 110, "HOME", G::common}, {116, 112, "PGUP", G::common},
    {117, 119, "DELE", G::common}, {118, 70, "FK04", G::common},  {119, 115, "END", G::common},
    {120, 68, "FK02", G::common},  {121, 117, "PGDN", G::common}, {122, 67, "FK01", G::common},
    {123, 113, "LEFT", G::common}, {124, 114, "RGHT", G::common}, {125, 116, "DOWN", G::common},
    {126, 111, "UP", G::common},
};

// Requires each code to be strictly greater than the one before, so a duplicate row fails as well
// as a misplaced one. Being constexpr, it lets the assertion below stop the build before a bad
// table can break the bisection.
constexpr bool sortedByMacCode() {
    for (std::size_t i = 1; i < std::size(kTable); ++i)
        if (kTable[i - 1].macCode >= kTable[i].macCode) return false;
    return true;
}
static_assert(sortedByMacCode());

// None of these codes has a row in kTable. The list does not cover every gap: 52 and 66 have no
// row either and are not named here, though looking them up gives the same null result.
constexpr std::uint16_t kUnmapped[] = {63, 71, 102, 104};

// X keycode -> index into kTable, built once.
const std::array<std::int16_t, 256>& reverseTable() {
    // Empty slots hold -1 because index 0 is a real row, the one for Mac code 0 and X keycode 38.
    // Were two rows to share an X keycode, the later one would win here, while both would still be
    // found by Mac code.
    static const auto table = [] {
        std::array<std::int16_t, 256> t;
        t.fill(-1);
        for (std::size_t i = 0; i < std::size(kTable); ++i)
            t[kTable[i].xKeycode] = static_cast<std::int16_t>(i);
        return t;
    }();
    return table;
}

}  // namespace

// The span covers static storage, so it stays valid for the life of the program, and its rows come
// in ascending Mac code order.
std::span<const MacKeyPosition> macKeyTable() {
    return kTable;
}

std::span<const std::uint16_t> unmappedMacKeys() {
    return kUnmapped;
}

// The bisection finds the first row whose code is not below the wanted one, so equality still has
// to be checked: 52 lands on the row for 53 and gives null. A code above 126 lands on the end,
// which must be ruled out before the row is read. The pointer refers to the static table and needs
// no freeing.
const MacKeyPosition* macKeyPosition(std::uint16_t macCode) {
    const auto* end = std::end(kTable);
    const auto* it = std::lower_bound(std::begin(kTable), end, macCode,
                                      [](const MacKeyPosition& p, std::uint16_t c) { return p.macCode < c; });
    return it != end && it->macCode == macCode ? it : nullptr;
}

// Mac code 10, for example, gives X keycode 94, and macKeyForXKeycode() turns 94 back into 10.
std::optional<std::uint8_t> xKeycodeForMacKey(std::uint16_t macCode) {
    if (const auto* p = macKeyPosition(macCode)) return p->xKeycode;
    return std::nullopt;
}

// The reverse table has 256 slots, one for each value the argument can take, so the index needs no
// range check. X keycode 8 appears in no row, finds -1 and gives nothing.
std::optional<std::uint16_t> macKeyForXKeycode(std::uint8_t xKeycode) {
    const auto index = reverseTable()[xKeycode];
    if (index < 0) return std::nullopt;
    return kTable[static_cast<std::size_t>(index)].macCode;
}

// True for code 10 alone in the present table. A code without a row is false, so this does not
// tell an unknown key from a common one.
bool isIsoOnlyMacKey(std::uint16_t macCode) {
    const auto* p = macKeyPosition(macCode);
    return p && p->group == MacKeyGroup::iso;
}

// True for codes 93, 94 and 95; a code without a row is false here too.
bool isJisOnlyMacKey(std::uint16_t macCode) {
    const auto* p = macKeyPosition(macCode);
    return p && p->group == MacKeyGroup::jis;
}

}  // namespace kestrune
