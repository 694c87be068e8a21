#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>

#include "platform/Json.h"

namespace tw {

// What a stream of records hands over: each member of each record (a value
// nested inside a record arrives as null, so that the readers take it as
// mistyped), the end of each record, and each element that is no object.
// `begin` is called where the array starts (again for a repeated key: the
// last one counts, as in a parsed document).
// When given, `passed` is told now and then how many bytes of a text the
// parser has left behind for good (parsing from a text, not a stream).
struct JsonRecordSink {
    std::function<void()> begin;
    std::function<void(std::string_view key, Json&& value)> member;
    std::function<void()> end;
    std::function<void()> notRecord;
    std::function<void(std::size_t)> passed;
};

// Reads a JSON array of flat objects ("records") as the text is parsed,
// without building a document: a long array never stands in memory whole.
// With an empty `arrayKey` the text must be that array; otherwise it must be
// an object, the records stand under `arrayKey`, and its other members go to
// `rest` (nested ones as null). False when the text is not JSON or not of that shape.
bool parseJsonRecords(std::string_view text, std::string_view arrayKey, const JsonRecordSink& sink,
                      Json* rest = nullptr);
// The same from a stream, read to its end: a long text never stands in memory either.
bool parseJsonRecords(std::istream& text, std::string_view arrayKey, const JsonRecordSink& sink,
                      Json* rest = nullptr);

// Write a record member by member, as the compact dump of its object would:
// the caller opens it with "{", adds the members in ascending key order (the
// keys are plain names, written as given) and closes it with "}". Building no
// object, a long list of records costs its text alone.
void appendJsonBool(std::string& out, std::string_view key, bool value);
void appendJsonInt(std::string& out, std::string_view key, std::int64_t value);
// False, with nothing written, when the text is not valid UTF-8.
bool appendJsonString(std::string& out, std::string_view key, std::string_view text);

}  // namespace tw
