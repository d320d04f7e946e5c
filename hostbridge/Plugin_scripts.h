#pragma once
// What the host bridge calls in the script queue.
//
// Thread: the host's thread.

// Runs one step of the queue of FileMaker scripts (idle below level 4).
void ProcessFMPScripts(bool run);
