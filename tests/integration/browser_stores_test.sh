#!/usr/bin/env bash
# `linkpeek -u` reading a browser's own bookmarks against nginx: a Firefox
# places.sqlite held by another process as a running Firefox holds it (an
# exclusive lock, a write open, the newest bookmark only in its log) and a
# Chromium Bookmarks file, each with the same links in nested folders. The
# JSON and the modern page have the links with their folders; the corrected
# copy is a bookmarks file with the moved link's new address; nothing in the
# profile changes. Then --anchors firefox with a home of its own holding two
# profiles, and --anchors chrome with a home holding none.
set -euo pipefail
bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  touch "$work/holder.stop" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

. "$here/lib.sh"

for tool in nginx python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps installs it)"; exit 1; }
done
port=$(free_port)
mkdir -p "$work/site" "$work/tmp" "$work/home/.mozilla/firefox/a.default" \
  "$work/home/.mozilla/firefox/b.work" "$work/empty"
for f in fresh stale new moved; do echo "<p>$f</p>" >"$work/site/$f.html"; done
touch -d '2024-05-01 09:30:00 UTC' "$work/site/fresh.html"
touch -d '2001-06-15 10:00:00 UTC' "$work/site/stale.html"
touch -d '2023-01-02 03:04:05 UTC' "$work/site/new.html"
touch -d '2022-02-03 04:05:06 UTC' "$work/site/moved.html"
cat >"$work/nginx.conf" <<EOF
daemon off;
master_process off;
error_log $work/nginx-error.log;
pid $work/nginx.pid;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path $work/tmp;
    proxy_temp_path $work/tmp;
    fastcgi_temp_path $work/tmp;
    uwsgi_temp_path $work/tmp;
    scgi_temp_path $work/tmp;
    server {
        listen 127.0.0.1:$port;
        root $work/site;
        location = /old.html { return 301 http://\$http_host/moved.html; }
    }
}
EOF
nginx -p "$work" -e "$work/nginx-error.log" -c "$work/nginx.conf" &
pids+=($!)
wait_port "$port"

# The stores: the same links, in the browser's roots and a folder of the user's.
profile=$work/home/.mozilla/firefox/b.work
BASE="http://127.0.0.1:$port" PROFILE=$profile WORK=$work python3 - <<'EOF'
import json, os, sqlite3
base, profile, work = os.environ["BASE"], os.environ["PROFILE"], os.environ["WORK"]
db = sqlite3.connect(profile + "/places.sqlite", isolation_level=None)
db.executescript("""
PRAGMA journal_mode = WAL;
CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR,
  rev_host LONGVARCHAR, visit_count INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0 NOT NULL,
  typed INTEGER DEFAULT 0 NOT NULL, frecency INTEGER DEFAULT -1 NOT NULL, last_visit_date INTEGER,
  guid TEXT, foreign_count INTEGER DEFAULT 0 NOT NULL, url_hash INTEGER DEFAULT 0 NOT NULL);
CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER DEFAULT NULL,
  parent INTEGER, position INTEGER, title LONGVARCHAR, keyword_id INTEGER, folder_type TEXT,
  dateAdded INTEGER, lastModified INTEGER, guid TEXT, syncStatus INTEGER NOT NULL DEFAULT 0,
  syncChangeCounter INTEGER NOT NULL DEFAULT 1);
INSERT INTO moz_bookmarks (id, type, parent, position, title, guid) VALUES
  (1, 2, 0, 0, '', 'root________'), (2, 2, 1, 0, 'menu', 'menu________'),
  (3, 2, 1, 1, 'toolbar', 'toolbar_____'), (4, 2, 1, 2, 'tags', 'tags________'),
  (5, 2, 1, 3, 'unfiled', 'unfiled_____'), (6, 2, 1, 4, 'mobile', 'mobile______');
""")
def place(n, path, visit=None):
    db.execute("INSERT INTO moz_places (id, url, last_visit_date, guid) VALUES (?, ?, ?, ?)",
               (n, base + path, visit, "p%d" % n))
def item(n, kind, parent, position, title, fk=None):
    db.execute("INSERT INTO moz_bookmarks (id, type, fk, parent, position, title, dateAdded, guid)"
               " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
               (n, kind, fk, parent, position, title, 1690000000000000 + n, "b%d" % n))
place(10, "/fresh.html", 1700000000000000)
item(10, 1, 2, 0, "Fresh & new", 10)
item(11, 2, 2, 1, "Work")
place(12, "/old.html")
item(12, 1, 11, 0, "Moved", 12)
place(13, "/stale.html")
item(13, 1, 11, 1, "Stale", 13)
item(14, 3, 2, 2, None)
place(15, "/missing.html")
item(15, 1, 3, 0, "Gone", 15)
db.close()  # everything so far in the file itself

bookmarks = {"checksum": "0123456789abcdef0123456789abcdef", "version": 1, "roots": {
    "bookmark_bar": {"name": "Bookmarks bar", "type": "folder", "date_added": "0", "children": [
        {"name": "Fresh & new", "type": "url", "url": base + "/fresh.html",
         "date_added": "13334473600000000", "date_last_used": "13344473600000000"},
        {"name": "Work", "type": "folder", "date_added": "0", "children": [
            {"name": "Moved", "type": "url", "url": base + "/old.html", "date_added": "0"},
            {"name": "Stale", "type": "url", "url": base + "/stale.html", "date_added": "0"}]}]},
    "other": {"name": "Other bookmarks", "type": "folder", "children": [
        {"name": "Gone", "type": "url", "url": base + "/missing.html", "date_added": "0"},
        {"name": "Newest", "type": "url", "url": base + "/new.html", "date_added": "0"}]},
    "synced": {"name": "Mobile bookmarks", "type": "folder", "children": []}}}
os.makedirs(work + "/chromium/Default")
json.dump(bookmarks, open(work + "/chromium/Default/Bookmarks", "w"), indent=3)
EOF

# The holder: as Firefox, an exclusive lock, the newest bookmark committed to
# the log only, and a write open until the test is done.
PROFILE=$profile WORK=$work python3 - <<'EOF' &
import os, sqlite3, time
db = sqlite3.connect(os.environ["PROFILE"] + "/places.sqlite", isolation_level=None)
db.execute("PRAGMA locking_mode = EXCLUSIVE")
db.execute("PRAGMA wal_autocheckpoint = 0")
db.execute("INSERT INTO moz_places (id, url, guid) VALUES (16, (SELECT replace(url, 'fresh', 'new')"
           " FROM moz_places WHERE id = 10), 'p16')")
db.execute("INSERT INTO moz_bookmarks (id, type, fk, parent, position, title, dateAdded, guid)"
           " VALUES (16, 1, 16, 5, 0, 'Newest', 1800000000000000, 'b16')")
db.execute("BEGIN IMMEDIATE")
db.execute("UPDATE moz_bookmarks SET title = 'Uncommitted'")
open(os.environ["WORK"] + "/holder.ready", "w").close()
while not os.path.exists(os.environ["WORK"] + "/holder.stop"):
    time.sleep(0.05)
EOF
pids+=($!)
for _ in $(seq 200); do [ -e "$work/holder.ready" ] && break; sleep 0.05; done
[ -e "$work/holder.ready" ] || fail "the holder did not start"
[ -s "$profile/places.sqlite-wal" ] || fail "the newest bookmark is not in a log"
ls -l --time-style=full-iso "$profile" >"$work/profile.before"

# run NAME ANCHORS STYLE: one unattended run, its page, JSON and corrected copy.
run() {
  cat >"$work/$1.ini" <<EOF
[Main]
LocalAnchor=$2
Result=$work/$1.html
PageStyle=$3
Date=Sat Jan 01 00:00:00 2005
TimeOut=10
NoDate=1
History=none
FixedAnchors=$work/$1-fixed.html
EOF
  local status=0
  TZ=UTC HOME=${HOME_FOR_RUN:-$work/empty} LINKPEEK_HEADLESS=1 LINKPEEK_INI=$work/$1.ini \
    "$bin" -u --quiet --json "$work/$1.json" >"$work/$1.stdout" 2>"$work/$1.stderr" || status=$?
  [ $status -eq 0 ] || { cat "$work/$1.stderr"; fail "$1: linkpeek -u ended with $status"; }
}
run firefox "$profile/places.sqlite" modern
run chromium "$work/chromium/Default/Bookmarks" classic
# A page or JSON named as the store's log is refused before anything is written.
for out in "--result=$profile/places.sqlite-wal" "--json=$profile/places.sqlite-wal"; do
  status=0
  HOME=$work/empty LINKPEEK_HEADLESS=1 LINKPEEK_INI=$work/firefox.ini \
    "$bin" -u --quiet "$out" >"$work/clash.stdout" 2>"$work/clash.stderr" || status=$?
  [ $status -eq 2 ] || fail "$out: ended with $status"
  grep -qF "places.sqlite-wal" "$work/clash.stderr" || { cat "$work/clash.stderr"; fail "$out: no message"; }
done
ls -l --time-style=full-iso "$profile" >"$work/profile.after"
diff "$work/profile.before" "$work/profile.after" || fail "the profile changed while it was read"

WORK=$work BASE="http://127.0.0.1:$port" PYTHONPATH=$here python3 - <<'EOF'
import json, os, sys
from html.parser import HTMLParser
work, base = os.environ["WORK"], os.environ["BASE"]

class Bookmarks(HTMLParser):
    """The links of a bookmarks file with their folders, as an importer reads them."""
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links, self.folders, self.heading, self.text, self.href = [], [], None, None, None
        self.pending = None
    def handle_starttag(self, tag, attrs):
        if tag == "h3": self.text = ""
        elif tag == "dl":
            self.folders.append(self.pending); self.pending = None
        elif tag == "a": self.href, self.text = dict(attrs)["href"], ""
    def handle_endtag(self, tag):
        if tag == "h3": self.pending, self.text = self.text, None
        elif tag == "dl": self.folders.pop()
        elif tag == "a":
            self.links.append((self.href, self.text, [f for f in self.folders if f]))
            self.text = None
    def handle_data(self, data):
        if self.text is not None: self.text += data

def expect(what, got, wanted):
    if got != wanted:
        sys.exit("%s:\n  got      %r\n  expected %r" % (what, got, wanted))

for name, roots in [("firefox", ("Bookmarks Menu", "Bookmarks Toolbar", "Other Bookmarks")),
                    ("chromium", ("Bookmarks bar", "Bookmarks bar", "Other bookmarks"))]:
    menu, bar, other = roots
    links = [(base + "/fresh.html", "Fresh &amp; new", [menu]),
             (base + "/old.html", "Moved", [menu, "Work"]),
             (base + "/stale.html", "Stale", [menu, "Work"]),
             (base + "/missing.html", "Gone", [bar]),
             (base + "/new.html", "Newest", [other])]
    if name == "chromium":  # the bar holds what the menu holds in Firefox
        links[3] = (base + "/missing.html", "Gone", [other])
    doc = json.load(open("%s/%s.json" % (work, name)))
    expect(name + " links", [(l["url"], l["title"], l["folders"]) for l in doc["links"]], links)
    expect(name + " verdicts", [l["verdict"] for l in doc["links"]],
           ["modified", "moved", "unchanged", "error", "modified"])
    expect(name + " end of the move", doc["links"][1]["final_verdict"], "modified")
    expect(name + " last visits", [l["last_visit"] is not None for l in doc["links"]],
           [True, False, False, False, False])
    expect(name + " corrected", doc["statistics"]["corrected"], 1)
    # The corrected copy: the same links and folders, the moved one at its new address.
    parser = Bookmarks()
    text = open("%s/%s-fixed.html" % (work, name)).read()
    if not text.startswith("<!DOCTYPE NETSCAPE-Bookmark-file-1>"):
        sys.exit(name + ": the corrected copy is no bookmarks file")
    parser.feed(text)
    fixed = [(u.replace("/old.html", "/moved.html"), t.replace("&amp;", "&"), f) for u, t, f in links]
    expect(name + " corrected copy", parser.links, fixed)

page = open(work + "/firefox.html").read()
for needle in ['<p class="folder">Bookmarks Menu \u203a Work</p>',
               "a bookmarks file to import into the browser"]:
    if needle not in page:
        sys.exit("the modern page lacks %r" % needle)
classic = open(work + "/chromium.html", newline="").read()
if "Corrected bookmarks to import:       %s/chromium-fixed.html\r\n" % work not in classic:
    sys.exit("the classic page does not say where the bookmarks to import are")
EOF

# --anchors firefox: the installation's default profile of the home's two.
cp "$profile/places.sqlite" "$work/home/.mozilla/firefox/a.default/places.sqlite"
cat >"$work/home/.mozilla/firefox/profiles.ini" <<EOF
[Profile1]
Name=work
IsRelative=1
Path=b.work

[Profile0]
Name=default
IsRelative=1
Path=a.default
Default=1

[General]
StartWithLastProfile=1
Version=2

[Install4F96D1932A9F858E]
Default=b.work
Locked=1
EOF
status=0
HOME=$work/home XDG_CONFIG_HOME= TZ=UTC LINKPEEK_HEADLESS=1 LINKPEEK_INI=$work/firefox.ini \
  "$bin" -u --quiet --anchors firefox --json - >"$work/named.json" 2>"$work/named.stderr" || status=$?
[ $status -eq 0 ] || { cat "$work/named.stderr"; fail "--anchors firefox ended with $status"; }
WORK=$work PROFILE=$profile python3 - <<'EOF'
import json, os, sys
doc = json.load(open(os.environ["WORK"] + "/named.json"))
if doc["parameters"]["anchor_file"] != os.environ["PROFILE"] + "/places.sqlite":
    sys.exit("--anchors firefox read %r" % doc["parameters"]["anchor_file"])
if [l["title"] for l in doc["links"]][-1] != "Newest":
    sys.exit("--anchors firefox missed the newest bookmark")
EOF

# A name that finds nothing: the message names where it looked, exit 2.
status=0
HOME=$work/empty XDG_CONFIG_HOME= LINKPEEK_HEADLESS=1 LINKPEEK_INI=$work/firefox.ini \
  "$bin" -u --anchors chrome >"$work/none.stdout" 2>"$work/none.stderr" || status=$?
[ $status -eq 2 ] || fail "--anchors chrome without Chrome ended with $status"
grep -qxF "linkpeek: No Google Chrome bookmarks were found: no profile with a Bookmarks file in $work/empty/.config/google-chrome or $work/empty/.var/app/com.google.Chrome/config/google-chrome." \
  "$work/none.stderr" || { cat "$work/none.stderr"; fail "no message naming where it looked"; }

if [ -n "${LP_ARTIFACTS:-}" ]; then
  mkdir -p "$LP_ARTIFACTS"
  cp "$work/firefox.html" "$LP_ARTIFACTS/browser_stores_firefox.html"
  cp "$work/firefox-fixed.html" "$LP_ARTIFACTS/browser_stores_corrected.html"
fi
echo "browser_stores: ok"
