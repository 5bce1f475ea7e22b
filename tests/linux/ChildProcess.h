// Runs a piece of a test as a process of its own on the same emulated machine,
// for the tests of two runs at once.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "tests/linux/TransactionTestKit.h"

namespace qvtest {

// Runs `body` in a child process of this test against the same sandbox; the
// child's exit status is body's result. A child that is not done in time is
// killed, so a lock that is never given up fails the test instead of hanging it.
inline pid_t Spawn(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(60);
        ::_exit(body());
    }
    return pid;
}

// The child's exit status; 128 + the signal for a child that was killed.
inline int ExitStatusOf(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child plays a new process of its own on the same machine.
inline void BecomeProcess(plat::DWORD pid) {
    emulated::SetProcessId(pid);
    NewProcess();
}

}  // namespace qvtest
