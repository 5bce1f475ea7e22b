// Only the PE file header is read: its signature, the machine and the DLL
// flag are what decide whether Windows' loader takes the file as an x64 DLL
// at all.
#include "tools/PluginImage.h"

#include <cstdint>
#include <cstdio>
#include <fstream>

namespace qvpack {

namespace {

constexpr std::uint16_t kMachineX64 = 0x8664;
constexpr std::uint16_t kFileDll = 0x2000;

std::uint32_t Le(const std::vector<unsigned char>& bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int k = count - 1; k >= 0; --k) value = (value << 8) | bytes[at + static_cast<std::size_t>(k)];
    return value;
}

bool IsPluginName(const std::string& name) {
    const std::string prefix = "contents\\win64\\";
    std::string lower;
    for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string rest = lower.substr(prefix.size());
    return rest.size() > 4 && rest.find('\\') == std::string::npos && rest.compare(rest.size() - 4, 4, ".ofx") == 0;
}

std::string MachineName(std::uint16_t machine) {
    switch (machine) {
        case 0x014C:
            return "32-bit x86";
        case 0xAA64:
            return "ARM64";
        case 0x01C4:
            return "32-bit ARM";
        default: {
            char text[32];
            std::snprintf(text, sizeof text, "machine 0x%04X", machine);
            return text;
        }
    }
}

// Empty when the header is that of an x64 DLL, else what the file is.
std::string WhatItIs(const std::vector<unsigned char>& head) {
    if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return "not a Windows DLL (no MZ header)";
    const std::size_t pe = Le(head, 0x3C, 4);
    if (pe > head.size() || head.size() - pe < 24 || Le(head, pe, 4) != 0x00004550)
        return "not a Windows DLL (no PE header)";
    const std::uint16_t machine = static_cast<std::uint16_t>(Le(head, pe + 4, 2));
    const bool dll = (Le(head, pe + 22, 2) & kFileDll) != 0;
    if (machine != kMachineX64)
        return std::string(dll ? "a DLL" : "an executable") + " for " + MachineName(machine) + ", not x64";
    if (!dll) return "an x64 executable, not a DLL";
    return "";
}

}  // namespace

std::vector<std::string> PluginImageProblems(const std::vector<LaidOutFile>& files, std::string& failure) {
    std::vector<std::string> problems;
    for (const LaidOutFile& file : files) {
        if (!IsPluginName(file.name)) continue;
        std::ifstream in(file.source, std::ios::binary);
        if (!in) {
            failure = "cannot read " + file.source;
            return {};
        }
        // The PE header lies within the first 4 KiB of every image a linker writes.
        std::vector<unsigned char> head(4096);
        in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(in.gcount()));
        const std::string what = WhatItIs(head);
        if (!what.empty()) {
            problems.push_back(DisplayName(file.name) + " is " + what +
                               ": DaVinci Resolve on Windows loads only x64 DLLs as plug-ins; put the x64 build of the "
                               "plug-in there");
        }
    }
    return problems;
}

}  // namespace qvpack
