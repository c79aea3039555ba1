// The vehicle session: the state that every interface operation shares (ECU
// list, engine ECU, protocol in use, terminate event, the per-user settings,
// the VCI's identity) and the ownership of the library's one link object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/IEobdZARVOEmission.h"
#include "common/Utils.h"
#include "shared/SessionGlobals.h"

// How EngineECU was found.
inline constexpr std::int32_t kEngineEcuByAcronym = 0;
inline constexpr std::int32_t kEngineEcuByEvaluation = 1;
inline constexpr std::int32_t kEngineEcuNotDetermined = 2;
inline constexpr std::uint8_t kNoEcu = 0xFF;

// The per-user key of the connection settings.
inline constexpr const char* kSessionSettingsKey = "SOFTWARE\\Vorn\\QD";

class CEobd {
public:
    // Fields at their defaults, a new terminate event, then the registry
    // settings (ForcedProtocol is read once and deleted).
    CEobd();
    // Ends a running vehicle session, stops and deletes the link object,
    // closes the terminate event and frees the ECU names.
    virtual ~CEobd();
    CEobd(const CEobd&) = delete;
    CEobd& operator=(const CEobd&) = delete;

    // Opens (or reuses) the link and reads the VCI's identity; the result of
    // the VCI configuration command, or the first failing step's code.
    ZARVO::EOBD_RESULT_CODE InitVCI(VCIConnection connection, const char* logPath,
                                    std::uint32_t baseTimeout);
    void ReleaseVCI();
    // One line of the communication log; nothing while there is no link.
    // The text is written as it is, never used as a format.
    void WriteToLog(const char* text, int level);

    ZARVO::EOBD_RESULT_CODE AutoStartProtocol(EOBD_PROTOCOL* protocol, bool alternativeOrder);
    ZARVO::EOBD_RESULT_CODE StartProtocol(EOBD_PROTOCOL protocol, bool exact,
                                          EOBD_PROTOCOL* startedProtocol);
    ZARVO::EOBD_RESULT_CODE RestartCommWithECU();
    void StopCommWithECU();
    ZARVO::EOBD_RESULT_CODE ReconnectECU();
    bool IsCommunicationAlive(ZARVO::EOBD_RESULT_CODE* result);
    ZARVO::EOBD_RESULT_CODE Is12VConnected(bool* present);
    int GetCountOfECUs() const;
    void GetECUList(ECUInfo* list, int* count) const;
    EOBD_HANDLE GetTerminateEventHandle() const { return TerminateEvent; }
    bool IsTerminateRequested() const;
    // Names the entries of CurrentProtocol; an unreadable name (and every
    // J1939 name) becomes the empty text.
    void ReadECUNames(::ECUList* list);
    // "Dll version: %u.%u" of the library file into buffer; null when the
    // version record cannot be read.
    char* GetDllVersionText(char* buffer, std::size_t size) const;

    // Frees every name, then empties the list.
    void ClearECUList();

    ::ECUList ECUList;
    std::uint8_t EngineECU = kNoEcu;
    std::int32_t EngineECUFoundBy = kEngineEcuNotDetermined;
    EOBD_PROTOCOL CurrentProtocol = UNDEF_PROTOCOL;
    EOBD_HANDLE TerminateEvent = nullptr;
    bool ForcedProtocolEnabled = false;
    EOBD_PROTOCOL ForcedProtocolValue = UNDEF_PROTOCOL;
    bool AlwaysConnectJ1939Enabled = false;
    char VCISerialText[20] = {};
    char VCIFirmwareText[100] = {};
    std::uint32_t VCISerialNumber = 0;

protected:
    // The ECU lines after a start: "No ECU detected", or one line per entry
    // with the acronym test (first "ECM" name while undetermined). With
    // acronymTest false the lines carry no note and nothing is determined.
    // True when this call determined the engine ECU by acronym.
    bool LogECULines(bool acronymTest);

private:
    void ReadSettings();
};

// Reads the VCI's serial number and firmware text (VCI command 01): OK,
// ERC_NOT_SUPPORTED when the VCI refuses, ERC_ERR for a failed exchange or
// a short or malformed reply. Outputs written only on OK; firmware gets at
// most 99 characters and its terminator.
ZARVO::EOBD_RESULT_CODE ReadVCIIdentity(std::uint32_t* serialNumber, char* firmware,
                                        std::size_t firmwareSize);

// "%04lu-%02lu" of serialNumber / 100 and serialNumber % 100.
void FormatVCISerialText(std::uint32_t serialNumber, char* text, std::size_t size);
