// Ctrl-C and SIGTERM for commands that stop cleanly: the signal only marks
// the stop, which the command's loop looks at.
#pragma once

namespace zkm37::tools {

// Catches SIGINT and SIGTERM. `also` (may be null) runs in the handler too, so
// it may only do what a signal handler may. With `secondEndsProcess` a second
// signal ends the process as if uncaught.
void CatchStopSignals(void (*also)() = nullptr, bool secondEndsProcess = false);

// Whether a stop signal came since CatchStopSignals.
bool StopSignalled();

}  // namespace zkm37::tools
