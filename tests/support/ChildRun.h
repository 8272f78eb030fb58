// The calling test run again in a fresh process: this test program, filtered
// to the running test, with `fdVariable` naming the write end of a pipe and
// `environment` set. The test body sees `fdVariable` and does its work there
// (under an address-space limit, say) so that nothing the earlier tests
// mapped counts against it; what the child writes to the descriptor comes
// back as `report`, its wait status as `status`.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace zq::support {

inline void rerunTestInChild(const char* fdVariable,
                             const std::vector<std::pair<const char*, const char*>>& environment, int& status,
                             std::string& report) {
    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fd[0]);
        setenv(fdVariable, std::to_string(fd[1]).c_str(), 1);
        for (const auto& [name, value] : environment) setenv(name, value, 1);
        execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
        _exit(4);
    }
    close(fd[1]);
    report.clear();
    char buf[256];
    for (ssize_t r; (r = read(fd[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(r));
    close(fd[0]);
    status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
}

}  // namespace zq::support
