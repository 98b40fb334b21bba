#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with.
# Idempotent: packages already present are left alone, so a second run is quick.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-qpa-plugins
  libgl-dev
  libjpeg62-turbo-dev liblzo2-dev libcurl4-openssl-dev libpoppler-cpp-dev libssl-dev
  libwebsockets-dev libpng-dev
  libharfbuzz-dev zlib1g-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev llvm
  fonts-wqy-zenhei fonts-dejavu-core
  fonts-crosextra-carlito fonts-crosextra-caladea fonts-liberation2 fonts-noto-cjk fontconfig
  redis-server libhiredis-dev
  xvfb xauth xdotool libxcb1-dev
  file systemd man-db lintian strace
  python3
  chromium chromium-driver
  cups cups-daemon cups-client cups-filters libcups2-dev poppler-utils
  qpdf img2pdf
  libreoffice-writer libreoffice-impress libreoffice-calc python3-uno
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: everything is installed"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
