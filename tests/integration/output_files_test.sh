#!/usr/bin/env bash
# Where a run's files go, with the real binary (-u, headless): the corrected
# copy and the history never take the place of another file of the run, a
# file that is no SQLite database is not taken for a history, another user's
# link in a shared directory is not followed, and settings or a page that
# cannot be written (a read-only place, a full disk, a file-size limit) are
# said so, in one line, with exit status 2.
# Usage: bash output_files_test.sh path/to/linkpeek
set -uo pipefail

bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
responder=
cleanup() {
  if [ -n "$responder" ]; then kill "$responder" 2>/dev/null; wait "$responder" 2>/dev/null; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
export LINKPEEK_HEADLESS=1 TZ=UTC HOME=$tmp/home NETRC=
mkdir -p "$tmp/home"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run NAME ARGS...: the binary with $tmp/NAME.ini (or $ini when set); exit
# code in $rc, stderr in NAME.err.
run() {
  local name=$1
  shift
  LINKPEEK_INI=${ini:-$tmp/$name.ini} timeout 60 "$bin" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err"
  rc=$?
}
expect_rc() { [ "$rc" -eq "$2" ] || fail "$1: exit code $rc, expected $2; stderr: $(cat "$tmp/$1.err")"; }
# expect_line NAME TEXT: stderr is that one line.
expect_line() {
  [ "$(cat "$tmp/$1.err")" = "$2" ] || fail "$1: stderr is '$(cat "$tmp/$1.err")', expected '$2'"
}
same() { cmp -s "$1" "$2" || fail "$3: $1 changed"; }

python3 "$here/run_responder.py" "$tmp/ports" "$tmp/requests.log" &
responder=$!
for _ in $(seq 100); do [ -s "$tmp/ports" ] && break; sleep 0.05; done
read -r port _ <"$tmp/ports"

cat >"$tmp/anchors.htm" <<EOF
<A HREF="http://127.0.0.1:$port/moved-known">Moved for good</A>
<A HREF="http://127.0.0.1:$port/old">Unchanged</A>
EOF
cat >"$tmp/mail.htm" <<'EOF'
<A HREF="mailto:someone@example.com">Mail</A>
EOF
# settings NAME [KEY=VALUE]...: NAME.ini for a run over anchors.htm, each
# KEY=VALUE in place of the default.
settings() {
  local name=$1 pair
  shift
  printf '[Main]\nLocalAnchor=%s\nResult=%s\nDate=Mon Jan 01 00:00:00 2024\nHistory=none\n' \
    "$tmp/anchors.htm" "$tmp/$name-page.htm" >"$tmp/$name.ini"
  for pair in "$@"; do
    if grep -q "^${pair%%=*}=" "$tmp/$name.ini"; then
      sed -i "s|^${pair%%=*}=.*|$pair|" "$tmp/$name.ini"
    else
      echo "$pair" >>"$tmp/$name.ini"
    fi
  done
}
date_of() { grep '^Date=' "$1" | tr -d '\r'; }

# The corrected copy at each other file of the run: refused at the start,
# naming it, and that file left as it was (or not made).
echo "old page" >"$tmp/page.htm"
for target in anchors settings history page json; do
  settings fixed "History=$tmp/fixed.sqlite3" "Result=$tmp/page.htm"
  rm -f "$tmp/fixed.sqlite3" "$tmp/run.json"
  case $target in
    anchors) file=$tmp/anchors.htm other="the anchor file (LocalAnchor=)" ;;
    settings) file=$tmp/fixed.ini other="the settings file" ;;
    history) file=$tmp/fixed.sqlite3 other="the history (History=)" ;;  # not there yet: the same place
    page) file=$tmp/page.htm other="the result page (Result=)" ;;
    json) file=$tmp/run.json other="the JSON document (--json)" ;;  # not there yet either
  esac
  printf 'FixedAnchors=%s\n' "$file" >>"$tmp/fixed.ini"
  cp "$file" "$tmp/before" 2>/dev/null || rm -f "$tmp/before"
  run fixed -u --json "$tmp/run.json" --quiet
  expect_rc fixed 2
  expect_line fixed "linkpeek: Sharing violation on $file: the corrected anchor file (FixedAnchors=) and $other are the same file"
  if [ "$target" = settings ]; then
    grep -qxF '[Main]' "$file" || fail "fixed settings: they are gone: $(head -c 100 "$file")"
  elif [ -f "$tmp/before" ]; then
    same "$file" "$tmp/before" "fixed $target"
  elif [ -e "$file" ]; then
    fail "fixed $target: $file was made"
  fi
done
[ ! -s "$tmp/requests.log" ] || fail "fixed: a refused run sent requests"
# ... and a copy of its own still comes, with the move corrected.
settings copy "FixedAnchors=$tmp/copy.htm"
run copy -u --quiet
expect_rc copy 0
grep -qF "http://127.0.0.1:$port/modified\">Moved for good" "$tmp/copy.htm" || fail "copy: $(cat "$tmp/copy.htm")"

# History= naming a file that is no SQLite database: refused at the start and
# left as it is, nothing made beside it; the run's own files (the anchor file,
# empty or not, and the settings) are a sharing violation.
mkdir -p "$tmp/nodb"
echo '<HTML><BODY>an old page of another run</BODY></HTML>' >"$tmp/nodb/other-page.htm"
printf 'export PATH=/usr/bin\n' >"$tmp/nodb/profile.sh"
cp "$tmp/mail.htm" "$tmp/nodb/anchors.htm"
: >"$tmp/nodb/empty.htm"
ini=$tmp/nodb/linkpeek.ini
for target in other-page.htm profile.sh anchors.htm linkpeek.ini empty.htm; do
  file=$tmp/nodb/$target
  anchors=$tmp/nodb/anchors.htm
  [ "$target" = empty.htm ] && anchors=$file
  printf '[Main]\nLocalAnchor=%s\nResult=%s\nHistory=%s\n' "$anchors" "$tmp/nodb-page.htm" "$file" >"$ini"
  cp "$file" "$tmp/before"
  ls -a "$tmp/nodb" >"$tmp/names.before"
  run nodb -u --quiet
  expect_rc nodb 2
  case $target in
    other-page.htm | profile.sh)
      expect_line nodb "linkpeek: The history $file is not an SQLite database; it was left as it is." ;;
    linkpeek.ini) expect_line nodb "linkpeek: Sharing violation on $file: the history (History=) and the settings file are the same file" ;;
    *) expect_line nodb "linkpeek: Sharing violation on $file: the history (History=) and the anchor file (LocalAnchor=) are the same file" ;;
  esac
  if [ "$target" = linkpeek.ini ]; then
    grep -qxF '[Main]' "$file" || fail "history at the settings: they are gone: $(head -c 100 "$file")"
  else
    same "$file" "$tmp/before" "history at $target"
  fi
  ls -a "$tmp/nodb" | cmp -s - "$tmp/names.before" || fail "history at $target: files made: $(ls -a "$tmp/nodb")"
done
unset ini

# A file-size limit: the page cannot be written (the modern page is larger
# than 1 KiB); no signal ends the run, the message says why.
settings limit "Result=$tmp/limit.htm"
(ulimit -f 1 && LINKPEEK_INI=$tmp/limit.ini exec timeout 60 "$bin" -u --quiet >"$tmp/limit.out" 2>"$tmp/limit.err")
rc=$?
expect_rc limit 2
expect_line limit "linkpeek: could not write the result file $tmp/limit.htm: File too large"
[ ! -e "$tmp/limit.htm" ] || fail "limit: a page was left: $(wc -c <"$tmp/limit.htm") bytes"

# The settings cannot be written back: said so, exit 2, and the date stays.
# A read-only place holds for root only as a read-only mount (a namespace of
# the test's own); a full disk is a small tmpfs there.
own_mounts=
if [ "$(id -u)" = 0 ] && unshare -m sh -c "mount -t tmpfs -o size=64k tmpfs '$tmp/home'" 2>/dev/null; then
  own_mounts=yes
fi
mkdir -p "$tmp/locked"
settings locked "LocalAnchor=$tmp/mail.htm"
mv "$tmp/locked.ini" "$tmp/locked/linkpeek.ini"
cp "$tmp/locked/linkpeek.ini" "$tmp/locked.before"
ini=$tmp/locked/linkpeek.ini
if [ -n "$own_mounts" ]; then
  why="Read-only file system"
  LINKPEEK_INI=$ini unshare -m sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift &&
    exec timeout 60 "$@"' sh "$tmp/locked" "$bin" -u --quiet >"$tmp/locked.out" 2>"$tmp/locked.err"
  rc=$?
elif [ "$(id -u)" != 0 ]; then
  why="Permission denied"
  chmod 555 "$tmp/locked"
  run locked -u --quiet
  chmod 755 "$tmp/locked"
else
  why=
  echo "SKIP: a read-only settings folder (root, and no mount namespace here)"
fi
if [ -n "$why" ]; then
  expect_rc locked 2
  expect_line locked "linkpeek: could not write the settings file $ini: $why"
  same "$ini" "$tmp/locked.before" "locked"
  [ -s "$tmp/locked-page.htm" ] || fail "locked: the run itself did not finish"
fi
unset ini

if [ -n "$own_mounts" ]; then
  mkdir -p "$tmp/full"
  settings full "LocalAnchor=$tmp/mail.htm"
  LINKPEEK_INI=$tmp/full/linkpeek.ini unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs "$1" &&
    cp "$2" "$1/linkpeek.ini" && { dd if=/dev/zero of="$1/filler" bs=4k 2>/dev/null; true; } && shift 2 &&
    exec timeout 60 "$@"' sh "$tmp/full" "$tmp/full.ini" "$bin" -u --quiet >"$tmp/full.out" 2>"$tmp/full.err"
  rc=$?
  expect_rc full 2
  expect_line full "linkpeek: could not write the settings file $tmp/full/linkpeek.ini: No space left on device"
  [ -s "$tmp/full-page.htm" ] || fail "full: the run itself did not finish"

  # The history's folder read-only: the true reason, not "No such file".
  mkdir -p "$tmp/rohist"
  settings rohist "LocalAnchor=$tmp/mail.htm"
  sed -i "s|^History=none|History=$tmp/rohist/history.sqlite3|" "$tmp/rohist.ini"
  LINKPEEK_INI=$tmp/rohist.ini unshare -m sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" &&
    shift && exec timeout 60 "$@"' sh "$tmp/rohist" "$bin" -u --quiet >"$tmp/rohist.out" 2>"$tmp/rohist.err"
  rc=$?
  expect_rc rohist 2
  expect_line rohist "linkpeek: The history $tmp/rohist/history.sqlite3 cannot be opened: the directory $tmp/rohist is not writable (Read-only file system)"
else
  echo "SKIP: a full disk and a read-only history folder (no mount namespace of our own here)"
fi

# Links at the outputs in a shared directory (sticky, everyone may write):
# the user's own is followed; another user's is refused, naming the output,
# and the file it leads to is left as it was.
mkdir -p "$tmp/shared"
chmod 1777 "$tmp/shared"
echo "mine" >"$tmp/mine.htm"
ln -s "$tmp/mine.htm" "$tmp/shared/own.htm"
settings own "LocalAnchor=$tmp/mail.htm" "Result=$tmp/shared/own.htm"
run own -u --quiet
expect_rc own 0
[ -L "$tmp/shared/own.htm" ] || fail "own: the link was replaced"
grep -q "</html>" "$tmp/mine.htm" || fail "own: the page did not go through the link"
if [ "$(id -u)" = 0 ]; then
  other=65534
  foreign_link="another user's symbolic link in a shared directory"
  for output in page json copy settings history; do
    echo "the victim's file" >"$tmp/victim"
    cp "$tmp/victim" "$tmp/victim.before"
    link=$tmp/shared/$output.link
    rm -f "$link"
    ln -s "$tmp/victim" "$link"
    chown -h "$other" "$link"
    settings links
    ini=
    args=()
    case $output in
      page) sed -i "s|^Result=.*|Result=$link|" "$tmp/links.ini"
        want="linkpeek: Access to $link denied. It is $foreign_link." ;;
      json) args=(--json "$link")
        want="linkpeek: Access to $link denied. It is $foreign_link." ;;
      copy) echo "FixedAnchors=$link" >>"$tmp/links.ini"
        want="linkpeek: The corrected anchor file was not written: Access to $link denied. It is $foreign_link." ;;
      settings) cp "$tmp/links.ini" "$tmp/victim"
        cp "$tmp/victim" "$tmp/victim.before"
        ini=$link
        want="linkpeek: could not write the settings file $link: $foreign_link" ;;
      history) sed -i "s|^History=none|History=$link|" "$tmp/links.ini"
        rm -f "$tmp/victim" "$tmp/victim.before"
        want="linkpeek: The history $link cannot be opened: it is $foreign_link" ;;
    esac
    run links -u --quiet "${args[@]}"
    if [ "$output" = settings ]; then
      # Where the kernel guards such links itself (fs.protected_symlinks=1) the
      # settings are not even read through it: the run then says more.
      grep -qxF -- "$want" "$tmp/links.err" || fail "links settings: stderr: $(cat "$tmp/links.err")"
    else
      expect_line links "$want"
    fi
    case $output in
      copy) expect_rc links 0 ;;
      *) expect_rc links 2 ;;
    esac
    if [ -e "$tmp/victim.before" ]; then
      same "$tmp/victim" "$tmp/victim.before" "link at the $output"
    elif [ -e "$tmp/victim" ]; then
      fail "link at the $output: the file it leads to was made"
    fi
    unset ini
  done
else
  echo "SKIP: another user's link (only root can give a link to another user)"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
