# Helpers the integration scripts source: failing with a message, and free
# loopback ports and waiting for a server to listen on one.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A loopback TCP port that is free at the moment of asking, below the kernel's
# range for ports it picks itself (so a test listening on port 0 meanwhile
# cannot be given it first).
free_port() {
    python3 - <<'EOF'
import random, socket
low = 32768
try:
    low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
except (OSError, ValueError, IndexError):
    pass
while True:
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", random.randrange(max(low - 12000, 1024), low) if low > 2048 else 0))
    except OSError:
        continue
    print(s.getsockname()[1])
    break
EOF
}

# Waits up to 5 s for something to listen on loopback port $1; returns 1,
# saying so, when nothing does.
wait_port() {
    local _
    for _ in $(seq 100); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
        sleep 0.05
    done
    echo "nothing listens on port $1" >&2
    return 1
}
