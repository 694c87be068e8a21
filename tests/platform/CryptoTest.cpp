/*
 * Checks the crypto functions against fixed vectors that build on one another. Private keys of one
 * repeated byte give public keys, agreements between them give the input and the salt for HKDF,
 * and its 64 bytes of output are the two session keys used for sealing. The agreed secrets and
 * session keys are written out again as hex where they are used, so a broken step does not spread
 * to the later tests. The classes that work piece by piece, Gcm and Sha256, are compared with the
 * one-shot functions.
 */
#include <gtest/gtest.h>

#include "platform/Crypto.h"
#include "support/Hex.h"

namespace tw::crypto {
namespace {

using test::fromHex;
using test::repeated;

// The result is dereferenced unchecked, which holds because 32 bytes is the accepted length; 31
// and 33 are refused in a test below.
PrivateKey keyOf(std::uint8_t fill) {
    return *privateKeyFromRaw(repeated(fill, 32));
}

// Gives the public keys the same type as the results of fromHex, which a braced list in a
// range-for requires.
Bytes asBytes(std::span<const std::uint8_t> s) {
    return Bytes(s.begin(), s.end());
}

// Bytes 0 to 3 stay zero and the counter fills bytes 4 to 11, high byte first. Counter 5 sets only
// n[11]; counter 0x0102 puts 1 in n[10] and 2 in n[11].
Nonce nonceOf(std::uint64_t counter) {
    Nonce n{};
    for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    return n;
}

TEST(Crypto, PublicKeysMatchTheProtocolVectors) {
    struct Case {
        std::uint8_t fill;
        const char* publicHex;
    } cases[] = {
        {0x11, "7b4e909bbe7ffe44c465a220037d608ee35897d31ef972f07f74892cb0f73f13"},  // client long-term
        {0x22, "0faa684ed28867b97f4a6a2dee5df8ce974e76b7018e3f22a1c4cf2678570f20"},  // server long-term
        {0x33, "7b0d47d93427f8311160781c7c733fd89f88970aef490d8aa0ee19a4cb8a1b14"},  // client ephemeral
        {0x44, "ff2ee45601ec1b67310c7790404585ae697331eee1c1f8cf2419731c1fff3e6b"},  // server ephemeral
    };
    for (const auto& c : cases) EXPECT_EQ(hex(publicKey(keyOf(c.fill))), c.publicHex) << int(c.fill);
}

TEST(Crypto, IdsAreSha256OfPublicKeys) {
    EXPECT_EQ(hex(sha256(publicKey(keyOf(0x11)))),
              "d19bf3f082782c87b783fe7134698aeff6e66d9f86afaf7cf9e9b8bf40bab3ff");
    EXPECT_EQ(hex(sha256(publicKey(keyOf(0x22)))),
              "65cf5c9b1de5d41f758cb67f2d05f3e316a203fcb56351d9e3f158e02962c74d");
}

TEST(Crypto, AgreementIsSymmetricAndMatchesVectors) {
    // Each side combines its own private key with the public key of the other, and both must reach
    // the same secret.
    auto ephemeral = agree(keyOf(0x33), publicKey(keyOf(0x44)));
    auto ephemeralBack = agree(keyOf(0x44), publicKey(keyOf(0x33)));
    ASSERT_TRUE(ephemeral && ephemeralBack);
    EXPECT_EQ(*ephemeral, *ephemeralBack);
    EXPECT_EQ(hex(*ephemeral), "3c528e9fd39731b15d10de8feb5f71d3f65b73c993581dedb03315a9ed177730");
    auto longTerm = agree(keyOf(0x11), publicKey(keyOf(0x22)));
    ASSERT_TRUE(longTerm);
    EXPECT_EQ(hex(*longTerm), "9e004098efc091d4ec2663b4e9f5cfd4d7064571690b4bea97ab146ab9f35056");
}

TEST(Crypto, AgreementRefusesBadPeerKeys) {
    // An all-zero public key is of low order: the shared secret is all zero.
    EXPECT_FALSE(agree(keyOf(0x11), repeated(0, 32)));
    // Keys are exactly 32 bytes long: a shorter or longer one is refused, not padded or cut.
    EXPECT_FALSE(agree(keyOf(0x11), repeated(9, 31)));
    EXPECT_FALSE(privateKeyFromRaw(repeated(1, 31)));
    EXPECT_FALSE(privateKeyFromRaw(repeated(1, 33)));
}

TEST(Crypto, HkdfGivesTheModeTwoSessionKeys) {
    Bytes ikm = fromHex("3c528e9fd39731b15d10de8feb5f71d3f65b73c993581dedb03315a9ed177730");
    Bytes salt = fromHex("9e004098efc091d4ec2663b4e9f5cfd4d7064571690b4bea97ab146ab9f35056");
    // The info is the label (14 bytes), the mode byte, both ephemeral public keys and both ids,
    // client before server each time: 14 + 1 + 4 * 32 = 143. Another order would give other keys.
    Bytes info = bytesOf("twsync-session");
    info.push_back(2);
    for (auto part : {asBytes(publicKey(keyOf(0x33))), asBytes(publicKey(keyOf(0x44))),
                      fromHex("d19bf3f082782c87b783fe7134698aeff6e66d9f86afaf7cf9e9b8bf40bab3ff"),
                      fromHex("65cf5c9b1de5d41f758cb67f2d05f3e316a203fcb56351d9e3f158e02962c74d")})
        info.insert(info.end(), part.begin(), part.end());
    ASSERT_EQ(info.size(), 143u);
    // The first 32 bytes are the key c2s of the message vectors below, the other 32 are s2c.
    auto okm = hkdfSha256(ikm, salt, info, 64);
    ASSERT_TRUE(okm);
    EXPECT_EQ(hex(*okm),
              "3ff4713189d628e68a5fd6daeb61b11b9be745d80f432d733a8b341e5a5a27d8"
              "b1448d9b4947e2dc6ab03fe8d4814782722e83241f9b1a00ac9a55d687d0ab19");
}

TEST(Crypto, HkdfAnyLengthAndEmptyInputs) {
    // RFC 5869 test case 3: empty salt and info, 42 bytes.
    auto okm = hkdfSha256(repeated(0x0b, 22), {}, {}, 42);
    ASSERT_TRUE(okm);
    EXPECT_EQ(hex(*okm),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
    // 68 is no multiple of the 32-byte hash output: two full blocks and four bytes of a third.
    EXPECT_EQ(hkdfSha256(repeated(1, 32), repeated(2, 17), {}, 68)->size(), 68u);
    // An output length of zero is refused, although salt and info may be empty.
    EXPECT_FALSE(hkdfSha256(repeated(1, 32), {}, {}, 0));
}

TEST(Crypto, SealAndOpenMatchTheMessageVectors) {
    Key32 c2s{}, s2c{};
    Bytes c2sBytes = fromHex("3ff4713189d628e68a5fd6daeb61b11b9be745d80f432d733a8b341e5a5a27d8");
    Bytes s2cBytes = fromHex("b1448d9b4947e2dc6ab03fe8d4814782722e83241f9b1a00ac9a55d687d0ab19");
    std::copy(c2sBytes.begin(), c2sBytes.end(), c2s.begin());
    std::copy(s2cBytes.begin(), s2cBytes.end(), s2c.begin());

    // A message is one type byte and then its JSON text. The 1 + 12 bytes here grow by the 16-byte
    // tag to the 29 bytes expected below.
    Bytes bye{3};
    for (char c : std::string_view(R"({"op":"bye"})")) bye.push_back(static_cast<std::uint8_t>(c));
    auto sealed = seal(c2s, nonceOf(0), bye);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(hex(*sealed), "22f119a9e1ef3b0cb80a386bbfed7e7a786610c350e718b8ae64e493db");

    // 17 bytes: a message of the type byte alone and its tag.
    auto end = open(s2c, nonceOf(1), fromHex("6c61b2d18430e4ef646894e0b1f3c08d8f"));
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, Bytes{6});
}

TEST(Crypto, OpenRefusesTamperingWrongCounterAndShortInput) {
    Key32 key{};
    key.fill(7);
    Bytes plain = bytesOf("payload");
    Bytes sealed = *seal(key, nonceOf(5), plain);
    EXPECT_EQ(open(key, nonceOf(5), sealed), plain);
    // The counter is not part of the sealed bytes; it enters through the nonce, so both sides have
    // to count alike.
    EXPECT_FALSE(open(key, nonceOf(6), sealed));  // replayed under another counter
    Bytes tampered = sealed;
    tampered[0] ^= 1;
    EXPECT_FALSE(open(key, nonceOf(5), tampered));
    // One byte less than a tag, so there is nothing that could be verified.
    EXPECT_FALSE(open(key, nonceOf(5), Bytes(15, 0)));
    // A bare tag seals and opens an empty plaintext.
    EXPECT_EQ(open(key, nonceOf(1), *seal(key, nonceOf(1), Bytes{})), Bytes{});
}

TEST(Crypto, OneCipherSealsAndOpensAStreamInPlace) {
    Key32 key{};
    key.fill(9);
    // Each object keeps its key and direction for all messages; only the nonce changes from call
    // to call.
    Gcm sealer(key, Gcm::Direction::seal);
    Gcm opener(key, Gcm::Direction::open);
    // Sizes around the cipher's block and a large piece; each as sealing it alone gives.
    for (std::uint64_t counter = 0; std::size_t size : {0u, 1u, 15u, 16u, 17u, 1000u, 1u << 20}) {
        Bytes plain(size);
        for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + counter);
        // The cipher overwrites its input, so the plaintext is kept apart for the comparisons.
        Bytes data = plain;
        std::array<std::uint8_t, tagSize> tag{};
        ASSERT_TRUE(sealer.seal(nonceOf(counter), data, tag)) << size;
        // Gcm hands out the tag separately, while seal() appends it; joining the two makes the
        // results comparable.
        Bytes whole = data;
        whole.insert(whole.end(), tag.begin(), tag.end());
        EXPECT_EQ(whole, *seal(key, nonceOf(counter), plain)) << size;
        ASSERT_TRUE(opener.open(nonceOf(counter), data, tag)) << size;
        EXPECT_EQ(data, plain) << size;
        ++counter;
    }
    Bytes data = bytesOf("payload");
    std::array<std::uint8_t, tagSize> tag{};
    // The loop used the counters 0 to 6, so 40 does not repeat a nonce under this key.
    ASSERT_TRUE(sealer.seal(nonceOf(40), data, tag));
    Bytes copy = data;
    EXPECT_FALSE(opener.open(nonceOf(41), copy, tag)) << "another counter";
    // Taken afresh before each attempt, because open() works in place and a failed one may have
    // changed the bytes.
    copy = data;
    copy[0] ^= 1;
    EXPECT_FALSE(opener.open(nonceOf(40), copy, tag)) << "altered";
    copy = data;
    EXPECT_TRUE(opener.open(nonceOf(40), copy, tag)) << "a failure leaves the cipher usable";
    EXPECT_FALSE(sealer.open(nonceOf(40), data, tag)) << "a sealing cipher does not open";
}

TEST(Crypto, Sha256OfPiecesIsTheDigestOfTheWhole) {
    Sha256 pieces;
    // The empty piece must not alter the digest, which is that of "abc".
    for (std::string_view piece : {"a", "", "bc"}) pieces.add(bytesOf(piece));
    EXPECT_EQ(hex(pieces.digest()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const Bytes large(100000, 0x5a);
    Sha256 halves;
    // 33333 is 520 blocks of 64 bytes and 53 more, so the second piece continues inside a block.
    halves.add(std::span(large).first(33333));
    halves.add(std::span(large).subspan(33333));
    EXPECT_EQ(halves.digest(), sha256(large));
}

TEST(Crypto, RandomBytesDiffer) {
    EXPECT_EQ(randomBytes(32).size(), 32u);
    // Two equal draws of 32 random bytes are too unlikely to make this test fail by chance.
    EXPECT_NE(randomBytes(32), randomBytes(32));
    EXPECT_NE(generatePrivateKey(), generatePrivateKey());
}

}  // namespace
}  // namespace tw::crypto
