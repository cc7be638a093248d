#!/usr/bin/env python3
"""Runs commands side by side in rounds and reports medians of wall time, CPU
time (user + system of the process and its children) and peak memory.

    per_link_measure.py RUSAGE ROUNDS LINKS COMMANDS.json [MEDIANS.json]

RUSAGE is the per_link_rusage program that runs and measures one command.
COMMANDS.json: a list of {"name", "argv", "env" (extra variables), "before"
(a shell command run untimed before each run, or null), "links" (how many
links the command checks; LINKS when absent)}. Every run must exit 0.
MEDIANS.json, when given, receives {name: [wall, cpu, peak MiB]} for the
calling script's own summary.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile


RUSAGE = None


def run_once(command):
    if command.get("before"):
        subprocess.run(command["before"], shell=True, check=True)
    env = dict(os.environ, **command.get("env", {}))
    with tempfile.NamedTemporaryFile("r") as out:
        proc = subprocess.run([RUSAGE, out.name] + command["argv"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if proc.returncode != 0:
            sys.exit("%s ended with %d: %s" % (command["name"], proc.returncode,
                                                proc.stderr.decode(errors="replace").strip()))
        wall, cpu, peak_kib = out.read().split()
    return float(wall), float(cpu), float(peak_kib) / 1024.0


def main():
    global RUSAGE
    RUSAGE = sys.argv[1]
    rounds, links = int(sys.argv[2]), int(sys.argv[3])
    commands = json.load(open(sys.argv[4]))
    for command in commands:  # warm-up: page cache, nginx, the proxy of nothing
        run_once(command)
    results = {s["name"]: [] for s in commands}
    for _ in range(rounds):
        for command in commands:
            results[command["name"]].append(run_once(command))
    med = {}
    print("%-14s %9s %9s %9s %13s" % ("", "wall s", "cpu s", "peak MiB", "wall ms/link"))
    for command in commands:
        rows = results[command["name"]]
        wall = statistics.median(r[0] for r in rows)
        cpu = statistics.median(r[1] for r in rows)
        mem = statistics.median(r[2] for r in rows)
        med[command["name"]] = (wall, cpu, mem)
        n = command.get("links", links)
        per_link = "%13.3f" % (1000 * wall / n) if n else "%13s" % "-"
        print("%-14s %9.3f %9.3f %9.1f %s" % (command["name"], wall, cpu, mem, per_link))
    if "linkpeek" in med:
        for other in ("curl", "floor"):
            if other in med:
                print("linkpeek / %-5s wall %.2fx  cpu %.2fx" % (
                    other, med["linkpeek"][0] / med[other][0], med["linkpeek"][1] / med[other][1]))
    if "linkpeek-https" in med and "curl-https" in med:
        print("linkpeek https / curl https  wall %.2fx  cpu %.2fx" % (
            med["linkpeek-https"][0] / med["curl-https"][0],
            med["linkpeek-https"][1] / med["curl-https"][1]))
    if "linkpeek" in med and "linkpeek-0" in med and "floor" in med:
        fixed = med["linkpeek-0"][0]
        print("linkpeek per link beyond its fixed cost (%.3f s): %.3f ms; floor %.3f ms" % (
            fixed, 1000 * (med["linkpeek"][0] - fixed) / links, 1000 * med["floor"][0] / links))
    if "linkpeek" in med and "linkpeek-0" in med and "floor" in med:
        fixed_cpu = med["linkpeek-0"][1]
        per_link = (med["linkpeek"][1] - fixed_cpu) / links
        floor = med["floor"][1] / links
        print("linkpeek per-link CPU beyond its fixed cost (%.3f s): %.1f us; floor %.1f us; %.2fx" % (
            fixed_cpu, 1e6 * per_link, 1e6 * floor, per_link / floor))
    for name in sorted(med):
        if name.startswith("linkpeek-c") and "linkpeek" in med:
            print("%s wall: %.2fx faster than linkpeek (Connections=1)" % (
                name, med["linkpeek"][0] / med[name][0]))
    print("(medians of %d rounds, %d links each)" % (rounds, links))
    if len(sys.argv) > 5:
        with open(sys.argv[5], "w") as f:
            json.dump(med, f)


if __name__ == "__main__":
    main()
