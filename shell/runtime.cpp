// SPDX-License-Identifier: MIT
#include "shell/runtime.h"

namespace torvane::shell {

// Each worker runs work() until destruction; the lambda captures this, so the Runtime must outlive
// its threads, which the destructor's joins ensure.
Runtime::Runtime(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

// stopping_ is set under the lock so that a worker between testing its wait predicate and sleeping
// cannot miss the notify_all that follows.
Runtime::~Runtime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void Runtime::spawn(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void Runtime::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // A worker returns only once the queue is empty, so jobs queued before destruction still run
      // before the joins finish.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The job runs with the lock released, so other workers keep taking jobs and a job may call
    // spawn itself.
    job();
  }
}

}  // namespace torvane::shell
