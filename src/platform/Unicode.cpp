/*
 * Text comes in as UTF-8 bytes, is checked by isValidUtf8 where bad bytes matter, goes through ICU
 * as UTF-16 and returns by way of toUtf8. Plain ASCII takes a short path in nfc and lowercased.
 * When ICU reports a failure, the functions fall back to the input as it stands or to a simpler
 * count. No state is kept between calls.
 */
#include "platform/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace tw::unicode {
namespace {

std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Plain ASCII is its own normal form and lowercases byte by byte: most names
// never need the round trip through UTF-16.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// U8_NEXT moves i past one character and leaves c negative when its bytes are ill-formed. Empty
// text is valid.
bool isValidUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::optional<std::string> percentEncoded(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::string out;
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return std::nullopt;
        // Decided by Unicode category, so "é" stays as it is, while a space becomes "%20".
        const bool kept = (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0 || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (kept) {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            continue;
        }
        // Every byte of the character is written as two hex digits: "€" is E2 82 AC and becomes
        // "%E2%82%AC".
        for (int32_t b = start; b < i; ++b) {
            out += '%';
            out += digits[s[b] >> 4];
            out += digits[s[b] & 0xF];
        }
    }
    return out;
}

std::string repairedUtf8(std::string_view text) {
    if (isValidUtf8(text)) return std::string(text);
    return toUtf8(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size())));
}

std::string nfc(std::string_view text) {
    // Invalid text must leave here, since fromUTF8 would put U+FFFD in place of its bad bytes and
    // so change a name.
    if (isAscii(text) || !isValidUtf8(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) return std::string(text);
    // ICU calls do nothing when handed a status that already holds a failure, so a failed check
    // above must not carry over into normalize.
    status = U_ZERO_ERROR;
    icu::UnicodeString result = normalizer->normalize(source, status);
    return U_FAILURE(status) ? std::string(text) : toUtf8(result);
}

std::string lowercased(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    if (!isValidUtf8(text)) return std::string(text);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    // The root locale keeps the result the same for every user; under a Turkish locale "I" would
    // become a dotless "ı".
    s.toLower(icu::Locale::getRoot());
    return toUtf8(s);
}

// Counts the boundaries after the start of the text: "e" followed by a combining accent has one,
// at 2, and counts as 1. Empty text gives 0, and without a break iterator code points are counted
// instead.
std::size_t graphemeCount(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return static_cast<std::size_t>(s.countChar32());
    it->setText(s);
    std::size_t count = 0;
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
    return count;
}

void sortNaturally(std::vector<std::string>& texts) {
    // The C locale's collation orders by code point, capitals first: no file
    // manager shows names that way, so it falls back to the root order.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    // On failure the list keeps the order it came in.
    if (U_FAILURE(status)) return;
    // At primary strength "a", "A" and "á" compare equal, which is why the sort below has to be
    // stable.
    collator->setStrength(icu::Collator::PRIMARY);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    if (U_FAILURE(status)) return;
    std::stable_sort(texts.begin(), texts.end(), [&](const std::string& a, const std::string& b) {
        UErrorCode error = U_ZERO_ERROR;
        return collator->compareUTF8(a, b, error) == UCOL_LESS;
    });
}

}  // namespace tw::unicode
