#include <windows.h>

#include <atomic>
#include <cstdio>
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

void attachParentConsole() {
  auto missing = [](DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h == nullptr || h == INVALID_HANDLE_VALUE;
  };
  bool in = missing(STD_INPUT_HANDLE);
  bool out = missing(STD_OUTPUT_HANDLE);
  bool err = missing(STD_ERROR_HANDLE);
  if (!(in || out || err) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // Both layers: the Win32 handles (writeStdout, the reader) and the C
  // streams (log lines), each only where nothing was passed.
  auto reopen = [](DWORD which, const wchar_t* device, DWORD access, FILE* stream, const wchar_t* mode) {
    HANDLE h =
        CreateFileW(device, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    SetStdHandle(which, h);
    if (_wfreopen(device, mode, stream)) setvbuf(stream, nullptr, _IONBF, 0);
  };
  if (in) reopen(STD_INPUT_HANDLE, L"CONIN$", GENERIC_READ | GENERIC_WRITE, stdin, L"r");
  if (out) reopen(STD_OUTPUT_HANDLE, L"CONOUT$", GENERIC_READ | GENERIC_WRITE, stdout, L"w");
  if (err) reopen(STD_ERROR_HANDLE, L"CONOUT$", GENERIC_READ | GENERIC_WRITE, stderr, L"w");
}

}  // namespace platform
