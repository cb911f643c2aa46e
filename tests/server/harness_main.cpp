// MCP mode without the rest of the program: the real server on stdio, with
// its settings from this process's environment as in the program itself.
#include "platform/platform.hpp"
#include "server/server.hpp"

int main() {
  return server::runMCPServer(platform::getEnv, [] {});
}
