/*
 * Drives one firmware upload over a CComPortRaw link of its own. UpdateVCIFirmware opens the image
 * and checks its header, then builds a CUpdateLink and passes both to RunUpdate. RunUpdate issues
 * commands strictly in order: boot-mode start, challenge and unlock, version query, init, boot
 * block, init again, body blocks, lock, start firmware, and finally a status query on a restarted
 * port. Every command goes through CUpdateLink::Send, which waits for the port's done event and
 * keeps the reply for the next check. On any early return, the link's destructor sends the lock
 * command before stopping the port.
 */
#include "link/FirmwareUpdate.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/Utils.h"
#include "link/BootUnlock.h"
#include "link/ComPortRaw.h"
#include "link/FirmwareImage.h"
#include "link/transport/TransportFactory.h"
#include "vorn/sync.h"
#include "vorn/thread.h"

using namespace ZARVO;

namespace {

constexpr std::uint32_t kBaseTimeout = 500;
constexpr std::uint32_t kBaudRate = 115200;
constexpr std::uint32_t kBlockSize = 256;
constexpr std::uint32_t kFirstBlockAddress = 0x8000;
constexpr std::uint8_t kErasedFlash = 0xFF;
constexpr std::uint32_t kWriteTimeout = 200;
// The byte position in the version-query reply where the image's version bytes are compared. At
// most kMaxVersionCopy bytes from there are considered.
constexpr std::uint32_t kVersionOffset = 21;
constexpr std::uint32_t kMaxVersionCopy = 500;
constexpr vorn::DWORD kStatusWait = 5000;
constexpr int kStartPauses = 10;
constexpr vorn::DWORD kStartPause = 500;

constexpr std::uint8_t kChallenge = 0x04;
constexpr std::uint8_t kLock = 0x22;
constexpr std::uint8_t kVersionQuery = 0x02;
constexpr std::uint8_t kInit = 0x0B;
constexpr std::uint8_t kWriteBlock = 0x08;
constexpr std::uint8_t kStartFirmware = 0x09;
constexpr std::uint8_t kStatus = 0x00;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void StoreBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// One update's link: every command waits for its reply; the reply is kept.
class CUpdateLink {
public:
    explicit CUpdateLink(std::uint32_t serialNumber) : m_port(kBaseTimeout) {
        const nsTransportLayer::TransportSettings settings{0, false, kBaudRate, serialNumber};
        m_port.SetTransport(nsTransportLayer::CreateTransport(&settings));
        m_port.SetIconModule(g_hDllInstance);
    }

    // After a failure the boot loader is locked again (answer ignored);
    // then the link stops.
    ~CUpdateLink() {
        const std::uint8_t lock[] = {kLock, 0x00};
        // m_finished is set only by Finish, after the final status check succeeds. So every early
        // return from RunUpdate reaches this lock. The wait covers only the send finishing; the
        // reply is not examined.
        if (!m_finished && m_port.Command(lock, sizeof lock, 0) != 0) {
            vorn::WaitForSingleObject(m_port.GetDoneEvent(), vorn::INFINITE);
        }
        m_port.Stop();
    }

    CComPortRaw& Port() { return m_port; }
    // The update went through: no clean-up lock.
    void Finish() { m_finished = true; }

    // Sends and waits (at most wait ms); true when the link stays ready,
    // with the reply in Reply().
    bool Send(const std::uint8_t* data, std::uint32_t length, std::uint32_t extraTimeout,
              vorn::DWORD wait = vorn::INFINITE) {
        m_reply.clear();
        // Command returning 0 means the command was not accepted. With a finite wait, a done event
        // that is not signalled in time also fails. m_reply is cleared first, so EchoOk is false
        // after any failure.
        if (m_port.Command(data, length, extraTimeout) == 0 ||
            vorn::WaitForSingleObject(m_port.GetDoneEvent(), wait) != vorn::WAIT_OBJECT_0) {
            return false;
        }
        std::uint32_t replyLength = 0;
        if (m_port.GetState(&replyLength) != LS_READY) {
            return false;
        }
        m_reply.resize(replyLength);
        // The reply is resized twice: first to the length the port reports, then down to the count
        // GetResponse actually copied.
        m_reply.resize(m_port.GetResponse(m_reply.data(), replyLength, 0));
        return true;
    }

    // Send, then the reply must echo the command with status 0.
    bool SendChecked(const std::uint8_t* data, std::uint32_t length, std::uint32_t extraTimeout) {
        // data[0] is taken as the command byte, so length must be at least 1.
        return Send(data, length, extraTimeout) && EchoOk(data[0]);
    }

    bool EchoOk(std::uint8_t command) const {
        // The first reply byte echoes the command and the second is the status; 0 means success.
        return m_reply.size() >= 2 && m_reply[0] == command && m_reply[1] == 0;
    }

    const std::vector<std::uint8_t>& Reply() const { return m_reply; }

private:
    CComPortRaw m_port;
    std::vector<std::uint8_t> m_reply;
    bool m_finished = false;
};

// Command byte followed by data.
std::vector<std::uint8_t> WithCommand(std::uint8_t command, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out;
    out.reserve(data.size() + 1);
    out.push_back(command);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

bool WriteBlock(CUpdateLink& link, std::uint32_t address, const std::uint8_t* block) {
    // The command is one byte, then a 4-byte big-endian address, then 256 data bytes, 261 bytes in
    // all. block must point at a full 256 bytes.
    std::uint8_t command[1 + 4 + kBlockSize];
    command[0] = kWriteBlock;
    StoreBe32(command + 1, address);
    std::memcpy(command + 5, block, kBlockSize);
    return link.SendChecked(command, sizeof command, kWriteTimeout);
}

bool SendInit(CUpdateLink& link, std::FILE* file, UPLOAD_FW_RESULT_CODE& result) {
    std::vector<std::uint8_t> init;
    // The init entry is capped at 499 bytes so that, behind its command byte, it fits in 500.
    if (!ReadFirmwareEntry(file, kTagInit, init, kMaxInitEntrySize)) {
        result = UFW_BAD_FILE;
        return false;
    }
    const auto command = WithCommand(kInit, init);
    if (!link.SendChecked(command.data(), static_cast<std::uint32_t>(command.size()),
                          kWriteTimeout)) {
        result = UFW_COMM_ERROR;
        return false;
    }
    return true;
}

// Steps from the unlock to the restarted firmware's status.
UPLOAD_FW_RESULT_CODE RunUpdate(CUpdateLink& link, std::FILE* file, std::uint8_t flags,
                                FirmwareProgress progress) {
    CComPortRaw& port = link.Port();
    // forceReset and bootMode restart the device into its boot loader. Every later command depends
    // on this.
    if (port.Start(/*forceReset=*/true, /*bootMode=*/true) != LS_READY) {
        return UFW_CANNOT_START;
    }

    const std::uint8_t challenge[] = {kChallenge};
    // The reply needs the echo and status bytes plus four bytes of challenge value, read
    // big-endian from offset 2.
    if (!link.SendChecked(challenge, sizeof challenge, 0) || link.Reply().size() < 6) {
        return UFW_COMM_ERROR;
    }
    const auto& c = link.Reply();
    const std::uint32_t value = (std::uint32_t{c[2]} << 24) | (std::uint32_t{c[3]} << 16) |
                                (std::uint32_t{c[4]} << 8) | std::uint32_t{c[5]};
    std::uint8_t unlock[6] = {kLock, 0x01};
    // The unlock command is kLock with sub-byte 1, followed by the answer derived from the
    // challenge at bytes 2 to 5. Sub-byte 0, used later and by the destructor, locks again.
    StoreBe32(unlock + 2, BootUnlockAnswer(LoadBootUnlock(), value));
    if (!link.SendChecked(unlock, sizeof unlock, 0)) {
        return UFW_COMM_ERROR;
    }

    std::vector<std::uint8_t> version;
    if (!ReadFirmwareEntry(file, kTagVersion, version)) {
        return UFW_BAD_FILE;
    }
    bool sameVersion = false;
    const std::uint8_t query[] = {kVersionQuery, 0x05};
    // A failed Send and a bad echo both fall to the branches below. Only a receive-length error
    // lets the upload go on.
    if (link.Send(query, sizeof query, 0) && link.EchoOk(kVersionQuery)) {
        const auto& reply = link.Reply();
        const std::size_t available =
            reply.size() > kVersionOffset ? reply.size() - kVersionOffset : 0;
        const std::size_t copied = available < kMaxVersionCopy ? available : kMaxVersionCopy;
        // Example: a 40-byte reply leaves 19 bytes past offset 21. A 16-byte version matches if
        // those first 16 bytes equal it; a 20-byte version can never match.
        sameVersion = copied >= version.size() && std::memcmp(reply.data() + kVersionOffset,
                                                              version.data(), version.size()) == 0;
    } else if (port.GetLastError() == LR_RX_LENGTH) {
        // A boot loader whose version reply the link cannot take: upload.
        port.Clear();
    } else {
        return UFW_COMM_ERROR;
    }

    // Skipping needs both a matching version and flag bit 0. Without the flag, the image is
    // written even when the versions match.
    const bool skip = sameVersion && (flags & 0x01) != 0;
    if (!skip) {
        UPLOAD_FW_RESULT_CODE result = UFW_OK;
        if (!SendInit(link, file, result)) {
            return result;
        }
        std::vector<std::uint8_t> bootBlock;
        // The boot block entry must be exactly 256 bytes. ReadFirmwareEntry alone would also
        // accept a smaller one.
        if (UploadFirmwareFindEntry(file, kTagBootBlock) != kBlockSize ||
            !ReadFirmwareEntry(file, kTagBootBlock, bootBlock, kBlockSize)) {
            return UFW_BAD_FILE;
        }
        if (!WriteBlock(link, kFirstBlockAddress, bootBlock.data())) {
            return UFW_COMM_ERROR;
        }
        // Init is sent again before the body, read fresh from the file each time.
        if (!SendInit(link, file, result)) {
            return result;
        }
        std::vector<std::uint8_t> body;
        if (!ReadFirmwareEntry(file, kTagFirmware, body)) {
            return UFW_BAD_FILE;
        }
        // The flash takes whole blocks: a tail shorter than a block is
        // padded with the erased-flash value and uploaded, never dropped.
        if (const std::size_t tail = body.size() % kBlockSize; tail != 0) {
            const std::size_t original = body.size();
            body.resize(original + (kBlockSize - tail), kErasedFlash);
            std::fprintf(stderr,
                         "Firmware update: body of %zu bytes padded with 0xFF to %zu bytes (whole "
                         "%u-byte blocks)\n",
                         original, body.size(), static_cast<unsigned>(kBlockSize));
        }
        const auto blocks = static_cast<std::uint32_t>(body.size() / kBlockSize);
        // Blocks go from the highest address down. The body's first block lands at the same
        // address as the boot block and is written last.
        for (std::uint32_t i = blocks; i >= 1; --i) {
            const std::uint32_t offset = (i - 1) * kBlockSize;
            if (!WriteBlock(link, kFirstBlockAddress + offset, body.data() + offset)) {
                return UFW_COMM_ERROR;
            }
            if (progress != nullptr) {
                const float step = 90.0f / static_cast<float>(blocks);
                // Example: with 4 blocks the step is 22.5, so the reports after each block are 0,
                // 22, 45 and 67.
                progress(static_cast<int>(90.0f - static_cast<float>(i) * step));
            }
        }
    }

    const std::uint8_t lock[] = {kLock, 0x00};
    // The lock comes only after all blocks are written, before the device is told to start.
    if (!link.SendChecked(lock, sizeof lock, 0)) {
        return UFW_COMM_ERROR;
    }
    // Keep-alive stays off from here on, while the port is stopped and later restarted in normal
    // mode.
    port.EnableKeepAlive(false);
    const std::uint8_t start[] = {kStartFirmware};
    if (!link.SendChecked(start, sizeof start, 0)) {
        return UFW_CANNOT_START_FIRMWARE;
    }
    port.Stop();
    // Ten pauses of 500 each, reporting 91 to 100 while the new firmware starts.
    for (int i = 1; i <= kStartPauses; ++i) {
        vorn::Sleep(kStartPause);
        if (progress != nullptr) {
            progress(90 + i);
        }
    }
    // The restart is without reset or boot mode. Its result is not checked; a failure shows up as
    // the status Send failing.
    port.Start(false, false);
    const std::uint8_t status[] = {kStatus};
    // Waits at most kStatusWait for the reply, while earlier commands wait without limit.
    if (!link.Send(status, sizeof status, 0, kStatusWait)) {
        return UFW_CANNOT_START_FIRMWARE;
    }
    const auto& reply = link.Reply();
    // Bit 0 of the status byte must be set for the new firmware to count as started.
    if (reply.size() < 2 || reply[0] != kStatus || (reply[1] & 0x01) == 0) {
        return UFW_CANNOT_START_FIRMWARE;
    }
    // Only from here is the destructor's clean-up lock suppressed.
    link.Finish();
    return skip ? UFW_UP_TO_DATE : UFW_OK;
}

}  // namespace

const char* UploadFirmwareResultText(std::uint32_t result) {
    static const char* const kTexts[] = {
        "Uploaded OK.",
        "OK - firmware is up to date.",
        "FAILED - firmware file not found.",
        "FAILED - communication cannot be started.",
        "FAILED - communication error.",
        "FAILED - bad firmware file.",
        "FAILED - new firmware cannot be started.",
        "FAILED - bad version of firmware file.",
        "FAILED - VCI is connected",
    };
    // The table is indexed by enum value, so its order must match UPLOAD_FW_RESULT_CODE 0 to 8.
    return result < sizeof kTexts / sizeof kTexts[0] ? kTexts[result] : nullptr;
}

int UpdateVCIFirmware(const char* path, std::uint32_t serialNumber, std::uint8_t flags,
                      FirmwareProgress progress) {
    // A null path is treated as a missing file.
    File file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (!file) {
        return UFW_FILE_NOT_FOUND;
    }
    if (!CheckFirmwareHeader(file.get())) {
        return UFW_BAD_FILE_VERSION;
    }
    // link lives inside the try block, so its clean-up runs before File's deleter closes the image
    // on every return.
    try {
        CUpdateLink link(serialNumber);
        return RunUpdate(link, file.get(), flags, progress);
    } catch (...) {
        // Out of memory for the image or the link: nothing went to the VCI
        // that the clean-up did not lock again.
        return UFW_COMM_ERROR;
    }
}
