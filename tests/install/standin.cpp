// A stand-in program for process tests: the desktop client, or a copy of
// Velkora. With VELKORA_STANDIN_MODE=ignore-term it ignores close requests,
// like a client that hides in the notification area instead of quitting.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main() {
  const char* mode = std::getenv("VELKORA_STANDIN_MODE");
  if (mode && std::strcmp(mode, "ignore-term") == 0) ::signal(SIGTERM, SIG_IGN);
  // Ends by itself, so a failed test leaves nothing running for long.
  for (int i = 0; i < 240; ++i) ::usleep(500 * 1000);
  return 0;
}
