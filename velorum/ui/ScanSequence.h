// The scan: one press of the scan button reads 37 values through the OBD
// service into the report, then the OBFCM block, the ISTP hand-off, the
// multiplexer stop and the saved report. Runs on the user interface thread;
// report appends let other handlers run, so a second press can arrive while
// a scan is under way and is refused by ScanRunning.
#pragma once

#include <cstddef>
#include <string>

#include "ui/ReportModel.h"
#include "ui/ScanHost.h"

class CScanSequence {
public:
    CScanSequence(TScanState& state, IReportSink& report, IScanHost& host)
        : m_state(state), m_report(report), m_host(host) {}

    // The whole scan (the scan button's handler). ScanRunning stays set until
    // the report is saved, and is cleared however the scan ends.
    void Run();

    // The first ECU's CVN entry into buffer (size bytes with the NUL). The
    // service's result, or -2 when the entry does not fit.
    int GetCVNText(char* buffer, std::size_t size);
    // The two readiness lines for the record's type; nothing for an unknown type.
    void FormatReadiness(ReadinessRecord record);

    // The service the last scan that passed the state gate read through.
    IScanService* Obd() const { return m_obd; }

private:
    void ReadValues();
    void Label(const char* text);
    void Value(const std::string& text);
    void Failure(const std::string& text);

    TScanState& m_state;
    IReportSink& m_report;
    IScanHost& m_host;
    IScanService* m_obd = nullptr;
};
