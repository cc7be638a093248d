#!/usr/bin/env python3
# Runs a command with a terminal as its standard input, output and error, and
# writes everything it put on that terminal to our standard output as it came.
# Exits with the command's exit status.
# Usage: python3 on_terminal.py COMMAND [ARG]...
import os
import pty
import sys

pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
out = b""
while True:
    try:
        piece = os.read(fd, 4096)
    except OSError:
        break
    if not piece:
        break
    out += piece
_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(out)
sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))
