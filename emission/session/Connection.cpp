// Opening a vehicle session: the automatic, the given and the restarted
// protocol with the configuration read after each, and the search for the
// protocol of the engine ECU.
#include "requests/Ecu_general.h"
#include "session/EobdEmission.h"

using ZARVO::EOBD_RESULT_CODE;

namespace {

// Written when the J1939 PID read fails but AlwaysConnectJ1939 is set; ConfigurationStep and
// ConnectAndCheckJ1939 both use it and then report OK.
constexpr const char* kApparentJ1939 =
    "Cfg_OnlyApparentJ1939 - J1939. MIStatus not supported. Vehicle probably not homologated as "
    "car with OBD.";

// A VCI that vanished during the search leaves the link lost, whatever the
// search's last step answered: the search must not report a session then.
// Without a link object there is nothing to judge.
bool LinkLost() {
    CComPort* port = g_pComPort;
    if (port == nullptr) {
        return false;
    }
    // Only these three states count as lost. An LS_ERROR with any other last error still counts as
    // a link.
    const LINK_STATE state = port->GetState();
    return state == LS_NO_TRANSPORT || state == LS_STOPPED ||
           (state == LS_ERROR && port->GetLastError() == LR_CONNECTION_LOST);
}

EOBD_RESULT_CODE UnlessLinkLost(EOBD_RESULT_CODE result, EOBD_PROTOCOL* protocol) {
    // Only a success is overturned; a failing code already means no session and passes through
    // unchanged. Example: ConfigurationStep gives OK while the port is LS_STOPPED, so the protocol
    // output becomes UNDEF_PROTOCOL and the result ERC_ERR.
    if ((result == ZARVO::OK || result == ZARVO::ERC_DIFFERENT_PROTOCOL_DETECTED) && LinkLost()) {
        if (protocol != nullptr) {
            *protocol = UNDEF_PROTOCOL;
        }
        return ZARVO::ERC_ERR;
    }
    return result;
}

}  // namespace

EOBD_RESULT_CODE CEobdEmission::ConfigurationStep() {
    // The configuration tables are emptied before the read, so a failed read leaves nothing from
    // an earlier protocol. infoTypeConfig is emptied only on the J1939 path.
    pidConfig.clear();
    didConfig.clear();
    WriteToLog("ReadConfiguration...");
    switch (CurrentProtocol) {
        case ISO_27145_WWHOBD:
            // Every non-OK code from the DID or PID read is reduced to ERC_ERR.
            return ReadDIDConfiguration(nullptr) == ZARVO::OK ? ZARVO::OK : ZARVO::ERC_ERR;
        case SAE_J1939_TRUCK:
            infoTypeConfig.clear();
            WriteToLog("ReadPIDConfiguration (J1939)...");
            if (ReadPIDConfiguration(nullptr)) {
                return ZARVO::OK;
            }
            // With the setting on, a J1939 vehicle whose PID read fails is still accepted as
            // connected.
            if (AlwaysConnectJ1939Enabled) {
                WriteToLog(kApparentJ1939);
                return ZARVO::OK;
            }
            return ZARVO::ERC_NOT_SUPPORTED;
        default:
            return ReadConfiguration(nullptr) == ZARVO::OK ? ZARVO::OK : ZARVO::ERC_ERR;
    }
}

EOBD_RESULT_CODE CEobdEmission::AutoStartCommWithECU(EOBD_PROTOCOL* protocol,
                                                     bool alternativeOrder) {
    try {
        // The configuration is read only after the protocol start returns OK. Any other start code
        // is returned as it is, with no lost-link check.
        const EOBD_RESULT_CODE r = AutoStartProtocol(protocol, alternativeOrder);
        if (r != ZARVO::OK) {
            return r;
        }
        return UnlessLinkLost(ConfigurationStep(), protocol);
    } catch (...) {
        return ZARVO::ERC_ERR;
    }
}

EOBD_RESULT_CODE CEobdEmission::StartCommWithECU(EOBD_PROTOCOL protocol, bool exact,
                                                 EOBD_PROTOCOL* startedProtocol) {
    try {
        const EOBD_RESULT_CODE r = StartProtocol(protocol, exact, startedProtocol);
        // ERC_DIFFERENT_PROTOCOL_DETECTED still counts as started, and the configuration is read
        // on the protocol that came up. The caller then gets the configuration's code, not the
        // different-protocol code.
        if (r != ZARVO::OK && r != ZARVO::ERC_DIFFERENT_PROTOCOL_DETECTED) {
            return r;
        }
        return UnlessLinkLost(ConfigurationStep(), startedProtocol);
    } catch (...) {
        return ZARVO::ERC_ERR;
    }
}

EOBD_RESULT_CODE CEobdEmission::RestartCommWithECU() {
    try {
        const EOBD_RESULT_CODE r = CEobd::RestartCommWithECU();
        if (r != ZARVO::OK) {
            return r;
        }
        // Unlike the two start paths, the configuration result here is not checked against a lost
        // link.
        return ConfigurationStep();
    } catch (...) {
        return ZARVO::ERC_ERR;
    }
}

// Tries one protocol for the engine-ECU search. The result is OK only when the start succeeded, at
// least one ECU answered and the configuration read succeeded; score is then the configuration's
// count.
ProtocolEvaluation CEobdEmission::ConnectAndEvaluateProtocol(EOBD_PROTOCOL protocol) {
    ProtocolEvaluation e;
    ClearECUList();
    // Each try judges the engine ECU afresh: an acronym left from an earlier
    // connection must not decide this protocol.
    EngineECU = kNoEcu;
    EngineECUFoundBy = kEngineEcuNotDetermined;
    LogF("Connecting to %s protocol (#%d)", ProtocolName(protocol), ProtocolNumber(protocol));
    EOBD_PROTOCOL p = protocol;
    // The start may return a different protocol in p. p, not the requested protocol, becomes
    // CurrentProtocol and e.protocol.
    const EOBD_RESULT_CODE r = StartProtocolByIndex(&p, &ECUList);
    e.result = r;
    if (r != ZARVO::OK) {
        LogF("ResCode: %s", ResultCodeName(r));
        return e;
    }
    CurrentProtocol = p;
    e.protocol = p;
    LogF("ResCode: %s - sucessfully connected on %s protocol.", ResultCodeName(ZARVO::OK),
         ProtocolName(p));
    if (ECUList.empty()) {
        WriteToLog("No ECU detected");
        // A start with an empty ECU list counts as unsupported. e.protocol is set, but the search
        // ignores any try that is not OK.
        e.result = ZARVO::ERC_NOT_SUPPORTED;
        return e;
    }
    ReadECUNames(&ECUList);
    // The acronym test may set EngineECU. Its result lets the search stay on this protocol at
    // once.
    e.engineEcuByAcronym = LogECULines(true);
    int count = 0;
    const EOBD_RESULT_CODE c =
        p == ISO_27145_WWHOBD ? ReadDIDConfiguration(&count) : ReadConfiguration(&count);
    if (c != ZARVO::OK) {
        e.result = ZARVO::ERC_ERR;
        return e;
    }
    char line[160];
    std::snprintf(line, sizeof line,
                  "Count of supported service 01 params on this protocol (all ECU included): %d",
                  count);
    LogFlow(line);
    // Score compared by the search: the highest count wins and ties go to the later protocol.
    e.score = count;
    e.result = ZARVO::OK;
    return e;
}

// The J1939 try of the search. It is judged by whether the PID configuration can be read, not by a
// score, and OK means the search stays.
EOBD_RESULT_CODE CEobdEmission::ConnectAndCheckJ1939() {
    ClearECUList();
    EngineECU = kNoEcu;
    EngineECUFoundBy = kEngineEcuNotDetermined;
    LogF("Connecting to %s protocol (#%d)", ProtocolName(SAE_J1939_TRUCK),
         ProtocolNumber(SAE_J1939_TRUCK));
    EOBD_PROTOCOL p = SAE_J1939_TRUCK;
    const EOBD_RESULT_CODE r = StartProtocolByIndex(&p, &ECUList);
    if (r != ZARVO::OK) {
        LogF("ResCode: %s", ResultCodeName(r));
        return r;
    }
    CurrentProtocol = p;
    LogF("ResCode: %s - sucessfully connected on %s protocol.", ResultCodeName(ZARVO::OK),
         ProtocolName(p));
    if (ECUList.empty()) {
        WriteToLog("No ECU detected");
        return ZARVO::ERC_NOT_SUPPORTED;
    }
    ReadECUNames(&ECUList);
    // No acronym test on J1939, so the engine ECU stays undetermined here.
    LogECULines(false);
    pidConfig.clear();
    infoTypeConfig.clear();
    didConfig.clear();
    WriteToLog("ReadPIDConfiguration (J1939)...");
    if (ReadPIDConfiguration(nullptr)) {
        return ZARVO::OK;
    }
    if (AlwaysConnectJ1939Enabled) {
        WriteToLog(kApparentJ1939);
        return ZARVO::OK;
    }
    return ZARVO::ERC_NOT_SUPPORTED;
}

void CEobdEmission::LogEngineEcuLine(bool wasNotDeterminedForm) {
    if (EngineECUFoundBy == kEngineEcuNotDetermined) {
        WriteToLog(wasNotDeterminedForm ? "Engine ECU was not determined."
                                        : "Engine ECU: not determined.");
        return;
    }
    // Any found-by value other than acronym is logged as "evaluation".
    LogF("Engine ECU: 0x%02x determined by %s", unsigned{EngineECU},
         EngineECUFoundBy == kEngineEcuByAcronym ? "acronym" : "evaluation");
}

void CEobdEmission::EndAliveSession() {
    if (IsCommunicationAlive(nullptr)) {
        StopCommunication();
    }
}

// Does nothing and returns false unless the terminate event is set. Otherwise the search state is
// dropped, the session is ended when endSession is true, and the protocol output becomes
// UNDEF_PROTOCOL.
bool CEobdEmission::EndSearchOnTerminate(bool endSession, bool writeLine, EOBD_PROTOCOL* protocol) {
    if (!IsTerminateRequested()) {
        return false;
    }
    if (writeLine) {
        LogFlow("Request for terminate -> function terminated!");
    }
    ClearECUList();
    CurrentProtocol = UNDEF_PROTOCOL;
    if (endSession) {
        EndAliveSession();
    }
    if (protocol != nullptr) {
        *protocol = UNDEF_PROTOCOL;
    }
    return true;
}

EOBD_RESULT_CODE CEobdEmission::AutoStartCommWithEngineECU(EOBD_PROTOCOL* protocol) {
    try {
        // A search that ends on OK or a different protocol while the VCI has vanished is reported
        // as ERC_ERR.
        return UnlessLinkLost(SearchEngineECU(protocol), protocol);
    } catch (...) {
        return ZARVO::ERC_ERR;
    }
}

EOBD_RESULT_CODE CEobdEmission::SearchEngineECU(EOBD_PROTOCOL* protocol) {
    try {
        WriteToLog("AutoStartCommWithEngineECU...");
        EOBD_PROTOCOL ignored = UNDEF_PROTOCOL;
        // out is always a valid pointer, so later writes need no null test. It is set to
        // UNDEF_PROTOCOL first, so every failing return leaves it undefined.
        EOBD_PROTOCOL* out = protocol != nullptr ? protocol : &ignored;
        *out = UNDEF_PROTOCOL;

        if (ForcedProtocolEnabled) {
            WriteToLog(
                "WARNING! \"Forced protocol\" connecting activated. Auto detection ECU is "
                "suppressed.");
            LogF("WARNING! Only for this instance will be used selected protocol %s.",
                 ProtocolName(ForcedProtocolValue));
            WriteToLog(
                "WARNING! After unloading ZarvoEmission.dll the AutoStartCommWithEngineECU will "
                "work standardly.");
            // A forced protocol skips the search and starts that protocol exactly, with the
            // configuration read after it.
            const EOBD_RESULT_CODE r = StartCommWithECU(ForcedProtocolValue, true, out);
            if (r != ZARVO::OK) {
                return r;
            }
            LogEngineEcuLine(true);
            return ZARVO::OK;
        }

        // Starts at -1 so that a successful try with a count of 0 still becomes the best.
        int bestScore = -1;
        EOBD_PROTOCOL bestProtocol = UNDEF_PROTOCOL;
        // A try that stayed: ends the search with OK.
        auto candidate = [&](const ProtocolEvaluation& e, const char* stayLine) -> bool {
            if (e.result != ZARVO::OK) {
                return false;
            }
            if (e.engineEcuByAcronym) {
                LogF("Staying on this protocol - engine ECU (0x%02x) detected here by acronym.",
                     unsigned{EngineECU});
                *out = e.protocol;
                return true;
            }
            // With stayLine null (the scored protocols), a try is only recorded as the best. With
            // a line (the K-line tries), the search stays on any try that reaches the best.
            // Example: CAN scores 12, so best is 12; a 5-baud try scoring 12 or more stays, and
            // one scoring 5 goes on.
            if (e.score >= bestScore) {
                bestScore = e.score;
                bestProtocol = e.protocol;
                if (stayLine != nullptr) {
                    WriteToLog(stayLine);
                    *out = e.protocol;
                    LogEngineEcuLine(false);
                    return true;
                }
            }
            return false;
        };

        const EOBD_PROTOCOL scored[] = {ISO_15765_CAN, ISO_27145_WWHOBD, SAE_J1850_PWM,
                                        SAE_J1850_VPW};
        bool first = true;
        for (EOBD_PROTOCOL p : scored) {
            if (!first) {
                // The session left open by the previous try is closed before the next start. The
                // first try has no earlier session from this search.
                EndAliveSession();
            }
            first = false;
            const ProtocolEvaluation e = ConnectAndEvaluateProtocol(p);
            // The session is ended on terminate only when this try connected.
            if (EndSearchOnTerminate(e.result == ZARVO::OK, true, out)) {
                return ZARVO::ERC_NOT_SUPPORTED;
            }
            if (candidate(e, nullptr)) {
                return ZARVO::OK;
            }
        }

        EndAliveSession();
        // J1939 is tried after the four scored protocols and is not scored: its OK ends the search
        // at once.
        if (ConnectAndCheckJ1939() == ZARVO::OK) {
            *out = SAE_J1939_TRUCK;
            WriteToLog("Staying on this protocol - OBD status detected on J1939.");
            return ZARVO::OK;
        }
        EndAliveSession();
        if (EndSearchOnTerminate(true, true, out)) {
            return ZARVO::ERC_NOT_SUPPORTED;
        }

        const ProtocolEvaluation slow = ConnectAndEvaluateProtocol(ISO_9141_2_CARB);
        if (EndSearchOnTerminate(slow.result == ZARVO::OK, true, out)) {
            return ZARVO::ERC_NOT_SUPPORTED;
        }
        if (candidate(slow, "Staying on this protocol - best score up to now. (K-line, 5-baud)")) {
            return ZARVO::OK;
        }

        EndAliveSession();
        const ProtocolEvaluation fast = ConnectAndEvaluateProtocol(ISO_14230_KWP2000_FAST);
        // The last check ends the search without its line.
        if (EndSearchOnTerminate(fast.result == ZARVO::OK, false, out)) {
            return ZARVO::ERC_NOT_SUPPORTED;
        }
        if (candidate(fast, "Staying on this protocol - best score up to now.")) {
            return ZARVO::OK;
        }

        EndAliveSession();
        // No try was ever OK, so the last try's code is returned.
        if (bestProtocol == UNDEF_PROTOCOL) {
            WriteToLog("No available ECU(s) with OBD standard on any protocol.");
            return fast.result;
        }
        LogF("Protocol %s has been evaluted as best -> trying to connect on again.",
             ProtocolName(bestProtocol));
        // Reconnects on the best protocol, which also reads its configuration again. out is
        // written only after that start has succeeded.
        const EOBD_RESULT_CODE r = StartCommWithECU(bestProtocol, true, nullptr);
        if (r != ZARVO::OK) {
            return r;
        }
        *out = bestProtocol;
        LogEngineEcuLine(true);
        return ZARVO::OK;
    } catch (...) {
        return ZARVO::ERC_ERR;
    }
}
