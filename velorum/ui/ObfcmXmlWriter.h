// The OBFCM XML file: fragments written in order, every line feed stored as
// CR LF (a Windows text file), numbers with three decimals and '.', the VIN
// escaped for XML. The file is written whole or not at all: it appears under
// its name only when Close finds every write done.
#pragma once

#include <string>

#include "core/GuardedFile.h"

class CObfcmXmlWriter {
public:
    // Starts the file; a file of that name stays as it is until Close. False
    // with the reason in Error() when the folder takes no file.
    bool Create(const std::string& path);
    bool IsOpen() const { return m_file.IsOpen(); }

    void WriteStart();  // "<OBFCM>\n"
    void WriteTotals(const std::string& vin, double fuelLitres, double distanceKm);
    void WritePhevDistances(double engineOffKm, double engineOnKm, double chargeIncreasingKm);
    void WritePhevFuel(double chargeDepletingLitres, double chargeIncreasingLitres);
    void WriteGridEnergy(double kWh);
    void WriteTechnicalFailure();  // the absence body, "</OBFCM>" included
    void WriteEnd();               // "</OBFCM>"

    // Puts the file in place, replacing one there. False, with no file left
    // by this writer, when any write or the close failed; False too when the
    // folder could not be synced after the file took its name (it is then in
    // place, but not yet safe from a power cut). Error() then says why. True
    // when no file was open.
    bool Close();
    const std::string& Error() const { return m_file.Error(); }

    // The body fragments as text, before the line ends become CR LF.
    static std::string TotalsFragment(const std::string& vin, double fuel, double distance);
    static std::string EscapeXml(const std::string& text);

private:
    void Write(const std::string& fragment);

    CWholeFileWriter m_file;
};
