/* The floor under the read-back round trip: the same exchange as Velkora's
 * bridge, in plain C with nothing in between. A requester writes the request
 * file and triggers a responder thread (a pipe stands in for the OSC trigger);
 * the responder reads the request and writes the response file; the requester
 * learns of it from the directory watcher (inotify), reads it and checks the
 * id. Prints the median and 90th percentile of single round trips in ms.
 * Usage: readback_floor [ROUNDS] */
#define _GNU_SOURCE
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

static char dir[PATH_MAX];
static int trigger[2];

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int write_file(const char* name, const char* text) {
  char path[PATH_MAX + 32];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE* f = fopen(path, "wb");
  if (!f) return -1;
  fputs(text, f);
  return fclose(f);
}

static size_t read_file(const char* name, char* buf, size_t cap) {
  char path[PATH_MAX + 32];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  size_t n = fread(buf, 1, cap - 1, f);
  buf[n] = 0;
  fclose(f);
  return n;
}

static void* responder(void* arg) {
  (void)arg;
  char c, req[256], resp[512];
  while (read(trigger[0], &c, 1) == 1 && c == 't') {
    read_file("request.txt", req, sizeof req);
    char* nl = strchr(req, '\n');
    if (nl) *nl = 0;
    snprintf(resp, sizeof resp, "{\"id\":\"%s\",\"ok\":true,\"data\":{\"pong\":true}}", req);
    write_file("response.json", resp);
  }
  return NULL;
}

static int cmp(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 1000;
  if (rounds < 1) rounds = 1;
  snprintf(dir, sizeof dir, "%s/velkora-floor-XXXXXX", getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  if (!mkdtemp(dir) || pipe(trigger) != 0) return perror("setup"), 1;
  int in = inotify_init1(IN_CLOEXEC);
  if (in < 0 || inotify_add_watch(in, dir, IN_CLOSE_WRITE | IN_MOVED_TO) < 0) return perror("inotify"), 1;
  pthread_t t;
  pthread_create(&t, NULL, responder, NULL);

  double* ms = malloc(sizeof(double) * (size_t)rounds);
  char id[32], buf[4096], want[64], path[PATH_MAX + 32];
  snprintf(path, sizeof path, "%s/response.json", dir);
  for (int i = 0; i < rounds; ++i) {
    double t0 = now_ms();
    unlink(path);
    snprintf(id, sizeof id, "r%d", i);
    snprintf(buf, sizeof buf, "%s\nping\n", id);
    write_file("request.txt", buf);
    if (write(trigger[1], "t", 1) != 1) return 1;
    snprintf(want, sizeof want, "\"id\":\"%s\"", id);
    for (;;) {
      char ev[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
      ssize_t n = read(in, ev, sizeof ev);
      if (n <= 0) return perror("read"), 1;
      int done = 0;
      for (char* p = ev; p < ev + n;) {
        struct inotify_event* e = (struct inotify_event*)p;
        if (e->len && strcmp(e->name, "response.json") == 0 && read_file("response.json", buf, sizeof buf) &&
            strstr(buf, want))
          done = 1;
        p += sizeof *e + e->len;
      }
      if (done) break;
    }
    ms[i] = now_ms() - t0;
  }
  if (write(trigger[1], "q", 1) != 1) return 1;
  pthread_join(t, NULL);
  qsort(ms, (size_t)rounds, sizeof *ms, cmp);
  printf("median_ms %.4f p90_ms %.4f rounds %d\n", ms[rounds / 2], ms[rounds * 9 / 10], rounds);
  unlink(path);
  snprintf(path, sizeof path, "%s/request.txt", dir);
  unlink(path);
  rmdir(dir);
  free(ms);
  return 0;
}
