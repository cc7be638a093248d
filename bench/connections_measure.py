#!/usr/bin/env python3
"""Runs the commands of one part of connections_bench.sh side by side in
rounds and reports medians: wall and CPU time (as per_link_measure.py
measures them), and what each run cost nginx: the connections it accepted
(its stub_status), the TLS handshakes on connections that carried requests,
full and resumed, the requests and their protocol (its access log).

    connections_measure.py RUSAGE ROUNDS PART.json

PART.json: {"title", "links", "warmup" (a first run of each command, not
counted), "log" (nginx's access log, lines of "$connection
$connection_requests $ssl_session_reused $server_protocol $status"; null
when the server is not that nginx), "status" (the URL of nginx's
stub_status, or null), "limit" (seconds, or null), "commands": [{"name",
"argv", "env", "before", "links" (LINKS when absent), "result" (a linkpeek
result page, which must list each link as modified)}], "ratios": [[name,
name or "limit"]]}. Every run must exit 0, and each of its requests that
nginx logged must have been answered 200.
"""
import json
import os
import statistics
import sys
import time
import urllib.request

import per_link_measure


def accepted(url):
    # "Active connections: 1 \nserver accepts handled requests\n 10 10 20 \n..."
    with urllib.request.urlopen(url, timeout=5) as answer:
        return int(answer.read().decode().split("\n")[2].split()[0])


def log_size(path):
    return os.path.getsize(path) if path and os.path.exists(path) else 0


def new_lines(path, offset, expected):
    # nginx writes a request's line once it has sent the answer, so a line
    # may come a moment after the client is gone.
    deadline = time.monotonic() + 3
    while True:
        with open(path, "rb") as f:
            f.seek(offset)
            text = f.read().decode(errors="replace")
        lines = text.split("\n")[:-1]  # a line not yet ended is not counted
        if len(lines) >= expected or time.monotonic() > deadline:
            return lines
        time.sleep(0.01)


def counts(lines):
    conns = {}
    protocols = {}
    bad = 0
    for line in lines:
        fields = line.split()
        if len(fields) < 5:
            continue
        conns[fields[0]] = fields[2]
        protocols[fields[3]] = protocols.get(fields[3], 0) + 1
        bad += fields[4] != "200"
    full = sum(1 for reused in conns.values() if reused == ".")
    resumed = sum(1 for reused in conns.values() if reused == "r")
    protocol = "+".join(sorted(protocols, key=lambda p: -protocols[p])) or "-"
    return {"requests": len(lines), "full": full, "resumed": resumed, "protocol": protocol,
            "bad": bad}


def listed(path):
    with open(path, errors="replace") as f:
        return f.read().count("<dt><b>Modified: </b>")


def run(part, command):
    links = command.get("links", part["links"])
    log, status = part.get("log"), part.get("status")
    offset = log_size(log)
    before = accepted(status) if status else None
    wall, cpu, _ = per_link_measure.run_once(command)
    row = {"wall": wall, "cpu": cpu}
    if log:
        row.update(counts(new_lines(log, offset, links)))
        if row["bad"]:
            sys.exit("%s: %d of its requests were not answered 200" % (command["name"], row["bad"]))
    if status:
        row["conns"] = accepted(status) - before - 1  # the look at the counter is one
    if command.get("result"):
        n = listed(command["result"])
        if n != links:
            sys.exit("%s listed %d of %d links as modified" % (command["name"], n, links))
    return row


def main():
    per_link_measure.RUSAGE = sys.argv[1]
    rounds = int(sys.argv[2])
    part = json.load(open(sys.argv[3]))
    commands = part["commands"]
    if part.get("warmup", True):
        for command in commands:
            run(part, command)
    rows = {c["name"]: [] for c in commands}
    for _ in range(rounds):
        for command in commands:
            rows[command["name"]].append(run(part, command))
    print(part["title"])
    print("%-18s %8s %8s %8s %8s %6s %6s %7s %6s  %s" % (
        "", "wall s", "cpu s", "wall ms", "cpu ms", "conns", "full", "resumed", "reqs",
        "protocol"))
    print("%-18s %8s %8s %8s %8s %6s %6s %7s %6s" % ("", "", "", "/link", "/link", "", "", "", ""))
    med = {}
    for command in commands:
        runs = rows[command["name"]]
        m = {"wall": statistics.median(r["wall"] for r in runs),
             "cpu": statistics.median(r["cpu"] for r in runs)}
        for key in ("conns", "full", "resumed", "requests"):
            if key in runs[0]:
                m[key] = int(statistics.median(r[key] for r in runs))
        m["protocol"] = runs[-1].get("protocol", "-")
        med[command["name"]] = m
        n = command.get("links", part["links"])
        per = ("%8.3f %8.3f" % (1000 * m["wall"] / n, 1000 * m["cpu"] / n)) if n else "%8s %8s" % ("-", "-")
        print("%-18s %8.3f %8.3f %s %6s %6s %7s %6s  %s" % (
            command["name"], m["wall"], m["cpu"], per, m.get("conns", "-"), m.get("full", "-"),
            m.get("resumed", "-"), m.get("requests", "-"), m["protocol"]))
    for num, den in part.get("ratios", []):
        if num not in med or (den != "limit" and den not in med):
            continue
        if den == "limit":
            print("%s / limit (%.3f s): %.2fx" % (num, part["limit"], med[num]["wall"] / part["limit"]))
        else:
            print("%s / %s: wall %.2fx, cpu %.2fx" % (
                num, den, med[num]["wall"] / med[den]["wall"], med[num]["cpu"] / med[den]["cpu"]))
    print("(medians of %d rounds%s)" % (rounds, "" if part.get("warmup", True) else ", no warm-up run"))
    print()


if __name__ == "__main__":
    main()
