/*
 * Runs the OBFCM step of a scan. It names the file from the scan's VIN and time, then asks the OBD
 * service for the totals and three plug-in hybrid value groups. Each answer goes into the report,
 * and each success goes into the XML writer. The totals decide the file's shape: without a VIN or
 * without totals the file holds only the absence reason; otherwise it holds the totals plus
 * whichever hybrid groups were read. Every path ends in Finish, which commits the file, and
 * returns the path.
 */
#include "ui/ObfcmBlock.h"

#include "ui/ObfcmXmlWriter.h"
#include "ui/OutputFileNames.h"
#include "ui/TextFormat.h"

namespace {

const char kFunction[] = "WriteOBFCM";

// Puts the file in place. One that could not be written whole (a full disk)
// is not left behind and is reported like one that could not be created: the
// inspector must not send a measurement that is not there.
void Finish(CObfcmXmlWriter& xml, const std::string& path, IReportSink& report, IScanHost& host) {
    // Only an open writer is closed here: a Create that failed was already reported in Run, so it
    // is not reported twice.
    if (xml.IsOpen() && !xml.Close()) {
        report.AddResultLine("Nepodařilo se vytvořit výstupní soubor.", kReportRed, 0);
        host.LogError(kFunction, "OBFCM file " + path + " not written: " + xml.Error());
    }
}

}  // namespace

std::string CObfcmBlock::Run(IScanService& obd, IReportSink& report, const TScanState& state,
                             IScanHost& host) {
    const std::string& vin = state.ScanVIN;
    report.AddResultLine("------------OBFCM---------------", kReportBlack, 0);
    // The path is built before the VIN check; for an empty VIN, ObfcmFilePath names the file
    // VIN_UNKNOWN.
    const std::string path = ObfcmFilePath(state.OutputDir, vin, state.LastActionTime);
    if (vin.empty()) {
        report.AddResultLine("Neznámý VIN, OBFCM bude odesláno s technickou chybou", kReportRed, 0);
    }
    CObfcmXmlWriter xml;
    // A failed Create does not stop the block: the vehicle values still reach the report.
    if (!xml.Create(path)) {
        report.AddResultLine("Nepodařilo se vytvořit výstupní soubor.", kReportRed, 0);
        host.LogError(kFunction, "OBFCM file " + path + " not created: " + xml.Error());
    }
    xml.WriteStart();
    if (vin.empty()) {
        // Without a VIN the block ends here, with no WriteEnd and without asking the vehicle for
        // any value.
        xml.WriteTechnicalFailure();
        Finish(xml, path, report, host);
        return path;
    }

    double distRecent = 0, distLifetime = 0, fuelRecent = 0, fuelLifetime = 0;
    const int vod =
        obd.GetVOD_DistanceAndFuel(&distRecent, &distLifetime, &fuelRecent, &fuelLifetime);
    // Only a result of 0 counts as a read. Any other code, whether not supported or a failure,
    // leaves the file with the absence reason and skips the hybrid reads below; the two cases
    // differ only in the report's wording.
    if (vod == 0) {
        report.AddResultText(
            StrPrintf("VIN:%s\r\nCelkové množství spotřebovaného paliva : %0.3f\r\n"
                      "Celková ujetá vzdálenost : %0.3f\r\n",
                      vin.c_str(), fuelLifetime, distLifetime),
            kReportBlack, 0);
        // The recent values are read, but only the lifetime ones are reported and written; the
        // same holds for every group below.
        xml.WriteTotals(vin, fuelLifetime, distLifetime);
    } else {
        if (vod == ZARVO::ERC_NOT_SUPPORTED) {
            report.AddResultLine(
                "Celkové množství spotřebovaného paliva : nepodporováno\r\n"
                "Celková ujetá vzdálenost: nepodporováno\r\nOBFCM není platné.\r\n",
                kReportBlack, 0);
        } else {
            report.AddResultLine(
                "OBD call for Celkové množství spotřebovaného paliva : načtení selhalo\r\n"
                "OBD call for Celková ujetá vzdálenost : načtení selhalo\r\n"
                "OBFCM není platné.\r\n",
                kReportBlack, 0);
        }
        xml.WriteTechnicalFailure();
        Finish(xml, path, report, host);
        return path;
    }

    // From here on, a group that is not supported or failed changes only the report: its elements
    // are left out of the XML, and the file still carries the totals and the other groups.
    double offRecent = 0, offLifetime = 0, onRecent = 0, onLifetime = 0, incRecent = 0,
           incLifetime = 0;
    const int distance = obd.GetPlugInHybridVehicleDistanceData(
        &offRecent, &offLifetime, &onRecent, &onLifetime, &incRecent, &incLifetime);
    if (distance == 0) {
        report.AddResultText(
            StrPrintf("Celková vzdálenost ujetá v režimu nabíjení-vybíjení : %0.3f\r\n"
                      "Celková vzdálenost ujetá v režimu nabíjení-vybíjení s běžícím motorem : "
                      "%0.3f\r\n"
                      "Celková vzdálenost ujetá v řidičem volitelném režimu zvýšení stavu nabití "
                      ": %0.3f\r\n",
                      offLifetime, onLifetime, incLifetime),
            kReportBlack, 0);
        xml.WritePhevDistances(offLifetime, onLifetime, incLifetime);
    } else if (distance == ZARVO::ERC_NOT_SUPPORTED) {
        report.AddResultText(
            "Celková vzdálenost ujetá v režimu nabíjení-vybíjení : není podporováno\r\n"
            "Celková vzdálenost ujetá v režimu nabíjení-vybíjení s běžícím motorem : není "
            "podporováno\r\n"
            "Celková vzdálenost ujetá v řidičem volitelném režimu zvýšení stavu nabití : není "
            "podporováno\r\n",
            kReportBlack, 0);
    } else {
        report.AddResultText(
            "OBD call for Celková vzdálenost ujetá v režimu nabíjení-vybíjení : načtení "
            "selhalo\r\n"
            "OBD call for Celková vzdálenost ujetá v režimu nabíjení-vybíjení s běžícím motorem "
            "failed\r\n"
            "OBD call for Celková vzdálenost ujetá v řidičem volitelném režimu zvýšení stavu "
            "nabití : načtení selhalo\r\n",
            kReportBlack, 0);
    }

    double cdRecent = 0, cdLifetime = 0, ciRecent = 0, ciLifetime = 0;
    const int fuel =
        obd.GetPlugInHybridVehicleFuelData(&cdRecent, &cdLifetime, &ciRecent, &ciLifetime);
    if (fuel == 0) {
        report.AddResultText(
            "Celkové množství spotřebovaného paliva v režimu nabíjení-vybíjení : " +
                StrPrintf("%0.3f\r\n", cdLifetime) +
                StrPrintf("Celkové množství spotřebovaného paliva v řidičem volitelném režimu "
                          "zvýšení stavu nabití : %0.3f\r\n",
                          ciLifetime),
            kReportBlack, 0);
        xml.WritePhevFuel(cdLifetime, ciLifetime);
    } else if (fuel == ZARVO::ERC_NOT_SUPPORTED) {
        report.AddResultText(
            "Celkové množství spotřebovaného paliva v režimu nabíjení-vybíjení : není "
            "podporováno\r\n"
            "Celkové množství spotřebovaného paliva v řidičem volitelném režimu zvýšení stavu "
            "nabití : není podporováno\r\n",
            kReportBlack, 0);
    } else {
        report.AddResultText(
            "OBD call for Celkové množství spotřebovaného paliva v režimu nabíjení-vybíjení : "
            "načtení selhalo\r\n"
            "OBD call for Celkové množství spotřebovaného paliva v řidičem volitelném režimu "
            "zvýšení stavu nabití : načtení selhalo\r\n",
            kReportBlack, 0);
    }

    double gOffRecent = 0, gOffLifetime = 0, gOnRecent = 0, gOnLifetime = 0, batRecent = 0,
           batLifetime = 0;
    const int grid = obd.GetPlugInHybridVehicleGridData(&gOffRecent, &gOffLifetime, &gOnRecent,
                                                        &gOnLifetime, &batRecent, &batLifetime);
    // Of the six grid values, only the battery's lifetime energy is used.
    if (grid == 0) {
        report.AddResultText(
            StrPrintf("Celkové množství elektrické energie z rozvodné sítě do baterie : %0.3f\r\n",
                      batLifetime),
            kReportBlack, 0);
        xml.WriteGridEnergy(batLifetime);
    } else if (grid == ZARVO::ERC_NOT_SUPPORTED) {
        report.AddResultText(
            "Celkové množství elektrické energie z rozvodné sítě do baterie : není podporováno\n",
            kReportBlack, 0);
    } else {
        report.AddResultText(
            "OBD call for Celkové množství elektrické energie z rozvodné sítě do baterie : "
            "načtení selhalo\r\n",
            kReportBlack, 0);
    }
    // This is reached only after the totals were written, so the root closed here is the one
    // WriteStart opened.
    xml.WriteEnd();
    Finish(xml, path, report, host);
    // The path goes back even when Finish found the file unwritten; the report then already
    // carries the red line.
    return path;
}
