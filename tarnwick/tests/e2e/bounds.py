"""How long the end-to-end tests wait for what the bridge promises.

Every wait polls its condition and ends as soon as it holds; the bounds only decide how long a
broken run takes to fail. They allow for a sanitizer build of the bridge, with LLDB, on two
processors shared with other work. The bridge's own time limits (such as its shutdown deadline)
are its promises and stay as they are: the bounds below are the tests' patience around them.
"""

# From starting the bridge's process until it has connected (LLDB's initialisation included), or
# until a run that ends by itself (`--version`, a usage error) has ended.
START_UP_BOUND_S = 90

# From the end of the session (an exit request, a closed connection) until the process has ended:
# the bridge's own shutdown deadline plus a slow machine.
SHUTDOWN_BOUND_S = 60

# Until a request is answered or a notification arrives: launching, stopping or killing a
# debuggee included.
ANSWER_BOUND_S = 60

# Until the processes a test started or the bridge left have settled (ended, attached, listening).
SETTLE_BOUND_S = 60

# How long a test watches for something that must not happen (an answer, any data): a slow
# machine only makes such a check miss a fault, never fail.
QUIET_WINDOW_S = 0.5
