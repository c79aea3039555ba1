// The OBD answer readers of every protocol family on any answers: a started
// link on the scripted transport the unit tests use, the first byte picking
// the reader, then up to six replies of the VCI, each a length byte and its
// payload. Requests beyond the script are answered with an empty echo.
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ident/IdentHelpers.h"
#include "link/ComPort.h"
#include "link_slots/FakeTransport.h"
#include "requests/Ecu_can.h"
#include "requests/Ecu_can_dtc.h"
#include "requests/Ecu_can_ident.h"
#include "requests/Ecu_j1939.h"
#include "requests/Ecu_older.h"
#include "requests/Ecu_older_dtc.h"
#include "requests/Ecu_older_ident.h"
#include "requests/Ecu_older_values.h"
#include "requests/Ecu_wwhobd.h"
#include "requests/Ecu_wwhobd_dtc.h"
#include "requests/Ecu_wwhobd_ident.h"
#include "shared/SessionGlobals.h"
#include "vorn/thread.h"

// The retry pauses (200 ms) would hold every failing input for most of a
// second: this process runs the platform's pauses at a fiftieth.
namespace vorn {
void Sleep(DWORD ms) {
    std::this_thread::sleep_for(std::chrono::microseconds(ms * 20));
}
}  // namespace vorn

namespace {

using identtest::OwnedText;

constexpr std::uint8_t kEcu = 0x10;

const std::string& Folder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/fuzz-obd-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::abort();
        }
        setenv("VORN_REGISTRY_ROOT", pattern, 1);
        return std::string(pattern);
    }();
    return folder;
}

// A link of its own for every input, so that replies one reader left do not
// answer the next.
struct Rig {
    Rig() {
        const std::string log = Folder() + "/requests.elog2";
        port = std::make_unique<CComPort>(nullptr, 500, log.c_str());
        auto transport = std::make_unique<linktest::FakeTransport>(123456, 60000);
        fake = transport.get();
        if (!port->SetTransport(std::move(transport)) || port->Start(false, false) != LS_READY) {
            std::abort();
        }
        g_pComPort = port.get();
    }
    ~Rig() { g_pComPort = nullptr; }
    std::unique_ptr<CComPort> port;
    linktest::FakeTransport* fake = nullptr;
};

// A block output with a guard behind it: a reader must not write past it.
template <std::size_t N>
struct Guarded {
    std::array<std::uint32_t, N> items{};
    std::array<std::uint8_t, 32> guard{};
    void Check() const {
        for (std::uint8_t g : guard) {
            if (g != 0) {
                std::abort();
            }
        }
    }
};

template <typename T, typename R>
std::function<void()> Scalar(R (*reader)(std::uint8_t, T*)) {
    return [reader] {
        T value{};
        reader(kEcu, &value);
    };
}

template <typename R>
std::function<void()> Text(R (*reader)(std::uint8_t, HeapString*)) {
    return [reader] {
        for (std::int32_t size : {0, 8, 64}) {
            OwnedText text(size);
            reader(kEcu, text.get());
            text.Entries();
        }
    };
}

template <typename R>
std::function<void()> Codes(R (*reader)(std::uint8_t, std::int32_t*, std::uint32_t*)) {
    return [reader] {
        for (std::int32_t capacity : {1, 8}) {
            Guarded<8> out;
            std::int32_t count = capacity;
            reader(kEcu, &count, out.items.data());
            out.Check();
        }
    };
}

const std::vector<std::function<void()>>& Readers() {
    static const std::vector<std::function<void()>> readers = {
        // CAN
        Scalar(CAN_GetEngineTemp),
        Scalar(CAN_GetEngineSpeed),
        Scalar(CAN_GetDTCCount),
        Codes(CAN_GetDTC),
        Codes(CAN_GetPendingDTC),
        Text(CAN_GetVIN),
        Text(CAN_GetCalID),
        Text(CAN_GetCVN),
        Text(CAN_GetECUName),
        [] {
            std::uint8_t data[300] = {};
            int length = 255;
            CAN_GetPIDData(kEcu, 0x0C, data, &length);
        },
        // The older protocols
        Scalar(OP_GetEngineTemp),
        Scalar(OP_GetEngineSpeed),
        Scalar(OP_GetMILDistance),
        Scalar(OP_GetEthanolPct),
        Scalar(OP_GetMILStatus),
        Scalar(OP_GetDTCCount),
        Codes(OP_GetDTC),
        Text(OP_GetVIN),
        Text(OP_GetCalID),
        Text(OP_GetCVN),
        // WWH-OBD
        Scalar(WWHOBD_GetEngineTemp),
        Scalar(WWHOBD_GetEngineSpeed),
        Scalar(WWHOBD_GetMILDistance),
        Scalar(WWHOBD_GetEthanolPct),
        Text(WWHOBD_GetVIN),
        Text(WWHOBD_GetCalID),
        Text(WWHOBD_GetCVN),
        Text(WWHOBD_GetECUName),
        [] {
            int count = 0;
            WWHOBD_GetDTCCount(kEcu, 0xFF, &count);
        },
        [] {
            for (int capacity : {1, 8}) {
                Guarded<8> out;
                int count = capacity;
                int format = 0;
                WWHOBD_GetDTC(kEcu, 0xFF, &count, out.items.data(), &format);
                out.Check();
            }
        },
        // J1939
        [] {
            std::int32_t celsius = 0;
            J1939_GetEngineTemp(0x00, &celsius, false);
        },
        Scalar(J1939_GetEngineSpeed),
        [] {
            std::uint8_t responder = 0;
            std::uint32_t km = 0;
            J1939_GetMILDistance(0xFF, &responder, &km);
        },
        [] {
            std::uint8_t responder = 0;
            OwnedText vin(64);
            J1939_GetVIN(0xFF, &responder, vin.get());
        },
        [] {
            OwnedText list(64);
            J1939_GetCalID(list.get());
        },
        [] {
            for (std::int32_t capacity : {1, 8}) {
                Guarded<8> out;
                std::int32_t count = capacity;
                J1939_GetDTC(0xFF, &count, out.items.data());
                out.Check();
            }
        },
    };
    return readers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return -1;
    }
    Rig rig;
    std::vector<linktest::Reply> script;
    std::size_t at = 1;
    while (at < size && script.size() < 6) {
        const std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
        script.push_back(
            linktest::Reply::Payload(linktest::Bytes(data + at + 1, data + at + 1 + n)));
        at += 1 + n;
    }
    rig.fake->Script(std::move(script));
    const auto& readers = Readers();
    readers[data[0] % readers.size()]();
    return 0;
}
