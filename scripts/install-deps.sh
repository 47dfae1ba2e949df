#!/usr/bin/env bash
# Installs every Debian 12 package the project builds, tests or runs with. Idempotent and quiet:
# when everything is present it only checks and returns.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps.sh: run me as root (apt-get needs it)" >&2
    exit 1
fi

packages=(
    # build and tests
    g++ clang cmake ninja-build ccache pkg-config libgtest-dev libgmock-dev libbenchmark-dev
    # core
    openssl libssl-dev nlohmann-json3-dev libsystemd-dev
    # desktop: Qt, X11, keyboard
    qt6-base-dev qt6-declarative-dev qt6-svg-dev qt6-tools-dev
    qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-controls qml6-module-qtquick-layouts
    qml6-module-qtquick-templates qml6-module-qtqml-workerscript
    libxcb1-dev libxcb-shm0-dev libxcb-xtest0-dev libxcb-composite0-dev libxcb-randr0-dev libxcb-xfixes0-dev
    libxcb-xkb-dev libxcb-res0-dev libxcb-damage0-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-dpms0-dev
    libxcb-screensaver0-dev libxkbcommon-dev libxkbcommon-x11-dev libxkbregistry-dev xkb-data iso-codes
    # media
    ffmpeg libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libavformat-dev libx264-dev libyuv-dev
    libpulse-dev
    # services
    libavahi-client-dev libsecret-1-dev libqrencode-dev libcurl4-openssl-dev libpng-dev librsvg2-dev
    libglib2.0-dev libglib2.0-bin libicu-dev
    # real components the integration tests start
    xvfb xauth x11-utils x11-apps x11-xkb-utils x11-xserver-utils xdotool wmctrl openbox xterm imagemagick
    pulseaudio pulseaudio-utils sox avahi-daemon avahi-utils dbus iproute2 gnome-keyring libsecret-tools
    python3-dbusmock adwaita-icon-theme hicolor-icon-theme fonts-dejavu-core
    miniupnpd-nftables nftables stress-ng
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps.sh: installing ${#missing[@]} packages"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/tmp/kestrune-apt.log 2>&1 || {
    tail -n 30 /tmp/kestrune-apt.log >&2
    exit 1
}
