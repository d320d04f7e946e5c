#pragma once
// The end of a load. A host unloads the plug-in file after its shutdown (or
// after an init it refused), and the loader maps the file anew for the next
// load. The file may stay mapped instead: the crash guard keeps it while a
// handler put over its own may still call it. The next load then finds this
// load's statics, so what a load leaves that the next would see is set back
// here to what a fresh load finds: the debug log (its mode above all, which
// only the preferences or Version may set) and the script queue.
//
// Thread: the host's, as the last act of the shutdown message and of a
// refused init.
void EndPluginLoad();
