#include <windows.h>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace platform {

namespace {

// The named mutex exists while any holder keeps a handle to it; closing ours
// (also when the process ends) releases the lock.
class MutexLock final : public InstanceLock {
 public:
  explicit MutexLock(win::Handle h) : h_(std::move(h)) {}

 private:
  win::Handle h_;
};

// A kernel object name may hold a backslash only after its namespace
// (Local\ or Global\); any other one is escaped, as is the escape
// character itself, so that distinct names stay distinct.
std::wstring objectName(std::string_view name) {
  std::wstring w = win::widen(name);
  size_t keep = 0;
  for (std::wstring_view ns : {L"Local\\", L"Global\\"}) {
    if (w.size() >= ns.size() && ::CompareStringOrdinal(w.data(), static_cast<int>(ns.size()), ns.data(),
                                                        static_cast<int>(ns.size()), TRUE) == CSTR_EQUAL) {
      keep = ns.size();
      break;
    }
  }
  std::wstring out = w.substr(0, keep);
  for (size_t i = keep; i < w.size(); ++i) {
    if (w[i] == L'\\')
      out += L"%5C";
    else if (w[i] == L'%')
      out += L"%25";
    else
      out += w[i];
  }
  return out;
}

}  // namespace

base::Result<std::unique_ptr<InstanceLock>> acquireInstanceLock(std::string_view name) {
  win::Handle h(::CreateMutexW(nullptr, FALSE, objectName(name).c_str()));
  DWORD err = ::GetLastError();
  if (!h.valid()) {
    // A mutex of that name made by a more privileged copy refuses us access: it is held.
    if (err == ERROR_ACCESS_DENIED) return std::unique_ptr<InstanceLock>();
    return base::fail("create mutex " + std::string(name) + ": " + win::errorText(err));
  }
  if (err == ERROR_ALREADY_EXISTS) return std::unique_ptr<InstanceLock>();
  return std::unique_ptr<InstanceLock>(new MutexLock(std::move(h)));
}

}  // namespace platform
