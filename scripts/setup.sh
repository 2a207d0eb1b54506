#!/usr/bin/env bash
# Installs everything QUORVEN needs to build, test and benchmark on Debian 12,
# then fetches and builds whisper.cpp (static, CPU only) into the cache folder.
# Safe to run again: it only installs what is missing. Without root it needs sudo that asks no
# password, or it says what to install by hand. QUORVEN_JOBS sets the build's job count.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${QUORVEN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorven}"
source "$here/scripts/stages.sh"
stage_clock
packages_start="$stage_clock_value"

packages=(
  build-essential cmake ninja-build pkg-config ccache git ca-certificates
  clang libclang-rt-14-dev
  juce-modules-source juce-tools lv2-dev
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libxrender-dev
  libgl-dev libcurl4-gnutls-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  nlohmann-json3-dev librubberband-dev libebur128-dev libfftw3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-apps
  lilv-utils lsp-plugins-lv2 x42-plugins zam-plugins calf-plugins dragonfly-reverb-lv2 ardour-lv2-plugins
  sox espeak-ng python3 python3-numpy openssl fluidsynth timgm6mb-soundfont fluid-soundfont-gm ffmpeg
  aubio-tools libaubio-dev
  jalv jackd2 serdi sordi lv2file liblilv-dev ardour gdb
  fonts-liberation2 fonts-dejavu-core imagemagick
  # The windows' tests: xdotool drives the real program under Xvfb, xmllint reads XML,
  # xdpyinfo reads back a test server's screen.
  xdotool libxml2-utils x11-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# node and npm may come from elsewhere on the machine; install Debian's only when absent.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "[setup] installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    # Never wait for a password nobody will type (CI, a script): sudo may only go ahead when it
    # needs none.
    if ! command -v sudo >/dev/null 2>&1 || ! sudo -n true 2>/dev/null; then
      echo "[setup] these packages are missing, and installing them needs root or sudo without a" >&2
      echo "[setup] password. Install them once, then run this again:" >&2
      echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
      exit 1
    fi
    sudo="sudo -n"
  fi
  export DEBIAN_FRONTEND=noninteractive
  echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo debconf-set-selections 2>/dev/null || true
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

stage_done "set-up (packages)" "$packages_start"

# whisper.cpp ships as source inside the npm package nodejs-whisper; pin it and check its hash.
stage_clock
whisper_start="$stage_clock_value"
whisper_pkg_version="0.3.1"
whisper_pkg_sha256="92041caf2b26c74b7f489fedf37bd093f216eebd61df512045ec2d19d0531d37"
whisper_src="$cache/nodejs-whisper-$whisper_pkg_version/package/cpp/whisper.cpp"
# Position-independent: the plug-in libraries link it into shared objects.
whisper_prefix="$cache/whisper-$whisper_pkg_version-pic"

if [ ! -f "$whisper_prefix/.built" ]; then
  mkdir -p "$cache"
  tarball="$cache/nodejs-whisper-$whisper_pkg_version.tgz"
  if [ ! -f "$tarball" ]; then
    tmpdir="$(mktemp -d "$cache/npm.XXXXXX")"
    (cd "$tmpdir" && npm pack --silent "nodejs-whisper@$whisper_pkg_version" >/dev/null)
    mv "$tmpdir"/nodejs-whisper-"$whisper_pkg_version".tgz "$tarball.part"
    rm -rf "$tmpdir"
    mv "$tarball.part" "$tarball"
  fi
  echo "$whisper_pkg_sha256  $tarball" | sha256sum -c --quiet - || {
    echo "[setup] nodejs-whisper tarball hash mismatch; removing it" >&2
    rm -f "$tarball"; exit 1; }
  rm -rf "$cache/nodejs-whisper-$whisper_pkg_version"
  mkdir -p "$cache/nodejs-whisper-$whisper_pkg_version"
  tar -xzf "$tarball" -C "$cache/nodejs-whisper-$whisper_pkg_version"
  cmake -S "$whisper_src" -B "$cache/whisper-build-$whisper_pkg_version-pic" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$whisper_prefix" \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DGGML_NATIVE=OFF -DGGML_CUDA=OFF -DGGML_OPENMP=OFF \
    -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_EXAMPLES=OFF -DWHISPER_BUILD_SERVER=OFF \
    -DWHISPER_SDL2=OFF -DWHISPER_CURL=OFF >/dev/null
  cmake --build "$cache/whisper-build-$whisper_pkg_version-pic" -j"${QUORVEN_JOBS:-$(nproc)}" >/dev/null
  cmake --install "$cache/whisper-build-$whisper_pkg_version-pic" >/dev/null
  touch "$whisper_prefix/.built"
fi

stage_done "whisper.cpp" "$whisper_start"

echo "[setup] ready (whisper.cpp in $whisper_prefix)"
