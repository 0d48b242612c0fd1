/* Pairs runs of zun-client-cli legacy-status with runs of the minimal client
 * against one local peer and prints the median ratio of their wall times.
 *
 * usage: bench_driver ITERATIONS ZUN_CLIENT_CLI MINIMAL_CLIENT */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

/* The reply frame: result 0 and the payload "running". */
static const char kReply[] = {0x09, 0x1A, 0x07, 'r', 'u', 'n', 'n', 'i', 'n', 'g'};

/* Runs on its own thread: for each accepted connection it reads once, sends the fixed frame
   whatever the request held, and closes. EINTR and ECONNABORTED retry the accept; any other error
   ends the thread. */
static void* serve(void* listener) {
  const int fd = *(int*)listener;
  for (;;) {
    const int connection = accept(fd, NULL, NULL);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return NULL;
    }
    char request[256];
    /* No reply is sent if the client closes without writing. MSG_NOSIGNAL turns a gone client into
       an error instead of a SIGPIPE that would end the bench. */
    if (read(connection, request, sizeof request) > 0) {
      (void)!send(connection, kReply, sizeof kReply, MSG_NOSIGNAL);
    }
    close(connection);
  }
}

/* Uses the monotonic clock, in seconds, as a double. */
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

/* Wall time of one run of `argv`, with standard output discarded. */
static double timedRun(char* const argv[], char* const envp[]) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  /* The child's standard output goes to /dev/null, while standard error is inherited so that
     failures stay visible. */
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  /* Timing starts before posix_spawn, so each measurement includes spawn and exec. */
  const double start = now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, NULL, argv, envp) != 0) {
    perror("posix_spawn");
    exit(1);
  }
  int status;
  waitpid(pid, &status, 0);
  const double elapsed = now() - start;
  posix_spawn_file_actions_destroy(&actions);
  /* Any run that is signalled or exits nonzero aborts the whole bench. */
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "bench: %s failed (status %d)\n", argv[0], status);
    exit(1);
  }
  return elapsed;
}

static int compareDoubles(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* Sorts in place. For a count of 5 it returns values[2]; for a count of 4 it returns the mean of
   values[1] and values[2]. */
static double median(double* values, int count) {
  qsort(values, count, sizeof *values, compareDoubles);
  return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s ITERATIONS ZUN_CLIENT_CLI MINIMAL_CLIENT\n", argv[0]);
    return 2;
  }
  const int iterations = atoi(argv[1]);
  /* atoi gives 0 for a non-number, which is rejected here. */
  if (iterations < 1) return 2;

  char home[] = "/tmp/zun-bench-XXXXXX";
  if (mkdtemp(home) == NULL) return 1;
  /* The buffer sizes fit the path lengths: home has 21 characters, dotZun 26, client 33 (limit
     40), and HOME= plus home 26. */
  char dotZun[32], client[sizeof dotZun + 8], homeVariable[32];
  snprintf(dotZun, sizeof dotZun, "%s/.ZUN", home);
  snprintf(client, sizeof client, "%s/Client", dotZun);
  snprintf(homeVariable, sizeof homeVariable, "HOME=%s", home);
  mkdir(dotZun, 0700);
  mkdir(client, 0700);

  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  /* The peer listens at this path under the temporary HOME, which is the only environment variable
     the children get. */
  snprintf(address.sun_path, sizeof address.sun_path, "%s/zun-client-cli.sock", client);
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  if (bind(listener, (struct sockaddr*)&address, sizeof address) < 0 || listen(listener, 16) < 0) {
    perror("bench: peer");
    return 1;
  }
  pthread_t peer;
  /* The peer thread is never joined; it ends when the process returns from main. */
  pthread_create(&peer, NULL, serve, &listener);

  char* const envp[] = {homeVariable, NULL};
  char* const zunClientCli[] = {argv[2], "legacy-status", NULL};
  char* const minimal[] = {argv[3], NULL};

  double* clientTimes = calloc(iterations, sizeof(double));
  double* minimalTimes = calloc(iterations, sizeof(double));
  double* ratios = calloc(iterations, sizeof(double));
  /* Five untimed pairs run first to warm caches before any measurement. */
  for (int warmUp = 0; warmUp < 5; ++warmUp) {
    timedRun(zunClientCli, envp);
    timedRun(minimal, envp);
  }
  for (int i = 0; i < iterations; ++i) {
    /* Alternate which goes first so that neither always inherits a warm cache. */
    if (i % 2) {
      minimalTimes[i] = timedRun(minimal, envp);
      clientTimes[i] = timedRun(zunClientCli, envp);
    } else {
      clientTimes[i] = timedRun(zunClientCli, envp);
      minimalTimes[i] = timedRun(minimal, envp);
    }
    /* Each ratio compares two runs taken back to back, so slow periods affect both sides of a
       pair. */
    ratios[i] = clientTimes[i] / minimalTimes[i];
  }

  const double ratio = median(ratios, iterations);
  printf("iterations:              %d\n", iterations);
  printf("zun-client-cli median:   %.1f us\n", median(clientTimes, iterations) * 1e6);
  printf("minimal client median:   %.1f us\n", median(minimalTimes, iterations) * 1e6);
  /* The result is only printed; the exit status is 0 whether the target is met or missed. */
  printf("median ratio:            %.3f (target: at most 1.25, %s)\n", ratio,
         ratio <= 1.25 ? "met" : "missed");

  /* Removes the socket, then the directories in reverse order of creation, since rmdir needs them
     empty. */
  unlink(address.sun_path);
  rmdir(client);
  rmdir(dotZun);
  rmdir(home);
  return 0;
}
