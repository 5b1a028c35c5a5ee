// Contexts: cancellation, deadlines, waits and callbacks across a tree.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/context.h"

namespace halvorix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ContextTest, CancelSpreadsDownNotUp) {
  auto root = Context::Background();
  auto [parent, cancel_parent] = WithCancel(root);
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithTimeout(child, 1h);
  auto [sibling, cancel_sibling] = WithCancel(parent);

  EXPECT_FALSE(parent.Err());
  EXPECT_FALSE(grandchild.Done());

  cancel_child();
  EXPECT_EQ(child.Err().Text(), "context canceled");
  EXPECT_TRUE(errors::Is(child.Err(), ErrCanceled()));
  EXPECT_TRUE(errors::Is(grandchild.Err(), ErrCanceled()));
  EXPECT_FALSE(parent.Err());
  EXPECT_FALSE(sibling.Err());
  EXPECT_FALSE(root.Err());

  cancel_parent();
  cancel_parent();  // twice is harmless
  EXPECT_TRUE(errors::Is(sibling.Err(), ErrCanceled()));
  EXPECT_FALSE(root.Err());
  cancel_grandchild();
  cancel_sibling();
  EXPECT_TRUE(errors::Is(grandchild.Err(), ErrCanceled()));
}

TEST(ContextTest, DeadlinesAndRemaining) {
  auto root = Context::Background();
  EXPECT_FALSE(root.Deadline());
  EXPECT_FALSE(root.Remaining());

  auto [parent, cancel_parent] = WithTimeout(root, 500ms);
  ScopedCancel scoped_parent(cancel_parent);
  auto [later, cancel_later] = WithTimeout(parent, 1h);
  ScopedCancel scoped_later(cancel_later);
  auto [plain, cancel_plain] = WithCancel(parent);
  ScopedCancel scoped_plain(cancel_plain);

  // A child sees the earlier deadline of its parent.
  ASSERT_TRUE(later.Deadline());
  EXPECT_EQ(*later.Deadline(), *parent.Deadline());
  EXPECT_EQ(*plain.Deadline(), *parent.Deadline());
  EXPECT_LE(*later.Remaining(), 500ms);
  EXPECT_GT(*later.Remaining(), 0ns);
  EXPECT_FALSE(plain.Err());

  // The wait ends at the parent's deadline, not after the hour.
  const auto start = Clock::now();
  const Error slept = later.SleepFor(10s);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(slept.Text(), "context deadline exceeded");
  EXPECT_TRUE(errors::Is(later.Err(), ErrDeadlineExceeded()));
  EXPECT_TRUE(errors::Is(plain.Err(), ErrDeadlineExceeded()));
  EXPECT_TRUE(errors::Is(parent.Err(), ErrDeadlineExceeded()));
  EXPECT_EQ(*parent.Remaining(), 0ns);

  // Cancelling after the deadline keeps the deadline as the reason.
  cancel_later();
  EXPECT_TRUE(errors::Is(later.Err(), ErrDeadlineExceeded()));
}

TEST(ContextTest, ReasonFollowsWhatHappenedFirst) {
  auto root = Context::Background();
  {
    // The parent is cancelled before the child's deadline: "canceled", even when looked at later.
    auto [parent, cancel_parent] = WithCancel(root);
    auto [child, cancel_child] = WithTimeout(parent, 200ms);
    ScopedCancel scoped(cancel_child);
    cancel_parent();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(errors::Is(child.Err(), ErrCanceled())) << child.Err().Text();
  }
  {
    // The parent's deadline passes unnoticed; the child's own cancel comes later: the deadline
    // ended the child first.
    auto [parent, cancel_parent] = WithTimeout(root, 10ms);
    ScopedCancel scoped(cancel_parent);
    auto [child, cancel_child] = WithCancel(parent);
    std::this_thread::sleep_for(30ms);
    cancel_child();
    EXPECT_TRUE(errors::Is(child.Err(), ErrDeadlineExceeded())) << child.Err().Text();
  }
  {
    // A context derived from an ended one starts ended, with the parent's reason, even once the
    // parent's deadline has passed too.
    auto [parent, cancel_parent] = WithTimeout(root, 200ms);
    cancel_parent();
    std::this_thread::sleep_for(300ms);
    auto [child, cancel_child] = WithTimeout(parent, 1h);
    ScopedCancel scoped(cancel_child);
    EXPECT_TRUE(errors::Is(child.Err(), ErrCanceled())) << child.Err().Text();
  }
}

TEST(ContextTest, SleepForWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(ctx);
  ScopedCancel scoped(cancel_child);

  EXPECT_FALSE(child.SleepFor(5ms));  // the whole time passed: no error

  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  const auto start = Clock::now();
  const Error err = child.SleepFor(60s);
  canceller.join();
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(err.Text(), "context canceled");
  // Already done: no wait at all.
  EXPECT_TRUE(errors::Is(child.SleepFor(60s), ErrCanceled()));
}

TEST(ContextTest, HugeDurationsMeanForever) {
  constexpr auto kForever = std::chrono::nanoseconds::max();
  auto [ctx, cancel] = WithTimeout(Context::Background(), kForever);
  EXPECT_FALSE(ctx.Err());
  ASSERT_TRUE(ctx.Remaining());
  EXPECT_GT(*ctx.Remaining(), 24h * 365 * 100);
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  // Only the cancel may end the wait (an overflow would end it at once, as a deadline).
  const Error err = ctx.SleepFor(kForever);
  canceller.join();
  EXPECT_TRUE(errors::Is(err, ErrCanceled())) << err.Text();
}

TEST(ContextTest, OnDoneRunsOnceOnCancelAndAtOnceWhenDone) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> calls{0}, removed_calls{0};
  auto remove = ctx.OnDone([&] { ++calls; });
  auto remove_other = ctx.OnDone([&] { ++removed_calls; });
  remove_other();
  EXPECT_EQ(calls, 0);
  cancel();
  cancel();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(removed_calls, 0);
  remove();  // after the call: harmless

  int late = 0;
  ctx.OnDone([&] { ++late; });
  EXPECT_EQ(late, 1);

  // A deadline that has passed counts as done.
  auto [timed, cancel_timed] = WithTimeout(Context::Background(), 1ms);
  ScopedCancel scoped(cancel_timed);
  std::this_thread::sleep_for(10ms);
  int expired = 0;
  timed.OnDone([&] { ++expired; });
  EXPECT_EQ(expired, 1);
}

TEST(ContextTest, RemovingWaitsForCallbackRunningElsewhere) {
  // Once the removal returns, the callback's captures may go away: a call that another thread
  // has already begun must have finished by then.
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<bool> started{false}, finished{false};
  auto remove = ctx.OnDone([&] {
    started = true;
    std::this_thread::sleep_for(100ms);
    finished = true;
  });
  std::thread canceller([cancel = cancel] { cancel(); });
  while (!started) std::this_thread::yield();
  remove();
  EXPECT_TRUE(finished);
  canceller.join();

  // A callback that removes a later one keeps it from running, without waiting on itself.
  auto [other, cancel_other] = WithCancel(Context::Background());
  int later_calls = 0;
  std::function<void()> remove_later;
  auto remove_first = other.OnDone([&] { remove_later(); });
  remove_later = other.OnDone([&] { ++later_calls; });
  cancel_other();
  EXPECT_EQ(later_calls, 0);
  remove_first();
}

TEST(ContextTest, ChildCancelDoesNotWaitForCallbacksUnderWay) {
  // The parent's cancel, on another thread, is busy in a callback of the child that waits for
  // the child's own cancel to return. Waiting there in turn would tie the two together.
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  std::atomic<bool> started{false}, child_cancelled{false}, saw_child_cancelled{false};
  auto remove = child.OnDone([&] {
    started = true;
    const auto give_up = Clock::now() + 5s;
    while (!child_cancelled && Clock::now() < give_up) std::this_thread::sleep_for(1ms);
    saw_child_cancelled = child_cancelled.load();
  });
  std::thread canceller([cancel = cancel_parent] { cancel(); });
  while (!started) std::this_thread::yield();
  cancel_child();
  child_cancelled = true;
  canceller.join();
  EXPECT_TRUE(saw_child_cancelled);
  remove();
}

TEST(ContextTest, CancelFunctionOutlivesContext) {
  CancelFunc cancel;
  {
    auto pair = WithCancel(Context::Background());
    cancel = pair.second;
  }
  cancel();
  cancel();
  // Many children of one long-lived parent come and go without trouble.
  auto root = Context::Background();
  for (int i = 0; i < 1000; ++i) {
    auto [child, cancel_child] = WithTimeout(root, 1h);
    cancel_child();
    EXPECT_TRUE(child.Done());
  }
  EXPECT_FALSE(root.Done());
}

}  // namespace
}  // namespace halvorix
