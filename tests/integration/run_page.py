"""The result page a run is expected to write, for comparing byte for byte.

The times of a run (its start, its end, the elapsed time) cannot be known in
advance: `masked` replaces them in a written page by DATE and ELAPSED, and
`page` writes them the same way.
"""
import re
import sys

MAKER = "http://www.linkpeek.example/"
DATE_RE = re.compile(rb"[A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \d{4}")
ELAPSED_RE = re.compile(rb"(Elapsed time: +)\d+:\d\d:\d\d")


def label(text):
    return text.ljust(37)


def masked(data):
    data = ELAPSED_RE.sub(rb"\1ELAPSED", data)
    return DATE_RE.sub(b"DATE", data)


def entry(url, title, *lines):
    return '<li><A HREF="%s">%s</A><dl>\r\n%s</dl>\r\n' % (url, title or "[Image]", "".join(lines))


def modified(text, visited=None):
    line = "<dt><b>Modified: </b>" + (text or "N/A")
    if visited is not None:
        line += "<dd><b>Visited: </b>" + visited
    return line


def moved(location, permanent=False):
    how = "permanently" if permanent else "temporarily"
    return "<dt><b>Document moved %s to: </b>" % how + location


def error(text, status=None):
    return "<dt><b>Error: </b>" + ("%d. " % status if status else "") + text


def page(anchor_file, since, last_visit, no_date, timeout, entries, contacted, displayed,
         timed_out, known_modified, known_visited, not_checked=0):
    """The whole page; `since` is the date text of the run's date without its line feed."""
    out = ("<HTML>\r\n<HEAD>\r\n<TITLE>Linkpeek 1.1 result</TITLE>\r\n</HEAD>\r\n<BODY>\r\n"
           '<H3><A HREF="%s">Linkpeek 1.1</A></H3>\r\n' % MAKER)
    out += "<b>Start of run: </b>DATE\n\r\n<hr>\r\n<pre><b>Parameters:</b>\r\n"
    out += label("Anchor file:") + anchor_file + "\r\n"
    out += label("Documents modified since:") + since + "\r\n"
    out += label("Last Visit date overrides:") + ("Yes" if last_visit else "No") + "\r\n"
    out += label("Documents with unknown date:") + ("included" if no_date else "not included") + "\r\n"
    out += label("Timeout limit:") + "%d\r\n" % timeout
    out += "</pre><hr><ul>\r\n"
    out += "".join(entries)
    out += "</ul><hr><b>End of run: </b>DATE\n\r\n<pre><b>Statistics:</b>\r\n"
    out += label("URLs contacted:") + "%d\r\n" % contacted
    out += label("URLs displayed:") + "%d\r\n" % displayed
    out += label("Retrievals timed out:") + "%d\r\n" % timed_out
    out += label("URLs with known modification date:") + "%d\r\n" % known_modified
    if last_visit:
        out += label("URLs with known last visit date:") + "%d\r\n" % known_visited
    out += label("Elapsed time:") + "ELAPSED\r\n"
    out += label("URLs not checked (other schemes):") + "%d\r\n" % not_checked
    out += '</pre><hr>\r\n<H3><A HREF="%s">Quillon, Inc.</A></H3>\r\n</BODY>\r\n</HTML>\r\n' % MAKER
    return masked(out.encode("latin-1"))


def compare(path, expected):
    """Exits with a readable difference when the page at path is not the expected one."""
    with open(path, "rb") as f:
        actual = masked(f.read())
    if actual == expected:
        return
    a = actual.decode("latin-1").split("\n")
    e = expected.decode("latin-1").split("\n")
    for i in range(max(len(a), len(e))):
        la = a[i] if i < len(a) else "<end>"
        le = e[i] if i < len(e) else "<end>"
        if la != le:
            sys.exit("result page differs at line %d:\n  expected %r\n  actual   %r" % (i + 1, le, la))
    sys.exit("result page differs")


def setting(ini_path, section, key):
    """A value of the settings file, as the program's settings store reads it."""
    current = None
    with open(ini_path, encoding="latin-1") as f:
        for line in f:
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                current = line[1:-1].lower()
            elif current == section.lower() and "=" in line:
                k, v = line.split("=", 1)
                if k.strip().lower() == key.lower():
                    return v.strip()
    return None
