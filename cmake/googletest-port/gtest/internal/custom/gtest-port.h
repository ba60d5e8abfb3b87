#pragma once

// GoogleTest's point for a platform's own parts, used where the C++ library has no std::mutex
// (mingw-w64's win32 thread model). GoogleTest locks with Windows' own primitives there; only
// its Notification, which starts the threads of GoogleTest's own tests, wants std::mutex and
// std::condition_variable. This one waits on an atomic flag instead.

#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing::internal {

class Notification {
  public:
    Notification() = default;
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { notified_.store(true, std::memory_order_release); }

    void WaitForNotification() {
        while (!notified_.load(std::memory_order_acquire)) {
        }
    }

  private:
    std::atomic<bool> notified_{false};
};

}  // namespace testing::internal
