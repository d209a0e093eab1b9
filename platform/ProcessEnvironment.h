// What a program takes over from whoever started it and must not keep: standard descriptors left closed,
// signal dispositions and a signal mask chosen by its starter, and a /proc that may be another pid namespace's. Plain POSIX, usable before main's own
// work and in programs that do not link the toolbox.
#pragma once

namespace plat {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no descriptor the program opens
// later takes a standard stream's number, to be written over or closed when the streams are given up. 0,
// else the errno of the open that failed (the streams then stay as they were).
int OpenClosedStandardStreams();

// Puts back the default action of every signal whose action a run relies on: those that end a process by
// default and are no fault (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
// SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT) and SIGCHLD, which ignored would have the system
// collect the program's children before their statuses are read. Then unblocks every signal of the calling
// thread, which the threads it starts inherit. The fault signals (SIGSEGV, SIGBUS, SIGILL...) keep what the
// runtime installed for them.
void ResetInheritedSignals();

// This process's id as /proc shows it: in a pid namespace without a /proc of its own, /proc is another
// namespace's and knows the process by another number, which is the one to look it up by there. getpid()
// where /proc cannot tell. Async-signal-safe.
int ProcShownProcessId();

}  // namespace plat
