// Validation of name-server requests and replies on received bytes: whole units, more needed, malformed;
// every buffer holds exactly the bytes given, so a read past them is caught.
#include "nopraapi/mavouserapi/NsPackage.h"

#include <gtest/gtest.h>

#include <string>

#include "qrvprotocol/WireBytes.h"

namespace {

using dravo_vbn::test::LoadBytes;
using dravo_vbn::test::PutU32;

std::string Text(const std::string& text) {
    std::string s;
    PutU32(&s, static_cast<uint32_t>(text.size() + 1));
    return s + text + std::string(1, '\0');
}

std::string Request(const std::string& app, const std::string& user, const std::string& kind) {
    std::string s;
    PutU32(&s, NS_REQUEST_MAGIC);
    return s + Text(app) + Text(user) + Text(kind);
}

std::string Reply(const std::string& addresses, const std::string& text) {
    std::string s;
    PutU32(&s, NS_REPLY_MAGIC);
    return s + Text(addresses) + Text(text);
}

// A reply whose two length words are given as they are. The first text is addressLength bytes ending in a
// NUL (as far as bodyBytes reach); the second, when there is room for its word, up to 100 bytes ending in a
// NUL.
std::string ReplyWithLengths(uint32_t addressLength, uint32_t textLength, size_t bodyBytes) {
    std::string s;
    PutU32(&s, NS_REPLY_MAGIC);
    PutU32(&s, addressLength);
    std::string body(bodyBytes, 'a');
    if (addressLength >= 1 && addressLength <= bodyBytes) {
        body[addressLength - 1] = '\0';
    }
    s += body.substr(0, addressLength <= bodyBytes ? addressLength : bodyBytes);
    if (addressLength <= bodyBytes) {
        PutU32(&s, textLength);
        const size_t text = textLength < 100 ? textLength : 100;
        s += std::string(text ? text - 1 : 0, 'b') + std::string(text ? 1 : 0, '\0');
    }
    return s;
}

int Valid(const std::string& bytes, int* length = nullptr) {
    CNsPackage package;
    LoadBytes(&package, bytes);
    const int result = package.ValidPackage();
    if (length != nullptr) {
        *length = package.Length();
    }
    return result;
}

TEST(NsPackageTest, WholeRequestsAndReplies) {
    const std::string request = Request("Nopra API", "ab", "md");
    EXPECT_EQ(request.size(), 32u);
    EXPECT_EQ(Valid(request), 32);
    const std::string reply = Reply("tcp://127.0.0.1:1\r\ntcp://127.0.0.1:2", "SYM");
    EXPECT_EQ(Valid(reply), static_cast<int>(reply.size()));
    // Bytes behind the unit are not part of it.
    int length = 0;
    EXPECT_EQ(Valid(reply + "next", &length), static_cast<int>(reply.size()));
    EXPECT_EQ(length, static_cast<int>(reply.size()));
}

TEST(NsPackageTest, EveryPrefixNeedsMore) {
    for (const std::string& unit : {Request("Nopra API", "ab", "md"), Reply("tcp://127.0.0.1:1", "SYM")}) {
        for (size_t n = 0; n < unit.size(); n++) {
            EXPECT_EQ(Valid(unit.substr(0, n)), -1) << n << " of " << unit.size();
        }
    }
}

TEST(NsPackageTest, MalformedUnits) {
    struct TCase {
        const char* what;
        std::string bytes;
    };
    std::string wrongMagic;
    PutU32(&wrongMagic, 0x12345678);
    std::string noNulAddresses = Reply("tcp://127.0.0.1:1", "SYM");
    noNulAddresses[8 + 17] = 'x';
    std::string noNulText = Reply("tcp://127.0.0.1:1", "SYM");
    noNulText.back() = 'x';
    std::string noNulRequest = Request("Nopra API", "ab", "md");
    noNulRequest[8 + 9] = 'x';
    std::string hugeRequestText;
    PutU32(&hugeRequestText, NS_REQUEST_MAGIC);
    PutU32(&hugeRequestText, 0xffffffffu);
    hugeRequestText += std::string(12, 'a');
    const TCase cases[] = {
        {"unknown magic", wrongMagic + std::string(20, 'x')},
        {"first text of 4089", ReplyWithLengths(4089, 1, 4089)},
        {"first text of 0", ReplyWithLengths(0, 1, 8)},
        {"second text of 0", ReplyWithLengths(10, 0, 10)},
        {"second text past the total", ReplyWithLengths(4000, 89, 4000)},
        {"first text without its NUL", noNulAddresses},
        {"second text without its NUL", noNulText},
        {"request text without its NUL", noNulRequest},
        {"request text longer than any unit", hugeRequestText},
        // The sum of the lengths would wrap round in 32 bits.
        {"lengths that wrap", ReplyWithLengths(4088, 0xfffffff0u, 4088)},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Valid(c.bytes), -2) << c.what;
    }
}

TEST(NsPackageTest, LongestReplyFits) {
    const std::string reply = ReplyWithLengths(4000, 88, 4000);
    EXPECT_EQ(reply.size(), static_cast<size_t>(CNsPackage::kMaxLength));
    EXPECT_EQ(Valid(reply), CNsPackage::kMaxLength);
}

}  // namespace
