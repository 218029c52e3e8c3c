// A stand-in for sched_yield, loaded into the processes the tests start (LD_PRELOAD). A process of
// a run that waits for a message turns in Open MPI's progress loop and yields its core in every
// turn (mpi_yield_when_idle, which the tests set because CTest runs more processes than there are
// cores). Every yield is a trip into the kernel, and the processes of a run wait much of their
// time: for the set-up on process 0, for the slowest strip of a step. On a machine whose cores the
// tests share, those turns took a large part of the processor time that the runs waited for.
// The stand-in yields as the system does for the first turns of a wait, then sleeps in every
// turn, twice as long as in the one before, up to a millisecond: a wait of a step's exchange
// ends as fast as before, a long wait leaves its core to the other runs. A wait has ended when
// two calls lie more than 2 ms apart. Nothing a run computes depends on how long it waits.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace {

constexpr int kPlainYields = 100;             // of a wait, before the first sleep
constexpr int64_t kFirstSleepNs = 16'000;     // the first sleep
constexpr int64_t kLongestSleepNs = 1'000'000;
constexpr int64_t kNewWaitNs = 2'000'000;     // a gap between calls that ends a wait

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Per thread: the time of the last call, the calls of the wait so far and its next sleep.
thread_local int64_t t_last_call = 0;
thread_local int t_calls = 0;
thread_local int64_t t_sleep_ns = kFirstSleepNs;

}  // namespace

extern "C" int sched_yield() {
  const int64_t now = NowNs();
  if (now - t_last_call > kNewWaitNs) {
    t_calls = 0;
    t_sleep_ns = kFirstSleepNs;
  }
  t_last_call = now;
  if (++t_calls <= kPlainYields) return static_cast<int>(syscall(SYS_sched_yield));
  const timespec pause = {0, static_cast<long>(t_sleep_ns)};
  nanosleep(&pause, nullptr);
  t_sleep_ns = t_sleep_ns * 2 > kLongestSleepNs ? kLongestSleepNs : t_sleep_ns * 2;
  t_last_call = NowNs();
  return 0;
}
