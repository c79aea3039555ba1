/*
 * Builds the OBFCM XML from fixed fragments in the order the caller writes them. Each Write turns
 * line feeds into CR LF and hands the bytes to the whole-file writer, which makes them visible
 * only at Close. The caller ends the body with either WriteEnd or WriteTechnicalFailure, since
 * each closes the root.
 */
#include "ui/ObfcmXmlWriter.h"

#include "ui/TextFormat.h"

bool CObfcmXmlWriter::Create(const std::string& path) {
    return m_file.Open(path);
}

void CObfcmXmlWriter::Write(const std::string& fragment) {
    std::string bytes;
    // The 8 spare bytes hold the CRs of up to eight line feeds without growing the buffer;
    // "<OBFCM>\n" becomes 9 bytes.
    bytes.reserve(fragment.size() + 8);
    for (char c : fragment) {
        if (c == '\n') {
            bytes += '\r';
        }
        bytes += c;
    }
    m_file.Write(bytes);
}

// Works byte by byte; UTF-8 lead and continuation bytes are never one of the five signs and pass
// unchanged, and "A<1" gives "A&lt;1".
std::string CObfcmXmlWriter::EscapeXml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// %0.3f rounds to three decimals: 12.3456 litres is written as 12.346.
std::string CObfcmXmlWriter::TotalsFragment(const std::string& vin, double fuel, double distance) {
    return StrPrintf(
        "\t<Vin>%s</Vin>\n\t<TotLifetimeFuel_l>%0.3f</TotLifetimeFuel_l>\n"
        "\t<TotLifetimeDist_km>%0.3f</TotLifetimeDist_km>\n",
        EscapeXml(vin).c_str(), fuel, distance);
}

void CObfcmXmlWriter::WriteStart() {
    Write("<OBFCM>\n");
}

void CObfcmXmlWriter::WriteTotals(const std::string& vin, double fuelLitres, double distanceKm) {
    Write(TotalsFragment(vin, fuelLitres, distanceKm));
}

void CObfcmXmlWriter::WritePhevDistances(double engineOffKm, double engineOnKm,
                                         double chargeIncreasingKm) {
    Write(
        StrPrintf("\t<ChargeDeplOprEngineOff_km>%0.3f</ChargeDeplOprEngineOff_km>\n"
                  "\t<ChargeDeplOprEngineOn_km>%0.3f</ChargeDeplOprEngineOn_km>\n"
                  "\t<ChargeIncrOpr_km>%0.3f</ChargeIncrOpr_km>\n",
                  engineOffKm, engineOnKm, chargeIncreasingKm));
}

void CObfcmXmlWriter::WritePhevFuel(double chargeDepletingLitres, double chargeIncreasingLitres) {
    Write(
        StrPrintf("\t<ChargeDeplFuel_l>%0.3f</ChargeDeplFuel_l>\n\t<ChargeIncrFuel_l>%0.3f</"
                  "ChargeIncrFuel_l>\n",
                  chargeDepletingLitres, chargeIncreasingLitres));
}

void CObfcmXmlWriter::WriteGridEnergy(double kWh) {
    Write(StrPrintf("\t<EnergyIntoBattery_kWh>%0.3f</EnergyIntoBattery_kWh>\n", kWh));
}

// Written after WriteStart, this makes a complete document with no value elements.
void CObfcmXmlWriter::WriteTechnicalFailure() {
    Write("\t<AbsenceReason>TechnicalFailure</AbsenceReason>\n</OBFCM>");
}

void CObfcmXmlWriter::WriteEnd() {
    Write("</OBFCM>");
}

bool CObfcmXmlWriter::Close() {
    return !m_file.IsOpen() || m_file.Commit();
}
