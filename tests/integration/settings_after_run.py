"""The settings file after each kind of unattended run without a display,
byte for byte: a finished run, one with every override, a start that fails
(no anchor file, a time-out the field refuses), the default result page,
check boxes written as words, settings not understood, a page or a JSON document
that cannot be written, a CA file, an output over the settings, a history
that is no SQLite file, a credentials prompt refused, a run that gets no
timer, a bad option, an attended start with no display, and settings that
cannot be written back. Also the exit code and the messages.

With LP_REFERENCE_BINARY set to another build of the program, each case is
also run with that binary first, and the two must leave the same settings
file, exit code, standard error and standard output.

Usage: python3 settings_after_run.py path/to/linkpeek
"""

import http.server
import os
import re
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

# A run's start time as the date field holds it.
DATE_RE = re.compile(r"[A-Z][a-z]{2} [A-Z][a-z]{2} \d{2} \d{2}:\d{2}:\d{2} \d{4}")
STORED_DATE = "Mon Jan 01 00:00:00 2024"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_HEAD(self):
        if self.path.startswith("/members"):
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Basic realm="members"')
        else:
            self.send_response(200)
            self.send_header("Last-Modified", "Thu, 17 Aug 1995 12:30:45 GMT")
        self.end_headers()

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def cases(port):
    """(name, settings before or None, arguments, environment, exit code, settings after or None,
    stderr lines or None). In the texts @DIR@ is the case's folder and @START@ the run's start."""
    main = "[Main]\nLocalAnchor=@DIR@/mail.htm\nResult=@DIR@/page.htm\nHistory=none\n"
    return [
        ("finished",
         "; hand-written\n[Main]\nLocalAnchor=@DIR@/mail.htm\nResult=@DIR@/page.htm\nNoDate=7\n"
         "LastVisit=2\nHistory=none\n[Unknown]\nKey=kept\n[Recent]\nFile1=/x/old.htm\n"
         "File2=@DIR@/mail.htm\n",
         ["-u", "--quiet"], {}, 0,
         "; hand-written\n[Main]\nLocalAnchor=@DIR@/mail.htm\nResult=@DIR@/page.htm\nNoDate=0\n"
         "LastVisit=2\nHistory=none\nTimeOut=10\nDate=@START@\n[Unknown]\nKey=kept\n[Recent]\n"
         "File1=@DIR@/mail.htm\nFile2=/x/old.htm\n",
         ["linkpeek: warning: NoDate=7 is neither 1 nor 0: 0 is used"]),
        ("overrides",
         "[Main]\nLocalAnchor=@DIR@/nothing.htm\nResult=@DIR@/stored.htm\nDate=" + STORED_DATE +
         "\nTimeOut=5\nNoDate=7\nHistory=none\n[Recent]\nFile1=/x/old.htm\n",
         ["-u", "--anchors", "@DIR@/mail.htm", "--result", "@DIR@/over.htm", "--since",
          "Sat Jan 01 00:00:00 1994", "--timeout", "2", "--errors", "--no-last-visit", "--quiet"],
         {}, 0,
         "[Main]\nLocalAnchor=@DIR@/nothing.htm\nResult=@DIR@/stored.htm\nDate=" + STORED_DATE +
         "\nTimeOut=5\nNoDate=7\nHistory=none\nLastVisit=1\n[Recent]\nFile1=/x/old.htm\n",
         []),
        ("since last run",
         main + "Date=" + STORED_DATE + "\n",
         ["-u", "--since", "last-run"], {}, 0,
         main + "Date=@START@\nTimeOut=10\nNoDate=1\nLastVisit=1\n\n[Recent]\nFile1=@DIR@/mail.htm\n",
         None),
        ("no settings, no anchor file",
         None, ["-u"], {}, 2,
         "[Main]\nResult=@DIR@/.local/share/linkpeek/result.html\nLocalAnchor=\nTimeOut=10\n"
         "NoDate=1\nLastVisit=1\nDate=\n",
         ["linkpeek: no result page was set; it goes to @DIR@/.local/share/linkpeek/result.html "
          "(Result= in the settings; --result FILE for one run)",
          "linkpeek: Error opening anchor file: no anchor file is set. Give one with --anchors "
          "FILE, or --anchors firefox (or chromium, chrome, brave, edge) for a browser's own "
          "bookmarks."]),
        ("flags in words",
         main + "NoDate=No\nLastVisit=on\n", ["-u", "--quiet"], {}, 0,
         main + "NoDate=0\nLastVisit=1\nTimeOut=10\nDate=@START@\n\n[Recent]\n"
         "File1=@DIR@/mail.htm\n",
         []),
        ("settings not understood",
         main.replace("History=none", "History=@DIR@/nope/history.sqlite3") +
         "Connections=100000\nPerHost=-5\nTimeOut=abc\nPageStyle=fancy\nLastVisit=maybe\n",
         ["-u", "--quiet"], {}, 0,
         main.replace("History=none", "History=@DIR@/nope/history.sqlite3") +
         "Connections=100000\nPerHost=-5\nTimeOut=0\nPageStyle=fancy\nLastVisit=0\nNoDate=1\n"
         "Date=@START@\n\n[Recent]\nFile1=@DIR@/mail.htm\n",
         ["linkpeek: warning: TimeOut=abc is not a whole number of seconds: 0 is used",
          "linkpeek: warning: LastVisit=maybe is not understood (1 or 0, yes or no): 0 is used",
          "linkpeek: warning: Connections=100000 is out of range (1 to 256): 256 is used",
          "linkpeek: warning: PerHost=-5 is out of range (1 to 256): 1 is used",
          "linkpeek: warning: History=@DIR@/nope/history.sqlite3: there is no folder @DIR@/nope: "
          "no history is kept",
          "linkpeek: warning: PageStyle=fancy is not understood (modern or classic): modern is "
          "used"]),
        ("time-out out of range",
         main + "TimeOut=90\nDate=" + STORED_DATE + "\n", ["-u"], {}, 2,
         main + "TimeOut=90\nDate=" + STORED_DATE + "\nNoDate=1\nLastVisit=1\n",
         ["linkpeek: Skip after: please enter a whole number of seconds from 0 to 60"]),
        ("time-out beyond 16 bits",
         main + "TimeOut=99999\nNoDate=-3\n", ["-u"], {}, 2,
         main + "TimeOut=99999\nNoDate=0\nLastVisit=1\nDate=\n",
         ["linkpeek: warning: NoDate=-3 is neither 1 nor 0: 0 is used",
          "linkpeek: Skip after: please enter a whole number of seconds"]),
        ("page not written",
         "[Main]\nLocalAnchor=@DIR@/mail.htm\nResult=/dev/full\nHistory=none\nDate=" +
         STORED_DATE + "\n", ["-u"], {}, 2,
         "[Main]\nLocalAnchor=@DIR@/mail.htm\nResult=/dev/full\nHistory=none\nDate=" +
         STORED_DATE + "\nTimeOut=10\nNoDate=1\nLastVisit=1\n\n[Recent]\nFile1=@DIR@/mail.htm\n",
         ["linkpeek: could not write the result file /dev/full: No space left on device"]),
        ("JSON not written",
         main + "Date=" + STORED_DATE + "\n", ["-u", "--json", "/dev/full", "--quiet"], {}, 2,
         main + "Date=" + STORED_DATE + "\nTimeOut=10\nNoDate=1\nLastVisit=1\n\n[Recent]\n"
         "File1=@DIR@/mail.htm\n",
         None),
        ("credentials refused",
         "[Main]\nLocalAnchor=@DIR@/members.htm\nResult=@DIR@/page.htm\nHistory=none\n"
         "PageStyle=classic\n",
         ["-u", "--quiet"], {}, 0,
         "[Main]\nLocalAnchor=@DIR@/members.htm\nResult=@DIR@/page.htm\nHistory=none\n"
         "PageStyle=classic\nTimeOut=10\nNoDate=1\nLastVisit=1\nDate=@START@\n\n[Recent]\n"
         "File1=@DIR@/members.htm\n",
         []),
        ("a link failed, --fail-on-error",
         "[Main]\nLocalAnchor=@DIR@/members.htm\nResult=@DIR@/page.htm\nHistory=none\n",
         ["-u", "--fail-on-error", "--quiet"], {}, 3,
         "[Main]\nLocalAnchor=@DIR@/members.htm\nResult=@DIR@/page.htm\nHistory=none\n"
         "TimeOut=10\nNoDate=1\nLastVisit=1\nDate=@START@\n\n[Recent]\nFile1=@DIR@/members.htm\n",
         []),
        ("no timer",
         "[Main]\nLocalAnchor=@DIR@/members.htm\nResult=@DIR@/page.htm\nHistory=none\nDate=" +
         STORED_DATE + "\n", ["-u"], {"LINKPEEK_TEST_TIMER_FAIL": "1"}, 1,
         "[Main]\nLocalAnchor=@DIR@/members.htm\nResult=@DIR@/page.htm\nHistory=none\nDate=" +
         STORED_DATE + "\nTimeOut=10\nNoDate=1\nLastVisit=1\n\n[Recent]\n"
         "File1=@DIR@/members.htm\n",
         ["linkpeek: Could not create timer"]),
        ("CA file unreadable",
         main + "CAFile=@DIR@/no-ca.pem\n", ["-u"], {}, 2,
         main + "CAFile=@DIR@/no-ca.pem\nTimeOut=10\nNoDate=1\nLastVisit=1\nDate=\n", None),
        ("JSON over the settings",
         main, ["-u", "--json", "@DIR@/linkpeek.ini"], {}, 2,
         main + "TimeOut=10\nNoDate=1\nLastVisit=1\nDate=\n",
         ["linkpeek: Sharing violation on @DIR@/linkpeek.ini: the JSON document (--json) and "
          "the settings file are the same file"]),
        ("history no SQLite file",
         "[Main]\nLocalAnchor=@DIR@/mail.htm\nResult=@DIR@/page.htm\nHistory=@DIR@/notes.txt\n",
         ["-u"], {}, 2,
         "[Main]\nLocalAnchor=@DIR@/mail.htm\nResult=@DIR@/page.htm\nHistory=@DIR@/notes.txt\n"
         "TimeOut=10\nNoDate=1\nLastVisit=1\nDate=\n", None),
        ("bad option",
         main, ["-u", "--foo"], {}, 2, main, ["linkpeek: unknown option --foo"]),
        ("attended, no display",
         main, [], {}, 2, main, ["linkpeek: needs a display, or -u to run unattended"]),
        ("settings not written back",
         "unwritable", ["-u", "--anchors", "@DIR@/mail.htm", "--result", "@DIR@/page.htm",
                        "--quiet"], {}, 2, None, None),
    ]


def run_case(binary, folder, case, port):
    name, before, args, env_extra, _, _, _ = case
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    with open(os.path.join(folder, "mail.htm"), "w") as f:
        f.write('<A HREF="mailto:someone@example.com">Mail</A>\n')
    with open(os.path.join(folder, "members.htm"), "w") as f:
        f.write('<A HREF="http://127.0.0.1:%d/members">Members</A>\n' % port)
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("Not a history, and kept as it is.\n" * 100)
    ini = os.path.join(folder, "linkpeek.ini")
    if before == "unwritable":
        with open(os.path.join(folder, "plain"), "w") as f:
            f.write("not a folder")
        ini = os.path.join(folder, "plain", "linkpeek.ini")
    elif before is not None:
        with open(ini, "w") as f:
            f.write(before.replace("@DIR@", folder))
    env = dict(os.environ)
    env.update({"LINKPEEK_HEADLESS": "1", "LINKPEEK_INI": ini, "TZ": "UTC", "NETRC": "",
                "HOME": folder})
    for key in ("LINKPEEK_TEST_TIMER_FAIL", "LINKPEEK_TEST_WINSOCK_FAIL", "XDG_DATA_HOME"):
        env.pop(key, None)
    env.update(env_extra)
    start = int(time.time())
    proc = subprocess.run([binary] + [a.replace("@DIR@", folder) for a in args], env=env,
                          capture_output=True, timeout=60)
    end = int(time.time())
    after = None
    if os.path.exists(ini):
        with open(ini, "rb") as f:
            after = f.read().decode("utf-8", "replace")
    return proc, after, start, end


def with_start(text, folder, start, end):
    """The settings text with the case's folder as @DIR@, and a Date= that holds a time of the
    run (not the stored date) as @START@."""
    if text is None:
        return None
    text = text.replace(folder, "@DIR@")

    def date(m):
        value = m.group(1)
        if value == STORED_DATE or not DATE_RE.fullmatch(value):
            return m.group(0)
        t = int(time.mktime(time.strptime(value, "%a %b %d %H:%M:%S %Y")))
        return "Date=@START@" if start - 1 <= t <= end + 1 else m.group(0)

    return re.sub(r"(?m)^Date=(.*)$", date, text)


def main():
    binary = os.path.realpath(sys.argv[1])
    reference = os.environ.get("LP_REFERENCE_BINARY", "")
    os.environ["TZ"] = "UTC"
    time.tzset()
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    work = tempfile.mkdtemp()
    failures = []
    try:
        for case in cases(port):
            name, _, _, _, rc, expected, lines = case
            folder = os.path.join(work, re.sub(r"\W+", "-", name))
            if reference:
                ref_proc, ref_after, ref_start, ref_end = run_case(reference, folder, case, port)
            proc, after, start, end = run_case(binary, folder, case, port)
            text = with_start(after, folder, start, end)
            stderr = proc.stderr.decode("utf-8", "replace").replace(folder, "@DIR@")
            if proc.returncode != rc:
                failures.append("%s: exit code %d, expected %d; stderr: %s" %
                                (name, proc.returncode, rc, stderr))
            if text != expected:
                failures.append("%s: the settings are\n%s\nexpected\n%s" % (name, text, expected))
            if lines is not None and stderr.splitlines() != lines:
                failures.append("%s: stderr is %r, expected %r" % (name, stderr.splitlines(), lines))
            if name == "settings not written back":
                # The history beside the settings cannot be made either.
                want = ["linkpeek: The directory @DIR@/plain for the history cannot be made: "
                        "Not a directory",
                        "linkpeek: could not write the settings file @DIR@/plain/linkpeek.ini: "
                        "the directory @DIR@/plain cannot be made (Not a directory)"]
                if stderr.splitlines() != want:
                    failures.append("%s: stderr is %r" % (name, stderr))
            if reference:
                ref_text = with_start(ref_after, folder, ref_start, ref_end)
                ref_stderr = ref_proc.stderr.decode("utf-8", "replace").replace(folder, "@DIR@")
                for what, mine, theirs in (
                        ("exit code", proc.returncode, ref_proc.returncode),
                        ("settings", text, ref_text), ("stderr", stderr, ref_stderr),
                        ("stdout", proc.stdout, ref_proc.stdout)):
                    if mine != theirs:
                        failures.append("%s: %s differs from the reference: %r against %r" %
                                        (name, what, mine, theirs))
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("all passed" + (" (and as the reference)" if reference else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
