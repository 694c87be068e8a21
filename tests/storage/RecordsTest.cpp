#include <gtest/gtest.h>

#include "storage/Records.h"

namespace tw {
namespace {

Phone device(std::string name, std::string custom, std::string model) {
    return Phone{"id", std::move(name), std::move(custom), std::move(model), Bytes(32, 1), "", 0, false, {}};
}

TEST(Records, PhoneTitle) {
    struct Case {
        const char* name;
        const char* custom;
        const char* model;
        const char* title;
    } cases[] = {
        {"iPhone", "Work phone", "iPhone15,2", "Work phone"},  // the user's name wins over everything
        {"iPhone", "   ", "iPhone15,2", "   "},                // blanks are a name, not nothing
        {"IPHONE", "", "iPhone15,2", "iPhone 14 Pro"},         // generic name in any case: the model's name
        {"iphone", "", "iPhone15,2", "iPhone 14 Pro"},
        {"ipad", "", "iPad14,1", "iPad mini (6th generation)"},
        {"iphone", "", "iPhone99,1", "iphone (iPhone99,1)"},  // unknown model: the stored name keeps its case
        {"", "", "iPhone99,1", "iPhone (iPhone99,1)"},
        {"", "", "", "iPhone"},
        {"Kitchen iPad", "", "iPad14,1", "Kitchen iPad"},  // only the exact generic names are replaced
        {"Studio", "", "Mac", "Studio"},                   // a computer shows its name
        {"", "", "Mac", "iPhone (Mac)"},                   // "Mac" is not in the model table
        {"Café", "", "iPhone15,2", "Café"},
    };
    for (const auto& c : cases) EXPECT_EQ(phoneTitle(device(c.name, c.custom, c.model)), c.title) << c.name;
}

TEST(Records, ModelName) {
    EXPECT_EQ(modelName("iPhone8,1"), "iPhone 6s");  // first of the table
    EXPECT_EQ(modelName("iPhone9,3"), "iPhone 7");   // two identifiers, one name
    EXPECT_EQ(modelName("iPhone19,4"), "iPhone Duo");
    EXPECT_EQ(modelName("iPad13,10"), "iPad Pro (12.9-inch) (5th generation)");
    EXPECT_EQ(modelName("iPad19,2"), "iPad mini (A20 Pro)");  // last of the table
    EXPECT_EQ(modelName("Mac"), "");
    EXPECT_EQ(modelName(""), "");
    EXPECT_EQ(modelName("iphone15,2"), "");  // exact match only
    EXPECT_EQ(modelName("iPhone15,2 "), "");
}

TEST(Records, EqualityCoversEveryFieldUnderCanonicalEquivalence) {
    Phone phone{"ab",  "Caf\xC3\xA9", "",
                "Mac", Bytes(32, 7),  "10.0.0.2",
                52611, true,          {{"/a", "/b", 1}, {"/c", "/d", 2}}};
    Phone decomposed = phone;
    decomposed.name = "Cafe\xCC\x81";
    EXPECT_EQ(phone, decomposed);  // composed and decomposed forms are one text

    Phone reordered = phone;
    std::swap(reordered.shared[0], reordered.shared[1]);
    EXPECT_NE(phone, reordered);  // list order matters

    Phone otherCase = phone;
    otherCase.name = "CAF\xC3\x89";
    EXPECT_NE(phone, otherCase);

    Phone otherKey = phone;
    otherKey.key[31] = 8;
    EXPECT_NE(phone, otherKey);

    Phone otherPort = phone;
    otherPort.port = 52612;
    EXPECT_NE(phone, otherPort);

    Phone otherShared = phone;
    otherShared.shared[1].id = 3;
    EXPECT_NE(phone, otherShared);

    Pair pair{"p1", "ab", "Docs", "Docs", 4, "/home/u/Docs", 0};
    Pair allowed = pair;
    allowed.allowDeletes = 1;
    EXPECT_NE(pair, allowed);
    Pair moved = pair;
    moved.phonePath = "Docs2";
    EXPECT_NE(pair, moved);
    EXPECT_EQ(pair, Pair(pair));
}

}  // namespace
}  // namespace tw
