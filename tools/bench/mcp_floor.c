/* The floor under one ma3_cmd call: a program that makes only the system
 * calls the work needs, driven by the same clients as velkora --mcp. It reads
 * JSON-RPC lines from standard input, answers initialize, and for each
 * tools/call sends the first command line as one OSC datagram, appends one
 * line to a command log it keeps open, and writes the answer. One thread, no
 * JSON parser: it knows the shape of the benchmark's requests and nothing else.
 * Environment: MA3_OSC_HOST, MA3_OSC_PORT, MA3_SHARED_DIR (as velkora). */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

/* The value of a string member `"key":"...` up to its closing quote (escapes
 * are kept as they are; the benchmark's values have none). */
static size_t string_after(const char* line, const char* key, char* out, size_t cap) {
  const char* p = strstr(line, key);
  if (!p) return 0;
  p += strlen(key);
  size_t n = 0;
  while (*p && *p != '"' && n + 1 < cap) out[n++] = *p++;
  out[n] = 0;
  return n;
}

/* The id's text as sent: a number or a quoted string. */
static size_t id_of(const char* line, char* out, size_t cap) {
  const char* p = strstr(line, "\"id\":");
  if (!p) return 0;
  p += 5;
  size_t n = 0;
  if (*p == '"') {
    out[n++] = *p++;
    while (*p && *p != '"' && n + 2 < cap) out[n++] = *p++;
    out[n++] = '"';
  } else {
    while (*p && *p != ',' && *p != '}' && n + 1 < cap) out[n++] = *p++;
  }
  out[n] = 0;
  return n;
}

static size_t pad4(size_t n) { return (n + 4) & ~(size_t)3; }

int main(void) {
  const char* host = getenv("MA3_OSC_HOST");
  const char* port = getenv("MA3_OSC_PORT");
  const char* dir = getenv("MA3_SHARED_DIR");
  if (!host || !*host) host = "127.0.0.1";
  int portNum = port && *port ? atoi(port) : 8000;
  if (!dir || !*dir) dir = "/tmp";

  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in to = {0};
  to.sin_family = AF_INET;
  to.sin_port = htons((unsigned short)portNum);
  inet_pton(AF_INET, host, &to.sin_addr);
  if (sock < 0 || connect(sock, (struct sockaddr*)&to, sizeof to) != 0) return 1;

  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s/commands.jsonl", dir);
  int logFd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (logFd < 0) return 1;

  char dest[128];
  /* As velkora writes it: its JSON writer escapes <, > and &. */
  snprintf(dest, sizeof dest, "/cmd -\\u003e %s:%d", host, portNum);

  static char buf[1 << 16];
  size_t have = 0;
  for (;;) {
    ssize_t n = read(0, buf + have, sizeof buf - 1 - have);
    if (n <= 0) return 0;
    have += (size_t)n;
    buf[have] = 0;
    char* line = buf;
    char* nl;
    while ((nl = strchr(line, '\n')) != NULL) {
      *nl = 0;
      char id[64], method[64], out[1024];
      size_t outLen = 0;
      if (id_of(line, id, sizeof id) && string_after(line, "\"method\":\"", method, sizeof method)) {
        if (strcmp(method, "initialize") == 0) {
          outLen =
              (size_t)snprintf(out, sizeof out,
                               "{\"id\":%s,\"jsonrpc\":\"2.0\",\"result\":{\"capabilities\":{\"resources\":{"
                               "\"listChanged\":false,\"subscribe\":true},\"tools\":{\"listChanged\":true}},"
                               "\"protocolVersion\":\"2025-06-18\",\"serverInfo\":{\"name\":\"Velkora\","
                               "\"version\":\"0.7.5\"}}}\n",
                               id);
        } else if (strcmp(method, "tools/call") == 0) {
          char cmd[512];
          size_t len = string_after(line, "\"commands\":[\"", cmd, sizeof cmd);
          /* One OSC message: the address, the type tag, the string, each padded to 4 bytes. */
          char msg[600];
          memset(msg, 0, sizeof msg);
          memcpy(msg, "/cmd", 4);
          memcpy(msg + 8, ",s", 2);
          memcpy(msg + 12, cmd, len);
          int sent = send(sock, msg, 12 + pad4(len), 0) >= 0;

          struct timespec ts;
          clock_gettime(CLOCK_REALTIME, &ts);
          struct tm tm;
          localtime_r(&ts.tv_sec, &tm);
          long off = tm.tm_gmtoff;
          char entry[768];
          int m = snprintf(
              entry, sizeof entry,
              "{\"time\":\"%04d-%02d-%02dT%02d:%02d:%02d.%09ld%c%02ld:%02ld\",\"kind\":\"write\","
              "\"command\":\"%s\",\"success\":%s}\n",
              tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ts.tv_nsec,
              off < 0 ? '-' : '+', labs(off) / 3600, labs(off) % 3600 / 60, cmd, sent ? "true" : "false");
          if (write_all(logFd, entry, (size_t)m) != 0) return 1;
          outLen =
              (size_t)snprintf(out, sizeof out,
                               "{\"id\":%s,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"Sent 1 "
                               "command(s) via %s.\",\"type\":\"text\"}]}}\n",
                               id, dest);
        } else {
          outLen = (size_t)snprintf(out, sizeof out, "{\"id\":%s,\"jsonrpc\":\"2.0\",\"result\":{}}\n", id);
        }
        if (write_all(1, out, outLen) != 0) return 1;
      }
      line = nl + 1;
    }
    have = (size_t)(buf + have - line);
    memmove(buf, line, have);
    if (have == sizeof buf - 1) have = 0; /* a line longer than the buffer: dropped */
  }
}
