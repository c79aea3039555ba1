// The supported-DID scan over the ranges of one page, and the raw DID read.
#include <gtest/gtest.h>

#include <array>

#include "WwhObdFixture.h"
#include "requests/Ecu_wwhobd.h"

namespace {

using wwhtest::Answer;
using wwhtest::Bytes;
using wwhtest::Reply;

// Sentinel that marks flag entries the scan never wrote.
constexpr std::uint8_t kPreset = 0x5A;

// Holds 256 flags indexed by the low DID byte, all preset to kPreset so the tests can tell written
// entries from untouched ones.
class SupportScanTest : public wwhtest::WwhObdFixture {
protected:
    SupportScanTest() { m_flags.fill(kPreset); }

    // Lists the indices flagged as supported, in ascending order.
    std::vector<int> Set() const {
        std::vector<int> out;
        for (int i = 0; i < 256; ++i) {
            if (m_flags[i] == 1) {
                out.push_back(i);
            }
        }
        return out;
    }
    // A written entry must hold exactly 0 or 1.
    void ExpectWritten(int from, int to) const {
        for (int i = from; i <= to; ++i) {
            EXPECT_TRUE(m_flags[i] == 0 || m_flags[i] == 1) << i;
        }
    }
    void ExpectUntouched(int from, int to) const {
        for (int i = from; i <= to; ++i) {
            EXPECT_EQ(m_flags[i], kPreset) << i;
        }
    }

    std::array<std::uint8_t, 256> m_flags;
};

TEST_F(SupportScanTest, FollowsTheNextRangeBitAndStopsWhereItIsClear) {
    // Masks map MSB first onto DIDs range+1 to range+0x20. Mask 98 18 80 01 gives 0x01, 0x04 and
    // 0x05, then 0x0C and 0x0D, then 0x11 and 0x20. Because 0x20 is the last bit of the range, the
    // scan goes on to range 0x20. There mask 80 00 00 00 gives 0x21, and its clear last bit ends
    // the scan. Entry 0 is never written.
    Script({Answer({0x62, 0xF4, 0x00, 0x98, 0x18, 0x80, 0x01}),
            Answer({0x62, 0xF4, 0x20, 0x80, 0x00, 0x00, 0x00})});
    ASSERT_EQ(WWHOBD_GetSupportedDIDs(0x10, 0xF4, m_flags.data()), ZARVO::OK);
    EXPECT_EQ(Set(), (std::vector<int>{0x01, 0x04, 0x05, 0x0C, 0x0D, 0x11, 0x20, 0x21}));
    ExpectWritten(0x01, 0x40);
    EXPECT_EQ(m_flags[0], kPreset);
    ExpectUntouched(0x41, 0xFF);
    EXPECT_EQ(Sent(),
              (std::vector<Bytes>{{0x16, 0x10, 0x22, 0xF4, 0x00}, {0x16, 0x10, 0x22, 0xF4, 0x20}}));
}

TEST_F(SupportScanTest, ANegativeAnswerClearsItsRangeAndEndsWithOk) {
    // Page 0xF8 gets a negative answer: its first range 1 to 32 is cleared, the scan still returns
    // OK, and no retry follows.
    Script({Answer({0x7F, 0x22, 0x31})});
    ASSERT_EQ(WWHOBD_GetSupportedDIDs(0x10, 0xF8, m_flags.data()), ZARVO::OK);
    EXPECT_TRUE(Set().empty());
    ExpectWritten(1, 32);
    ExpectUntouched(33, 255);
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(SupportScanTest, EveryRangeSupportedWritesNothingBeyondEntry255) {
    std::vector<Bytes> replies;
    // All eight ranges, 0x00 to 0xE0, report every DID, so range 0xE0's last bit would land at
    // index 256.
    for (int r = 0; r <= 0xE0; r += 0x20) {
        replies.push_back(
            Answer({0x62, 0xF4, static_cast<std::uint8_t>(r), 0xFF, 0xFF, 0xFF, 0xFF}));
    }
    Script(replies);
    // The 257th slot catches any write past the 256 entries the caller owns.
    std::array<std::uint8_t, 257> guarded;
    guarded.fill(kPreset);
    ASSERT_EQ(WWHOBD_GetSupportedDIDs(0x10, 0xF4, guarded.data()), ZARVO::OK);
    EXPECT_EQ(Sent().size(), 8u);
    for (int i = 1; i <= 255; ++i) {
        EXPECT_EQ(guarded[i], 1) << i;
    }
    EXPECT_EQ(guarded[0], kPreset);
    EXPECT_EQ(guarded[256], kPreset);
}

TEST_F(SupportScanTest, NoAnswerToTheFirstRangeFailsButToALaterOneEndsTheScan) {
    // Three sends with no answer to range 0x00 make the whole scan fail.
    ScriptThrice({0x16, 0x00});
    EXPECT_EQ(WWHOBD_GetSupportedDIDs(0x10, 0xF4, m_flags.data()), ZARVO::ERC_NO_RESPONSE);
    EXPECT_EQ(Sent().size(), 3u);
    ExpectPausedRetries();

    // Each range sets only its last bit, so 0x20 and 0x40 are flagged. The third answer, which
    // carries no DID bytes, ends the scan with OK, and entries above 0x40 stay untouched.
    Script({Answer({0x62, 0xF4, 0x00, 0x00, 0x00, 0x00, 0x01}),
            Answer({0x62, 0xF4, 0x20, 0x00, 0x00, 0x00, 0x01}), Answer({0x62})});
    ASSERT_EQ(WWHOBD_GetSupportedDIDs(0x10, 0xF4, m_flags.data()), ZARVO::OK);
    EXPECT_EQ(Set(), (std::vector<int>{0x20, 0x40}));
    ExpectUntouched(0x41, 0xFF);
}

TEST_F(SupportScanTest, ABadRangeStartsTheWholeScanAgain) {
    const Bytes first = Answer({0x62, 0xF4, 0x00, 0x00, 0x00, 0x00, 0x01});
    const Bytes second = Answer({0x62, 0xF4, 0x20, 0x00, 0x00, 0x00, 0x01});
    // The echo 0x41 does not match the requested range 0x40. That restarts the scan at range 0x00,
    // three passes fail, and the scan returns ERC_ERR.
    const Bytes bad = Answer({0x62, 0xF4, 0x41, 0x00, 0x00, 0x00, 0x00});
    Script({first, second, bad, first, second, bad, first, second, bad});
    EXPECT_EQ(WWHOBD_GetSupportedDIDs(0x10, 0xF4, m_flags.data()), ZARVO::ERC_ERR);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 9u);
    // The fourth frame asks for range 0x00 again, which confirms the restart from the first range.
    EXPECT_EQ(sent[3], (Bytes{0x16, 0x10, 0x22, 0xF4, 0x00}));
    const auto gaps = Gaps();
    // The gaps at the two restarts must show a pause of at least 195 ms.
    EXPECT_GE(gaps[2], 195.0);
    EXPECT_GE(gaps[5], 195.0);
}

TEST_F(SupportScanTest, AMaskWithoutBytesClearsTheFirstRange) {
    // A positive answer with no mask bytes counts as an all-clear first range.
    Script({Answer({0x62, 0xF4, 0x00})});
    ASSERT_EQ(WWHOBD_GetSupportedDIDs(0x10, 0xF4, m_flags.data()), ZARVO::OK);
    ExpectWritten(1, 32);
    EXPECT_TRUE(Set().empty());
    ExpectUntouched(33, 255);
}

TEST_F(SupportScanTest, ALostLinkEndsTheScan) {
    LoseTheVci();
    ScriptReplies({Reply::Of(Reply::kTimeout)});
    // The scan stops with ERC_ERR after a single send.
    EXPECT_EQ(WWHOBD_GetSupportedDIDs(0x10, 0xF4, m_flags.data()), ZARVO::ERC_ERR);
    // A lost link refuses the later attempts.
    EXPECT_EQ(Sent().size(), 1u);
}

// --- raw reads ---

using DidDataTest = wwhtest::WwhObdFixture;

TEST_F(DidDataTest, HandsBackTheDataBytes) {
    // The data are whatever follows the three-byte header 62 F4 13, and the second answer has
    // none, so it gives length 0. DID 0xF413 goes out as F4 13.
    Script({Answer({0x62, 0xF4, 0x13, 0x33}), Answer({0x62, 0xF4, 0x13})});
    std::uint8_t data[128] = {};
    int length = 128;
    ASSERT_EQ(WWHOBD_GetDIDData(0x10, 0xF413, data, &length), ZARVO::OK);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(data[0], 0x33);
    EXPECT_EQ(Sent()[0], (Bytes{0x16, 0x10, 0x22, 0xF4, 0x13}));

    length = 128;
    ASSERT_EQ(WWHOBD_GetDIDData(0x10, 0xF413, data, &length), ZARVO::OK);
    EXPECT_EQ(length, 0);
}

TEST_F(DidDataTest, TooSmallABufferGetsTheNeededLengthAndNothingElse) {
    // Four data bytes do not fit a capacity of 2: the length becomes 4, the buffer is left as it
    // was, and the read is not retried.
    Script({Answer({0x62, 0xF4, 0x14, 1, 2, 3, 4})});
    std::uint8_t data[2] = {9, 9};
    int length = 2;
    EXPECT_EQ(WWHOBD_GetDIDData(0x10, 0xF414, data, &length), ZARVO::ERC_SMALL_BUFFER);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(data[0], 9);
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(DidDataTest, WrongAnswersLeaveTheLength) {
    // The three answers are a negative answer, an echo of 0x14 instead of the requested 0x13, and
    // a header cut short. Each fails all three attempts, nine sends in total, and leaves the
    // length at 8.
    for (const Bytes& answer :
         {Bytes{0x7F, 0x22, 0x12}, Bytes{0x62, 0xF4, 0x14, 1}, Bytes{0x62, 0xF4}}) {
        ScriptThrice(Answer(answer));
        std::uint8_t data[8] = {};
        int length = 8;
        EXPECT_EQ(WWHOBD_GetDIDData(0x10, 0xF413, data, &length), ZARVO::ERC_ERR);
        EXPECT_EQ(length, 8);
    }
    EXPECT_EQ(Sent().size(), 9u);
}

}  // namespace
