/* Runs one command and writes "SECONDS PEAK_KIB EXIT" to the file named
 * first. bench/run measures through this tiny static program instead of
 * forking the interpreter: the kernel's peak RSS of a process keeps the
 * high-water mark of the image it replaced at exec, so a child forked from
 * Python starts its figure at the interpreter's ~10 MB. Here the image
 * replaced is a few hundred KB, below any measured program.
 *
 * Usage: peak_rss RESULT_FILE PROGRAM [ARGS...]
 */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: peak_rss RESULT_FILE PROGRAM [ARGS...]\n");
        return 2;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) return 2;
    clock_gettime(CLOCK_MONOTONIC, &end);
    double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE* out = fopen(argv[1], "w");
    if (!out) return 2;
    fprintf(out, "%.6f %ld %d\n", seconds, usage.ru_maxrss, code);
    return fclose(out) == 0 ? code : 2;
}
