// A stand-in for sched_yield, loaded into the processes the tests start (LD_PRELOAD). A process of
// a run that waits for a message turns in Open MPI's progress loop and yields its core in every
// turn (mpi_yield_when_idle, which the tests set because CTest runs more processes than there are
// cores). Every yield is a trip into the kernel, and the processes of a run wait much of their
// time: for the set-up on process 0, for the slowest strip of a step. On a machine whose cores the
// tests share, those turns took a large part of the processor time that the runs waited for.
// The stand-in yields as the system does for the first 100 µs of a wait, then sleeps in every
// turn, twice as long as in the one before, up to a quarter of a millisecond: a short wait ends
// as fast as before, a long one leaves its core to the other runs and ends at most a sleep late.
// Turns of one wait follow each other within a microsecond or two; a call that comes later than
// that after the last one returned starts a new wait (the process worked in between), so a
// step's exchange never inherits the long sleeps of the wait before it. Sleeps are timed to the
// microsecond (the thread's timer slack, 50 µs by default, would lengthen every short one).
// Nothing a run computes depends on how long it waits. Like the system's call it leaves errno as
// it was: a signal that cuts a sleep short sets it to EINTR, which the caller, reading errno after
// a call that cannot fail, would take for its own.
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

constexpr int64_t kYieldingNs = 100'000;    // of a wait, before the first sleep
constexpr int64_t kFirstSleepNs = 16'000;   // the first sleep
constexpr int64_t kLongestSleepNs = 250'000;
constexpr int64_t kNewWaitNs = 2'000;       // a gap after the last return that starts a wait
constexpr unsigned long kTimerSlackNs = 1'000;

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Per thread: when the last call returned, when its wait began and the wait's next sleep.
thread_local int64_t t_last_return = 0;
thread_local int64_t t_wait_start = 0;
thread_local int64_t t_sleep_ns = kFirstSleepNs;
thread_local bool t_slack_set = false;

}  // namespace

extern "C" int sched_yield() {
  const int saved_errno = errno;
  const int64_t now = NowNs();
  if (now - t_last_return > kNewWaitNs) {
    t_wait_start = now;
    t_sleep_ns = kFirstSleepNs;
  }
  int result = 0;
  if (now - t_wait_start < kYieldingNs) {
    result = static_cast<int>(syscall(SYS_sched_yield));
  } else {
    if (!t_slack_set) {
      prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
      t_slack_set = true;
    }
    const timespec pause = {0, static_cast<long>(t_sleep_ns)};
    nanosleep(&pause, nullptr);
    t_sleep_ns = t_sleep_ns * 2 > kLongestSleepNs ? kLongestSleepNs : t_sleep_ns * 2;
  }
  t_last_return = NowNs();
  errno = saved_errno;
  return result;
}
