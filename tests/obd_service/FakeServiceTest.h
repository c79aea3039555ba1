// The OBD service started on the fake library object with a configured VCI
// (port 7, USB).
#pragma once

#include <string>

#include "FakeEmission.h"
#include "ServiceFixture.h"
#include "core/OBDState.h"
#include "core/RTOBDWrapper.h"

namespace obdtest {

class FakeServiceTest : public RegistryFolderTest {
protected:
    RTOBDWrapper* Start(std::uint32_t serial = 1234) {
        WriteMachineHive(7, 1, serial, machineExtra);
        RTOBDWrapper* service = RTOBDWrapper::GetInstance();
        OBDLibrarySource source;
        source.object = &fake;
        service->SetLibrarySource(source);
        EXPECT_TRUE(service->Init());
        return service;
    }
    RTOBDWrapper* StartConnected() {
        RTOBDWrapper* service = Start();
        EXPECT_TRUE(WaitFor([&] { return service->GetOBDState(false) == kStateCommunicating; }));
        return service;
    }

    FakeEmission fake;
    std::string machineExtra;  // more lines of the machine hive
};

}  // namespace obdtest
