#include "app/task_runtime.hpp"

namespace qel {

TaskRuntime::TaskRuntime(std::size_t worker_threads, std::size_t blocking_threads)
    : workers_(worker_threads), blocking_(blocking_threads), credentials_(1) {}

TaskRuntime::~TaskRuntime() {
  workers_.stop();
  blocking_.stop();
  credentials_.stop();
  workers_.join();
  blocking_.join();
  credentials_.join();
}

}  // namespace qel
