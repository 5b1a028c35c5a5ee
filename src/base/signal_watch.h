// The signal dispatcher as the waits see it.
//
// The dispatcher has no thread of its own: every wait of this module watches its self-pipe, and
// Context::Err() looks for a signal not yet dispatched, so a signal is turned into cancellation
// by whichever thread meets it first.
#pragma once

namespace halvorix::signal_watch {

// The descriptor to poll for reading while waiting, or -1 while no signal is listened for.
int Fd();

// Whether a signal has arrived and not been dispatched (one atomic load).
bool Pending();

// Cancels the contexts registered for the signals that have arrived; a signal that arrived
// while nobody listened takes its own action again. Any thread may call it, at any time.
void Dispatch();

}  // namespace halvorix::signal_watch
