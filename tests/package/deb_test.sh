#!/usr/bin/env bash
# The Debian package as cpack builds it from this tree: exactly the files it
# should hold, at the places a package puts them; the dependencies that
# dpkg-shlibdeps found; the service naming the installed binary; the AppStream
# metadata valid; and lintian without errors (its warnings are printed). The
# package is left in BUILD/package-test/ for the install test.
# Usage: bash deb_test.sh BUILD PREFIX LIBDIR   (exit 77: not a /usr tree)
set -uo pipefail

build=$1 prefix=$2 libdir=$3
if [ "$prefix" != /usr ]; then
    echo "SKIP: this tree installs to $prefix; a package is built from one configured" \
        "with -DCMAKE_INSTALL_PREFIX=/usr"
    exit 77
fi
for tool in cpack dpkg-deb lintian appstreamcli; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done
out=$build/package-test
rm -rf "$out"
mkdir -p "$out"
failures=0
check() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log"; echo "FAIL: cpack"; exit 1; }
debs=("$out"/linkpeek_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || { ls "$out"; echo "FAIL: no single .deb"; exit 1; }
deb=${debs[0]}
cp "$deb" "$out/linkpeek.deb"

# Every file, and nothing else.
expected=(
    usr/bin/linkpeek
    "usr/$libdir/linkpeek/linkpeek-notify.so"
    "usr/$libdir/linkpeek/linkpeek-qt.so"
    "usr/$libdir/linkpeek/linkpeek-secret.so"
    usr/lib/systemd/user/linkpeek.service
    usr/lib/systemd/user/linkpeek.timer
    usr/share/applications/linkpeek.desktop
    usr/share/doc/linkpeek/changelog.gz
    usr/share/doc/linkpeek/copyright
    usr/share/icons/hicolor/scalable/apps/linkpeek.svg
    usr/share/man/man1/linkpeek.1.gz
    usr/share/metainfo/org.linkpeek.Linkpeek.metainfo.xml
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/linkpeek.png")
done
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort >"$out/files"
printf '%s\n' "${expected[@]}" | sort >"$out/expected"
diff -u "$out/expected" "$out/files" >"$out/files.diff" || check "contents: $(cat "$out/files.diff")"

# The control fields: dependencies from the libraries the binaries link.
depends=$(dpkg-deb -f "$deb" Depends)
# shellcheck disable=SC2046
names=" $(echo $(sed 's/([^)]*)//g; s/,/ /g' <<<"$depends")) "
for lib in libc6 libstdc++6 libssl3 libsqlite3-0 libidn2-0 libnghttp2-14 libsecret-1-0 \
    libglib2.0-0 zlib1g libqt6widgets6; do
    [[ "$names" == *" $lib "* ]] || check "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = linkpeek ] || check "Package: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
    check "Architecture: $(dpkg-deb -f "$deb" Architecture)"

# What the files say.
x=$out/root
dpkg-deb -x "$deb" "$x"
grep -qx "ExecStart=/usr/bin/linkpeek -u --quiet --since last-run --notify" \
    "$x/usr/lib/systemd/user/linkpeek.service" ||
    check "service: $(grep ExecStart "$x/usr/lib/systemd/user/linkpeek.service")"
zcat "$x/usr/share/man/man1/linkpeek.1.gz" | grep -q '^\.TH LINKPEEK 1' || check "man page not gzipped troff"
appstreamcli validate --no-net "$x/usr/share/metainfo/org.linkpeek.Linkpeek.metainfo.xml" \
    >"$out/appstream.log" 2>&1 || check "appstreamcli validate: $(cat "$out/appstream.log")"

# lintian: no errors; warnings are shown, not failed.
lintian --fail-on error "$deb" >"$out/lintian.log" 2>&1
lrc=$?
grep -v 'running with root privileges' "$out/lintian.log"
[ $lrc = 0 ] || check "lintian found errors"

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes) checked"
