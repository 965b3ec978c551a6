// echolab-render run as a user runs it, for every test that plays it: one
// way to start it, capture what it says and stop it if it hangs.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace echolab::testing_support {

struct Outcome {
    int status = -1;  // exit status; 128 + the signal that ended it
    std::string out, err;
    bool hung = false;  // killed after the deadline
};

// Runs echolab-render with `args` and standard input from `input`. Its
// standard output and error go to files in `work` and come back in the
// outcome. `setup` is shell text run first in the same shell (resource
// limits: "ulimit -f 20; "). A renderer still running after `deadline` is
// killed with its process group, and the test fails.
inline Outcome run_renderer(const std::vector<std::string>& args, const std::filesystem::path& work,
                            const std::filesystem::path& input = "/dev/null",
                            const std::string& setup = "",
                            std::chrono::seconds deadline = std::chrono::seconds(120)) {
    const std::filesystem::path out = work / "stdout.txt", err = work / "stderr.txt";
    // The arguments reach the renderer as "$@", never through the shell's
    // parsing.
    std::vector<std::string> strings = {"/bin/sh", "-c", setup + "exec \"$0\" \"$@\"", ECHOLAB_RENDER};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    // posix_spawn rather than fork and exec: under qemu-user a forked
    // child of the emulated test can spin before it reaches the exec, and
    // spawn is the path that works there as it does natively.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);  // its own group, so a kill reaches the shell's child too
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    Outcome o;
    if (pid < 0) return o;
    int wstatus = 0;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(-pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            o.hung = true;
            ADD_FAILURE() << "echolab-render did not end within " << deadline.count() << " s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    o.out = read_all(out);
    o.err = read_all(err);
    return o;
}

}  // namespace echolab::testing_support
