#!/usr/bin/env bash
# Peak memory and time of a whole unattended run over a browser's own store of
# N bookmarks (100,000 by default) against a run over the HTML export of the
# same bookmarks: a Firefox places.sqlite (WAL, as Firefox keeps it), a
# Chromium Bookmarks file and the export, nested folders of 40, a visit on
# every third. None of the links is http, so no network is needed and every
# bookmark is loaded, judged and counted.
#
#   bench/store_memory.sh [path/to/linkpeek] [bookmarks]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/linkpeek}")
count=${2:-100000}
command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is missing (Debian: time)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LINKPEEK_HEADLESS=1

python3 - "$work" "$count" <<'PY'
import html, json, sqlite3, sys
work, n = sys.argv[1], int(sys.argv[2])
db = sqlite3.connect(work + "/places.sqlite", isolation_level=None)
db.executescript("""
PRAGMA journal_mode = WAL;
CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR,
  rev_host LONGVARCHAR, visit_count INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0 NOT NULL,
  typed INTEGER DEFAULT 0 NOT NULL, frecency INTEGER DEFAULT -1 NOT NULL, last_visit_date INTEGER,
  guid TEXT, foreign_count INTEGER DEFAULT 0 NOT NULL, url_hash INTEGER DEFAULT 0 NOT NULL);
CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER DEFAULT NULL,
  parent INTEGER, position INTEGER, title LONGVARCHAR, keyword_id INTEGER, folder_type TEXT,
  dateAdded INTEGER, lastModified INTEGER, guid TEXT);
CREATE INDEX moz_bookmarks_parentindex ON moz_bookmarks (parent, position);
INSERT INTO moz_bookmarks (id, type, parent, position, title, guid) VALUES
  (1, 2, 0, 0, '', 'root________'), (2, 2, 1, 0, 'menu', 'menu________'),
  (3, 2, 1, 1, 'toolbar', 'toolbar_____'), (4, 2, 1, 2, 'tags', 'tags________'),
  (5, 2, 1, 3, 'unfiled', 'unfiled_____'), (6, 2, 1, 4, 'mobile', 'mobile______');
BEGIN;
""")
out = ['<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">\n'
       '<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n'
       '    <DT><H3 PERSONAL_TOOLBAR_FOLDER="true">Bookmarks Toolbar</H3>\n    <DL><p>\n']
bar = []
item = 10
for i in range(n):
    if i % 40 == 0:
        if i: out.append('        </DL><p>\n')
        folder = item; item += 1
        name = "Folder %d & more" % i
        db.execute("INSERT INTO moz_bookmarks (id, type, parent, position, title, dateAdded, guid)"
                   " VALUES (?, 2, 3, ?, ?, 1600000000000000, ?)", (folder, i // 40, name, "f%d" % folder))
        out.append('        <DT><H3>%s</H3>\n        <DL><p>\n' % html.escape(name))
        children = []
        bar.append({"name": name, "type": "folder", "children": children})
    url = "ftp://www.example%d.com/some/path/page%d.html" % (i % 1000, i)
    title = "Some page & title number %d" % i
    visit = (1600000000 + i) * 1000000 if i % 3 == 0 else None
    db.execute("INSERT INTO moz_places (id, url, title, last_visit_date, guid) VALUES (?, ?, ?, ?, ?)",
               (item, url, title, visit, "p%d" % item))
    db.execute("INSERT INTO moz_bookmarks (id, type, fk, parent, position, title, dateAdded, guid)"
               " VALUES (?, 1, ?, ?, ?, ?, ?, ?)",
               (item + 1, item, folder, i % 40, title, (1500000000 + i) * 1000000, "b%d" % item))
    item += 2
    out.append('            <DT><A HREF="%s" ADD_DATE="%d"%s>%s</A>\n'
               % (url, 1500000000 + i, ' LAST_VISIT="%d"' % (1600000000 + i) if visit else "",
                  html.escape(title)))
    children.append({"name": title, "type": "url", "url": url,
                     "date_added": str((1500000000 + i + 11644473600) * 1000000)})
db.execute("COMMIT")
db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
db.close()
out.append('        </DL><p>\n    </DL><p>\n</DL>\n')
open(work + "/bookmarks.html", "w").write("".join(out))
json.dump({"checksum": "0123456789abcdef0123456789abcdef", "version": 1,
           "roots": {"bookmark_bar": {"name": "Bookmarks bar", "type": "folder", "children": bar},
                     "other": {"children": []}, "synced": {"children": []}}},
          open(work + "/Bookmarks", "w"), indent=3)
PY

# measure NAME FILE: peak memory and time of one run over FILE.
measure() {
  printf '[Main]\nLocalAnchor=%s\nResult=%s\nHistory=none\nPageStyle=classic\nNoDate=1\n' \
    "$2" "$work/$1.htm" >"$work/$1.ini"
  LINKPEEK_INI=$work/$1.ini /usr/bin/time -f '%M %e' -o "$work/$1.time" "$bin" -u >/dev/null 2>&1
  read -r kib secs <"$work/$1.time"
  awk -v n="$1" -v k="$kib" -v b="$(stat -c %s "$2")" -v s="$secs" -v a="$count" 'BEGIN {
    printf "%-9s file %6.1f MB  peak %6.1f MB  %5.0f bytes/bookmark  %s s\n", n, b / 1e6,
      k * 1024 / 1e6, k * 1024 / a, s }'
}
measure export "$work/bookmarks.html"
measure places "$work/places.sqlite"
measure chromium "$work/Bookmarks"
