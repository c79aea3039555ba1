// Sequence numbers and message counts from the vehicle place data only
// inside the output: CALIDs and CVNs by sequence number within the count,
// and a count the answer does not carry is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ident/IdentHelpers.h"
#include "requests/Ecu_older.h"
#include "requests/RequestFixture.h"

namespace {

using identtest::OwnedText;
using identtest::Reply;
using ZARVO::EOBD_RESULT_CODE;

constexpr std::uint8_t kEcu = 0x10;

class OlderPlacementTest : public reqtest::RequestFixture {};

TEST_F(OlderPlacementTest, CalIdMessagesOutsideTheCountAreNotPlaced) {
    Script({Reply("49 03 04"), Reply("49 04 01 41 42 43 44 49 04 FA 58 58 58 58 "
                                     "49 04 03 45 46 47 48 49 04 04 49 4A 00 00")});
    OwnedText list;
    ASSERT_EQ(OP_GetCalID(kEcu, list.get()), ZARVO::OK);
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{"10,ABCDEFGHIJ"}));
    EXPECT_EQ(list.text.size, 21);  // one entry of at most 20 bytes and the closing NUL
}

TEST_F(OlderPlacementTest, CvnMessagesOutsideTheCountAreNotPlaced) {
    Script({Reply("49 05 02"), Reply("49 06 09 DE AD BE EF 49 06 02 12 34 56 78")});
    OwnedText list;
    ASSERT_EQ(OP_GetCVN(kEcu, list.get()), ZARVO::OK);
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{"10,12345678"}));
    EXPECT_EQ(list.text.size, 25);
}

TEST_F(OlderPlacementTest, ACountLargerThanTheAnswerIsRefused) {
    Script({Reply("49 05 FF"), Reply("49 06 01 12 34 56 78 49 06 02 12 34 56 78")});
    OwnedText list(4, "abc");
    EXPECT_EQ(OP_GetCVN(kEcu, list.get()), ZARVO::ERC_ERR);
    EXPECT_EQ(list.Front(), "abc");
}

}  // namespace
