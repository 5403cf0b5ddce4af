#include "app/task_runtime.hpp"

namespace qel {

TaskRuntime::TaskRuntime(std::size_t worker_threads, std::size_t blocking_threads)
    : workers_(worker_threads), blocking_(blocking_threads), credentials_(1) {}

TaskRuntime::~TaskRuntime() {
  stop();
}

void TaskRuntime::stop() noexcept {
  workers_.stop();
  blocking_.stop();
  credentials_.stop();
  // Joining again (stop() was called before) finds no threads left.
  workers_.join();
  blocking_.join();
  credentials_.join();
}

}  // namespace qel
