#!/usr/bin/env bash
# The command line of the real binary: --help and --version, a bad option,
# each override of an unattended run used and not written back, the JSON
# document (to a file against its schema, and alone on standard output),
# the text report and the JUnit document, "-u FILE", long options without -u,
# --fail-on-error, the summary line, the progress line on a terminal only,
# and netrc logins for the host that asks.
# Usage: bash cli_options_test.sh path/to/linkpeek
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

# run NAME ARGS...: the binary with NAME.ini; exit code in $rc, NAME.out, NAME.err.
run() {
  local name=$1
  shift
  LINKPEEK_INI=$tmp/$name.ini timeout 60 "$bin" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err"
  rc=$?
}
expect_rc() { [ "$rc" -eq "$2" ] || fail "$1: exit code $rc, expected $2; stderr: $(cat "$tmp/$1.err")"; }
key() { grep "^$2=" "$tmp/$1.ini" | tr -d '\r'; }

python3 "$here/run_responder.py" "$tmp/ports" "$tmp/requests.log" &
responder=$!
for _ in $(seq 100); do [ -s "$tmp/ports" ] && break; sleep 0.05; done
read -r port _ <"$tmp/ports"
base="http://127.0.0.1:$port"

cat >"$tmp/anchors.htm" <<EOF
<DL><DT><A HREF="$base/modified" LAST_VISIT="0">Modified</A>
<DT><A HREF="$base/old">Unchanged</A>
<DT><A HREF="$base/nodate">No date</A>
<DT><A HREF="$base/moved-new">Moved</A>
<DT><A HREF="$base/missing">Missing</A>
<DT><A HREF="mailto:someone@example.com">Mail</A></DL>
EOF
cat >"$tmp/clean.htm" <<EOF
<A HREF="$base/modified">Modified</A><A HREF="$base/old">Unchanged</A>
EOF

# --help and --version: stdout, exit 0, no settings read or written.
for word in --help --version; do
  run info "$word"
  expect_rc info 0
  [ -s "$tmp/info.err" ] && fail "$word: stderr: $(cat "$tmp/info.err")"
  [ -f "$tmp/info.ini" ] && fail "$word: settings written"
done
run info -u --quiet --help
grep -q "^Usage: linkpeek" "$tmp/info.out" || fail "--help: no usage: $(cat "$tmp/info.out")"
run info --version
[ "$(cat "$tmp/info.out")" = "linkpeek 1.1" ] || fail "--version: $(cat "$tmp/info.out")"

# A bad option: its name, exit 2, nothing run or written.
for args in "-u --foo" "-u --timeout 99" "-u --since" "-u --since=banana" "-u --connections 100000" "-u --per-host=-5" \
  "-u --report --json -" "--quiet" "-u stray" "-u --quiet=1"; do
  # shellcheck disable=SC2086
  run bad $args
  expect_rc bad 2
  [ "$(wc -l <"$tmp/bad.err")" -eq 1 ] || fail "$args: not one line: $(cat "$tmp/bad.err")"
  grep -q "^linkpeek: " "$tmp/bad.err" || fail "$args: $(cat "$tmp/bad.err")"
  [ -f "$tmp/bad.ini" ] && fail "$args: settings written"
done
grep -qxF "linkpeek: --quiet takes no value" "$tmp/bad.err" || fail "bad: $(cat "$tmp/bad.err")"

# Every override is used for the run, and the settings file keeps what it held.
stored() {
  cat >"$tmp/$1.ini" <<EOF
[Main]
LocalAnchor=$tmp/nothing.htm
Result=$tmp/stored.htm
Date=Mon Jan 01 00:00:00 2024
TimeOut=5
NoDate=0
LastVisit=0
History=none
PageStyle=classic
EOF
}
stored over
run over -u --anchors "$tmp/anchors.htm" --result="$tmp/over.htm" --since "Sat Jan 01 00:00:00 1994" \
  --timeout 2 --errors --last-visit --quiet
expect_rc over 0
grep -qF "Anchor file:                         $tmp/anchors.htm" "$tmp/over.htm" || fail "over: anchor file"
for row in "Documents modified since:            Sat Jan 01 00:00:00 1994" \
  "Last Visit date overrides:           Yes" "Documents with unknown date:         included" \
  "Timeout limit:                       2"; do
  tr -d '\r' <"$tmp/over.htm" | grep -qxF "$row" || fail "over: no row '$row'"
done
[ -f "$tmp/stored.htm" ] && fail "over: the stored result file was written"
for pair in "LocalAnchor=$tmp/nothing.htm" "Result=$tmp/stored.htm" "Date=Mon Jan 01 00:00:00 2024" \
  "TimeOut=5" "NoDate=0" "LastVisit=0"; do
  [ "$(key over "${pair%%=*}")" = "$pair" ] || fail "over: written back: $(key over "${pair%%=*}"), expected $pair"
done
[ -s "$tmp/over.out" ] && fail "over: --quiet printed: $(cat "$tmp/over.out")"

# The opposite flags, and --since last-run: the stored date, which the run then moves on.
stored back
sed -i 's/^NoDate=0/NoDate=1/; s/^LastVisit=0/LastVisit=1/' "$tmp/back.ini"
run back -u --anchors "$tmp/clean.htm" --result "$tmp/back.htm" --no-errors --no-last-visit \
  --since last-run --quiet
expect_rc back 0
for row in "Documents modified since:            Mon Jan 01 00:00:00 2024" \
  "Last Visit date overrides:           No" "Documents with unknown date:         not included"; do
  tr -d '\r' <"$tmp/back.htm" | grep -qxF "$row" || fail "back: no row '$row'"
done
[ "$(key back NoDate)" = "NoDate=1" ] && [ "$(key back LastVisit)" = "LastVisit=1" ] || fail "back: flags written back"
[ "$(key back Date)" != "Date=Mon Jan 01 00:00:00 2024" ] || fail "back: the date did not move on"

# The JSON document: valid against its schema, every anchor once in file order.
stored json
run json -u --anchors "$tmp/anchors.htm" --result "$tmp/json.htm" --json "$tmp/run.json" \
  --since "Sat Jan 01 00:00:00 1994"
expect_rc json 0
python3 "$here/../report/check_json_schema.py" "$here/../../docs/json.schema.json" "$tmp/run.json"
case $? in
  0) ;;
  77) echo "SKIP: schema check (python3-jsonschema missing)" ;;
  *) fail "json: the document does not match its schema" ;;
esac
python3 - "$tmp/run.json" "$base" <<'EOF' || fail "json: links"
import json, sys
doc = json.load(open(sys.argv[1]))
base = sys.argv[2]
urls = [link["url"] for link in doc["links"]]
want = [base + p for p in ("/modified", "/old", "/nodate", "/moved-new", "/missing")] + ["mailto:someone@example.com"]
assert urls == want, urls
verdicts = [link["verdict"] for link in doc["links"]]
assert verdicts == ["modified", "unchanged", "unknown-date", "moved", "error", "not-checked"], verdicts
assert doc["links"][3]["moved_to"] == base + "/target?a=1&b=<2>", doc["links"][3]
assert doc["links"][3]["final_verdict"] == "modified", doc["links"][3]
# The same count as the summary line's, each link once.
counts = doc["statistics"]["counts"]
assert counts == {"modified": 1, "unchanged": 2, "moved": 1, "failed": 1, "not_checked": 1}, counts
EOF
# The summary line, alone on standard output.
[ "$(cat "$tmp/json.out")" = "6 links: 1 modified, 1 moved, 1 failed, 1 not checked — result page: $tmp/json.htm" ] ||
  fail "json: summary line: $(cat "$tmp/json.out")"

# --json -: the document is all there is on standard output.
stored stdout
run stdout -u --anchors "$tmp/anchors.htm" --result "$tmp/stdout.htm" --json -
expect_rc stdout 0
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert len(d["links"]) == 6' "$tmp/stdout.out" ||
  fail "stdout: not one JSON document: $(head -c 300 "$tmp/stdout.out")"

# --fail-on-error: 3 when a link failed, listed or not; 0 without failures.
for args in "--errors" "--no-errors"; do
  stored fail
  # shellcheck disable=SC2086
  run fail -u --anchors "$tmp/anchors.htm" --result "$tmp/fail.htm" --fail-on-error --quiet $args
  expect_rc fail 3
done
stored clean
run clean -u --anchors "$tmp/clean.htm" --result "$tmp/clean-page.htm" --fail-on-error --quiet
expect_rc clean 0

# The progress line: on a terminal, redrawn in place and cleared; never when redirected.
# on_terminal RUN ARGS...: the binary with RUN.ini on a terminal; what it showed in RUN.tty.
on_terminal() {
  local name=$1
  shift
  LINKPEEK_INI=$tmp/$name.ini timeout 60 python3 "$here/on_terminal.py" "$bin" "$@" >"$tmp/$name.tty"
  rc=$?
}
stored tty
on_terminal tty -u --anchors "$tmp/anchors.htm" --result "$tmp/tty.htm" --since "Sat Jan 01 00:00:00 1994"
python3 - "$tmp/tty.tty" "$rc" <<'EOF' || fail "tty: $(cat -v "$tmp/tty.tty")"
import sys
text = open(sys.argv[1], "rb").read().decode("utf-8", "replace")
assert sys.argv[2] == "0", sys.argv[2]
assert "\r" in text and "links (" in text and "\x1b[K" in text, repr(text)
assert "6 links: 1 modified, 1 moved, 1 failed" in text, repr(text)
EOF
stored notty
run notty -u --anchors "$tmp/anchors.htm" --result "$tmp/notty.htm"
[ -s "$tmp/notty.err" ] && fail "notty: stderr not clean: $(cat -v "$tmp/notty.err")"

# --json - on a terminal: the progress line is gone before the document begins.
stored ttyjson
on_terminal ttyjson -u --anchors "$tmp/anchors.htm" --result "$tmp/ttyjson.htm" --json -
python3 - "$tmp/ttyjson.tty" "$rc" <<'EOF' || fail "ttyjson: $(cat -v "$tmp/ttyjson.tty")"
import sys
text = open(sys.argv[1], "rb").read().decode("utf-8", "replace")
assert sys.argv[2] == "0", sys.argv[2]
start = text.index("{")
assert "links (" in text[:start] and text[:start].endswith("\r\x1b[K"), repr(text[:start])
assert "\x1b" not in text[start:], repr(text[start:][-200:])
EOF

# A reader that goes away (a pipe into head) does not end the run before the
# settings are written back.
stored pipe
(LINKPEEK_INI=$tmp/pipe.ini timeout 60 "$bin" -u --anchors "$tmp/clean.htm" --result "$tmp/pipe.htm" \
  2>"$tmp/pipe.err"; echo $? >"$tmp/pipe.rc") | head -c0
[ "$(cat "$tmp/pipe.rc")" = 0 ] || fail "pipe: exit code $(cat "$tmp/pipe.rc"): $(cat "$tmp/pipe.err")"
[ "$(key pipe Date)" != "Date=Mon Jan 01 00:00:00 2024" ] || fail "pipe: the settings were not written back"

# The JSON document never takes the place of the run's other files: refused at
# the start, naming it, with nothing written.
for target in anchors settings result history; do
  stored clash
  sed -i "s|^History=none|History=$tmp/clash.sqlite3|" "$tmp/clash.ini"
  rm -f "$tmp/clash.sqlite3" "$tmp/clash-page.htm"
  case $target in
    anchors) file=$tmp/clean.htm other="the anchor file (LocalAnchor=)" ;;
    settings) file=$tmp/clash.ini other="the settings file" ;;
    result) file=$tmp/clash-page.htm other="the result page (Result=)" ;;  # neither there yet
    history) file=$tmp/clash.sqlite3 other="the history (History=)" ;;
  esac
  cp "$file" "$tmp/before" 2>/dev/null || rm -f "$tmp/before"
  run clash -u --anchors "$tmp/clean.htm" --result "$tmp/clash-page.htm" --json "$file" --quiet
  expect_rc clash 2
  grep -qxF "linkpeek: Sharing violation on $file: the JSON document (--json) and $other are the same file" \
    "$tmp/clash.err" || fail "clash $target: $(cat "$tmp/clash.err")"
  if [ -f "$tmp/before" ]; then
    cmp -s "$file" "$tmp/before" || fail "clash $target: $file changed"
  elif [ -f "$file" ]; then
    fail "clash $target: $file was written"
  fi
done

# A bare name for a page not there yet is the same place too.
stored clash
rm -f "$tmp/clash-page.htm"
(cd "$tmp" && LINKPEEK_INI=$tmp/clash.ini timeout 60 "$bin" -u --anchors "$tmp/clean.htm" \
  --result "$tmp/clash-page.htm" --json clash-page.htm --quiet >"$tmp/clash.out" 2>"$tmp/clash.err")
rc=$?
expect_rc clash 2
[ -f "$tmp/clash-page.htm" ] && fail "clash bare name: $tmp/clash-page.htm was written"

# A JSON file that cannot be written is named as such, not as the page.
stored nojson
run nojson -u --anchors "$tmp/clean.htm" --result "$tmp/nojson.htm" --json "$tmp/no/such/dir/x.json" --quiet
expect_rc nojson 2
grep -qF "$tmp/no/such/dir/x.json" "$tmp/nojson.err" || fail "nojson: $(cat "$tmp/nojson.err")"
grep -qF "nojson.htm" "$tmp/nojson.err" && fail "nojson: names the page: $(cat "$tmp/nojson.err")"

# --report: what the page lists, one line a link on standard output; with
# --quiet nothing else, so a cron job mails exactly the changes (and nothing
# when nothing changed).
stored report
run report -u --anchors "$tmp/anchors.htm" --result "$tmp/report.htm" --since "Sat Jan 01 00:00:00 1994" \
  --errors --report --quiet
expect_rc report 0
printf 'modified  %s  (%s)\nmodified  %s  (no date)\nmodified  %s -> %s  (%s)\nfailed    %s  (%s)\n' \
  "$base/modified" "Tue, 15 Nov 1994 12:45:26 GMT" "$base/nodate" "$base/moved-new" \
  "$base/target?a=1&b=<2>" "Wed, 16 Nov 1994 08:00:00 GMT" "$base/missing" "404 Not <Found>" >"$tmp/report.want"
cmp -s "$tmp/report.out" "$tmp/report.want" || fail "report: $(cat "$tmp/report.out")"
[ -s "$tmp/report.err" ] && fail "report: stderr: $(cat "$tmp/report.err")"
stored report
run report -u --anchors "$tmp/clean.htm" --result "$tmp/report.htm" --since "Sat Jan 01 00:00:00 1994" \
  --report
expect_rc report 0
[ "$(cat "$tmp/report.out")" = "modified  $base/modified  (Tue, 15 Nov 1994 12:45:26 GMT)
2 links: 1 modified, 0 moved, 0 failed, 0 not checked — result page: $tmp/report.htm" ] ||
  fail "report with its summary: $(cat "$tmp/report.out")"
stored report
run report -u --anchors "$tmp/clean.htm" --result "$tmp/report.htm" --report --quiet
expect_rc report 0
[ -s "$tmp/report.out" ] && fail "report of nothing: $(cat "$tmp/report.out")"

# --junit: one test case a link, in the shape CI dashboards read; never over
# another file of the run.
stored junit
run junit -u --anchors "$tmp/anchors.htm" --result "$tmp/junit.htm" --junit "$tmp/links.xml" --quiet
expect_rc junit 0
if command -v xmllint >/dev/null; then
  xmllint --noout --schema "$here/../report/junit.xsd" "$tmp/links.xml" 2>"$tmp/junit.lint" ||
    fail "junit: not of the shape: $(cat "$tmp/junit.lint")"
else
  echo "SKIP: the JUnit shape (xmllint missing)"
fi
python3 - "$tmp/links.xml" "$base" <<'EOF2' || fail "junit: test cases"
import sys, xml.etree.ElementTree as ET
suite = ET.parse(sys.argv[1]).getroot().find("testsuite")
cases = suite.findall("testcase")
assert [c.get("name") for c in cases][:2] == [sys.argv[2] + "/modified", sys.argv[2] + "/old"], cases
assert suite.get("tests") == "6" and suite.get("failures") == "1" and suite.get("skipped") == "1", suite.attrib
assert cases[4].find("failure").get("message") == "404 Not <Found>", ET.tostring(cases[4])
assert cases[5].find("skipped") is not None
EOF2
stored junit
run junit -u --anchors "$tmp/clean.htm" --result "$tmp/junit.htm" --junit "$tmp/clean.htm" --quiet
expect_rc junit 2
grep -qxF "linkpeek: Sharing violation on $tmp/clean.htm: the JUnit document (--junit) and the anchor file (LocalAnchor=) are the same file" \
  "$tmp/junit.err" || fail "junit clash: $(cat "$tmp/junit.err")"

# "-u FILE" is "FILE -u"; the run's settings from the command line.
stored after
run after -u "$tmp/clean.htm" --result "$tmp/after.htm" --connections 1 --per-host 1 \
  --since "Sat Jan 01 00:00:00 1994" --quiet
expect_rc after 0
grep -qF "$base/modified" "$tmp/after.htm" || fail "after: the file after -u was not the anchor file"
[ "$(key after LocalAnchor)" = "LocalAnchor=$tmp/nothing.htm" ] || fail "after: $(key after LocalAnchor)"
stored cafile
run cafile -u --anchors "$tmp/clean.htm" --result "$tmp/cafile.htm" --cafile "$tmp/no-ca.pem" --quiet
expect_rc cafile 2
grep -qF "$tmp/no-ca.pem" "$tmp/cafile.err" || fail "cafile: $(cat "$tmp/cafile.err")"

# Long options without -u are for the dialog (none here); an unknown one is
# the message it always was.
stored nodash
run nodash --anchors "$tmp/clean.htm" --timeout 5
expect_rc nodash 2
[ "$(cat "$tmp/nodash.err")" = "linkpeek: needs a display, or -u to run unattended" ] ||
  fail "nodash: $(cat "$tmp/nodash.err")"
run nodash --anchors "$tmp/clean.htm" --bogus
expect_rc nodash 2
head -n 1 "$tmp/nodash.err" | grep -qxF "linkpeek: The only valid command line option is '-u': run unattended." ||
  fail "nodash bogus: $(cat "$tmp/nodash.err")"
run nodash --anchors "$tmp/clean.htm" --result "$tmp/nodash.htm" -u --quiet
expect_rc nodash 0
[ -s "$tmp/nodash.htm" ] || fail "nodash -u: no page"

# An anchor file given for one run is not added to the files the dialog
# offers; a file named before -u that is not there fails, and is not swapped
# for the stored one.
stored recent
printf '\n[Recent]\nFile1=/home/ann/one.html\nFile2=/home/ann/two.html\n' >>"$tmp/recent.ini"
cp "$tmp/recent.ini" "$tmp/recent.before"
run recent -u --anchors "$tmp/clean.htm" --result "$tmp/recent.htm" --quiet
expect_rc recent 0
[ "$(sed -n '/^\[Recent\]/,$p' "$tmp/recent.ini")" = "$(sed -n '/^\[Recent\]/,$p' "$tmp/recent.before")" ] ||
  fail "recent: [Recent] changed: $(sed -n '/^\[Recent\]/,$p' "$tmp/recent.ini")"
stored typo
run typo "$tmp/typo.htm" -u --quiet
expect_rc typo 2
grep -qxF "linkpeek: Error opening anchor file $tmp/typo.htm: no such file" "$tmp/typo.err" ||
  fail "typo: $(cat "$tmp/typo.err")"

# netrc: the entry of the host that asks, after its 401; not for another host;
# a file others may read is ignored with a warning, a malformed one names its line.
cat >"$tmp/members.htm" <<EOF
<A HREF="$base/members">By address</A><A HREF="http://localhost:$port/members">By name</A>
EOF
printf 'machine 127.0.0.1 login ann password secret\n' >"$tmp/netrc"
chmod 600 "$tmp/netrc"
stored netrc
NETRC=$tmp/netrc run netrc -u --anchors "$tmp/members.htm" --result "$tmp/netrc.htm" --errors --quiet
expect_rc netrc 0
python3 - "$tmp/requests.log" "$port" <<'EOF' || fail "netrc: requests"
import json, sys
reqs = [json.loads(l) for l in open(sys.argv[1])]
members = [r for r in reqs if "/members " in r.split("\r\n")[0]]
with_ann = [r for r in members if "Authorization: Basic YW5uOnNlY3JldA==" in r]
assert len(with_ann) == 1 and "Host: 127.0.0.1" in with_ann[0], members
assert not any("Authorization" in r for r in members if "localhost" in r), members
# The first request to each host carries nothing: a login goes only after the challenge.
assert "Authorization" not in members[0], members
EOF
tr -d '\r' <"$tmp/netrc.htm" | grep -qF "http://localhost:$port/members" || fail "netrc: the other host did not fail"
[ -s "$tmp/netrc.err" ] && fail "netrc: warning: $(cat "$tmp/netrc.err")"
: >"$tmp/requests.log"
chmod 644 "$tmp/netrc"
stored open
NETRC=$tmp/netrc run open -u --anchors "$tmp/members.htm" --result "$tmp/open.htm" --quiet
grep -q "^linkpeek: ignoring $tmp/netrc" "$tmp/open.err" || fail "open: no warning: $(cat "$tmp/open.err")"
grep -q "Authorization" "$tmp/requests.log" && fail "open: a world-readable netrc was used"
printf 'machine 127.0.0.1 login ann\npassword\n' >"$tmp/netrc"
chmod 600 "$tmp/netrc"
stored broken
NETRC=$tmp/netrc run broken -u --anchors "$tmp/members.htm" --result "$tmp/broken.htm" --quiet
expect_rc broken 0
grep -q "line 2" "$tmp/broken.err" || fail "broken: the warning names no line: $(cat "$tmp/broken.err")"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
