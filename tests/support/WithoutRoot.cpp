/*
 * Runs the current test again in a child process that has given up root. False means the process
 * is not root and the caller should carry on with the test body; true means the outcome has been
 * recorded and the caller should return. The child starts the same program for this one test, gets
 * false from the same call, and so runs the body.
 */
#include "support/WithoutRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
// Exit codes the child uses before the test program runs in it.
constexpr int dropFailed = 120;
// Apart from 0 and 1, the results GoogleTest gives, so a failed set-up is not taken for a failed
// test.
constexpr int execFailed = 121;
} // namespace

bool rerunWithoutRoot() {
    if (::geteuid() != 0)
        return false;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test) {
        ADD_FAILURE() << "rerunWithoutRoot() runs inside a test";
        return true;
    }
    // Used when the system has no "nobody" account.
    uid_t uid = 65534;
    gid_t gid = 65534;
    if (const passwd* nobody = ::getpwnam("nobody")) {
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    // The program is opened while still root, so the child runs it even where its folder is closed to
    // others (a checkout in root's home).
    const int program = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (program < 0) {
        ADD_FAILURE() << "cannot open the test program: " << std::strerror(errno);
        return true;
    }
    std::string name = "test-without-root";
    // Limits the child to this test, as in `--gtest_filter=Suite.Name`.
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::string brief = "--gtest_brief=1";
    char* argv[] = {name.data(), filter.data(), brief.data(), nullptr};
    // Puts the parent's pending output ahead of the child's.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(program);
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
        return true;
    }
    // The child leaves by `_exit` if a step fails, which skips the exit handlers and stdio buffers
    // copied from the parent.
    if (child == 0) {
        // Groups first: after setuid the right to change them is gone.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::getuid() == 0)
            ::_exit(dropFailed);
        ::fexecve(program, argv, environ);
        ::_exit(execFailed);
    }
    ::close(program);
    int status = 0;
    pid_t waited;
    // A signal can interrupt the wait, which is then simply repeated.
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child) {
        ADD_FAILURE() << "lost the child: " << std::strerror(errno);
        return true;
    }
    // Checked first, because an exit code means something only after a normal exit.
    if (WIFSIGNALED(status)) {
        ADD_FAILURE() << "the test without root ended by signal " << WTERMSIG(status);
    } else if (WEXITSTATUS(status) == dropFailed) {
        ADD_FAILURE() << "the child could not drop root for uid " << uid;
    } else if (WEXITSTATUS(status) == execFailed) {
        ADD_FAILURE() << "the child could not start the test program without root";
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the test failed without root (uid " << uid << "); its output is above";
    }
    return true;
}
