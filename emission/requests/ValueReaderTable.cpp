/*
 * Stores what the service 01 readers produce into the caller's records: particulate sensor banks
 * into a DPFData record, and a code byte with its name into a HeapString grown on the process
 * heap. ReadNamedCode runs ReadValue first and StoreName only after it succeeds, so a failed read
 * leaves the heap buffer untouched.
 */
#include "requests/ValueReaderTable.h"

#include <cstring>

#include "shared/SessionGlobals.h"
#include "vorn/heap.h"

namespace obd {

namespace {

void StoreBank(bool present, float signal, std::uint8_t* supported, float* value,
               const char* negativeLine) {
    if (!present) {
        *supported = 0;
        return;
    }
    *supported = 1;
    *value = signal;
    // A present but negative signal keeps its value, clears the flag, and is logged only when a
    // link object exists; e.g. a raw word of 0x7F00 gives -2.56.
    if (*value < 0) {
        *supported = 0;
        if (CComPort* port = g_pComPort) {
            port->LogLine(negativeLine, 2);
        }
    }
}

}  // namespace

void StorePmSensors(const PmSensorReading& reading, DPFData* record) {
    // The J1939 interpretation flag is cleared on every call, before either bank is stored.
    record->bJ1939Interpretation = 0;
    StoreBank(reading.bank1, reading.signal1, &record->bSensorSignalSupported_Bank1,
              &record->fSensorSignal_Bank1, "psDPFData->fSensorSignal_Bank1 < 0 !!");
    StoreBank(reading.bank2, reading.signal2, &record->bSensorSignalSupported_Bank2,
              &record->fSensorSignal_Bank2, "psDPFData->fSensorSignal_Bank2 < 0 !!");
}

bool StoreName(HeapString* target, const char* name) {
    const std::size_t length = std::strlen(name);
    const auto need = static_cast<std::int32_t>(length + 1);
    // A record without a block cannot be written whatever size it claims.
    if (target->data == nullptr || target->size < need) {
        // Sized to length + 1 so the zero fill leaves a terminating NUL; e.g. a six-character name
        // in a 4-byte buffer grows it to 7, while in a 20-byte buffer it stays 20.
        void* block =
            target->data == nullptr
                ? vorn::HeapAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, length + 1)
                : vorn::HeapReAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, target->data,
                                    length + 1);
        if (block == nullptr) {
            return false;
        }
        target->data = static_cast<char*>(block);
        target->size = need;
    }
    // The whole buffer is cleared, not just its tail, so a longer earlier name leaves no bytes
    // behind.
    std::memset(target->data, 0, static_cast<std::size_t>(target->size));
    std::memcpy(target->data, name, length);
    return true;
}

ZARVO::EOBD_RESULT_CODE ReadNamedCode(std::uint8_t ecu, const ValueSpec<std::uint8_t>& spec,
                                      const char* (*nameOf)(std::uint8_t), std::uint8_t* code,
                                      HeapString* name) {
    if (code == nullptr || name == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    std::uint8_t value = 0;
    const ZARVO::EOBD_RESULT_CODE result = ReadValue(ecu, spec, &value);
    if (result != ZARVO::OK) {
        return result;
    }
    // nameOf must return a string for every value it gets; the code is written only after the name
    // has been stored.
    if (!StoreName(name, nameOf(value))) {
        return ZARVO::ERC_ERR;
    }
    *code = value;
    return ZARVO::OK;
}

}  // namespace obd
