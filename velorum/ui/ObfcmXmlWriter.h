// The OBFCM XML file: fragments written in order, every line feed stored as
// CR LF (a Windows text file), numbers with three decimals and '.', the VIN
// escaped for XML. Write errors are kept, not lost: Close reports them.
#pragma once

#include <cstdio>
#include <string>

class CObfcmXmlWriter {
public:
    CObfcmXmlWriter() = default;
    ~CObfcmXmlWriter();
    CObfcmXmlWriter(const CObfcmXmlWriter&) = delete;
    CObfcmXmlWriter& operator=(const CObfcmXmlWriter&) = delete;

    // Creates the file, replacing one there. False with the reason in Error().
    bool Create(const std::string& path);
    bool IsOpen() const { return m_file != nullptr; }

    void WriteStart();  // "<OBFCM>\n"
    void WriteTotals(const std::string& vin, double fuelLitres, double distanceKm);
    void WritePhevDistances(double engineOffKm, double engineOnKm, double chargeIncreasingKm);
    void WritePhevFuel(double chargeDepletingLitres, double chargeIncreasingLitres);
    void WriteGridEnergy(double kWh);
    void WriteTechnicalFailure();  // the absence body, "</OBFCM>" included
    void WriteEnd();               // "</OBFCM>"

    // Closes the file. False when any write or the close failed; Error()
    // then says why. True when no file was open.
    bool Close();
    const std::string& Error() const { return m_error; }

    // The body fragments as text, before the line ends become CR LF.
    static std::string TotalsFragment(const std::string& vin, double fuel, double distance);
    static std::string EscapeXml(const std::string& text);

private:
    void Write(const std::string& fragment);

    std::FILE* m_file = nullptr;
    bool m_failed = false;
    std::string m_error;
};
