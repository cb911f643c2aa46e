// A stand-in program for process tests: the desktop client, or a copy of
// Velkora. With VELKORA_STANDIN_MODE=ignore-term it ignores close requests,
// like a client that hides in the notification area instead of quitting;
// VELKORA_STANDIN_READY names a file it creates once it is set up.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main() {
  const char* mode = std::getenv("VELKORA_STANDIN_MODE");
  if (mode && std::strcmp(mode, "ignore-term") == 0) ::signal(SIGTERM, SIG_IGN);
  if (const char* ready = std::getenv("VELKORA_STANDIN_READY"))
    if (std::FILE* f = std::fopen(ready, "w")) std::fclose(f);
  // Ends by itself, so a failed test leaves nothing running for long.
  for (int i = 0; i < 240; ++i) ::usleep(500 * 1000);
  return 0;
}
