#!/usr/bin/env bash
# Installs the Debian packages Quillmarsh needs: "build" for make run, "test" adds the test tools.
set -euo pipefail
niveau="${1:-build}"
# On a Mac, Homebrew's packages; the test level is for Debian only.
if [ "$(uname -s)" = Darwin ]; then
  for p in boost nlohmann-json cmake ninja pkgconf qrencode libpng jpeg-turbo; do
    brew list --versions "$p" >/dev/null 2>&1 || brew install "$p"
  done
  exit 0
fi
paquets=(g++ cmake ninja-build make pkg-config libboost1.81-dev libcurl4-openssl-dev
         ca-certificates nlohmann-json3-dev libx11-dev libxtst-dev libxkbcommon-dev
         libglib2.0-dev libpng-dev libjpeg62-turbo-dev libqrencode-dev pulseaudio-utils xdg-utils libglib2.0-bin
         sound-theme-freedesktop)
if [ "$niveau" = test ]; then
  paquets+=(libgtest-dev libgmock-dev googletest xvfb x11-utils xdotool chromium
            fonts-b612 woff-tools python3 iproute2 openssl zbar-tools imagemagick
            dbus-daemon dbus-bin clang-14 libclang-rt-14-dev)
  # The compile check of the macOS sources: GNU Objective-C++ and GNUstep's AppKit headers.
  paquets+=(gobjc++ libgnustep-gui-dev)
  # The uinput keyboard's virtual machine (make vm-test).
  paquets+=(qemu-system-x86 busybox-static cpio xz-utils)
fi
# The Debian package and its checks (make deb, make paquet-test).
[ "$niveau" = build ] || paquets+=(pkgconf debhelper dpkg-dev lintian desktop-file-utils man-db curl imagemagick
                              appstream libxml2-utils)
manquants=()
# Node may come from another source than Debian's; install Debian's only when none is there.
if [ "$niveau" = test ] && ! command -v npm >/dev/null 2>&1; then paquets+=(nodejs npm); fi
for p in "${paquets[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || manquants+=("$p")
done
if [ ${#manquants[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${manquants[@]}"
fi
