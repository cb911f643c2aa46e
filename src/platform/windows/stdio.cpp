#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/platform.hpp"

namespace platform {
namespace {

std::atomic<DWORD> stopEvent{0xFFFFFFFF};
// The thread blocked in ReadFile, if any. The handler runs on a thread of its
// own; the mutex keeps it from cancelling through a handle the reader has
// already closed (and Windows may have reused).
std::mutex readerMu;
HANDLE readerThread = nullptr;

BOOL WINAPI onConsoleCtrl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      DWORD none = 0xFFFFFFFF;
      if (!stopEvent.compare_exchange_strong(none, type)) return FALSE;  // second request: default handling
      std::lock_guard<std::mutex> lock(readerMu);
      if (readerThread) CancelSynchronousIo(readerThread);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

std::string stopText(DWORD type) {
  if (type == CTRL_C_EVENT) return "interrupted (Ctrl+C)";
  if (type == CTRL_BREAK_EVENT) return "interrupted (Ctrl+Break)";
  return "terminated (console closed)";
}

class WinStdin final : public StdinReader {
 public:
  base::Result<size_t> read(char* buf, size_t n) override {
    for (;;) {
      DWORD stop = stopEvent.load();
      if (stop != 0xFFFFFFFF) return base::fail(stopText(stop));
      HANDLE self = nullptr;
      DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
      {
        std::lock_guard<std::mutex> lock(readerMu);
        readerThread = self;
      }
      // A request that came before the handle was published had nothing to cancel.
      if (stopEvent.load() != 0xFFFFFFFF) {
        std::lock_guard<std::mutex> lock(readerMu);
        readerThread = nullptr;
        if (self) CloseHandle(self);
        continue;
      }
      DWORD got = 0;
      BOOL ok = ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, static_cast<DWORD>(n), &got, nullptr);
      DWORD err = ok ? 0 : GetLastError();
      {
        std::lock_guard<std::mutex> lock(readerMu);
        readerThread = nullptr;
        if (self) CloseHandle(self);
      }
      if (ok) return static_cast<size_t>(got);
      if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return size_t{0};
      if (err == ERROR_OPERATION_ABORTED) continue;  // cancelled by the handler: report the stop above
      return base::fail("read standard input: Windows error " + std::to_string(err));
    }
  }
};

}  // namespace

std::optional<std::string> stopRequested() {
  DWORD stop = stopEvent.load();
  if (stop == 0xFFFFFFFF) return std::nullopt;
  return stopText(stop);
}

base::Result<std::unique_ptr<StdinReader>> openStdinReader() {
  if (!SetConsoleCtrlHandler(onConsoleCtrl, TRUE))
    return base::fail("install console handler: Windows error " + std::to_string(GetLastError()));
  return std::unique_ptr<StdinReader>(new WinStdin());
}

base::Result<void> writeStdout(std::string_view bytes) {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  while (!bytes.empty()) {
    DWORD wrote = 0;
    if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr))
      return base::fail("write standard output: Windows error " + std::to_string(GetLastError()));
    bytes.remove_prefix(wrote);
  }
  return {};
}

}  // namespace platform
