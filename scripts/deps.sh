#!/usr/bin/env bash
# Installs what building, running and testing the client needs on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake pkg-config ninja-build python3 nodejs npm
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev libsodium-dev libidn2-dev libarchive-dev
  libcpp-httplib-dev libx11-dev libxrandr-dev libjpeg-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  # The stand-in plays a call's replies where a PulseAudio server answers.
  libpulse-dev
  xvfb xauth dbus dbus-x11 at-spi2-core minisign brotli openssl
  # The web view plays the media cards' audio and video through GStreamer: parsers and
  # sinks (base, good, bad) and the common compressed formats (libav).
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav)
# clang with its runtimes: the fuzz targets and the sanitizer runs of the native tests. The
# voice tests feed the microphone from a private sound server with speech made at test time.
if [[ "${1:-}" == "--test" ]]; then
  packages+=(imagemagick xdotool x11-utils clang-format clang libclang-rt-14-dev
    pulseaudio pulseaudio-utils gstreamer1.0-pulseaudio espeak-ng sox)
fi

missing=()
for p in "${packages[@]}"; do
  # A tool that is already on the PATH (node and npm may come from elsewhere) is enough.
  case "$p" in
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [[ -f package-lock.json ]]; then
  if [[ ! -d node_modules ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi
