// The receiver as a service: no window and no monitoring program (the consoles start it).
// What a window would show of the run goes to the log instead.
#pragma once

class CReceiver;

// Starts the receiver and runs the event loop until it ends (a stop signal), then finishes
// the receiver: everything it had taken goes to the journal. Returns the exit code: 0 after
// that, 1 when the receiver could not start.
int RunReceiverService(CReceiver& receiver);
