// Runs one command and writes its wall time, CPU time (user + system) and
// peak resident memory to a file: "wall_s cpu_s peak_kib". A small process of
// its own, so that the peak is the command's and not that of a large parent
// it was forked from (the kernel keeps the higher mark across exec).
//
//   per_link_rusage OUTFILE COMMAND [ARGS...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTFILE COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) {
        std::perror("per_link_rusage");
        return 2;
    }
    double dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double dCpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                  usage.ru_stime.tv_usec / 1e6;
    if (FILE* f = std::fopen(argv[1], "w")) {
        std::fprintf(f, "%.6f %.6f %ld\n", dWall, dCpu, usage.ru_maxrss);
        std::fclose(f);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
