// MCP mode without the rest of the program: the real server on stdio.
#include "server/server.hpp"

int main() {
  return server::runMCPServer([] {});
}
