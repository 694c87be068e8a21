#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <istream>
#include <span>
#include <streambuf>
#include <utility>

#include "files/PathRules.h"
#include "platform/AtomicFile.h"
#include "platform/FileHandle.h"
#include "platform/Json.h"
#include "platform/JsonRecords.h"
#include "storage/Store.h"

namespace tw {
namespace {

// A file read in pieces for a parser, each piece added to the file's digest as it passes.
class HashingReader final : public std::streambuf {
public:
    explicit HashingReader(int fd) : fd(fd) {}

    // The digest of every byte of the file (those the parser left are read now);
    // nullopt when the file could not be read.
    std::optional<std::array<std::uint8_t, 32>> digestOfAll() {
        while (underflow() != traits_type::eof()) setg(piece.data(), piece.data(), piece.data());
        if (failed) return std::nullopt;
        return hash.digest();
    }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        for (;;) {
            const ssize_t n = fd < 0 ? -1 : ::read(fd, piece.data(), piece.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed = failed || n < 0;
                return traits_type::eof();
            }
            hash.add(
                std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), static_cast<std::size_t>(n)));
            setg(piece.data(), piece.data(), piece.data() + n);
            return traits_type::to_int_type(piece[0]);
        }
    }

private:
    const int fd;
    crypto::Sha256 hash;
    std::array<char, 65536> piece{};
    bool failed = false;
};

// One member of a stored entry; a repeated key counts by its last value.
void readMember(BaseEntry& entry, std::string_view key, const Json& value) {
    if (key == "d")
        entry.dir = jsonBoolValue(value);
    else if (key == "pp")
        entry.phonePath = jsonStringValue(value, "");
    else if (key == "lp")
        entry.localPath = jsonStringValue(value, "");
    else if (key == "ps")
        entry.phoneSize = jsonIntValue(value, 0);
    else if (key == "pm")
        entry.phoneTime = jsonIntValue(value, 0);
    else if (key == "ls")
        entry.localSize = jsonIntValue(value, 0);
    else if (key == "lm")
        entry.localTime = jsonIntValue(value, 0);
    else if (key == "pi")
        entry.phoneNode = jsonIntValue(value, 0);
    else if (key == "ln")
        entry.localNode = jsonIntValue(value, 0);
}

// One entry as the dump of its object writes it; false when a path is not valid UTF-8.
bool appendEntry(std::string& out, const BaseEntry& entry) {
    out += '{';
    appendJsonBool(out, "d", entry.dir);
    appendJsonInt(out, "lm", entry.localTime);
    appendJsonInt(out, "ln", entry.localNode);
    if (!appendJsonString(out, "lp", entry.localPath)) return false;
    appendJsonInt(out, "ls", entry.localSize);
    appendJsonInt(out, "pi", entry.phoneNode);
    appendJsonInt(out, "pm", entry.phoneTime);
    if (!appendJsonString(out, "pp", entry.phonePath)) return false;
    appendJsonInt(out, "ps", entry.phoneSize);
    out += '}';
    return true;
}

// Hands the bytes of a base to `take` entry by entry, in ascending key order,
// so that one base always gives the same bytes; false when a path cannot be written.
template <typename Take>
bool writeBase(const Base& base, Take take) {
    take("[");
    std::string piece;
    for (const auto& [key, entry] : base) {
        piece.assign(piece.empty() ? "" : ",");  // a comma before every entry but the first
        if (!appendEntry(piece, entry)) return false;
        take(piece);
    }
    take("]");
    return true;
}

}  // namespace

std::optional<std::filesystem::path> Store::baseFile(std::string_view pairId) const {
    // A pair id read from the settings file must not lead out of "state".
    if (pairId.find('/') != std::string_view::npos || pairId.find('\0') != std::string_view::npos)
        return std::nullopt;
    return folderValue / "state" / (std::string(pairId) + ".json");
}

Base Store::loadBase(std::string_view pairId) {
    auto file = baseFile(pairId);
    // Non-blocking so that a FIFO in its place cannot hang the open; a regular file ignores it.
    FileHandle fd(file ? ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1);
    struct stat st {};
    const bool readable = fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    HashingReader reader(fd.get());
    std::istream text(&reader);
    Base base;
    // Read entry by entry as the text is parsed: a large base never stands in memory as a whole document.
    BaseEntry entry;
    bool allObjects = true;
    JsonRecordSink sink;
    sink.begin = [&] { base.clear(); };
    sink.member = [&](std::string_view key, Json&& value) { readMember(entry, key, value); };
    sink.end = [&] {
        // The later of two entries with one key wins.
        // Written in key order: each entry goes at the end, with no search.
        base.insert_or_assign(normalKey(entry.phonePath), entry);
        entry = BaseEntry();
    };
    sink.notRecord = [&] { allObjects = false; };
    const bool array = readable && parseJsonRecords(text, "", sink);
    const auto digest = readable ? reader.digestOfAll() : std::nullopt;
    {
        std::lock_guard held(lock);
        if (digest) {
            lastState.insert_or_assign(std::string(pairId), *digest);
        } else if (auto it = lastState.find(pairId); it != lastState.end()) {
            lastState.erase(it);
        }
    }
    if (!array || !allObjects) return {};
    return base;
}

void Store::saveBase(std::string_view pairId, const Base& base) {
    // First only the digest: an unchanged base costs no copy of its text.
    crypto::Sha256 hash;
    if (!writeBase(base, [&](std::string_view text) { hash.add(byteSpan(text)); })) return;
    const auto digest = hash.digest();
    {
        std::lock_guard held(lock);
        auto it = lastState.find(pairId);
        if (it != lastState.end() && it->second == digest) return;
    }
    std::string bytes;
    writeBase(base, [&](std::string_view text) { bytes += text; });
    auto file = baseFile(pairId);
    if (!file || !writeFileAtomically(*file, bytes)) return;
    std::lock_guard held(lock);
    lastState.insert_or_assign(std::string(pairId), digest);
}

}  // namespace tw
