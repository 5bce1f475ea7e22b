// The install's two undoable steps on their own: the staging directory goes
// at the end of its scope unless committed, and so does never a directory
// that was there before it; the bundle set aside comes back unless committed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/linux/TransactionTestKit.h"
#include "transactions/StagingDirectory.h"

namespace qvtest {
namespace {

const std::u16string kStaging = kBundlePath + u".new-612-1";
const std::u16string kOld = kBundlePath + u".old-612-2";

class StagingDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        FreshMachine(SandboxFor(""), RunMode::Quiet);
        emulated::MakeDirectory(kPluginsDir);
    }
};

TEST_F(StagingDirectoryTest, GoesAtTheEndOfItsScopeUnlessTheSwapCommitsIt) {
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "not committed");
        FreshMachine(SandboxFor(commit ? "-committed" : "-not"), RunMode::Quiet);
        emulated::MakeDirectory(kPluginsDir);
        {
            qv::SecurityDescriptor security(qv::kBundleSecurity);
            ASSERT_TRUE(security.built());
            qv::StagingDirectory staging(kStaging);
            ASSERT_EQ(staging.Create(security), 0u);
            emulated::WriteFile(kStaging + u"\\Contents\\Info.plist", "half written");
            if (commit) staging.Commit();
        }
        EXPECT_EQ(emulated::Exists(kStaging), commit);
        EXPECT_TRUE(emulated::RestartDeletions().empty());
        EXPECT_EQ(emulated::OpenHandleCount(), 0);
    }
}

// A directory that was there already (another run's, or planted) is refused
// and left alone: only what this run made is this run's to delete.
TEST_F(StagingDirectoryTest, ADirectoryThatWasThereIsRefusedAndKept) {
    emulated::WriteFile(kStaging + u"\\not-ours.txt", "someone else's");
    {
        qv::SecurityDescriptor security(qv::kBundleSecurity);
        qv::StagingDirectory staging(kStaging);
        EXPECT_EQ(staging.Create(security), plat::ERROR_ALREADY_EXISTS);
    }
    EXPECT_EQ(emulated::ReadFile(kStaging + u"\\not-ours.txt"), "someone else's");
    EXPECT_EQ(emulated::SecurityOf(kStaging), "");
}

TEST_F(StagingDirectoryTest, TheBundleSetAsideComesBackUnlessTheSwapCommitsIt) {
    struct Case {
        const char* name;
        bool commit;
        bool moveBackFails;
        bool bundleBackInPlace;
    };
    const std::vector<Case> cases = {
        {"not committed", false, false, true},
        {"committed", true, false, false},
        {"not committed, and the move back refused", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshMachine(SandboxFor(std::string("-") + c.name), RunMode::Quiet);
        PlaceBundle(kBundlePath, OldBundle());
        {
            qv::BundleSetAside aside(kBundlePath, kOld);
            ASSERT_EQ(aside.MoveAside(), 0u);
            EXPECT_FALSE(emulated::Exists(kBundlePath));
            if (c.commit) aside.Commit();
            if (c.moveBackFails) emulated::FailFunction("MoveFileExW", plat::ERROR_ACCESS_DENIED);
        }
        EXPECT_EQ(emulated::Snapshot(kBundlePath) == TreeOf(OldBundle()), c.bundleBackInPlace);
        // Not back: it waits whole under its old name (for deletion, or for the next run to restore).
        EXPECT_EQ(emulated::Snapshot(kOld) == TreeOf(OldBundle()), !c.bundleBackInPlace);
    }
}

}  // namespace
}  // namespace qvtest
