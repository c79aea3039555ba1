// Supported-PID maps, raw PID reads and the pass-through request.
#include <gtest/gtest.h>

#include <array>

#include "requests/Ecu_can.h"
#include "requests/RequestFixture.h"

namespace {

using reqtest::Bytes;
using reqtest::Reply;

// Flag buffer framed by guard bytes, so writes outside the 256 PID slots show up, plus a helper
// listing the range base each request asked for.
class SupportMapTest : public reqtest::RequestFixture {
protected:
    // 256 flags with a guard of four bytes on each side.
    std::array<std::uint8_t, 264> m_buffer{};
    // m_flags[pid] is the slot for PID pid. Index 0 is inside the buffer, but no range covers it.
    std::uint8_t* m_flags = m_buffer.data() + 4;

    // Fills guards and flags alike, so any slot a call leaves alone keeps this value.
    void Fill(std::uint8_t value) { m_buffer.fill(value); }
    std::vector<std::uint8_t> Bases() {
        std::vector<std::uint8_t> out;
        for (const auto& p : Sent()) {
            // Byte 3 of a four-byte request is the range base. Any other frame length is marked
            // 0xEE so it stands out in a comparison.
            out.push_back(p.size() == 4 ? p[3] : 0xEE);
        }
        return out;
    }
};

TEST_F(SupportMapTest, FollowsTheAnnouncementsThroughEveryRange) {
    Fill(0x55);
    m_flags[0] = 0x77;
    std::vector<Bytes> replies;
    // Eight replies for bases 0x00, 0x20 through 0xE0, each with every mask bit set, so the last
    // bit of each range announces the next one.
    for (int base = 0; base <= 0xE0; base += 0x20) {
        replies.push_back(
            {0x16, 0x00, 0x49, static_cast<std::uint8_t>(base), 0xFF, 0xFF, 0xFF, 0xFF});
    }
    Script(replies);
    // Service 0x09 goes out as given in byte 2 of each request.
    ASSERT_EQ(CAN_GetSupportedPIDs(0xE8, 0x09, m_flags), ZARVO::OK);
    EXPECT_EQ(Bases(), (std::vector<std::uint8_t>{0x00, 0x20, 0x40, 0x60, 0x80, 0xA0, 0xC0, 0xE0}));
    EXPECT_EQ(Sent()[0], (Bytes{0x16, 0xE8, 0x09, 0x00}));
    // Slot 0 belongs to no range and keeps 0x77. Range 0xE0 covers 0xE1 to 0x100, but slot 0x100
    // is m_buffer[260], a guard that must keep 0x55.
    EXPECT_EQ(m_flags[0], 0x77);
    for (int pid = 1; pid <= 0xFF; ++pid) {
        EXPECT_EQ(m_flags[pid], 1) << pid;
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m_buffer[i], 0x55);
        EXPECT_EQ(m_buffer[260 + i], 0x55);
    }
}

TEST_F(SupportMapTest, SpreadsTheMaskBitsAndStopsWithoutAnnouncement) {
    // 0x01 and 0x05 and 0x20 (next range), then 0x21 and 0x3F only.
    Script({{0x16, 0x00, 0x41, 0x00, 0x88, 0x00, 0x00, 0x01},
            {0x16, 0x00, 0x41, 0x20, 0x80, 0x00, 0x00, 0x02}});
    Fill(0x55);
    // Bit 7 of the first mask byte is base+1 and bit 0 of the last byte is base+0x20. So 0x88 sets
    // 0x01 and 0x05, and 0x01 sets 0x20 and asks for range 0x20. There 0x80 sets 0x21 and 0x02
    // sets 0x3F, with bit 0 clear, so no third request.
    ASSERT_EQ(CAN_GetSupportedPIDs(0x10, 0x01, m_flags), ZARVO::OK);
    for (int pid = 1; pid <= 0x40; ++pid) {
        const bool set = pid == 0x01 || pid == 0x05 || pid == 0x20 || pid == 0x21 || pid == 0x3F;
        // Clear bits are written as 0, not skipped.
        EXPECT_EQ(m_flags[pid], set ? 1 : 0) << pid;
    }
    // Slots past the last range read keep their fill.
    EXPECT_EQ(m_flags[0x41], 0x55);
    EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(SupportMapTest, ANegativeAnswerMarksTheRangeUnsupported) {
    Fill(1);
    Script({{0x16, 0x00, 0x7F, 0x01, 0x12}});
    // Still OK: range 0's 32 slots are zeroed, and with nothing announced the scan ends after one
    // frame without retrying.
    ASSERT_EQ(CAN_GetSupportedPIDs(0x10, 0x01, m_flags), ZARVO::OK);
    for (int pid = 1; pid <= 0x20; ++pid) {
        EXPECT_EQ(m_flags[pid], 0);
    }
    EXPECT_EQ(m_flags[0x21], 1);
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(SupportMapTest, ShortLaterRangesCountMissingBytesAsZero) {
    // Two scans of two replies each. Range 0x20 comes first with no mask bytes, then with one.
    Script({{0x16, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x01},
            {0x16, 0x00, 0x41, 0x20},
            {0x16, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x01},
            {0x16, 0x00, 0x41, 0x20, 0xC0}});
    Fill(1);
    // Missing mask bytes read as zero, so all of 0x21 to 0x40 are cleared.
    ASSERT_EQ(CAN_GetSupportedPIDs(0x10, 0x01, m_flags), ZARVO::OK);
    for (int pid = 0x21; pid <= 0x40; ++pid) {
        EXPECT_EQ(m_flags[pid], 0);
    }
    Fill(1);
    ASSERT_EQ(CAN_GetSupportedPIDs(0x10, 0x01, m_flags), ZARVO::OK);
    for (int pid = 0x21; pid <= 0x40; ++pid) {
        // 0xC0 sets the first two bits of the range: 0x21 and 0x22.
        EXPECT_EQ(m_flags[pid], pid <= 0x22 ? 1 : 0) << pid;
    }
}

TEST_F(SupportMapTest, AnEmptyLaterRangeEndsWithWhatWasRead) {
    // Range 0 sets 0x01 and announces 0x20, whose reply carries nothing after echo and status.
    Script({{0x16, 0x00, 0x41, 0x00, 0x80, 0x00, 0x00, 0x01}, {0x16, 0x00}});
    Fill(0x55);
    // Unlike an empty first range, this returns OK, and range 0x20's slots keep their fill.
    ASSERT_EQ(CAN_GetSupportedPIDs(0x10, 0x01, m_flags), ZARVO::OK);
    EXPECT_EQ(m_flags[0x01], 1);
    EXPECT_EQ(m_flags[0x20], 1);
    EXPECT_EQ(m_flags[0x21], 0x55);
}

TEST_F(SupportMapTest, AFailedAttemptStartsAgainAtRangeZero) {
    // Attempt 1 fails at range 0x20 (wrong echo), attempts 2 and 3 at range 0
    // with a five-byte answer.
    Script({{0x16, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x01},
            {0x16, 0x00, 0x41, 0x40, 0x00, 0x00, 0x00, 0x00},
            {0x16, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00},
            {0x16, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00}});
    // Three attempts cost four frames: the first attempt spends two and each retry one.
    EXPECT_EQ(CAN_GetSupportedPIDs(0x10, 0x01, m_flags), ZARVO::ERC_ERR);
    EXPECT_EQ(Bases(), (std::vector<std::uint8_t>{0x00, 0x20, 0x00, 0x00}));
    const auto gaps = Gaps();
    // gaps[0] lies inside one attempt, so only the gaps before each retry are held to 200 ms.
    EXPECT_GE(gaps[1], 200.0);
    EXPECT_GE(gaps[2], 200.0);
    // A failed attempt does not undo the flags it wrote.
    EXPECT_EQ(m_flags[0x20], 1);  // written by the first attempt, kept
}

TEST_F(SupportMapTest, AnEmptyFirstRangeIsNoResponseAfterThreeAttempts) {
    Script({{0x16, 0x00}, {0x16, 0x00}, {0x16, 0x00}});
    // Each empty first range is a failed attempt. After three, the result is ERC_NO_RESPONSE.
    EXPECT_EQ(CAN_GetSupportedPIDs(0x10, 0x01, m_flags), ZARVO::ERC_NO_RESPONSE);
    EXPECT_EQ(Sent().size(), 3u);
}

TEST_F(SupportMapTest, OnlyTheSupportMapServicesAreAsked) {
    // Only services 0x01 and 0x09 are accepted. Any other service, or a null buffer, fails before
    // a frame is sent.
    EXPECT_EQ(CAN_GetSupportedPIDs(0x10, 0x03, m_flags), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(CAN_GetSupportedPIDs(0x10, 0x0A, m_flags), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(CAN_GetSupportedPIDs(0x10, 0x01, nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_TRUE(Sent().empty());
    g_pComPort = nullptr;
    // Without a link the result is ERC_ERR even for a bad service, so the link check comes before
    // the parameter check.
    EXPECT_EQ(CAN_GetSupportedPIDs(0x10, 0x03, m_flags), ZARVO::ERC_ERR);
}

// --- Raw PID data ---

using PidDataTest = reqtest::RequestFixture;

TEST_F(PidDataTest, CopiesTheDataOrAsksForAWiderBuffer) {
    Script({{0x16, 0x00, 0x41, 0x13, 0x33}, {0x16, 0x00, 0x41, 0x13, 0x33}});
    std::uint8_t data[4] = {0, 0, 0, 0};
    int length = 1;
    // length is in and out: capacity on entry, bytes copied on return. Here the single data byte
    // 0x33 fits.
    ASSERT_EQ(CAN_GetPIDData(0x10, 0x13, data, &length), ZARVO::OK);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(data[0], 0x33);
    data[0] = 0;
    length = 0;
    // With too small a capacity, length returns the size needed and data is left untouched,
    // although a request was still sent.
    EXPECT_EQ(CAN_GetPIDData(0x10, 0x13, data, &length), ZARVO::ERC_SMALL_BUFFER);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x16, 0x10, 0x01, 0x13}, {0x16, 0x10, 0x01, 0x13}}));
}

TEST_F(PidDataTest, ANegativeAnswerIsAnErrorAfterThreeRequests) {
    const Bytes nrc{0x16, 0x00, 0x7F, 0x01, 0x12};
    Script({nrc, nrc, nrc});
    std::uint8_t data[8];
    int length = 8;
    // Negative answers are retried like other failures. After three, the result is ERC_ERR and
    // length is unchanged.
    EXPECT_EQ(CAN_GetPIDData(0x10, 0x1D, data, &length), ZARVO::ERC_ERR);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(Sent().size(), 3u);
}

TEST_F(PidDataTest, ALostLinkEndsItAtOnce) {
    LoseTheVci();
    ScriptReplies({Reply::Of(Reply::kTimeout)});
    std::uint8_t data[8];
    int length = 8;
    // A lost link ends the read after one frame and leaves the port in LS_ERROR.
    EXPECT_EQ(CAN_GetPIDData(0x10, 0x13, data, &length), ZARVO::ERC_ERR);
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(m_port->GetState(), LS_ERROR);
}

TEST_F(PidDataTest, RefusesMissingBuffers) {
    int length = 4;
    EXPECT_EQ(CAN_GetPIDData(0x10, 0x13, nullptr, &length), ZARVO::ERC_BAD_PARAM);
    std::uint8_t data[4];
    EXPECT_EQ(CAN_GetPIDData(0x10, 0x13, data, nullptr), ZARVO::ERC_BAD_PARAM);
    length = -1;
    // A negative capacity is refused like a null pointer, before any frame.
    EXPECT_EQ(CAN_GetPIDData(0x10, 0x13, data, &length), ZARVO::ERC_BAD_PARAM);
    EXPECT_TRUE(Sent().empty());
}

// --- Pass-through ---

using SendCommandTest = reqtest::RequestFixture;

TEST_F(SendCommandTest, HandsBackTheAnswerAsItCame) {
    Script({{0x16, 0x00, 0x7F, 0x01, 0x12}, {0x16, 0x00, 0x7F, 0x01, 0x12}});
    const std::uint8_t request[] = {0x01, 0x0D};
    std::uint8_t response[8] = {};
    int length = 8;
    // The request bytes follow 0x16 and the address. The answer is copied from after the echo and
    // status bytes, so the negative answer comes back as 3 data bytes with result OK.
    ASSERT_EQ(CAN_SendCommand(0xE8, request, 2, response, &length), ZARVO::OK);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(Bytes(response, response + 3), (Bytes{0x7F, 0x01, 0x12}));
    length = 2;
    // The capacity is too small, so length reports the 3 bytes needed.
    EXPECT_EQ(CAN_SendCommand(0xE8, request, 2, response, &length), ZARVO::ERC_SMALL_BUFFER);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(Sent()[0], (Bytes{0x16, 0xE8, 0x01, 0x0D}));
}

TEST_F(SendCommandTest, MakesOneAttemptAndReportsTheReplyChecks) {
    // One reply per call: status byte 0x04, then nothing after echo and status, then a wrong echo
    // 0x15.
    Script({{0x16, 0x04, 0x41}, {0x16, 0x00}, {0x15, 0x00, 0x41}});
    std::uint8_t response[8];
    int length = 8;
    // A null request of length 0 is accepted, and its frame holds only 0x16 and the address.
    EXPECT_EQ(CAN_SendCommand(0xE8, nullptr, 0, response, &length), ZARVO::ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(CAN_SendCommand(0xE8, nullptr, 0, response, &length), ZARVO::ERC_NO_RESPONSE);
    EXPECT_EQ(CAN_SendCommand(0xE8, nullptr, 0, response, &length), ZARVO::ERC_ERR);
    // Failed calls leave length as given.
    EXPECT_EQ(length, 8);
    EXPECT_EQ(Sent(), (std::vector<Bytes>(3, Bytes{0x16, 0xE8})));
}

TEST_F(SendCommandTest, ChecksLengthAndBuffersBeforeSending) {
    // One byte more than kMaxPassThroughRequest.
    std::vector<std::uint8_t> request(kMaxPassThroughRequest + 1, 0x01);
    std::uint8_t response[8];
    int length = 8;
    EXPECT_EQ(CAN_SendCommand(0xE8, request.data(), kMaxPassThroughRequest + 1, response, &length),
              ZARVO::ERC_BAD_PARAM);
    // Negative lengths and a null request, response or length are all refused before sending.
    EXPECT_EQ(CAN_SendCommand(0xE8, request.data(), -1, response, &length), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(CAN_SendCommand(0xE8, nullptr, 2, response, &length), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(CAN_SendCommand(0xE8, request.data(), 2, nullptr, &length), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(CAN_SendCommand(0xE8, request.data(), 2, response, nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(length, 8);

    // The longest request fits the link's limit and goes out whole.
    Script({{0x16, 0x00, 0x41, 0x00}});
    EXPECT_EQ(CAN_SendCommand(0xE8, request.data(), kMaxPassThroughRequest, response, &length),
              ZARVO::OK);
    ASSERT_EQ(Sent().size(), 1u);
    // The frame is 0x16, the address, then every request byte.
    EXPECT_EQ(Sent()[0].size(), static_cast<std::size_t>(kMaxPassThroughRequest + 2));
}

}  // namespace
