// The VIN, calibration-ID and verification-number operations on a scripted
// link: which ECUs are asked, how answers of several ECUs join, the clean-up
// of the VIN and the log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ident/IdentHelpers.h"
#include "j1939/J1939Replies.h"
#include "session/SessionFixture.h"

namespace {

using identtest::Hex;
using identtest::Join;
using identtest::OwnedText;
using identtest::Reply;
using identtest::Text;
using reqtest::Bytes;
using ZARVO::EOBD_RESULT_CODE;

const Bytes kNrc21Vin = Reply("7F 09 21");  // busy: the CAN reader gives up after three

// The mode 09 answer byte 0x49 comes first, then info type 02 and message number 1, then the VIN
// characters.
Bytes VinAnswer(const std::string& vin) {
    return Reply(Join({0x49, 0x02, 0x01}, Text(vin)));
}
// resize pads short text to 16 bytes with pad and cuts longer text to 16, the fixed width of one
// calibration ID.
Bytes Cal(const std::string& text, std::uint8_t pad = 0x00) {
    Bytes b = Text(text);
    b.resize(16, pad);
    return b;
}
// nodi is the count of 16-byte items in data, so CalAnswer(2, ...) must carry two IDs.
Bytes CalAnswer(std::uint8_t nodi, const Bytes& data) {
    return Reply(Join({0x49, 0x04, nodi}, data));
}

class IdentOpsTest : public sessiontest::SessionFixture<> {
protected:
    // ECUs are registered under the current protocol, so the operations count them as ECUs of that
    // protocol.
    void Can(std::vector<std::uint8_t> ecus) {
        m_eobd->CurrentProtocol = ISO_15765_CAN;
        for (std::uint8_t e : ecus) {
            m_eobd->ECUList.emplace_back(e, ISO_15765_CAN);
        }
    }
    // The ECU address of every request sent.
    std::vector<std::uint8_t> Asked() {
        std::vector<std::uint8_t> out;
        for (const Bytes& b : Sent()) {
            // Byte 1 of each request is the ECU address. 0xEE marks a request too short to hold
            // one.
            out.push_back(b.size() > 1 ? b[1] : 0xEE);
        }
        return out;
    }
};

// --- VIN ----------------------------------------------------------------

TEST_F(IdentOpsTest, CanVinComesFromTheFirstEcuThatDelivers) {
    Can({0x10, 0x18});
    // Each pair marks an ECU as having an info type. Here both have 02, the VIN.
    m_eobd->infoTypeConfig = {{0x10, 0x02}, {0x18, 0x02}};
    Script({VinAnswer("WVWZZZ1KZAW123456")});
    OwnedText vin;
    EXPECT_EQ(m_eobd->GetVIN(vin.get()), ZARVO::OK);
    EXPECT_EQ(vin.Front(), "WVWZZZ1KZAW123456");
    // The first ECU delivered, so 0x18 is never asked.
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x10}));
    const auto lines = Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"GetVIN:", "ResCode: OK", "VIN WVWZZZ1KZAW123456"}));
}

TEST_F(IdentOpsTest, CanVinLastEcuWithoutThePairDecidesTheFailure) {
    Can({0x10, 0x18});
    // 0x18 has only the 04 pair and not 02, so only 0x10 is asked for the VIN.
    m_eobd->infoTypeConfig = {{0x10, 0x02}, {0x18, 0x04}};
    Script({kNrc21Vin, kNrc21Vin, kNrc21Vin});
    OwnedText vin;
    EXPECT_EQ(m_eobd->GetVIN(vin.get()), ZARVO::ERC_NOT_SUPPORTED);
    // On the busy reply the CAN reader repeats until its three requests are spent, all of them to
    // 0x10.
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>(3, 0x10)));
    EXPECT_TRUE(HasLine("ResCode: ERC_NOT_SUPPORTED"));
    EXPECT_FALSE(HasLine("VIN "));
}

TEST_F(IdentOpsTest, VinWithoutEcuOfTheProtocolSendsNothing) {
    m_eobd->CurrentProtocol = ISO_14230_KWP2000_FAST;
    // The ECU is registered under ISO 9141 while the current protocol is KWP2000 fast, so no ECU
    // qualifies and GetVIN fails before sending.
    m_eobd->ECUList.emplace_back(0x10, ISO_9141_2_CARB);
    m_eobd->infoTypeConfig = {{0x10, 0x02}};
    OwnedText vin(1, "x");
    EXPECT_EQ(m_eobd->GetVIN(vin.get()), ZARVO::ERC_ERR);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(vin.text.data[0], 0);  // a one-byte buffer: only byte 0 cleared
}

TEST_F(IdentOpsTest, VinCleanUpKeepsTheAlphabetAndLogsTheRawText) {
    Can({0x10});
    m_eobd->infoTypeConfig = {{0x10, 0x02}};
    Script({VinAnswer("wvw-ZZ1#ZAW12.4_*")});
    OwnedText vin;
    ASSERT_EQ(m_eobd->GetVIN(vin.get()), ZARVO::OK);
    // Only '#' became a blank. Lower case and '-', '.', '_' and '*' survive, while the log keeps
    // the received text.
    EXPECT_EQ(vin.Front(), "wvw-ZZ1 ZAW12.4_*");
    EXPECT_TRUE(HasLine("VIN wvw-ZZ1#ZAW12.4_*"));
}

struct J1939VinCase {
    const char* name;
    std::vector<std::uint8_t> ecus;
    std::vector<Bytes> replies;
    EOBD_RESULT_CODE result;
    std::vector<std::uint8_t> asked;  // addresses of the requests
    std::string vin;                  // the caller's 17 bytes on OK
};

// Lets gtest print a case by its name instead of its field bytes.
void PrintTo(const J1939VinCase& c, std::ostream* os) {
    *os << c.name;
}

class J1939VinTest : public IdentOpsTest, public ::testing::WithParamInterface<J1939VinCase> {};

TEST_P(J1939VinTest, OnlyAnAnswerOfAddressZeroCounts) {
    const J1939VinCase& c = GetParam();
    m_eobd->CurrentProtocol = SAE_J1939_TRUCK;
    for (std::uint8_t e : c.ecus) {
        m_eobd->ECUList.emplace_back(e, SAE_J1939_TRUCK);
    }
    Script(c.replies);
    OwnedText vin;
    EXPECT_EQ(m_eobd->GetVIN(vin.get()), c.result);
    EXPECT_EQ(Asked(), c.asked);
    if (c.result == ZARVO::OK) {
        // Reads 18 bytes, the 17 VIN characters plus the terminating zero.
        EXPECT_EQ(vin.Raw(0, 18), c.vin + std::string(1, '\0'));
    }
}

using j1939test::AckFrom;
using j1939test::DataFrom;
using j1939test::ReplyOf;

// An empty ecus list makes one global request to 0xFF, and '*' ends the VIN text. A short or empty
// VIN is padded with blanks to 17. An answer from 0x17 to the global request does not count. An
// acknowledgment with 3 from address 0 gives ERC_NOT_SUPPORTED. Listed ECUs are asked in list
// order until 0x00 answers.
INSTANTIATE_TEST_SUITE_P(
    Walks, J1939VinTest,
    ::testing::Values(J1939VinCase{"GlobalFromZero",
                                   {},
                                   {ReplyOf({DataFrom(0x00, Text("1M8GDM9AXKP042788*"))})},
                                   ZARVO::OK,
                                   {0xFF},
                                   "1M8GDM9AXKP042788"},
                      J1939VinCase{"ShortVinPaddedWithBlanks",
                                   {},
                                   {ReplyOf({DataFrom(0x00, Text("ABCDEFGHIJ*"))})},
                                   ZARVO::OK,
                                   {0xFF},
                                   "ABCDEFGHIJ       "},
                      J1939VinCase{"EmptyVinIsSeventeenBlanks",
                                   {},
                                   {ReplyOf({DataFrom(0x00, Text("*"))})},
                                   ZARVO::OK,
                                   {0xFF},
                                   std::string(17, ' ')},
                      J1939VinCase{"GlobalFromOtherSource",
                                   {},
                                   {ReplyOf({DataFrom(0x17, Text("1M8GDM9AXKP042788*"))})},
                                   ZARVO::ERC_NO_RESPONSE,
                                   {0xFF},
                                   ""},
                      J1939VinCase{"GlobalCannotRespond",
                                   {},
                                   {ReplyOf({AckFrom(0x00, 3)})},
                                   ZARVO::ERC_NOT_SUPPORTED,
                                   {0xFF},
                                   ""},
                      J1939VinCase{"ListedZeroEndsTheWalk",
                                   {0x17, 0x00},
                                   {ReplyOf({DataFrom(0x17, Text("17XXXXXXXXXXXXXXX*"))}),
                                    ReplyOf({DataFrom(0x00, Text("00XXXXXXXXXXXXXXX*"))})},
                                   ZARVO::OK,
                                   {0x17, 0x00},
                                   "00XXXXXXXXXXXXXXX"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- calibration lists --------------------------------------------------

TEST_F(IdentOpsTest, CanCalIdsOfTwoEcusJoinInListOrderAndAreLogged) {
    Can({0x10, 0x18});
    m_eobd->infoTypeConfig = {{0x10, 0x04}, {0x18, 0x04}};
    // 0x10 sends one ID padded with zeros, and 0x18 sends two, the first padded with blanks. Both
    // pads are trimmed, and each entry is prefixed with the sender's address in two hex digits.
    Script({CalAnswer(1, Cal("ABC")), CalAnswer(2, Join(Cal("DEF1", ' '), Cal("GHI2")))});
    OwnedText list;
    ASSERT_EQ(m_eobd->GetCalID(list.get()), ZARVO::OK);
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{"10,ABC", "18,DEF1", "18,GHI2"}));
    const auto lines = Lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - 5, lines.end()),
        (std::vector<std::string>{"GetCalID:", "ResCode: OK", "10,ABC", "18,DEF1", "18,GHI2"}));
}

TEST_F(IdentOpsTest, CanCalIdFailureOfALaterEcuKeepsTheFirstAnswer) {
    Can({0x10, 0x18});
    m_eobd->infoTypeConfig = {{0x10, 0x04}, {0x18, 0x04}};
    const Bytes busy = Reply("7F 09 21");
    Script({CalAnswer(1, Cal("", ' ')), busy, busy, busy});
    OwnedText list;
    ASSERT_EQ(m_eobd->GetCalID(list.get()), ZARVO::OK);
    // An all-blank ID still gives the entry "10,", and 0x18's three busy answers add nothing
    // without turning the result into a failure.
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{"10,"}));
}

TEST_F(IdentOpsTest, OlderProtocolsNeedTheMessageCountPairToo) {
    m_eobd->CurrentProtocol = ISO_9141_2_CARB;
    m_eobd->ECUList.emplace_back(0x10, ISO_9141_2_CARB);
    // Only the 04 pair is configured, which on ISO 9141 is not enough, so no request is sent.
    m_eobd->infoTypeConfig = {{0x10, 0x04}};
    OwnedText list;
    EXPECT_EQ(m_eobd->GetCalID(list.get()), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(HasLine(""));  // entries are logged only with OK
}

TEST_F(IdentOpsTest, CanCvnIsBigEndianAndJ1939CvnLittleEndian) {
    Can({0x10});
    m_eobd->infoTypeConfig = {{0x10, 0x06}};
    Script({Reply("49 06 01 12 34 AB CD")});
    OwnedText can;
    ASSERT_EQ(m_eobd->GetCVN(can.get()), ZARVO::OK);
    // The CAN CVN bytes 12 34 AB CD are printed in the order received.
    EXPECT_EQ(can.Entries(), (std::vector<std::string>{"10,1234ABCD"}));
    EXPECT_TRUE(HasLine("10,1234ABCD"));

    // The same object switches to J1939. The scripted record is a 4-byte CVN followed by a 16-byte
    // calibration ID, and its CVN bytes are printed reversed under the sender's address.
    m_eobd->CurrentProtocol = SAE_J1939_TRUCK;
    Bytes record = Hex("12 34 AB CD");
    const Bytes id = Cal("X");
    record.insert(record.end(), id.begin(), id.end());
    Script({ReplyOf({DataFrom(0x00, record)})});
    OwnedText j1939;
    ASSERT_EQ(m_eobd->GetCVN(j1939.get()), ZARVO::OK);
    EXPECT_EQ(j1939.Entries(), (std::vector<std::string>{"00,CDAB3412"}));
}

TEST_F(IdentOpsTest, CvnRepeatBudgetIsSharedByTheWalk) {
    Can({0x10, 0x18});
    m_eobd->infoTypeConfig = {{0x10, 0x06}, {0x18, 0x06}};
    m_eobd->cvnRepeatPauseMs = 50;
    const Bytes busy = Reply("7F 09 21");
    // Each reader call makes three requests on the busy answer.
    Script(std::vector<Bytes>(12, busy));
    OwnedText list;
    // With twelve busy replies no ECU ever answers, so the walk ends with the repeat code instead
    // of OK or ERC_NOT_SUPPORTED.
    EXPECT_EQ(m_eobd->GetCVN(list.get()), ZARVO::ERC_REPEAT_REQUEST);
    // Three calls for 0x10 (two repeats), then one for 0x18.
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                                                  0x10, 0x18, 0x18, 0x18}));
}

TEST_F(IdentOpsTest, J1939CvnIsAskedAgainWhileBusyButCalIdIsNot) {
    m_eobd->CurrentProtocol = SAE_J1939_TRUCK;
    m_eobd->cvnRepeatPauseMs = 50;
    Bytes record = Hex("78 56 34 12");
    const Bytes id = Cal("CAL1");
    record.insert(record.end(), id.begin(), id.end());
    const Bytes busy = ReplyOf({AckFrom(0x00, 3)});
    // Two busy acknowledgments from 0x00 come first, then data from 0x3D. Its CVN 78 56 34 12 is
    // printed reversed as 12345678 under 0x3D.
    Script({busy, busy, ReplyOf({DataFrom(0x3D, record)})});
    OwnedText cvn;
    ASSERT_EQ(m_eobd->GetCVN(cvn.get()), ZARVO::OK);
    EXPECT_EQ(cvn.Entries(), (std::vector<std::string>{"3D,12345678"}));
    // One request per busy answer plus the final one shows that the CVN read asked again twice.
    EXPECT_EQ(Sent().size(), 3u);

    Script({busy, busy, busy});
    OwnedText cal;
    EXPECT_EQ(m_eobd->GetCalID(cal.get()), ZARVO::ERC_NOT_SUPPORTED);
    // Sent() keeps counting across Script calls. The calibration read adds one request, takes the
    // first busy acknowledgment as ERC_NOT_SUPPORTED and leaves two replies unused.
    EXPECT_EQ(Sent().size(), 4u);
}

// Counts the reconnections and lets each succeed.
class Reconnecting : public CEobdEmission {
public:
    int reconnects = 0;
    // Returning OK without touching a link lets the walk restart, while the counter records how
    // often that happened.
    EOBD_RESULT_CODE ReconnectECU() override {
        ++reconnects;
        return ZARVO::OK;
    }
};

using IdentReconnectTest = sessiontest::SessionFixture<Reconnecting>;

TEST_F(IdentReconnectTest, LinkFailureRestartsTheWalkWithAnEmptiedList) {
    m_eobd->CurrentProtocol = ISO_15765_CAN;
    for (std::uint8_t e : {0x10, 0x18, 0x20}) {
        m_eobd->ECUList.emplace_back(e, ISO_15765_CAN);
    }
    m_eobd->infoTypeConfig = {{0x10, 0x04}, {0x18, 0x04}, {0x20, 0x04}};
    // Used as the reply to each of 0x18's three attempts, so that ECU's read fails as a broken
    // link.
    const Bytes linkDown = Hex("16 07 49 04 01");
    Script({CalAnswer(1, Cal("ONE")), linkDown, linkDown, linkDown, CalAnswer(1, Cal("ONE")),
            CalAnswer(1, Cal("TWO")), CalAnswer(1, Cal("THREE"))});
    OwnedText list;
    ASSERT_EQ(m_eobd->GetCalID(list.get()), ZARVO::OK);
    EXPECT_EQ(m_eobd->reconnects, 1);
    // Each address appears once, so the restart did not keep 0x10's first ONE next to its second.
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{"10,ONE", "18,TWO", "20,THREE"}));
    std::vector<std::uint8_t> asked;
    for (const Bytes& b : Sent()) {
        asked.push_back(b[1]);
    }
    // 0x10 answers and 0x18 is asked three times before the one reconnection. The walk then starts
    // over at 0x10 and reaches 0x20.
    EXPECT_EQ(asked, (std::vector<std::uint8_t>{0x10, 0x18, 0x18, 0x18, 0x10, 0x18, 0x20}));
}

}  // namespace
