#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test TalvoLite.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
    build-essential cmake ninja-build ccache pkg-config git \
    juce-modules-source \
    libasound2-dev libjack-jackd2-dev libcurl4-openssl-dev \
    libfreetype-dev libfontconfig1-dev \
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev libgl-dev \
    libgtest-dev libbenchmark-dev \
    xvfb xauth x11-utils openbox xdotool imagemagick fonts-dejavu-core \
    python3 \
    clang libclang-rt-14-dev libexpat1-dev \
    libxsimd-dev >/dev/null
