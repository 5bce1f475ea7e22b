// The main of the test programs: GoogleTest's own, with a usage line first
// when asked for it, so that --help and -h answer as every program of the
// build does (this GoogleTest knows only --help: it would run every test on -h).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    static char help[] = "--help";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            const char* slash = std::strrchr(argv[0], '/');
            std::printf("Usage: %s [GoogleTest options]\n\n", slash != nullptr ? slash + 1 : argv[0]);
            argv[i] = help;
            break;
        }
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
