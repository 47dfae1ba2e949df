# Every library comes from Debian 12 packages installed by scripts/install-deps.sh.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)

if(KESTRUNE_FUZZ)
  pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
  return()
endif()

find_package(GTest REQUIRED)
include(GoogleTest)
if(KESTRUNE_BENCH)
  find_package(benchmark REQUIRED)
endif()
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets DBus Svg Qml Quick Test)

pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET
  xcb xcb-shm xcb-xtest xcb-composite xcb-randr xcb-xfixes xcb-xkb xcb-res xcb-damage
  xcb-ewmh xcb-icccm xcb-dpms xcb-screensaver)
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon xkbcommon-x11 xkbregistry)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavutil libswresample libswscale libavformat)
pkg_check_modules(X264 REQUIRED IMPORTED_TARGET x264)
# libyuv ships no pkg-config file.
find_path(YUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(YUV_LIBRARY yuv REQUIRED)
add_library(PkgConfig::YUV INTERFACE IMPORTED)
target_include_directories(PkgConfig::YUV INTERFACE ${YUV_INCLUDE_DIR})
target_link_libraries(PkgConfig::YUV INTERFACE ${YUV_LIBRARY})
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
