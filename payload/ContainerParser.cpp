// The container image: magic "QVPAYLD1", a 32-bit entry count, then for each
// entry a 16-bit name length, the UTF-8 name, a 64-bit content size and the
// content. Every integer is little-endian. The image is untrusted input, so
// every length is compared with the bytes actually left before it is used.
#include <algorithm>
#include <cstring>
#include <set>

#include "payload/Payload.h"

namespace qv {

namespace {

// Reads the image front to back; never looks past its end.
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& bytes) : data_(bytes.data()), size_(bytes.size()) {}

    std::size_t Left() const { return size_ - position_; }
    const std::uint8_t* Here() const { return data_ + position_; }
    bool AtEnd() const { return position_ == size_; }

    // Callers check Left() first.
    std::uint64_t Read(std::size_t width) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{data_[position_ + i]} << (8 * i);
        position_ += width;
        return value;
    }
    void Skip(std::size_t count) { position_ += count; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

}  // namespace

bool PayloadNameAllowed(const std::u16string& name) {
    if (name.empty()) return false;
    // Rooted and network paths: "\" first ("/" has already become "\").
    if (name.front() == u'\\') return false;
    // Drive letters and alternate data streams.
    if (name.find(u':') != std::u16string::npos) return false;
    // Any parent-directory step, and with it any ".." inside a component.
    if (name.find(u"..") != std::u16string::npos) return false;
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t end = std::min(name.find(u'\\', start), name.size());
        if (ProblemOfComponent(name.substr(start, end - start)) != ComponentProblem::None) return false;
        start = end + 1;
    }
    return true;
}

namespace {

// Entries that would be one file to Windows, or a file where a directory must be.
class NameCollisions {
public:
    // False when `name` collides with an entry seen before.
    bool Add(const std::u16string& name) {
        const std::u16string folded = FoldNameCase(name);
        if (files_.count(folded) != 0 || directories_.count(folded) != 0) return false;
        for (std::size_t at = folded.find(u'\\'); at != std::u16string::npos; at = folded.find(u'\\', at + 1)) {
            const std::u16string directory = folded.substr(0, at);
            if (files_.count(directory) != 0) return false;
            directories_.insert(directory);
        }
        files_.insert(folded);
        return true;
    }

private:
    std::set<std::u16string> files_;
    std::set<std::u16string> directories_;
};

}  // namespace

bool ParseContainer(Payload& payload, NameDecoder decodeName) {
    payload.entries.clear();
    Reader reader(payload.bytes);

    if (reader.Left() < sizeof kPayloadMagic) return false;
    if (std::memcmp(reader.Here(), kPayloadMagic, sizeof kPayloadMagic) != 0) return false;
    reader.Skip(sizeof kPayloadMagic);

    if (reader.Left() < 4) return false;
    const std::uint32_t count = static_cast<std::uint32_t>(reader.Read(4));
    NameCollisions collisions;

    for (std::uint32_t index = 0; index < count; ++index) {
        if (reader.Left() < 2) return false;
        const std::size_t nameLength = static_cast<std::size_t>(reader.Read(2));
        if (reader.Left() < nameLength) return false;

        // Bytes that are not UTF-8 leave the name empty, which the name rules refuse.
        std::u16string name;
        if (!decodeName(reinterpret_cast<const char*>(reader.Here()), nameLength, name)) name.clear();
        reader.Skip(nameLength);

        if (reader.Left() < 8) return false;
        const std::uint64_t dataSize = reader.Read(8);
        // Compared with what is left, never added to the position first.
        if (dataSize > reader.Left()) return false;

        for (char16_t& unit : name) {
            if (unit == u'/') unit = u'\\';
        }
        if (!PayloadNameAllowed(name) || !collisions.Add(name)) return false;

        payload.entries.push_back(PayloadEntry{std::move(name), reader.Here(), dataSize});
        reader.Skip(static_cast<std::size_t>(dataSize));
    }

    return reader.AtEnd() && !payload.entries.empty();
}

}  // namespace qv
