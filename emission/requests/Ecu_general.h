// The vehicle session as a whole: the seven protocol starts with the list of
// ECUs that answered, ending and checking the session, the 12 V and error
// state of the VCI, its configuration value, and the automatic protocol
// detection. Plain functions on g_pComPort; no state of their own. Each
// returns ERC_ERR without sending anything while there is no link object.
#pragma once

#include <cstdint>

#include "common/Utils.h"
#include "shared/SessionGlobals.h"

// Ends the running vehicle session (the reply is not read).
void StopCommunication();

// False while a vehicle session runs. *reason (optional): OK when running,
// ERC_INITCMD_NOVEH when the VCI sees no vehicle, else ERC_ERR.
bool IsCommunicationLost(ZARVO::EOBD_RESULT_CODE* reason);

// *present = 1 when 12 V is at the diagnostic socket, else 0; written only
// on OK. A link in its error state is cleared first.
ZARVO::EOBD_RESULT_CODE Read12VStatus(std::uint8_t* present);

// The VCI's error code as a result; ERC_ERR when the exchange fails. A link
// in its error state is cleared first.
ZARVO::EOBD_RESULT_CODE ReadVCIErrorState();

// Sends the configuration value; OK, ERC_NOT_SUPPORTED or ERC_ERR.
ZARVO::EOBD_RESULT_CODE ConfigureVCI(std::uint32_t value, std::uint32_t extraTimeout);

// Appends a copy of the entry (the copy owns a name buffer of its own).
void AddECU(ECUList* list, const ECUInfo& entry);

// The protocol starts. On OK the answering ECUs are appended to the list;
// on any failure the list is left as it was.
// *protocol: UNDEF_PROTOCOL first, then the K-line kind the VCI found.
ZARVO::EOBD_RESULT_CODE StartKLineSlowInit(EOBD_PROTOCOL* protocol, ECUList* list);
ZARVO::EOBD_RESULT_CODE StartKWP2000FastInit(ECUList* list);
ZARVO::EOBD_RESULT_CODE StartJ1850PWM(ECUList* list);
ZARVO::EOBD_RESULT_CODE StartJ1850VPW(ECUList* list);
ZARVO::EOBD_RESULT_CODE StartCAN(ECUList* list);
// Appends 0x00 and 0x3D first, then every other reported address.
ZARVO::EOBD_RESULT_CODE StartJ1939(ECUList* list);
ZARVO::EOBD_RESULT_CODE StartWWHOBD(ECUList* list);

// Ends a running session, then starts *protocol (0 to 7). UNDEF_PROTOCOL:
// ERC_INITCMD_NOT_SET, any other unknown value ERC_ERR, both without a start.
ZARVO::EOBD_RESULT_CODE StartProtocolByIndex(EOBD_PROTOCOL* protocol, ECUList* list);

// Tries the starts one after another until one succeeds; *protocol gets the
// protocol found (UNDEF_PROTOCOL, or the K-line kind, when none). A signalled
// terminate event ends the search between tries with the last try's result.
// alternativeOrder hands over to AutoDetectProtocolCANFamilyFirst.
ZARVO::EOBD_RESULT_CODE AutoDetectProtocol(EOBD_PROTOCOL* protocol, ECUList* list,
                                           TerminateEventHandle terminate, bool alternativeOrder);
// CAN, WWH-OBD and J1939 first; a VCI that sees no vehicle does not end the
// search before the K-line tries.
ZARVO::EOBD_RESULT_CODE AutoDetectProtocolCANFamilyFirst(EOBD_PROTOCOL* protocol, ECUList* list,
                                                         TerminateEventHandle terminate);

// The pause before the K-line slow initialisation, 5000 ms; tests that are
// not about it shorten it.
std::uint32_t KLineSlowInitPauseMs();
void SetKLineSlowInitPauseMs(std::uint32_t ms);
