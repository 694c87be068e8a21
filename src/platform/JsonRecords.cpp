/*
 * Streams records out of JSON text through parser events, and writes records straight into a
 * string. The reader's depth count decides whether a value belongs to a record, to the records'
 * array or to the object around it, and so whether it goes to the sink, to `rest` or nowhere. The
 * sink is called while parsing still runs, so records may have been handed over before a later
 * error makes the result false. The append functions share one rule for commas, taken from the
 * last character of the output.
 */
#include "platform/JsonRecords.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace tw {
namespace {

// The parser's events, followed with a depth count (the number of open
// containers). The parser keeps its own stack and never recurses, so no
// nesting is too deep for it.
class RecordReader {
public:
    RecordReader(std::string_view arrayKey, const JsonRecordSink& sink, Json* rest)
        : arrayKey(arrayKey), sink(sink), rest(rest) {}

    // What a handler returns tells the parser whether to go on: false ends the parse and becomes
    // its result.
    bool null() { return value(Json()); }
    bool boolean(bool v) { return value(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return value(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return value(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return value(Json(v)); }
    bool string(Json::string_t& v) { return value(Json(std::move(v))); }
    bool binary(Json::binary_t&) { return value(Json()); }

    bool start_object(std::size_t) { return open(false); }
    bool start_array(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Only keys at a depth whose values are reported are kept; those inside nested values are
    // passed over.
    bool key(Json::string_t& k) {
        if (atRecordMember() || atRestMember()) pending = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // With the records under a key, the outer object's members stand at depth 1, the array's
    // elements at 2 (the value of `records`) and a record's members at 3. For a bare array the
    // last two are 1 and 2.
    bool atRecordMember() const { return inRecord && depth == records + 1; }
    bool atElement() const { return records > 0 && !inRecord && depth == records; }
    bool atRestMember() const { return !arrayKey.empty() && depth == 1; }

    bool value(Json&& v) {
        if (depth == 0) return false;  // a bare value is no array and no object
        // A value deeper than these places matches none of them and is dropped: its container was
        // dealt with when it opened.
        if (atRecordMember())
            sink.member(pending, std::move(v));
        else if (atElement())
            sink.notRecord();
        else if (atRestMember() && rest)
            (*rest)[pending] = std::move(v);
        return true;
    }

    bool open(bool array) {
        if (depth == 0) {
            // The top level: the records themselves, or the object holding them.
            if (array != arrayKey.empty()) return false;
            if (array) startRecords();
        } else if (atRecordMember()) {
            sink.member(pending, Json());
        } else if (atElement()) {
            if (array)
                sink.notRecord();
            else
                inRecord = true;
        } else if (atRestMember()) {
            // Only an array under the key starts the records; an object there goes to `rest` as
            // null, like other nested members.
            if (array && pending == arrayKey)
                startRecords();
            else if (rest)
                (*rest)[pending] = Json();
        }
        // Raised after the tests above, which place a container by the depth it stands in.
        ++depth;
        return true;
    }

    void startRecords() {
        // The array itself is not yet counted in `depth`, hence the one added.
        records = depth + 1;
        if (sink.begin) sink.begin();
    }

    bool close() {
        // Lowered first, so that `depth` is that of the surrounding container: closing a record
        // leaves it at `records`, closing the array one below.
        --depth;
        if (inRecord && depth == records) {
            inRecord = false;
            sink.end();
        } else if (depth + 1 == records) {
            records = 0;
        }
        return true;
    }

    const std::string_view arrayKey;
    const JsonRecordSink& sink;
    Json* rest;
    int depth = 0;
    int records = 0;  // the depth of the records' array while inside it, else 0
    bool inRecord = false;
    std::string pending;  // the key whose value comes next
};

// Walks a text for the parser, telling the sink each time another step of it lies behind.
class PassingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    static constexpr std::size_t step = 1 << 20;

    PassingIterator(std::string_view text, std::size_t at, const JsonRecordSink* sink)
        : text(text), at(at), mark(std::min(at + step, text.size())), sink(sink) {}

    reference operator*() const { return text[at]; }
    PassingIterator& operator++() {
        // A step is 1 MiB, so a text of 2.5 MiB is reported at 1048576, 2097152 and, at its end,
        // 2621440 bytes.
        if (++at == mark) {
            sink->passed(at);
            mark = std::min(mark + step, text.size());
        }
        return *this;
    }
    PassingIterator operator++(int) {
        PassingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const PassingIterator& other) const { return at == other.at; }

private:
    std::string_view text;
    std::size_t at;
    std::size_t mark;  // where the sink is told next
    const JsonRecordSink* sink;
};

void appendKey(std::string& out, std::string_view key) {
    // No comma at the very start or right after the opening brace. A string value cannot be
    // mistaken for that brace, since it ends with its quote.
    if (!out.empty() && out.back() != '{') out += ',';
    out += '"';
    out += key;
    out += "\":";
}

}  // namespace

void appendJsonBool(std::string& out, std::string_view key, bool value) {
    appendKey(out, key);
    out += value ? "true" : "false";
}

void appendJsonInt(std::string& out, std::string_view key, std::int64_t value) {
    appendKey(out, key);
    // The longest value, -9223372036854775808, takes 20 characters. to_chars writes no terminating
    // zero, so the end it returns marks the length.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

bool appendJsonString(std::string& out, std::string_view key, std::string_view text) {
    // Printable ASCII with nothing to escape is written as it is, as the dump would.
    const bool plain = std::all_of(text.begin(), text.end(),
                                   [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; });
    if (plain) {
        appendKey(out, key);
        out += '"';
        out += text;
        out += '"';
        return true;
    }
    auto quoted = dumpJson(Json(text));
    if (!quoted) return false;
    // The key is added only once quoting has succeeded, so a failure leaves `out` as it was.
    appendKey(out, key);
    out += *quoted;
    return true;
}

bool parseJsonRecords(std::string_view text, std::string_view arrayKey, const JsonRecordSink& sink,
                      Json* rest) {
    if (rest) *rest = Json::object();
    RecordReader reader(arrayKey, sink, rest);
    if (!sink.passed) return Json::sax_parse(text.begin(), text.end(), &reader);
    return Json::sax_parse(PassingIterator(text, 0, &sink), PassingIterator(text, text.size(), &sink),
                           &reader);
}

bool parseJsonRecords(std::istream& text, std::string_view arrayKey, const JsonRecordSink& sink, Json* rest) {
    if (rest) *rest = Json::object();
    RecordReader reader(arrayKey, sink, rest);
    return Json::sax_parse(text, &reader);
}

}  // namespace tw
