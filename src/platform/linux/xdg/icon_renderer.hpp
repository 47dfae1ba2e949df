#pragma once
// Draws an icon file (PNG, XPM, SVG) or a window's ARGB icon into a square RGBA bitmap and encodes
// it as PNG. Needs no QGuiApplication, except for SVGs with text (or compressed ones), which give
// nothing without one. Sizes are capped before decoding: icons are outside input.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"

namespace kestrune::xdg {

inline constexpr std::size_t kMaxIconFileSize = 8u << 20;
inline constexpr int kMaxIconDimension = 4096;

// The icon scaled to fit size x size (aspect kept, centred on transparency).
std::optional<Bytes> renderIconPNG(const std::string& path, int size);

// pixels are width*height ARGB words, as _NET_WM_ICON carries them.
std::optional<Bytes> renderArgbIconPNG(const std::uint32_t* pixels, int width, int height, int size);

}  // namespace kestrune::xdg
