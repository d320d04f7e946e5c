#pragma once
// Facts about the host process that the plug-in records at init and reads from
// any thread: the host interface version and product, and where the host lives.
#include <cstdint>
#include <string>

namespace os {

// Host interface version (signed 16-bit) and host application type (4 is the
// web publishing engine). Written by the entry point on the host thread, read
// by any thread; atomic.
void SetHostVersion(int16_t version);
int16_t HostVersion();
void SetHostProduct(uint8_t product);
uint8_t HostProduct();

// Native path of the running executable (/proc/self/exe), empty when unknown.
std::string ExecutablePath();

// Native path of the host application's folder, without a trailing slash:
// $CORVESTA_APP_FOLDER when set and not empty, else the executable's folder.
std::string HostAppFolder();

} // namespace os
