// Resources of a PE image (PE32 and PE32+), read from its bytes. Pure
// functions over a byte span: no platform, no I/O. Every offset read from the
// image is checked against its size before it is followed, so a truncated or
// hostile image gives an answer, never a read outside it. The emulation
// reads version resources with it, the packager finds payloads with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pe {

struct Span {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// A resource type or name: a 16-bit id, or a string compared without regard to ASCII case.
struct ResourceKey {
    bool isId = true;
    std::uint16_t id = 0;
    std::u16string name;
    ResourceKey(std::uint16_t value) : isId(true), id(value) {}                 // NOLINT: ids read naturally
    ResourceKey(std::u16string value) : isId(false), name(std::move(value)) {}  // NOLINT
    ResourceKey(const char16_t* value) : isId(false), name(value) {}            // NOLINT
};

enum class ResourceStatus {
    Found,
    NotPe,     // not a PE image at all
    NotFound,  // a PE image without that resource
    Damaged,   // a PE image whose headers or resource tables point outside it
};

struct ResourceLookup {
    ResourceStatus status = ResourceStatus::NotPe;
    Span data;  // inside the image, when found
};

// Resource `type`/`name` in its first language (as FindResourceW without a
// language finds it); with a null `name`, the first name of `type`.
ResourceLookup LookupResource(Span image, const ResourceKey& type, const ResourceKey* name);

// The data of resource `type`/`name` (its first language), as a span of `image`.
std::optional<Span> FindResource(Span image, const ResourceKey& type, const ResourceKey& name);
// The data of the first resource of `type` (first name, first language).
std::optional<Span> FindFirstResource(Span image, const ResourceKey& type);

}  // namespace pe
