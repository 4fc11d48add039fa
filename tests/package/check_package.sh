#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree, checks what it
# installs and what it depends on, validates its desktop entry and AppStream
# metadata, and runs the installed program: started offscreen, closed with
# SIGTERM, it must have written its store files and exited 0.
# Usage: check_package.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/ondrel_session.sh"

build=$1
work=$(mktemp -d)
trap 'kill -s KILL "${ONDREL_PID:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    fail "cpack failed"
}
deb="$work/out/ondrel_1.1.0_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $(basename "$deb") in: $(ls "$work/out")"

[ "$(dpkg-deb -f "$deb" Package)" = ondrel ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = 1.1.0 ] || fail "package version"

contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for path in \
    ./usr/bin/ondrel \
    ./usr/share/applications/ondrel.desktop \
    ./usr/share/icons/hicolor/scalable/apps/ondrel.svg \
    ./usr/share/metainfo/ondrel.metainfo.xml \
    ./usr/share/man/man1/ondrel.1.gz \
    ./usr/libexec/ondrel/ondrel-firewall \
    ./usr/share/polkit-1/actions/org.ondrel.firewall.policy; do
    grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
echo "contents: $(grep -c . <<<"$contents") entries, all expected files present"

# One dependency per line, versions dropped: "libc6 (>= 2.34)" becomes "libc6".
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/([^)]*)//g; s/^ *//; s/ *$//')
for needed in libqt6core6 libqt6widgets6 libqt6charts6 libqt6network6 libboost-json1.81.0 libloc1 libqt6svg6 'iproute2 | net-tools' libnftables1; do
    grep -qxF "$needed" <<<"$depends" || fail "Depends lacks '$needed': $(dpkg-deb -f "$deb" Depends)"
done
echo "depends: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$deb" Recommends | grep -qw libloc-database || fail "Recommends lacks libloc-database"
dpkg-deb -f "$deb" Recommends | grep -qw pkexec || fail "Recommends lacks pkexec"
grep -q "CC BY-SA 4.0" <<<"$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/ondrel/copyright)" ||
    fail "the copyright file does not name the location data's licence"

root="$work/root"
dpkg-deb -x "$deb" "$root"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$root/usr/share/applications/ondrel.desktop" || fail "desktop entry"
else
    echo "skipped: desktop-file-validate is not installed"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$root/usr/share/metainfo/ondrel.metainfo.xml" ||
        fail "AppStream metadata"
else
    echo "skipped: appstreamcli is not installed"
fi
gzip -dc "$root/usr/share/man/man1/ondrel.1.gz" | head -n 1 | grep -q '^\.TH ONDREL 1 ' ||
    fail "manual page"

# The firewall helper: root's, never set-uid (pkexec is what raises it), and
# the one program the polkit action lets pkexec start, with the password kept
# for the session.
helper_mode=$(dpkg-deb -c "$deb" | awk '$6 == "./usr/libexec/ondrel/ondrel-firewall" { print $1 " " $2 }')
[ "$helper_mode" = "-rwxr-xr-x root/root" ] || fail "ondrel-firewall is installed as '$helper_mode'"
python3 - "$root/usr/share/polkit-1/actions/org.ondrel.firewall.policy" <<'PY' || fail "polkit action"
import sys
import xml.etree.ElementTree as tree
action = tree.parse(sys.argv[1]).getroot().find("action[@id='org.ondrel.firewall']")
assert action is not None, "no action org.ondrel.firewall"
path = action.find("annotate[@key='org.freedesktop.policykit.exec.path']")
assert path is not None and path.text == "/usr/libexec/ondrel/ondrel-firewall", "exec.path"
assert action.findtext("defaults/allow_active") == "auth_admin_keep", "allow_active"
assert action.findtext("defaults/allow_any") == "auth_admin", "allow_any"
PY
echo "firewall helper and polkit action installed"

home="$work/home"
mkdir -p "$home"
start_ondrel "$root/usr/bin/ondrel" "$home"
wait_for_store "$home"
remove_store "$home"
stop_ondrel TERM
check_closed_cleanly "$home" TERM
echo "the installed program starts and closes cleanly on SIGTERM"
