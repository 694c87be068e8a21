/*
 * Builds event ids and turns sizes, times and free text into short strings for messages and file
 * names. fileSafeName reads its text as UTF-8 code points through decodeAt and puts each one it
 * meets at either end to isSpace, so wide Unicode spaces go as well as ASCII ones. sizeText
 * formats through oneDecimal from one mebibyte up. No function here keeps state between calls.
 */
#include "storage/ReportRecords.h"

#include <charconv>
#include <ctime>

#include "platform/Bytes.h"
#include "platform/Crypto.h"

namespace tw {
namespace {

// Unicode space separators (category Zs) and the tab: what the trim removes.
bool isSpace(char32_t c) {
    return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `at` and its length in bytes; a stray byte counts alone.
std::pair<char32_t, std::size_t> decodeAt(std::string_view s, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b = byte(at);
    std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is not read past it: its lead byte counts alone.
    if (at + length > s.size()) return {b, 1};
    char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {b, 1};
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    return {c, length};
}

std::string oneDecimal(double value, std::string_view unit) {
    char text[64];
    // to_chars ignores the process locale, so the decimal point stays a ".".
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    return std::string(text, result.ptr) + " " + std::string(unit);
}

}  // namespace

std::string newEventId() {
    Bytes b = crypto::randomBytes(16);
    // Byte 6 becomes hex digits 12 and 13, byte 8 digits 16 and 17, so the third group starts with
    // 4 and the fourth with 8, 9, A or B.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string h = hex(b);
    for (char& c : h)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
           h.substr(20);
}

std::string fileSafeName(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '/' || c == ':') c = '_';
    std::size_t start = 0;
    while (start < out.size()) {
        auto [c, length] = decodeAt(out, start);
        if (!isSpace(c)) break;
        start += length;
    }
    std::size_t end = out.size();
    while (end > start) {
        // Steps back over continuation bytes to the lead byte: U+3000 is E3 80 80, so the search
        // goes from the last 80 to E3, and the decoded length 3 ends exactly at `end`.
        std::size_t at = end - 1;
        while (at > start && (static_cast<unsigned char>(out[at]) & 0xC0) == 0x80) --at;
        auto [c, length] = decodeAt(out, at);
        if (at + length != end || !isSpace(c)) break;
        end = at;
    }
    out = out.substr(start, end - start);
    return out.empty() ? "_" : out;
}

std::string sizeText(std::int64_t bytes) {
    constexpr std::int64_t gib = 1'073'741'824, mib = 1'048'576;
    if (bytes >= gib) return oneDecimal(static_cast<double>(bytes) / static_cast<double>(gib), "GB");
    if (bytes >= mib) return oneDecimal(static_cast<double>(bytes) / static_cast<double>(mib), "MB");
    // Whole division drops the fraction: 12,800 bytes give "12 KB", and 0 to 1023 bytes give "0
    // KB".
    return std::to_string(bytes / 1024) + " KB";
}

std::string timeText(std::chrono::system_clock::time_point time) {
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

}  // namespace tw
