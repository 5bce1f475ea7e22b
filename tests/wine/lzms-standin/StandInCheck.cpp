// Runs under Wine against the stand-in cabinet.dll: the Compression API calls
// the installer makes, with their results and last-error codes.
//
//   standin-check.exe NAME...   (reads NAME.lzms and NAME.raw)
#include <windows.h>
// After windows.h, whose types it uses.
#include <compressapi.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

int failures = 0;

// A failed check adds one to the shared count, since !ok converts to 1, and the run goes on, so
// one run shows how the later calls behave too.
void Check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    failures += !ok;
}

Bytes Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void CheckBuffer(const std::string& name) {
    const Bytes buffer = Read(name + ".lzms"), raw = Read(name + ".raw");
    Check(!buffer.empty() && !raw.empty(), name + ": inputs read");
    DECOMPRESSOR_HANDLE h = nullptr;
    Check(CreateDecompressor(COMPRESS_ALGORITHM_LZMS, nullptr, &h) && h != nullptr, name + ": CreateDecompressor");

    Bytes in = buffer;
    SIZE_T size = 0;
    BOOL r = Decompress(h, in.data(), in.size(), nullptr, 0, &size);
    // The error code is read before Check prints, because output calls may change the thread's
    // last error.
    DWORD e = GetLastError();
    Check(!r && e == ERROR_INSUFFICIENT_BUFFER && size == raw.size(), name + ": size query reports the size");

    // One byte less than needed tests the exact limit. The size is reset to 0 first, so that the
    // value left by the query above cannot satisfy the test.
    Bytes small(raw.size() - 1);
    size = 0;
    r = Decompress(h, in.data(), in.size(), small.data(), small.size(), &size);
    e = GetLastError();
    Check(!r && e == ERROR_INSUFFICIENT_BUFFER && size == raw.size(), name + ": a buffer one byte short");

    // The buffer is ten bytes larger than the data, so the call must report the real size and not
    // the capacity. The 0xCC fill shows whether the last spare byte was left alone.
    Bytes out(raw.size() + 10, 0xCC);
    size = 0;
    r = Decompress(h, in.data(), in.size(), out.data(), out.size(), &size);
    Check(r && size == raw.size() && std::equal(raw.begin(), raw.end(), out.begin()) && out.back() == 0xCC,
          name + ": decodes every byte");

    Bytes bad = buffer;
    // XOR with 0xFF flips all eight bits, so the byte differs whatever it held before.
    bad[6] ^= 0xFF;  // the header's check byte
    r = Decompress(h, bad.data(), bad.size(), out.data(), out.size(), &size);
    e = GetLastError();
    Check(!r && e == 605, name + ": a damaged header fails with ERROR_BAD_COMPRESSION_BUFFER");

    // The header stays as it was and just the final byte is dropped, so the failure has to come
    // from comparing the contents with the length given.
    Bytes cut(buffer.begin(), buffer.end() - 1);
    r = Decompress(h, cut.data(), cut.size(), out.data(), out.size(), &size);
    e = GetLastError();
    Check(!r && e == 605, name + ": a truncated buffer fails with ERROR_BAD_COMPRESSION_BUFFER");

    Check(CloseDecompressor(h) != FALSE, name + ": CloseDecompressor");
}

}  // namespace

int main(int argc, char** argv) {
    DECOMPRESSOR_HANDLE h = nullptr;
    const BOOL r = CreateDecompressor(COMPRESS_ALGORITHM_MSZIP, nullptr, &h);
    Check(!r && GetLastError() == ERROR_NOT_SUPPORTED, "other algorithms are not supported");
    for (int i = 1; i < argc; ++i) CheckBuffer(argv[i]);
    std::printf("%d failures\n", failures);
    // A run without names fails as well; otherwise it would pass without having decoded a single
    // buffer.
    return failures == 0 && argc > 1 ? 0 : 1;
}
