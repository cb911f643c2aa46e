#pragma once
// Ending a platform worker thread, which may be the caller itself. Internal
// to the platform layer.
#include <thread>

namespace platform::detail {

/// Joins `t`, or detaches it when called from `t` itself (a callback stopping
/// its own watcher): the loop sees its stop flag when the callback returns,
/// and the thread keeps its state alive until then.
inline void joinUnlessSelf(std::thread& t) {
  if (t.get_id() == std::this_thread::get_id())
    t.detach();
  else
    t.join();
}

}  // namespace platform::detail
