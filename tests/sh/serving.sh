# Sourced by the rows of real daemons: free_port prints a free TCP port of 127.0.0.1;
# await_serving waits (30 s at most, time enough on a busy machine) until the row's own
# serves succeeds, and says "serves" when it does.
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
await_serving() {
    i=0
    until serves || [ $i -ge 300 ]; do sleep 0.1; i=$((i + 1)); done
    serves && echo "serves"
}
