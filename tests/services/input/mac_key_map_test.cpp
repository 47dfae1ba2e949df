/*
 * Checks the table that pairs Mac key codes with X keycodes. It is read in both directions, and
 * each direction must undo the other. Known pairs are compared first, then the table is walked for
 * duplicates and for codes that must find nothing. The last test sorts key codes into those found
 * only on ISO keyboards, those found only on JIS keyboards, and the rest, which belong to neither
 * group.
 */
#include "platform/linux/keymap/mac_key_map.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kestrune {
namespace {

// One expected pair. X keycodes are evdev codes plus 8, so the A key, evdev 30, appears here as
// Mac code 0 and X keycode 38.
struct Row {
    std::uint16_t mac;
    std::uint8_t x;
};

// Spot checks across every block of the keyboard, against the evdev keycodes.
TEST(MacKeyMap, KeysLandOnTheirPositions) {
    const Row rows[] = {
        {0, 38},    {1, 39},    {6, 52},    {12, 24},   {18, 10},   {29, 19},   {27, 20},   {24, 21},
        {33, 34},   {30, 35},   {41, 47},   {39, 48},   {42, 51},   {43, 59},   {47, 60},   {44, 61},
        {50, 49},   {10, 94},   {36, 36},   {48, 23},   {49, 65},   {51, 22},   {53, 9},    {117, 119},
        {122, 67},  {120, 68},  {99, 69},   {118, 70},  {96, 71},   {97, 72},   {98, 73},   {100, 74},
        {101, 75},  {109, 76},  {103, 95},  {111, 96},  {105, 191}, {107, 192}, {113, 193}, {106, 194},
        {64, 195},  {79, 196},  {80, 197},  {90, 198},  {123, 113}, {124, 114}, {125, 116}, {126, 111},
        {115, 110}, {119, 115}, {116, 112}, {121, 117}, {114, 118}, {82, 90},   {89, 79},   {92, 81},
        {65, 91},   {67, 63},   {69, 86},   {75, 106},  {78, 82},   {81, 125},  {76, 104},  {72, 123},
        {73, 122},  {74, 121},  {55, 133},  {54, 134},  {56, 50},   {60, 62},   {58, 64},   {61, 108},
        {59, 37},   {62, 105},  {57, 66},   {93, 132},  {94, 97},   {95, 103},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mac);
        // Both directions are checked, so a pair that only one lookup knows fails here.
        EXPECT_EQ(xKeycodeForMacKey(row.mac), row.x);
        EXPECT_EQ(macKeyForXKeycode(row.x), row.mac);
    }
}

TEST(MacKeyMap, TableIsOneToOneAndEveryTypingKeyIsThere) {
    // insert().second is false for a repeat. Two Mac codes sharing one X keycode would leave the
    // reverse lookup with no single answer.
    std::set<std::uint8_t> seen;
    for (const auto& p : macKeyTable()) {
        EXPECT_TRUE(seen.insert(p.xKeycode).second) << "keycode used twice: " << int(p.xKeycode);
        // X reserves the keycodes below 8.
        EXPECT_GE(p.xKeycode, 8);
        EXPECT_EQ(macKeyForXKeycode(p.xKeycode), p.macCode);
    }
    // The text typer walks 0..50: every one of them must reach a key.
    for (std::uint16_t code = 0; code <= 50; ++code) EXPECT_TRUE(xKeycodeForMacKey(code)) << code;
    for (auto code : unmappedMacKeys()) EXPECT_FALSE(xKeycodeForMacKey(code)) << code;
    // Codes outside the table, up to the largest value each type can hold, must find nothing
    // rather than a neighbouring key.
    EXPECT_FALSE(xKeycodeForMacKey(52));
    EXPECT_FALSE(xKeycodeForMacKey(127));
    EXPECT_FALSE(xKeycodeForMacKey(0xFFFF));
    EXPECT_FALSE(macKeyForXKeycode(0));
    EXPECT_FALSE(macKeyForXKeycode(255));
}

TEST(MacKeyMap, IsoAndJisOnlyKeys) {
    EXPECT_TRUE(isIsoOnlyMacKey(10));
    EXPECT_FALSE(isJisOnlyMacKey(10));
    for (std::uint16_t code : {93, 94, 95}) {
        EXPECT_TRUE(isJisOnlyMacKey(code)) << code;
        EXPECT_FALSE(isIsoOnlyMacKey(code)) << code;
    }
    // The two groups are not opposites: an ordinary key such as 0 answers false to both.
    for (std::uint16_t code : {0, 50, 42, 57, 126}) {
        EXPECT_FALSE(isIsoOnlyMacKey(code)) << code;
        EXPECT_FALSE(isJisOnlyMacKey(code)) << code;
    }
    EXPECT_FALSE(isJisOnlyMacKey(102));  // unmapped, so in no group
}

}  // namespace
}  // namespace kestrune
