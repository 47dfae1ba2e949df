#pragma once
// Runs the blocking router exchanges on a worker thread and hands each result back on the main
// executor, so the main thread never waits for a router.
#include <functional>
#include <memory>
#include <utility>

#include "base/executor.hpp"
#include "base/serial_queue.hpp"

namespace kestrune {

class RouterWorker {
  public:
    explicit RouterWorker(Executor& main) : main_(main), queue_(std::make_unique<SerialQueue>("router")) {}
    // Finishes the jobs already queued; their results are still posted to the executor.
    ~RouterWorker() = default;

    // job runs on the worker; done(result) runs on the main executor.
    template <class T>
    void run(std::function<T()> job, std::function<void(T)> done) {
        Executor* main = &main_;
        queue_->async([main, job = std::move(job), done = std::move(done)]() mutable {
            auto result = std::make_shared<T>(job());
            main->post([done = std::move(done), result] { done(std::move(*result)); });
        });
    }

  private:
    Executor& main_;
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace kestrune
