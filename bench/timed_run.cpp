// Starts a command and times it from inside the namespace it runs in, so
// that entering the namespace is not counted.
//
// timed_run REPORT_FILE COMMAND [ARGUMENTS...]
//
// Standard input, output and error pass through. REPORT_FILE gets one line:
//   pid WALL_NANOSECONDS USER_MICROSECONDS SYSTEM_MICROSECONDS MAX_RSS_KB STATUS
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: timed_run REPORT_FILE COMMAND [ARGUMENTS...]\n");
        return 2;
    }
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    const long long wall =
        (end.tv_sec - start.tv_sec) * 1'000'000'000LL + (end.tv_nsec - start.tv_nsec);
    std::fprintf(report, "%d %lld %lld %lld %ld %d\n", child, wall,
                 usage.ru_utime.tv_sec * 1'000'000LL + usage.ru_utime.tv_usec,
                 usage.ru_stime.tv_sec * 1'000'000LL + usage.ru_stime.tv_usec, usage.ru_maxrss,
                 WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return std::fclose(report) == 0 ? 0 : 1;
}
