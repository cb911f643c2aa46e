#include <windows.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"
#include "platform/worker.hpp"

namespace platform {

namespace {

// Every kind of change except reads: last-access updates would report the
// watcher's own readers back to them.
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION |
                          FILE_NOTIFY_CHANGE_SECURITY;

// Shared by the watcher object and its thread, so that a stop() from inside
// the callback can let the thread finish on its own.
struct WatchState {
  win::Handle dir;
  win::Handle stopEvent;  // set by stop(): wakes the thread without waiting for a change
  win::Handle ioEvent;    // signalled when the pending read completes
  std::atomic<bool> stopping{false};
  std::function<void(const std::string&)> onChange;
  std::vector<DWORD> buf =
      std::vector<DWORD>(16 * 1024);  // DWORD-aligned, 64 KiB: the limit on network shares
  OVERLAPPED ov{};

  bool issueRead() {
    ov = OVERLAPPED{};
    ov.hEvent = ioEvent.get();
    return ::ReadDirectoryChangesW(dir.get(), buf.data(), static_cast<DWORD>(buf.size() * sizeof(DWORD)),
                                   FALSE, kFilter, nullptr, &ov, nullptr) != 0;
  }

  // The buffer must outlive the kernel's use of it: cancel and wait for the read to settle.
  void cancelRead() {
    DWORD n = 0;
    ::CancelIoEx(dir.get(), &ov);
    ::GetOverlappedResult(dir.get(), &ov, &n, TRUE);
  }

  // Calls the callback for each entry of a completed read; false once stopping.
  bool deliver(DWORD bytes) {
    const char* base = reinterpret_cast<const char*>(buf.data());
    for (DWORD off = 0; off < bytes;) {
      auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + off);
      if (stopping.load()) return false;
      onChange(win::narrow(std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t))));
      if (info->NextEntryOffset == 0) break;
      off += info->NextEntryOffset;
    }
    return !stopping.load();
  }
};

// Runs on the watcher's thread, which issues every read: pending I/O is
// cancelled when the thread that issued it ends. `armed` reports whether the
// first read could be started, so watchDir fails for a folder it cannot watch
// and sees every change made after it returns.
void watchLoop(const std::shared_ptr<WatchState>& st, std::promise<DWORD>& armed) {
  if (!st->issueRead()) {
    armed.set_value(::GetLastError());
    return;
  }
  armed.set_value(0);
  HANDLE waits[2] = {st->stopEvent.get(), st->ioEvent.get()};
  for (;;) {
    DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (w != WAIT_OBJECT_0 + 1 || st->stopping.load()) {
      st->cancelRead();
      return;
    }
    DWORD bytes = 0;
    bool ok = ::GetOverlappedResult(st->dir.get(), &st->ov, &bytes, FALSE) != 0;
    // ok with no bytes: more changes than the buffer held; they are lost, and
    // readers that care also poll. Any other failure ends the watch.
    if (!ok && ::GetLastError() != ERROR_NOTIFY_ENUM_DIR) return;
    if (ok && bytes > 0 && !st->deliver(bytes)) return;
    if (!st->issueRead()) return;
  }
}

class Win32Watcher final : public DirWatcher {
 public:
  Win32Watcher(std::shared_ptr<WatchState> st, std::thread thread)
      : st_(std::move(st)), thread_(std::move(thread)) {}
  ~Win32Watcher() override { stop(); }

  void stop() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!thread_.joinable()) return;
    st_->stopping.store(true);
    ::SetEvent(st_->stopEvent.get());
    detail::joinUnlessSelf(thread_);
  }

 private:
  std::shared_ptr<WatchState> st_;
  std::thread thread_;
  std::mutex mu_;
};

}  // namespace

// The system has no event for a file closed after writing, so a watcher of
// finished files hears each write too.
base::Result<std::unique_ptr<DirWatcher>> watchDir(const fs::path& dir,
                                                   std::function<void(const std::string&)> onChange,
                                                   WatchEvents /*events*/) {
  const std::string shown = "watch " + pathText(dir);
  auto st = std::make_shared<WatchState>();
  st->onChange = std::move(onChange);
  // Sharing delete too, so the folder's files stay renamable and removable while watched.
  st->dir = win::Handle(
      ::CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
  if (!st->dir.valid()) return base::fail(shown + ": " + win::lastErrorText());
  st->stopEvent = win::Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  st->ioEvent = win::Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!st->stopEvent.valid() || !st->ioEvent.valid()) return base::fail(shown + ": " + win::lastErrorText());

  std::promise<DWORD> armed;
  auto armedResult = armed.get_future();
  std::thread thread;
  try {
    // The thread owns the promise, so nothing it touches lives on this stack.
    thread = std::thread([st, armed = std::move(armed)]() mutable { watchLoop(st, armed); });
  } catch (const std::system_error& e) {
    return base::fail(shown + ": start watcher: " + e.what());
  }
  if (DWORD err = armedResult.get(); err != 0) {
    thread.join();
    return base::fail(shown + ": " + win::errorText(err));
  }
  return std::unique_ptr<DirWatcher>(new Win32Watcher(std::move(st), std::move(thread)));
}

}  // namespace platform
