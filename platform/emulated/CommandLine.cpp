// The command line and its splitting into arguments: GetCommandLineW and
// CommandLineToArgvW, with the test's command line.
#include <cstring>
#include "platform/emulated/EmulatedState.h"

namespace emulated::detail {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The Windows rules: argument 0 is the program, taken up to the next blank
// or, when it starts with a quote, up to the next quote, with no escapes.
// Later arguments: 2n backslashes and a quote give n backslashes and toggle
// quoting; 2n+1 backslashes and a quote give n backslashes and a literal
// quote; inside quotes "" gives a literal quote and quoting goes on;
// backslashes not before a quote are literal.
std::vector<std::u16string> SplitCommandLine(const std::u16string& line) {
    std::vector<std::u16string> args;
    std::size_t i = 0, n = line.size();
    std::u16string program;
    if (i < n && line[i] == u'"') {
        ++i;
        while (i < n && line[i] != u'"') program += line[i++];
        if (i < n) ++i;
    } else {
        while (i < n && !IsBlank(line[i])) program += line[i++];
    }
    args.push_back(program);
    for (;;) {
        while (i < n && IsBlank(line[i])) ++i;
        if (i >= n) break;
        std::u16string arg;
        bool quoted = false;
        while (i < n && (quoted || !IsBlank(line[i]))) {
            char16_t c = line[i];
            if (c == u'\\') {
                std::size_t backslashes = 0;
                while (i < n && line[i] == u'\\') ++backslashes, ++i;
                if (i < n && line[i] == u'"') {
                    arg.append(backslashes / 2, u'\\');
                    if (backslashes % 2) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    arg.append(backslashes, u'\\');
                }
            } else if (c == u'"') {
                if (quoted && i + 1 < n && line[i + 1] == u'"') {
                    arg += u'"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += c;
                ++i;
            }
        }
        args.push_back(arg);
    }
    return args;
}

}  // namespace
}  // namespace emulated::detail

namespace emulated {

using namespace detail;

void SetCommandLine(const std::u16string& commandLine) {
    Guard guard(StateLock());
    M().commandLine = commandLine;
}

}  // namespace emulated

namespace plat {

using namespace emulated::detail;

LPWSTR GetCommandLineW() {
    Gate gate = Enter("GetCommandLineW");
    static char16_t empty[1] = {0};
    // GetCommandLineW cannot fail; an injected failure gives an empty command line.
    if (gate.fail) return empty;
    Guard guard(StateLock());
    return M().commandLine.data();
}

LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* numArgs) {
    if (InjectedFailure("CommandLineToArgvW")) return nullptr;
    Guard guard(StateLock());
    if (numArgs == nullptr) return Fail(ERROR_INVALID_PARAMETER, nullptr);
    std::u16string line = FromPtr(commandLine);
    std::vector<std::u16string> args =
        line.empty() ? std::vector<std::u16string>{M().modulePath} : SplitCommandLine(line);

    // One block, freed with a single LocalFree: the pointers, then the texts.
    std::size_t pointers = (args.size() + 1) * sizeof(LPWSTR);
    std::size_t units = 0;
    for (const auto& arg : args) units += arg.size() + 1;
    auto* block = static_cast<unsigned char*>(Allocate(Allocator::Local, pointers + units * sizeof(char16_t)));
    auto** argv = reinterpret_cast<LPWSTR*>(block);
    auto* text = reinterpret_cast<char16_t*>(block + pointers);
    for (std::size_t k = 0; k < args.size(); ++k) {
        argv[k] = text;
        std::memcpy(text, args[k].c_str(), (args[k].size() + 1) * sizeof(char16_t));
        text += args[k].size() + 1;
    }
    argv[args.size()] = nullptr;
    *numArgs = static_cast<int>(args.size());
    return argv;
}

}  // namespace plat
