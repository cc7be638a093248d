#!/usr/bin/env bash
# `linkpeek -u` against a scripted responder: one link for every kind of
# answer a retrieval can end with (modified, unchanged, no date, moved to a
# listed and to a new address, moved nowhere, an error status, no status line,
# a server challenge, a proxy challenge from a server, nothing at all, silence
# until the time-out, slow pieces, a connection kept open, a refused port, a
# link that is not http). The classic result page is compared byte for byte
# with the run's times masked, one at a time (as it always was) and many at
# once (each link to its own end, each address asked once), and the settings
# file must hold what the run wrote back. Then the same server through the
# default style, the modern page.
set -euo pipefail
bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
responder=
cleanup() {
  if [ -n "$responder" ]; then kill "$responder" 2>/dev/null || true; wait "$responder" 2>/dev/null || true; fi
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

python3 "$here/run_responder.py" "$work/ports" "$work/requests.log" &
responder=$!
for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.05; done
read -r port refused <"$work/ports"
base="http://127.0.0.1:$port"

cat >"$work/anchors.htm" <<EOF
<HTML><BODY><DL>
<DT><A HREF="$base/modified" LAST_VISIT="0">Modified</A>
<DT><A HREF="$base/old">Unchanged</A>
<DT><A HREF="$base/nodate">No date</A>
<DT><A HREF="$base/moved-known">Moved to a listed page</A>
<DT><A HREF="$base/moved-new">Moved away</A>
<DT><A HREF="$base/moved-nowhere">Moved nowhere</A>
<DT><A HREF="$base/missing">Missing</A>
<DT><A HREF="$base/garbage">No status line</A>
<DT><A HREF="$base/auth">Needs a password</A>
<DT><A HREF="$base/proxyauth">Asks for proxy credentials</A>
<DT><A HREF="$base/empty">Closes at once</A>
<DT><A HREF="$base/silent">Silent</A>
<DT><A HREF="$base/slow" LAST_VISIT="784000000">Slow</A>
<DT><A HREF="$base/keepopen">Keeps the connection</A>
<DT><A HREF="http://127.0.0.1:$refused/">Refused</A>
<DT><A HREF="mailto:someone@example.com">Mail</A>
<DT><A HREF="$base/modified"><IMG SRC="picture.gif"></A>
</DL></BODY></HTML>
EOF
cat >"$work/linkpeek.ini" <<EOF
; written by the test; the run writes Date back
[Main]
LocalAnchor=$work/anchors.htm
Result=$work/result.htm
PageStyle=classic
Date=Sat Jan 01 00:00:00 1994
TimeOut=1
NoDate=1
LastVisit=1
EOF

# One retrieval at a time (Connections=1) with the classic page: the page as
# it always was, byte for byte, and the requests in the order of the anchor
# file, a link's retries after it; a move to a listed address is not followed.
sed "s|^Result=.*|Result=$work/one-at-a-time.htm|" "$work/linkpeek.ini" |
  sed "s|^\[Main\]|[Main]\nConnections=1\nHistory=$work/one-history.sqlite3|" >"$work/one.ini"
TZ=UTC LINKPEEK_HEADLESS=1 LINKPEEK_INI=$work/one.ini "$bin" -u >/dev/null 2>"$work/one.err" || {
  echo "one at a time:"; cat "$work/one.err"; exit 1; }
if [ -s "$work/one.err" ]; then echo "one at a time, unexpected messages:"; cat "$work/one.err"; exit 1; fi
mv "$work/requests.log" "$work/requests-one.log"
WORK=$work BASE=$base REFUSED=$refused PORT=$port PYTHONPATH=$here PYTHONDONTWRITEBYTECODE=1 python3 - <<'EOF'
import json, os, sys
from run_page import *

work, base, port = os.environ["WORK"], os.environ["BASE"], os.environ["PORT"]
refused = "http://127.0.0.1:%s/" % os.environ["REFUSED"]
timed_out = error("Retrieval timed out")
entries = [
    entry(base + "/modified", "Modified", modified("Tue, 15 Nov 1994 12:45:26 GMT", "Never")),
    entry(base + "/nodate", "No date", modified("", "N/A")),
    entry(base + "/moved-known", "Moved to a listed page", moved(base + "/modified", permanent=True)),
    entry(base + "/moved-new", "Moved away", moved(base + "/target?a=1&amp;b=&lt;2&gt;")),
    entry(base + "/target?a=1&b=&lt;2&gt;", "Moved away",
          modified("Wed, 16 Nov 1994 08:00:00 GMT", "N/A")),
    entry(base + "/moved-nowhere", "Moved nowhere", error("Bad redirect (empty location)", 302)),
    entry(base + "/missing", "Missing", error("Not &lt;Found&gt;", 404)),
    entry(base + "/garbage", "No status line", error("SSH-2.0-Scripted")),
    entry(base + "/auth", "Needs a password", error("Unauthorized", 401)),
    entry(base + "/proxyauth", "Asks for proxy credentials",
          error("Proxy Authentication Required", 407)),
    entry(base + "/empty", "Closes at once", error("No answer from the server")),
    entry(base + "/silent", "Silent", timed_out),
    entry(base + "/slow", "Slow", modified("Thu, 17 Nov 1994 10:00:00 GMT", "DATE\n")),
    entry(base + "/keepopen", "Keeps the connection",
          modified("Fri, 18 Nov 1994 10:00:00 GMT", "N/A")),
    entry(refused, "Refused", error("Connection refused")),
    entry(base + "/modified", "", modified("Tue, 15 Nov 1994 12:45:26 GMT", "N/A")),
]
compare(work + "/one-at-a-time.htm", page(
    work + "/anchors.htm", "Sat Jan 01 00:00:00 1994", True, True, 1, entries,
    contacted=27, displayed=16, timed_out=2, known_modified=5, known_visited=1, not_checked=1))

requests = [json.loads(line) for line in open(work + "/requests-one.log")]
first = "HEAD /modified HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Linkpeek\r\nHost: 127.0.0.1:%s\r\n\r\n" % port
if first not in requests:
    sys.exit("no request reads %r" % first)
# A 407 from a server is asked again up to the retry limit, then given up.
order = [r.split(" ")[1] for r in requests]
expected = (["/modified", "/old", "/nodate", "/moved-known", "/moved-new", "/target?a=1&b=<2>",
             "/moved-nowhere", "/missing", "/garbage", "/auth"] + ["/proxyauth"] * 11 +
            ["/empty", "/silent", "/slow", "/keepopen", "/modified"])
if order != expected:
    sys.exit("one at a time asked in this order: %r" % order)
EOF

# Many at once (the default), still the classic page: each link follows its
# own chain to its end (the move to the listed page too: its one moved entry,
# then its end's), each address is asked once (the duplicate and the 407's
# retries take the answer there is), and an answer that is no HTTP says so.
status=0
TZ=UTC LINKPEEK_HEADLESS=1 LINKPEEK_INI=$work/linkpeek.ini "$bin" -u >"$work/stdout" 2>"$work/stderr" || status=$?
if [ $status -ne 0 ]; then
  echo "linkpeek -u ended with $status"; cat "$work/stderr"; exit 1
fi
if [ -s "$work/stderr" ]; then echo "unexpected messages:"; cat "$work/stderr"; exit 1; fi

WORK=$work BASE=$base REFUSED=$refused PORT=$port PYTHONPATH=$here PYTHONDONTWRITEBYTECODE=1 python3 - <<'EOF'
import json, os, re, sys
from run_page import *

work, base, port = os.environ["WORK"], os.environ["BASE"], os.environ["PORT"]
refused = "http://127.0.0.1:%s/" % os.environ["REFUSED"]
timed_out = error("Retrieval timed out")
entries = [
    entry(base + "/modified", "Modified", modified("Tue, 15 Nov 1994 12:45:26 GMT", "Never")),
    entry(base + "/nodate", "No date", modified("", "N/A")),
    entry(base + "/moved-known", "Moved to a listed page", moved(base + "/modified", permanent=True)),
    entry(base + "/modified", "Moved to a listed page",
          modified("Tue, 15 Nov 1994 12:45:26 GMT", "N/A")),
    entry(base + "/moved-new", "Moved away", moved(base + "/target?a=1&amp;b=&lt;2&gt;")),
    entry(base + "/target?a=1&b=&lt;2&gt;", "Moved away",
          modified("Wed, 16 Nov 1994 08:00:00 GMT", "N/A")),
    entry(base + "/moved-nowhere", "Moved nowhere", error("Bad redirect (empty location)", 302)),
    entry(base + "/missing", "Missing", error("Not &lt;Found&gt;", 404)),
    entry(base + "/garbage", "No status line", error("Invalid status line (SSH-2.0-Scripted)")),
    entry(base + "/auth", "Needs a password", error("Unauthorized", 401)),
    entry(base + "/proxyauth", "Asks for proxy credentials",
          error("Proxy Authentication Required", 407)),
    entry(base + "/empty", "Closes at once", error("No answer from the server")),
    entry(base + "/silent", "Silent", timed_out),
    entry(base + "/slow", "Slow", modified("Thu, 17 Nov 1994 10:00:00 GMT", "DATE\n")),
    entry(base + "/keepopen", "Keeps the connection",
          modified("Fri, 18 Nov 1994 10:00:00 GMT", "N/A")),
    entry(refused, "Refused", error("Connection refused")),
    entry(base + "/modified", "", modified("Tue, 15 Nov 1994 12:45:26 GMT", "N/A")),
]
compare(work + "/result.htm", page(
    work + "/anchors.htm", "Sat Jan 01 00:00:00 1994", True, True, 1, entries,
    contacted=16, displayed=17, timed_out=2, known_modified=6, known_visited=1, not_checked=1))

requests = [json.loads(line) for line in open(work + "/requests.log")]
paths = [r.split(" ")[1] for r in requests]
if len(paths) != len(set(paths)):
    sys.exit("an address was asked more than once: %r" % paths)
if "/target?a=1&b=<2>" not in paths:
    sys.exit("the new address of the moved page was not asked for")

# The run's start time is the new Date, in the page's own form.
start = re.search(rb"Start of run: </b>(.*)\n", open(work + "/result.htm", "rb").read()).group(1)
ini = work + "/linkpeek.ini"
if setting(ini, "Main", "Date") != start.decode():
    sys.exit("Date is %r, expected the run's start %r" % (setting(ini, "Main", "Date"), start))
for key, value in [("TimeOut", "1"), ("NoDate", "1"), ("LastVisit", "1"),
                   ("Result", work + "/result.htm"), ("LocalAnchor", work + "/anchors.htm")]:
    if setting(ini, "Main", key) != value:
        sys.exit("%s is %r, expected %r" % (key, setting(ini, "Main", key), value))
if "; written by the test" not in open(ini).read():
    sys.exit("the comment of the settings file was lost")
EOF

# The default style is the modern page: a bookmarks export with folders two
# deep over the same server gives every section, each entry with its folder,
# outside texts as text, and a page tidy finds nothing in.
cat >"$work/folders.htm" <<EOF
<!DOCTYPE NETSCAPE-Bookmark-file-1>
<TITLE>Bookmarks</TITLE>
<H1>Bookmarks</H1>
<DL><p>
    <DT><H3 ADD_DATE="1700000000">Work</H3>
    <DL><p>
        <DT><A HREF="$base/modified" LAST_VISIT="0">Modified</A>
        <DT><A HREF="$base/old">Unchanged</A>
        <DT><H3>Tools &amp; &lt;more&gt;</H3>
        <DD>Things to use
        <DL><p>
            <DT><A HREF="$base/moved-known">Moved to a listed page</A>
            <DT><A HREF="$base/moved-new">Moved away</A>
            <DT><A HREF="$base/missing">Missing</A>
        </DL><p>
    </DL><p>
    <DT><A HREF="$base/nodate">No date</A>
    <DT><A HREF="http://127.0.0.1:$refused/">Refused</A>
    <DT><A HREF="mailto:someone@example.com">Mail</A>
</DL>
EOF
cat >"$work/modern.ini" <<EOF
[Main]
LocalAnchor=$work/folders.htm
Result=$work/modern.htm
Date=Sat Jan 01 00:00:00 1994
TimeOut=5
NoDate=1
LastVisit=1
History=none
EOF
TZ=UTC LINKPEEK_HEADLESS=1 LINKPEEK_INI=$work/modern.ini "$bin" -u >/dev/null 2>"$work/modern.err" || {
  echo "modern page:"; cat "$work/modern.err"; exit 1; }
WORK=$work BASE=$base REFUSED=$refused PYTHONDONTWRITEBYTECODE=1 python3 - <<'EOF'
import os, shutil, subprocess, sys
from html.parser import HTMLParser

work, base = os.environ["WORK"], os.environ["BASE"]
refused = "http://127.0.0.1:%s/" % os.environ["REFUSED"]
path = work + "/modern.htm"
data = open(path, "rb").read()
if not data.startswith(b'<!DOCTYPE html>\n<html lang="en">'):
    sys.exit("not the modern page: %r" % data[:80])
if b"PageStyle" in open(work + "/modern.ini", "rb").read():
    sys.exit("PageStyle was written back to the settings")

VOID = {"meta", "br", "hr", "img", "link", "input"}

class Node:
    def __init__(self, tag, attrs):
        self.tag, self.attrs, self.children = tag, dict(attrs), []
    def text(self):
        return "".join(c if isinstance(c, str) else c.text() for c in self.children)
    def find(self, tag=None, cls=None):
        for node in self.walk():
            if (tag is None or node.tag == tag) and (
                    cls is None or cls in (node.attrs.get("class") or "").split()):
                yield node
    def walk(self):
        for c in self.children:
            if not isinstance(c, str):
                yield c
                yield from c.walk()
    def first(self, tag=None, cls=None):
        return next(self.find(tag, cls), None)

class Tree(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Node("#document", [])
        self.stack = [self.root]
    def handle_starttag(self, tag, attrs):
        node = Node(tag, attrs)
        self.stack[-1].children.append(node)
        if tag not in VOID:
            self.stack.append(node)
    def handle_endtag(self, tag):
        if self.stack[-1].tag != tag:
            sys.exit("</%s> closes <%s>" % (tag, self.stack[-1].tag))
        self.stack.pop()
    def handle_data(self, data):
        self.stack[-1].children.append(data)

tree = Tree()
tree.feed(data.decode("utf-8"))
tree.close()
root = tree.root
if len(tree.stack) != 1:
    sys.exit("elements left open: %r" % [n.tag for n in tree.stack[1:]])
if root.first("script") is not None:
    sys.exit("a script on the page")

def squeezed(text):
    return " ".join(text.split())

def entries(section_id):
    section = next((s for s in root.find("section") if s.attrs.get("id") == section_id), None)
    if section is None:
        return []
    found = []
    for entry in section.find("li", "entry"):
        folder = entry.first("p", "folder")
        found.append((squeezed(entry.first(None, "title").text()),
                      entry.first("p", "url").text(), folder.text() if folder else ""))
    return found

tools = "Work \u203a Tools & <more>"
expected = {
    "modified": [("Modified", base + "/modified", "Work"),
                 ("No date", base + "/nodate", "")],
    "moved-permanently": [("Moved to a listed page", base + "/moved-known", tools)],
    "moved-temporarily": [("Moved away", base + "/moved-new", tools)],
    "failed": [("Missing", base + "/missing", tools), ("Refused", refused, "")],
    "not-checked": [("Mail", "mailto:someone@example.com", "")],
}
for section_id, want in expected.items():
    got = entries(section_id)
    if got != want:
        sys.exit("section %s: %r, expected %r" % (section_id, got, want))
order = [s.attrs.get("id") for s in root.find("section")]
if order != list(expected):
    sys.exit("sections in this order: %r" % order)
figures = {}
for figure in root.find("li", "figure"):
    kind = [c for c in figure.attrs["class"].split() if c not in ("figure", "none")][0]
    figures[kind] = int(figure.first("span", "n").text())
# Each link once: the figures add up to the links.
want = {"modified": 2, "moved-permanently": 1, "moved-temporarily": 1, "failed": 2,
        "not-checked": 1, "unchanged": 1}
if figures != want:
    sys.exit("figures %r, expected %r" % (figures, want))
reason = squeezed(next(e for e in root.find("li", "entry")
                       if "Missing" in e.text()).first(None, "reason").text())
if reason != "404 Not <Found>":
    sys.exit("the reason of the missing page reads %r" % reason)
if shutil.which("tidy"):
    tidy = subprocess.run(["tidy", "-errors", "-q", path], capture_output=True, text=True)
    if tidy.returncode != 0 or tidy.stdout or tidy.stderr:
        sys.exit("tidy: %d %s%s" % (tidy.returncode, tidy.stdout, tidy.stderr))
else:
    print("tidy is not installed: the modern page was not checked by it")
EOF

# Without a timer the program cannot time a retrieval out: it says so and
# ends with code 1.
echo "<A HREF=\"$base/modified\">One</A>" >"$work/one.htm"
sed "s|^LocalAnchor=.*|LocalAnchor=$work/one.htm|; s|^Result=.*|Result=$work/one-result.htm|" \
  "$work/linkpeek.ini" >"$work/timer.ini"
status=0
LINKPEEK_TEST_TIMER_FAIL=1 LINKPEEK_HEADLESS=1 LINKPEEK_INI=$work/timer.ini "$bin" -u \
  >/dev/null 2>"$work/timer.err" || status=$?
if [ $status -ne 1 ] || [ "$(cat "$work/timer.err")" != "$(basename "$bin"): Could not create timer" ]; then
  echo "without a timer: exit code $status, messages:"; cat "$work/timer.err"; exit 1
fi

if [ -n "${LP_ARTIFACTS:-}" ]; then
  mkdir -p "$LP_ARTIFACTS" && cp "$work/result.htm" "$LP_ARTIFACTS/run_scripted_result.htm"
  cp "$work/modern.htm" "$LP_ARTIFACTS/run_scripted_modern.htm"
fi
echo "run_scripted: ok"
