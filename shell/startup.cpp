// SPDX-License-Identifier: MIT
#include "shell/startup.h"

#include <pthread.h>

namespace torvane::shell {
namespace {

// This is the pthread entry point. Its argument is the caller's std::function, still alive because
// run_on_thread_with_stack joins before returning.
void* run_job(void* job) {
  (*static_cast<const std::function<void()>*>(job))();
  return nullptr;
}

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& job) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  const bool created =
      pthread_attr_setstacksize(&attributes, stack_size) == 0 &&
      pthread_create(&thread, &attributes, run_job, const_cast<std::function<void()>*>(&job)) == 0;
  // The attributes are released on every path once creation has been tried; a created thread does
  // not depend on them.
  pthread_attr_destroy(&attributes);
  if (created) pthread_join(thread, nullptr);
  return created;
}

}  // namespace torvane::shell
