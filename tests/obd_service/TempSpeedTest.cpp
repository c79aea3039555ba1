// The temperature and engine-speed services of the OBD service: sources,
// validity and age of the readings, minima and maxima, reservations.
#include <ctime>
#include <functional>

#include "FakeServiceTest.h"
#include "core/OBDRequestBlock.h"
#include "core/RPMHistory.h"
#include "core/RTOBDWrapper.h"
#include "vorn/tick.h"

using obdtest::FakeEmission;
using obdtest::WaitFor;

namespace {

class TempSpeedTest : public obdtest::FakeServiceTest {
protected:
    // Holds the OBD lock so that the thread leaves the readings alone.
    void Quiet(RTOBDWrapper* service) {
        // ASSERT in a helper ends only Quiet, not the calling test, so a failed lock lets the test
        // go on with the thread still writing the block.
        ASSERT_EQ(service->OBD_Lock(), 0);
        // A granted lock alone does not stop the thread; only the acknowledgement shows it has
        // left the readings alone.
        ASSERT_TRUE(WaitFor([&] { return service->OBD_IsLockAcknowledged(); }));
    }
    template <typename F>
    void WithBlock(RTOBDWrapper* service, F change) {
        // The block is shared with the OBD thread, so every hand-made change runs under
        // OBDSection, released when change returns.
        vorn::CriticalSectionLock lock(service->OBDSection());
        change(*service->Block());
    }
};

TEST_F(TempSpeedTest, TemperatureFromTheVehicle) {
    RTOBDWrapper* service = StartConnected();
    EXPECT_EQ(service->Temp_SetSensor(1), -10) << "oil sensor of the measuring module";
    EXPECT_EQ(service->Temp_SetSensor(2), -10) << "infrared sensor of the measuring module";
    // Setting the reading before choosing the source means the first value the thread stores is
    // already 88.
    fake.engineTemp = 88;
    ASSERT_EQ(service->Temp_SetSensor(3), 0);
    EXPECT_EQ(service->Block()->TempWanted[0], 1);
    int source = 0;
    EXPECT_EQ(service->Temp_GetSensor(&source), 0);
    EXPECT_EQ(source, 3);
    // The thread reads on its own schedule, so the test polls until a valid 88 appears.
    ASSERT_TRUE(WaitFor([&] {
        int value = 0;
        bool valid = false;
        return service->Temp_GetTemp(&value, &valid, nullptr) == 0 && valid && value == 88;
    }));
    EXPECT_EQ(service->Temp_GetStatus(), 0);
    EXPECT_EQ(service->Temp_GetError(), 0);
    int minimum = 0;
    int maximum = 0;
    // Every reading taken is 88, so minimum and maximum are both 88.
    EXPECT_EQ(service->Temp_GetMinMax(&minimum, &maximum), 0);
    EXPECT_EQ(minimum, 88);
    EXPECT_EQ(maximum, 88);
    bool available = false;
    EXPECT_EQ(service->Temp_IsSensorAvailable(3, &available), 0);
    EXPECT_TRUE(available);
    EXPECT_EQ(service->Temp_Lock(), 0);
    // A second Temp_Lock gets 11; while the reservation stands, SetSensor and IsSensorAvailable
    // also answer 11, and available is cleared.
    EXPECT_EQ(service->Temp_Lock(), 11);
    EXPECT_EQ(service->Temp_SetSensor(3), 11);
    EXPECT_EQ(service->Temp_IsSensorAvailable(3, &available), 11);
    EXPECT_FALSE(available);
    EXPECT_EQ(service->Temp_Unlock(), 0);
    int value = 0;
    bool valid = false;
    // The value and valid outputs are both required (-8 when null); the third output may be null.
    EXPECT_EQ(service->Temp_GetTemp(nullptr, &valid, nullptr), -8);
    EXPECT_EQ(service->Temp_GetTemp(&value, nullptr, nullptr), -8);
}

TEST_F(TempSpeedTest, TemperatureValidityAndAge) {
    RTOBDWrapper* service = StartConnected();
    Quiet(service);
    ASSERT_EQ(service->Temp_SetSensor(3), 0);
    // TemperatureTime is compared with std::time, so ages here are in whole seconds.
    const std::int64_t now = std::time(nullptr);
    int value = -1;
    bool valid = true;
    bool unavailable = true;

    // A time of 0 is taken as never read: result 2, not valid, yet still available.
    WithBlock(service, [](OBDRequestBlock& b) {
        b.TempSupported = 1;
        b.Temperature = 70;
        b.TemperatureTime = 0;
    });
    EXPECT_EQ(service->Temp_GetTemp(&value, &valid, &unavailable), 2);
    EXPECT_FALSE(valid);
    EXPECT_FALSE(unavailable);
    EXPECT_EQ(service->Temp_GetStatus(), 1);

    // A reading six seconds old is still handed out (70) but marked not valid, with status 1.
    WithBlock(service, [&](OBDRequestBlock& b) { b.TemperatureTime = now - 6; });
    EXPECT_EQ(service->Temp_GetTemp(&value, &valid, &unavailable), 0);
    EXPECT_FALSE(valid);
    EXPECT_EQ(value, 70);
    EXPECT_EQ(service->Temp_GetStatus(), 1);

    WithBlock(service, [&](OBDRequestBlock& b) { b.TemperatureTime = now; });
    EXPECT_EQ(service->Temp_GetTemp(&value, &valid, nullptr), 0);
    EXPECT_TRUE(valid);
    EXPECT_EQ(service->Temp_GetStatus(), 0);

    // The last reading failed (the thread zeroed the temperature and kept
    // the good reading's time): not valid, although the time is recent.
    WithBlock(service, [&](OBDRequestBlock& b) {
        b.Temperature = 0;
        b.TempResult = 24;
    });
    value = -1;
    EXPECT_EQ(service->Temp_GetTemp(&value, &valid, &unavailable), 0);
    EXPECT_FALSE(valid);
    EXPECT_FALSE(unavailable);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(service->Temp_GetError(), 24);

    // TempSupported 0 is what sets unavailable; TempResult 3 becomes both status and error, and
    // the minimum and maximum then answer 9.
    WithBlock(service, [&](OBDRequestBlock& b) {
        b.TempSupported = 0;
        b.TempResult = 3;
    });
    EXPECT_EQ(service->Temp_GetTemp(&value, &valid, &unavailable), 0);
    EXPECT_FALSE(valid);
    EXPECT_TRUE(unavailable);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(service->Temp_GetStatus(), 3);
    EXPECT_EQ(service->Temp_GetError(), 3);
    int minimum = 0;
    int maximum = 0;
    EXPECT_EQ(service->Temp_GetMinMax(&minimum, &maximum), 9);
}

TEST_F(TempSpeedTest, EngineSpeedSourcesAndReservation) {
    RTOBDWrapper* service = StartConnected();
    EXPECT_EQ(service->RPM_SetSensor(2), -10);
    int source = 0;
    // The configured sensor 6 answers -10 but is still written to source.
    EXPECT_EQ(service->RPM_GetSensor(&source), -10) << "configured sensor 6 does not run";
    EXPECT_EQ(source, 6);
    Quiet(service);
    // Sensor choice is refused with 11 while the OBD lock from Quiet is held, so the lock is
    // dropped before choosing sensor 1.
    EXPECT_EQ(service->RPM_SetSensor(1), 11) << "the OBD lock is held";
    ASSERT_EQ(service->OBD_Unlock(), 0);
    fake.engineSpeed = 750;
    ASSERT_EQ(service->RPM_SetSensor(1), 0);
    EXPECT_EQ(service->RPM_GetSensor(&source), 0);
    EXPECT_EQ(source, 1);
    int rpm = 0;
    int status = -1;
    bool invalid = true;
    ASSERT_TRUE(WaitFor([&] {
        return service->RPM_GetRPM(&rpm, &status, &invalid) == 0 && status == 0 && rpm == 750;
    }));
    EXPECT_FALSE(invalid);
    int minimum = 0;
    int maximum = 0;
    EXPECT_EQ(service->RPM_GetMinMax(&minimum, &maximum), 0);
    EXPECT_EQ(minimum, 750);
    // A null output here gives 5, unlike the -8 of the temperature calls.
    EXPECT_EQ(service->RPM_GetMinMax(nullptr, &maximum), 5);
    EXPECT_EQ(service->RPM_Lock(), 0);
    EXPECT_EQ(service->RPM_Lock(), 11);
    EXPECT_TRUE(service->RPM_IsLocked());
    EXPECT_EQ(service->RPM_SetSensor(1), 11);
    EXPECT_EQ(service->RPM_Unlock(), 0);

    // A rejected reading is the error until the next success.
    fake.SetResult("GetEngineSpeed", ZARVO::ERC_CMD_REJECTED);
    // The thread keeps reading, so the rejection becomes visible only after some poll, and it
    // stays the error until a reading succeeds again.
    EXPECT_TRUE(WaitFor([&] { return service->RPM_GetError() == ZARVO::ERC_CMD_REJECTED; }));
    fake.SetResult("GetEngineSpeed", ZARVO::OK);
    EXPECT_TRUE(WaitFor([&] { return service->RPM_GetError() == 0; }));
}

TEST_F(TempSpeedTest, EngineSpeedAge) {
    RTOBDWrapper* service = StartConnected();
    ASSERT_EQ(service->RPM_SetSensor(1), 0);
    Quiet(service);
    // Engine-speed ages use the millisecond tick from timeGetTime, not wall-clock seconds.
    const vorn::DWORD now = vorn::timeGetTime();
    int status = -1;
    struct Case {
        vorn::DWORD age;
        int status;
    };
    // The two ages bracket 5000 ms; the second case pushes an older sample after the first and
    // expects 5, so the status follows the last pushed sample.
    for (const Case c : {Case{4900, 0}, Case{5100, 5}}) {
        WithBlock(service, [&](OBDRequestBlock& b) {
            PushRPMSample(b.History, 820, now - c.age);
            b.RPMSupported = 1;
        });
        EXPECT_EQ(service->RPM_GetStatus(&status), 0);
        EXPECT_EQ(status, c.status) << c.age;
        int rpm = 0;
        EXPECT_EQ(service->RPM_GetRPM(&rpm, &status, nullptr), 0);
        EXPECT_EQ(rpm, 820);
        EXPECT_EQ(status, c.status) << c.age;
    }
    int minimum = 0;
    int maximum = 0;
    // Minimum and maximum answer 11 while the OBD lock is held.
    EXPECT_EQ(service->RPM_GetMinMax(&minimum, &maximum), 11) << "OBD lock held";
    // Clearing RPMSupported still yields the stored 820 with result 0, but sets invalid.
    WithBlock(service, [](OBDRequestBlock& b) { b.RPMSupported = 0; });
    bool invalid = false;
    int rpm = 0;
    EXPECT_EQ(service->RPM_GetRPM(&rpm, &status, &invalid), 0);
    EXPECT_TRUE(invalid);
    EXPECT_EQ(status, 5);
}

// The thread may store a sample while a caller asks: a clock that moves on
// 2 ms per read, with a sample stored 1 ms after each read, must not make the
// newest sample look older than 5 s (a newer sample than "now" would look
// some 49 days old).
TEST_F(TempSpeedTest, ASampleStoredWhileTheStatusIsAskedIsFresh) {
    RTOBDWrapper* service = StartConnected();
    ASSERT_EQ(service->RPM_SetSensor(1), 0);
    Quiet(service);
    vorn::DWORD clock = vorn::timeGetTime();
    WithBlock(service, [&](OBDRequestBlock& b) {
        PushRPMSample(b.History, 820, clock);
        b.RPMSupported = 1;
    });
    // Each tick read moves the clock 2 ms and stores a sample stamped 1 ms past the value
    // returned: starting at T, the read gives T+2 while the newest sample is T+3, and (T+2)-(T+3)
    // as a DWORD is 4294967295 ms.
    service->SetTickSourceForTest([&] {
        clock += 2;
        WithBlock(service, [&](OBDRequestBlock& b) { PushRPMSample(b.History, 830, clock + 1); });
        return clock;
    });
    struct Case {
        const char* operation;
        std::function<int(int*)> ask;
    };
    // Both calls derive the status from the sample age, so each must pass the same racing clock.
    const Case cases[] = {
        {"RPM_GetStatus", [&](int* status) { return service->RPM_GetStatus(status); }},
        {"RPM_GetRPM",
         [&](int* status) {
             int rpm = 0;
             return service->RPM_GetRPM(&rpm, status, nullptr);
         }},
    };
    for (const Case& c : cases) {
        int status = -1;
        EXPECT_EQ(c.ask(&status), 0) << c.operation;
        EXPECT_EQ(status, 0) << c.operation;
    }
    // The tick source captures the local clock and service by reference, so it must be removed
    // before the test returns.
    service->SetTickSourceForTest(nullptr);
}

TEST_F(TempSpeedTest, SensorListsFollowTheInstalledSensors) {
    // Serial number 0 means no OBD thread is started, so only the installed-sensor answers remain.
    WriteMachineHive(7, 1, 0);
    RTOBDWrapper* service = RTOBDWrapper::GetInstance();
    ASSERT_TRUE(service->Init());
    std::uint8_t sensors = 0xFF;
    // With no sensors installed both lists come back 0, overwriting the 0xFF preset; a null output
    // gives 5.
    EXPECT_EQ(service->Temp_GetSensorList(&sensors), 0);
    EXPECT_EQ(sensors, 0);
    EXPECT_EQ(service->RPM_GetSensorList(&sensors), 0);
    EXPECT_EQ(sensors, 0);
    EXPECT_EQ(service->RPM_GetSensorList(nullptr), 5);
    EXPECT_EQ(service->Temp_GetSensorList(nullptr), 5);
    // Without a thread the OBD sources do not run.
    EXPECT_EQ(service->Temp_SetSensor(3), -10);
    EXPECT_EQ(service->RPM_SetSensor(1), -10);
    // The configured oil sensor does not run here, so the error query itself answers -10.
    EXPECT_EQ(service->Temp_GetError(), -10) << "configured oil sensor";
}

}  // namespace
