#pragma once
// DriveD with a fresh host state around each test, for the plug-in's own file
// units (registration, callback, container conversion); the shared workers
// need no host.
#include "platform/fmx/HostSide.h"
#include "tests/files/FilesTestSupport.h"

namespace filestest {

class HostDriveD : public DriveD {
protected:
    void SetUp() override {
        fmxhost::ResetHost();
        DriveD::SetUp();
    }
    void TearDown() override {
        DriveD::TearDown();
        fmxhost::ResetHost();
    }
};

} // namespace filestest
