#pragma once

// Running the openssl tool from tests: argument lists only, no shell.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "parsing/tlvhelpers.h"

namespace testhelpers {

// Runs a program with an argument list (no shell) and returns its standard output.
inline std::string run(const std::vector<std::string>& args, int& status) {
    int out[2];
    if (pipe(out) != 0) {
        status = -1;
        return {};
    }
    // The child of a threaded test only calls async-signal-safe functions: the argument list is
    // built before the fork (an allocation in the child can wait for good on a lock that another
    // thread held at the fork, e.g. the sanitizer allocator's).
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
        }
        close(out[0]);
        close(out[1]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    waitpid(pid, &status, 0);
    return text;
}

inline Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

} // namespace testhelpers
