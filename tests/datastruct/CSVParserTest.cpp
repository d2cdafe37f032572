/*
 * Feeds single lines to CCSVParser and compares the tokens it hands out, and whether it reported
 * an error, with a table of expected results. Parse builds a fresh parser for the line, collects
 * tokens up to the first null and catches a report through the global sink, which is set before
 * parsing and taken down afterwards. The test names a failing row by the first 40 bytes of its
 * line.
 */
#include "datastruct/CSVParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event/EventMonitor.h"

namespace dravo_vbn {
namespace {

// The tokens of a line up to the first null, and whether the parser reported a malformed token.
struct TResult {
    std::vector<std::string> tokens;
    bool reported;
};

class CountingSink : public CReportSink {
public:
    void Write(const char*, int, const char* line, int) override { last = line; }
    std::string last;
};

TResult Parse(const std::string& line) {
    CountingSink sink;
    // The sink is a local object, so the global pointer must be cleared again before this function
    // returns, or it would dangle.
    g_pReportSink = &sink;
    g_nReportLevel = LOG_ERROR;
    TResult result{{}, false};
    CCSVParser parser(line.c_str());
    // The bound keeps a parser that fails to reach null from looping forever; the longest expected
    // row has three tokens.
    for (int i = 0; i < 10; i++) {
        char* token = parser.GetNextToken();
        if (token == nullptr) {
            break;
        }
        result.tokens.push_back(token);
    }
    EXPECT_EQ(parser.GetNextToken(), nullptr);  // null stays null
    g_pReportSink = nullptr;
    g_nReportLevel = 0;
    if (!sink.last.empty()) {
        EXPECT_EQ(
            sink.last,
            "vbn_frame 3 CCSVParser::dravo_vbn::CCSVParser::GetNextToken, content too long. max support len "
            "[2048]");
        result.reported = true;
    }
    return result;
}

TEST(CSVParser, Table) {
    struct Case {
        std::string line;
        std::vector<std::string> tokens;
        bool reported;
    };
    // 2048 bytes is the longest token accepted: max passes and max plus one byte is reported,
    // quoted or not, so the enclosing quotes do not count.
    const std::string max(2048, 'm');
    const Case cases[] = {
        {"a,b", {"a", "b"}, false},
        {"a,", {"a", ""}, false},
        {"", {""}, false},
        {",", {"", ""}, false},
        {"1,20211123,7\r\n", {"1", "20211123", "7"}, false},
        {"x\ny", {"x"}, false},
        {"\"say \"\"hi\"\"\",next", {"say \"hi\"", "next"}, false},
        {"\"a,b\",c", {"a,b", "c"}, false},
        {"\"\"", {""}, false},
        {"ab\"c,d", {"ab\"c", "d"}, false},
        {"\"open", {}, false},
        {"x,\"open,", {"x"}, false},
        {"\"q\"x,y", {}, true},
        {max + ",z", {max, "z"}, false},
        {max + "m,z", {}, true},
        {"\"" + max + "\",z", {max, "z"}, false},
        {"\"" + max + "m\",z", {}, true},
    };
    for (const Case& c : cases) {
        TResult r = Parse(c.line);
        EXPECT_EQ(r.tokens, c.tokens) << c.line.substr(0, 40);
        EXPECT_EQ(r.reported, c.reported) << c.line.substr(0, 40);
    }
}

}  // namespace
}  // namespace dravo_vbn
