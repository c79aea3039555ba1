// The byte transport under a VCI link: moves the length prefixes, frames and
// pings and knows nothing of commands or ciphering. Operations report by
// their results and keep the reason as the transport's last error; none
// throws, none logs.
#pragma once

#include <cstdint>
#include <string_view>

namespace nsTransportLayer {

enum TL_ERROR_CODE : std::uint32_t {
    TL_OK = 0,
    TL_CANNOT_OPEN_PORT = 1,
    TL_READING_DCB_ERROR = 2,
    TL_WRITING_DCB_ERROR = 3,
    TL_WRITING_TIMEOUTS_ERROR = 4,
    TL_WRITING_DATA_ERROR = 5,
    TL_READING_DATA_ERROR = 6,
    TL_NO_RESPONSE = 7,
    TL_RESET_CONTROL_ERROR = 8,
    TL_HID_NOT_FOUND = 9,
    TL_UNKNOWN_ERROR = 10,
    TL_INCOMPATIBLE_VCI = 11,
    TL_WINUSB_NOT_FOUND = 12,
    TL_BOOTLOADER_NOT_SUPPORTED = 13,
    TL_DRIVER_NOT_LOADED = 14,
    TL_CODE_DECODE_DATA = 15,
};

// The constant text of a code; "TL - unknown error" for codes above 15.
const char* TransportErrorText(std::uint32_t code);

// Which transport class an object is.
enum TRANSPORT_KIND : std::uint32_t {
    TK_SERIAL_USB = 1,
    TK_SERIAL_BT = 2,
    TK_HID = 3,
};

// Copies text into buffer of size bytes, cut to size - 1 characters and
// terminated; returns the characters copied (0 and nothing written when size
// is 0 or buffer is null).
std::uint32_t CopyTransportText(std::string_view text, char* buffer, std::uint32_t size);

class CTransportLayer {
public:
    virtual ~CTransportLayer() = default;
    CTransportLayer(const CTransportLayer&) = delete;
    CTransportLayer& operator=(const CTransportLayer&) = delete;

    // Opens the device, brings the VCI into a known state (synchronisation or
    // reset) and reads its identification. False with the reason in the last
    // error, and the device closed again, on failure.
    virtual bool Open(bool forceReset, bool bootMode) = 0;
    // Closes the device; always true, last error 0.
    virtual bool Close() = 0;
    // Sends the length prefix of a frame; false on failure (last error 5).
    virtual bool WriteLength(std::uint32_t length) = 0;
    // Returns count when every byte went out, else 0 (last error 5).
    virtual std::uint32_t Write(const std::uint8_t* data, std::uint32_t count) = 0;
    // The length of the next frame; 0 on failure (last error 6, or 10 on HID).
    virtual std::uint32_t ReadLength(std::uint32_t timeout) = 0;
    // Returns count when every byte came in time, else 0 (last error 6).
    virtual std::uint32_t Read(std::uint8_t* destination, std::uint32_t count,
                               std::uint32_t extraTimeout) = 0;
    // Sends the keep-alive ping; false with last error 5 when it did not go out.
    virtual bool SendPing() = 0;
    // True when the ping answer came. False with last error 6 when nothing
    // came in time, with last error 0 when something else came.
    virtual bool CheckPing(std::uint32_t timeout) = 0;
    // Discards everything queued in both directions; last error 0.
    virtual void Purge() = 0;
    // How often the link pings, in milliseconds.
    virtual std::uint32_t KeepAlivePeriod() = 0;
    // Display texts, copied as CopyTransportText does.
    virtual std::uint32_t GetTransportName(char* buffer, std::uint32_t size) = 0;
    virtual std::uint32_t GetPortText(char* buffer, std::uint32_t size) = 0;
    virtual std::uint32_t GetDeviceText(char* buffer, std::uint32_t size) = 0;
    // Whether the device is still present.
    virtual bool IsAlive() = 0;

    std::uint32_t GetSerialNumber() const { return m_serialNumber; }
    TRANSPORT_KIND GetKind() const { return m_kind; }
    TL_ERROR_CODE GetLastError() const { return m_lastError; }

protected:
    CTransportLayer(std::uint32_t serialNumber, TRANSPORT_KIND kind)
        : m_serialNumber(serialNumber), m_kind(kind) {}

    std::uint32_t m_serialNumber;
    TRANSPORT_KIND m_kind;
    TL_ERROR_CODE m_lastError = TL_OK;
};

}  // namespace nsTransportLayer
