#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Json.h"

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

TEST(Json, ArrayElementsOneByOne) {
    std::vector<std::string> seen;
    auto collect = [&](Json&& element) { seen.push_back(*dumpJson(element)); };
    EXPECT_TRUE(parseJsonArray(R"([{"a":[1,{"b":2}]}, 5, "x", [1, [2]], {}])", collect));
    EXPECT_EQ(seen, (std::vector<std::string>{R"({"a":[1,{"b":2}]})", "5", R"("x")", "[1,[2]]", "{}"}))
        << "each element whole, nested parts inside it";
    seen.clear();
    EXPECT_TRUE(parseJsonArray("[]", collect));
    EXPECT_FALSE(parseJsonArray(R"({"a":1,"b":[2]})", collect)) << "an object is not an array";
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(parseJsonArray(R"([{"a":1}, {"b":)", collect)) << "cut short";
    EXPECT_FALSE(parseJsonArray(std::string(100, '[') + std::string(100, ']'), collect)) << "too deep";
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
