# Installs the Debian packages the build and the tests need, when missing.
# Sourced by scripts/run and scripts/test.
KALVARO_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    fonts-dejavu-core fonts-liberation2 xvfb xauth
    dpkg-dev file desktop-file-utils
    libsqlite3-dev
    qt6-multimedia-dev dbus-daemon libglib2.0-bin appstream groff-base
    libmosquitto-dev mosquitto libssl-dev openssl
    qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
    systemd poppler-utils
)

install_missing_packages() {
    local missing=()
    for p in "${KALVARO_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    # Only apt-get runs as root: a normal user's build and run folders stay theirs.
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "Missing packages: ${missing[*]}" >&2
            echo "Install them as root (apt-get install ${missing[*]}) or install sudo, then run this again." >&2
            return 1
        fi
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -qq
    # sudo drops DEBIAN_FRONTEND (and a sudo rule for apt-get alone forbids setting it), so
    # no standard input either: a package's question then takes its default answer.
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" </dev/null
}

configure_build() {
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
}
