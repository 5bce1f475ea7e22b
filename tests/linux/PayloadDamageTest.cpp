// Damaged downloads: the sample bundle packed by qvpack, its payload resource
// damaged by single flipped bits and by runs of random bytes, each copy
// loaded with and without the payload check. Without the check some damage
// decodes, without error, into other files; with it none may.
//
// The numbers of trials are QV_DAMAGE_FLIPS and QV_DAMAGE_RUNS (defaults
// below, small enough for every test run); the counts are printed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "payload/Payload.h"
#include "platform/emulated/EmulatedPlatform.h"
#include "tests/linux/PayloadImages.h"
#include "tests/linux/PeImages.h"
#include "tests/linux/Sandbox.h"

namespace {

namespace fs = std::filesystem;
using qvtest::Bytes;

std::size_t Trials(const char* variable, std::size_t fallback) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? static_cast<std::size_t>(std::stoull(value)) : fallback;
}

Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes CheckOf(const Bytes& payload) {
    const std::uint32_t crc = lzms::Crc32(payload.data(), payload.size());
    return {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc >> 16),
            static_cast<std::uint8_t>(crc >> 24)};
}

struct Content {
    std::vector<std::pair<std::u16string, std::string>> files;
    bool operator==(const Content& other) const { return files == other.files; }
};

Content ContentOf(const qv::Payload& payload) {
    Content content;
    for (const qv::PayloadEntry& entry : payload.entries) {
        content.files.emplace_back(entry.path, std::string(reinterpret_cast<const char*>(entry.data), entry.size));
    }
    return content;
}

struct Tally {
    std::size_t loaded = 0;   // the original content, whole
    std::size_t refused = 0;  // a load failure: the incomplete-installer report
    std::size_t wrong = 0;    // loaded without error, with other content
};

// Loads `payload` (with `check` as its check resource when not empty).
void LoadOnce(const Bytes& payload, const Bytes& check, const Content& original, Tally& tally) {
    emulated::SetResource(qv::kPayloadResourceName, payload);
    if (check.empty()) {
        emulated::RemoveResource(qv::kPayloadCheckResourceName);
    } else {
        emulated::SetResource(qv::kPayloadCheckResourceName, check);
    }
    qv::Payload loaded;
    if (!qv::LoadPayload(loaded)) {
        ++tally.refused;
    } else if (ContentOf(loaded) == original) {
        ++tally.loaded;
    } else {
        ++tally.wrong;
    }
}

void Print(const char* what, std::size_t trials, const Tally& without, const Tally& with) {
    std::printf(
        "[ damage   ] %zu %s: without the check %zu loaded / %zu refused / %zu wrong; "
        "with it %zu loaded / %zu refused / %zu wrong\n",
        trials, what, without.loaded, without.refused, without.wrong, with.loaded, with.refused, with.wrong);
}

TEST(PayloadDamage, NoDamageLoadsWithOtherContentOnceThePayloadIsChecked) {
    const fs::path dir = qvtest::SandboxFor("files");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const Bytes uninstaller = qvtest::PeWithRcdata({{u"QVOTHER", {1, 2, 3}}});
    std::ofstream(dir / "Uninstall Quorvel.exe", std::ios::binary)
        .write(reinterpret_cast<const char*>(uninstaller.data()), static_cast<std::streamsize>(uninstaller.size()));
    const fs::path qvpack =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() / "tools" / "qvpack";
    const fs::path sample = fs::path(QV_SOURCE_DIR) / "sample" / "Quorvel.ofx.bundle";
    const std::string command = "'" + qvpack.string() + "' pack --bundle '" + sample.string() + "' --uninstaller '" +
                                (dir / "Uninstall Quorvel.exe").string() + "' --output '" + (dir / "payload").string() +
                                "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes payload = ReadAll(dir / "payload");
    const Bytes check = ReadAll(dir / "payload.crc32");
    ASSERT_EQ(check, CheckOf(payload)) << "the packager's check is the CRC-32 of the payload";

    qvtest::FreshMachine(qvtest::SandboxFor("machine"));
    emulated::SetResource(qv::kPayloadResourceName, payload);
    qv::Payload original;
    ASSERT_TRUE(qv::LoadPayload(original));
    const Content content = ContentOf(original);

    std::mt19937_64 random(20261222);
    const std::size_t flips = Trials("QV_DAMAGE_FLIPS", 400);
    Tally flipsWithout, flipsWith;
    for (std::size_t trial = 0; trial < flips; ++trial) {
        Bytes damaged = payload;
        const std::uint64_t bit = random() % (payload.size() * 8);
        damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        LoadOnce(damaged, {}, content, flipsWithout);
        LoadOnce(damaged, check, content, flipsWith);
    }
    const std::size_t runs = Trials("QV_DAMAGE_RUNS", 100);
    Tally runsWithout, runsWith;
    for (std::size_t trial = 0; trial < runs; ++trial) {
        Bytes damaged = payload;
        const std::size_t length = 1 + random() % 64;
        const std::size_t at = random() % (payload.size() - length);
        for (std::size_t i = 0; i < length; ++i) damaged[at + i] = static_cast<std::uint8_t>(random());
        LoadOnce(damaged, {}, content, runsWithout);
        LoadOnce(damaged, check, content, runsWith);
    }
    Print("single-bit flips", flips, flipsWithout, flipsWith);
    Print("random byte runs of 1 to 64 bytes", runs, runsWithout, runsWith);

    EXPECT_EQ(flipsWith.wrong, 0u);
    EXPECT_EQ(runsWith.wrong, 0u);
    // Every flipped bit changes the CRC-32, so with the check every flip is refused.
    EXPECT_EQ(flipsWith.refused, flips);
    fs::remove_all(dir);
}

}  // namespace
