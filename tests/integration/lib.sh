# Helpers the integration scripts source: failing with a message, and free
# loopback ports and waiting for a server to listen on one.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A loopback TCP port that is free at the moment of asking.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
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
