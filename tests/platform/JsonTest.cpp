#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/Json.h"
#include "platform/JsonRecords.h"

namespace tw {
namespace {

TEST(Json, ParsingNeverThrows) {
    EXPECT_FALSE(parseJson("{"));
    EXPECT_FALSE(parseJson(""));
    EXPECT_FALSE(parseJson("\"\xff\""));  // not UTF-8
    EXPECT_TRUE(parseJson("[1,2]"));
    EXPECT_FALSE(parseJsonObject("[1,2]"));
    EXPECT_TRUE(parseJsonObject(R"({"a":1})"));
}

TEST(Json, DeepNestingIsRefusedBeforeItCanExhaustTheStack) {
    std::string deep = R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_FALSE(parseJson(deep));
    std::string shallow = std::string(64, '[') + std::string(64, ']');
    EXPECT_TRUE(parseJson(shallow));
    // Brackets inside strings are text, not nesting.
    EXPECT_TRUE(parseJsonObject(R"({"name":")" + std::string(200, '[') + R"(\"[["})"));
}

// Each record as "key=value;..." (values dumped), and "!" for an element that is no object.
struct Collected {
    std::vector<std::string> records;
    std::string current;
    int begins = 0;
    JsonRecordSink sink{
        .begin = [this] { ++begins; },
        .member = [this](std::string_view key,
                         Json&& value) { current += std::string(key) + "=" + *dumpJson(value) + ";"; },
        .end = [this] { records.push_back(std::exchange(current, "")); },
        .notRecord = [this] { records.push_back("!"); },
        .passed = {},
    };
};

TEST(JsonRecords, TheParserSaysHowMuchOfATextLiesBehindIt) {
    // About 3 MiB of records: the text is passed in steps, each at or behind every record read so far.
    std::string text = "[";
    for (int i = 0; i < 100000; ++i)
        text += (i ? "," : "") + std::string(R"({"name":"xxxxxxxxxxxxxxxxxxxx"})");
    text += "]";
    Collected c;
    std::vector<std::size_t> marks;
    std::vector<std::size_t> recordsAtMark;
    c.sink.passed = [&](std::size_t n) {
        marks.push_back(n);
        recordsAtMark.push_back(c.records.size());
    };
    ASSERT_TRUE(parseJsonRecords(text, "", c.sink));
    EXPECT_EQ(c.records.size(), 100000u);
    ASSERT_EQ(marks.size(), 4u) << "every MiB and at the end";
    EXPECT_EQ(marks.back(), text.size());
    for (std::size_t i = 0; i < marks.size(); ++i) {
        EXPECT_EQ(marks[i], std::min<std::size_t>((i + 1) << 20, text.size()));
        // A record is whole before the parser passes its last byte: 32 bytes per record here.
        EXPECT_GE(recordsAtMark[i] * 32 + 1, marks[i] - 32);
    }
    // Without it the same records come out.
    Collected plain;
    ASSERT_TRUE(parseJsonRecords(text, "", plain.sink));
    EXPECT_EQ(plain.records, c.records);
}

TEST(JsonRecords, ArrayOfRecordsMemberByMember) {
    Collected c;
    EXPECT_TRUE(parseJsonRecords(R"([{"a":[1,{"b":2}],"c":"x"}, 5, "x", [1, [2]], {}, {"d":{"e":1},"d":3}])",
                                 "", c.sink));
    EXPECT_EQ(c.records, (std::vector<std::string>{"a=null;c=\"x\";", "!", "!", "!", "", "d=null;d=3;"}))
        << "nested values arrive as null, every member in order, repeats included";
    EXPECT_EQ(c.begins, 1);

    struct Case {
        const char* text;
        bool ok;
        const char* why;
    } cases[] = {
        {"[]", true, "empty"},
        {R"({"a":1,"b":[2]})", false, "an object is not an array"},
        {R"([{"a":1}, {"b":)", false, "cut short"},
        {R"([{"a":1}] x)", false, "trailing text"},
        {"5", false, "a bare value"},
    };
    for (const auto& k : cases) {
        Collected fresh;
        EXPECT_EQ(parseJsonRecords(k.text, "", fresh.sink), k.ok) << k.why;
    }
    // The parser keeps its own stack: deep nesting inside a record is skipped, not a crash.
    Collected deep;
    const std::string nested = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_TRUE(parseJsonRecords(R"([{"a":)" + nested + "}]", "", deep.sink));
    EXPECT_EQ(deep.records, std::vector<std::string>{"a=null;"});
}

TEST(JsonRecords, RecordsUnderAKeyAndTheRestOfTheObject) {
    Collected c;
    Json rest;
    EXPECT_TRUE(parseJsonRecords(
        R"({"free":7,"items":[{"p":"a"},{"p":"b","s":1}],"nested":{"items":[{"p":"no"}]},"error":"x"})",
        "items", c.sink, &rest));
    EXPECT_EQ(c.records, (std::vector<std::string>{R"(p="a";)", R"(p="b";s=1;)"}));
    EXPECT_EQ(*dumpJson(rest), R"({"error":"x","free":7,"nested":null})")
        << "other members kept, nested ones as null";

    Collected repeated;
    EXPECT_TRUE(
        parseJsonRecords(R"({"items":[{"p":"a"}],"items":[{"p":"b"}]})", "items", repeated.sink, &rest));
    EXPECT_EQ(repeated.begins, 2) << "the reader starts over: the last array counts";

    Collected wrong;
    EXPECT_TRUE(parseJsonRecords(R"({"items":{"p":"a"}})", "items", wrong.sink, &rest));
    EXPECT_TRUE(wrong.records.empty());
    EXPECT_FALSE(parseJsonRecords(R"([{"p":"a"}])", "items", wrong.sink, &rest))
        << "an array is not an object";
}

TEST(JsonRecords, WrittenRecordsAreTheDumpOfTheirObjects) {
    // Plain text, text at the edges of printable ASCII, and text that needs escaping.
    for (const std::string name :
         {"q\"uote\\ \x01 \xC3\xA9", "d1/f2 ~!", "", "tab\there", "del\x7f", "/\x1f"}) {
        std::string text = "{";
        appendJsonBool(text, "a", true);
        appendJsonInt(text, "b", -9000000000);
        EXPECT_TRUE(appendJsonString(text, "c", name));
        EXPECT_FALSE(appendJsonString(text, "d", "bad\xff"));
        text += '}';
        EXPECT_EQ(text, *dumpJson(Json{{"a", true}, {"b", -9000000000}, {"c", name}})) << name;
    }
}

TEST(Json, DumpIsCompactSortedAndRefusesBadUtf8) {
    Json object = {{"b", 1}, {"a", "x"}};
    EXPECT_EQ(dumpJson(object), R"({"a":"x","b":1})");
    EXPECT_FALSE(dumpJson(Json{{"name", std::string("bad\xff")}}));
}

TEST(Json, ReadersAreLenient) {
    Json o = *parseJsonObject(
        R"({"s":"text","n":7,"f":-3.9,"t":true,"z":0,"big":1e30,"huge":18446744073709551615,"min":-9223372036854775808,"e":"busy"})");
    struct IntCase {
        const char* key;
        std::int64_t expected;
    } ints[] = {
        {"n", 7},
        {"f", -3},     // a fraction is cut toward zero
        {"t", 99},     // a boolean is never an integer
        {"s", 99},     // a string is not a number
        {"big", 99},   // beyond Int64: the default
        {"huge", 99},  // beyond Int64 as unsigned: the default
        {"min", std::numeric_limits<std::int64_t>::min()},
        {"missing", 99},
    };
    for (const auto& c : ints) EXPECT_EQ(jsonInt(o, c.key, 99), c.expected) << c.key;

    EXPECT_EQ(jsonString(o, "s", "d"), "text");
    EXPECT_EQ(jsonString(o, "n", "d"), "d");
    EXPECT_TRUE(jsonBool(o, "t"));
    EXPECT_TRUE(jsonBool(o, "n"));  // a number counts as a boolean
    EXPECT_FALSE(jsonBool(o, "z"));
    EXPECT_FALSE(jsonBool(o, "s"));
    EXPECT_EQ(jsonString(nullptr, "s", "d"), "d");
    Json array = Json::array({1});
    EXPECT_EQ(jsonInt(&array, "n", 5), 5);
}

TEST(Json, ErrorCodeOfAReply) {
    EXPECT_EQ(jsonError(std::optional<Json>{}), "connection");
    EXPECT_EQ(jsonError(parseJsonObject(R"({"error":"busy"})")), "busy");
    EXPECT_EQ(jsonError(parseJsonObject(R"({"error":5})")), "");
    EXPECT_EQ(jsonError(parseJsonObject(R"({"ok":true})")), "");
}

}  // namespace
}  // namespace tw
