// The OBD service against the emission library and the VCI emulator with
// the kept CAN car and one case's faults: the service is started, connected,
// and its posted state indices recorded. A watchdog turns a hang into a
// failure that names the step it hung in.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/OBDState.h"
#include "core/RTOBDWrapper.h"
#include "obd_service/ServiceFixture.h"
#include "support/vci_emulator_process.h"

namespace faulttest {

using nlohmann::json;

constexpr std::uint8_t kComPort = 45;
constexpr std::uint32_t kSerial = 1234567;
// The OBD requests of the service's engine-ECU search on this car; a rule on
// command 16 with `after` above it fires in the read-outs.
constexpr int kSearchRequests = 19;

inline const std::string kVin = "WVWZZZ1KZAW123456";
constexpr int kRpm = 750;
constexpr int kCelsius = 50;

using obdtest::InOrder;

// Ends the process with a message when a case runs past its bound: a hung
// service call cannot be abandoned, and waiting for ctest's time-out would
// not say where it hung.
class HangGuard {
public:
    HangGuard(std::chrono::seconds bound, const std::atomic<const char*>* step)
        : m_thread([this, bound, step] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, bound, [this] { return m_finished; })) {
                  std::fprintf(stderr, "hang guard: the case did not end within %llds, in: %s\n",
                               static_cast<long long>(bound.count()), step->load());
                  std::fflush(stderr);
                  std::_Exit(3);
              }
          }) {}
    ~HangGuard() {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

class ServiceFaultTest : public obdtest::RegistryFolderTest {
protected:
    void SetUp() override {
        RegistryFolderTest::SetUp();
        m_guard = std::make_unique<HangGuard>(std::chrono::seconds(120), &m_step);
    }
    void TearDown() override {
        Step("releasing the service");
        RTOBDWrapper::ReleaseInstance();
        emulator.reset();
        m_guard.reset();
        RegistryFolderTest::TearDown();
    }

    // Starts the emulator with the faults, the service on it, and waits
    // until the service is connected. vciValues: more machine values of the
    // VCI key.
    void StartConnected(const json& faults, const std::string& vciValues = "") {
        Start(faults, vciValues);
        Step("connecting");
        ASSERT_TRUE(obdtest::WaitFor([&] { return Index() == kStateCommunicating; }, 30000))
            << "state index " << Index();
    }

    void Start(const json& faults, const std::string& vciValues = "") {
        Step("starting");
        json scenario = vcitest::LoadScenario("can_vehicle.json");
        scenario["port"] = "COM" + std::to_string(kComPort);
        scenario["faults"] = faults;
        vcitest::VciEmulatorProcess::Options options;
        options.hidSocket = true;  // the USB bridge sits on the HID bus
        emulator = std::make_unique<vcitest::VciEmulatorProcess>(scenario, options);
        ASSERT_TRUE(emulator->Ready()) << emulator->Error();
        setenv("VORN_PORTS_DIR", emulator->PortsDir().c_str(), 1);
        setenv("VORN_HID", ("socket:" + emulator->HidSocketPath()).c_str(), 1);
        WriteMachineHive(kComPort, 1, kSerial,
                         vciValues.empty()
                             ? ""
                             : "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum\\VCI]\n" + vciValues);
        service = RTOBDWrapper::GetInstance();
        ASSERT_TRUE(service->Init());
        ASSERT_TRUE(service->SetNotifyWindow(target.window));
    }

    int Index() { return RTOBDWrapper::GetInstance()->GetOBDState(false); }
    // The emulator's requests with this command (the busy polls are not
    // command 16) and this event.
    int Events(const std::string& event, const std::string& command = "16") const {
        int n = 0;
        for (const json& item : emulator->LogLines()) {
            n += item.value("event", "") == event && item.value("cmd", "") == command ? 1 : 0;
        }
        return n;
    }
    // What the case is doing, for the hang guard's message.
    void Step(const char* what) { m_step = what; }

    // The read-outs the cases use; each output starts as a value the car
    // never sends, so that an output written on a failure shows.
    struct Readings {
        int speedResult = -100;
        int rpm = -1;
        int tempResult = -100;
        int celsius = -1000;
        int vinResult = -100;
        std::string vin = "untouched";
    };
    Readings ReadEngine() {
        Readings r;
        Step("GetEngineSpeed");
        r.speedResult = service->GetEngineSpeed(&r.rpm);
        Step("GetEngineTemp");
        r.tempResult = service->GetEngineTemp(&r.celsius);
        return r;
    }
    Readings ReadAll() {
        Readings r = ReadEngine();
        Step("GetVIN");
        r.vinResult = service->GetVIN(&r.vin);
        return r;
    }
    // The car's own values, read OK.
    static void ExpectTheCars(const Readings& r, bool withVin) {
        EXPECT_EQ(r.speedResult, 0);
        EXPECT_EQ(r.rpm, kRpm);
        EXPECT_EQ(r.tempResult, 0);
        EXPECT_EQ(r.celsius, kCelsius);
        if (withVin) {
            EXPECT_EQ(r.vinResult, 0);
            EXPECT_EQ(r.vin, kVin);
        }
    }

    RTOBDWrapper* service = nullptr;
    obdtest::RecordingTarget target;
    std::unique_ptr<vcitest::VciEmulatorProcess> emulator;

private:
    std::atomic<const char*> m_step{"setting up"};
    std::unique_ptr<HangGuard> m_guard;
};

}  // namespace faulttest
