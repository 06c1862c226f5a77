"""serio8's test tooling in one place: the board log, the exchange, the
timing, the window as the tests know it, and the helpers every Python test
and tool shares. See README.md in this folder for its modules."""
