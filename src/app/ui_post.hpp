#pragma once
// Hands work from background tasks to the UI thread. Background tasks keep a
// shared reference; once the UI is gone (closed()), posts are dropped instead
// of reaching destroyed widgets.
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace app {

class UIPoster {
 public:
  explicit UIPoster(QObject* target) : target_(target) {}
  /// Queues `fn` on the UI thread without waiting; nothing after close().
  void post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (!target_) return;
    QMetaObject::invokeMethod(target_, std::move(fn), Qt::QueuedConnection);
  }
  /// Called on the UI thread before the target is destroyed.
  void close() {
    std::lock_guard lock(mu_);
    target_ = nullptr;
  }

 private:
  std::mutex mu_;
  QObject* target_;
};

}  // namespace app
