"""How long the end-to-end tests wait for what the daemon promises.

Every wait polls its condition and ends as soon as it holds; the bounds only decide how long a
broken run takes to fail. They allow for a sanitizer build of the daemon on two processors shared
with other work, where start-up alone can take many seconds. The daemon's own time limits (such
as its 5 s for stopping its services) are its promises and stay as they are: the bounds below
are the tests' patience around them.
"""

# From starting the daemon's process until it listens on its port.
START_UP_BOUND_S = 90

# From a stop request (end of standard input, a signal) until the process has ended: the
# daemon's own limits (5 s for its services, 1 s for blocking work) plus a slow machine.
SHUTDOWN_BOUND_S = 60

# Until a call is answered, an item or a credit arrives, or a log record appears, when nothing
# the test does holds the daemon up.
ANSWER_BOUND_S = 60

# Until an answer arrives that the daemon gives only after working through hundreds or thousands
# of frames sent before it (a burst of calls, a flood of malformed frames).
BURST_BOUND_S = 180

# Until the daemon has settled after an event: descriptors closed, children reaped, a file
# written, its processor use back to idle.
SETTLE_BOUND_S = 60

# A whole test scenario, against a hang of the test itself.
SCENARIO_BOUND_S = 300

# How long a test watches for something that must not happen (an item beyond the credits, a
# writer getting past a lock): a slow machine only makes such a check miss a fault, never fail.
QUIET_WINDOW_S = 0.5

# How long without a new credit counts as the daemon having stopped granting them.
CREDIT_STALL_S = 5
