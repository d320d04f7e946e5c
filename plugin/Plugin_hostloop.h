#pragma once
// The host thread's event loop, where the listener's answers, the clients' end
// notices and the script checks arrive. Both plug-ins make it at init on the
// host's thread (unless the thread has one already) and end it at shutdown;
// init also makes its thread the one the host-thread checks compare with
// (evloop::HostThread).
//
// Thread: the host's thread.

void StartHostLoop();
void StopHostLoop();
// One pass over the host thread's pending events, without waiting (idle, and
// after the server is deleted).
void PumpHostMessages();
