// Writes the inputs of the stand-in check: pairs NAME.lzms (a Compression
// API buffer made by the writer) and NAME.raw (what it decodes to).
//
//   make-buffers DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/linux/LzmsTestSupport.h"
#include "tools/LzmsBufferWriter.h"

namespace {

bool Write(const std::string& path, const qvtest::Bytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    using namespace qvtest;
    const std::pair<const char*, Bytes> inputs[] = {
        {"text", Text(300000, 1)},                                         // several 64 KiB blocks
        {"code", Concat({SyntheticCode(150000, 2), Samples(100000, 3)})},  // x86 filter, delta matches
        {"random", Random(70000, 4)},                                      // stored blocks
    };
    for (const auto& [name, data] : inputs) {
        lzms::CompressOptions o;
        o.blockSize = 65536;
        const Bytes buffer = lzms::CompressBuffer(data.data(), data.size(), o);
        const std::string base = std::string(argv[1]) + "/" + name;
        if (buffer.empty() || !Write(base + ".lzms", buffer) || !Write(base + ".raw", data)) {
            std::fprintf(stderr, "cannot write %s\n", base.c_str());
            return 1;
        }
    }
    return 0;
}
