#include "batch.hpp"

#include <algorithm>
#include <new>

namespace zorvane::cli {

void Batch::Clear() noexcept {
    bytes.Clear();
    items.clear();
    csv.clear();
    fields.clear();
    newlines = 0;
    inputStart = false;
    anyCr = false;
    plain = false;
    consumed = 0;
    output.Clear();
    problems.clear();
    failure = nullptr;
}

void Batch::Wipe(bool input, bool output) noexcept {
    // Copies in whole pieces write a little past the end of a buffer's bytes.
    constexpr std::size_t kBeyond = 64;
    if (input) {
        bytes.Wipe(kBeyond);
        texts.Wipe(kBeyond);
    }
    if (output) {
        results.Wipe(kBeyond);
        this->output.Wipe(kBeyond);
    }
    scratch.Wipe();
    Clear();
}

namespace {

// Batches on their way at once: one for each thread that does them, one
// being filled, one being written, and one done that waits for its turn;
// but never more than kMostBatches, which bounds the memory (a batch of
// short records with their results takes about 2 MiB). More threads than
// could ever be busy at once would only take memory: -j beyond that many
// starts no more of them.
constexpr std::size_t kBatchesBeyondJobs = 3;
constexpr std::size_t kMostBatches = 20;
constexpr unsigned kMostWorkers = kMostBatches - kBatchesBeyondJobs;

// Who waits on each condition of the monitor.
constexpr int kWork = 0;   // the threads that do batches: for a batch handed over
constexpr int kWrite = 1;  // the writer: for the next batch in order to be done
constexpr int kRoom = 2;   // the reader: for a batch to fill

// Holds the monitor for a scope.
class Entered {
public:
    explicit Entered(platform::Monitor& monitor) noexcept : monitor_(monitor) { monitor_.Enter(); }
    ~Entered() { monitor_.Leave(); }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

private:
    platform::Monitor& monitor_;
};

}  // namespace

Pipeline::Pipeline(unsigned jobs, const BatchWork& work, BatchSink& sink, bool plainInput, bool plainOutput)
    : jobs_(jobs == 0 ? 1 : jobs), plainInput_(plainInput), plainOutput_(plainOutput), work_(work), sink_(sink) {
    if (jobs_ == 1) {
        return;
    }
    try {
        threads_.push_back(std::make_unique<platform::Thread>(&Pipeline::RunWriter, this));
        for (unsigned i = 0; i < std::min(jobs_, kMostWorkers); ++i) {
            threads_.push_back(std::make_unique<platform::Thread>(&Pipeline::RunWorker, this));
        }
    } catch (...) {
        Shutdown();
        throw;
    }
}

Pipeline::~Pipeline() { Shutdown(); }

void Pipeline::Close() noexcept {
    Entered entered(monitor_);
    closing_ = true;
    WakeEveryone();
}

void Pipeline::Shutdown() noexcept {
    Close();
    for (auto& thread : threads_) {
        thread->Join();
    }
    threads_.clear();
    for (auto& batch : owned_) {
        batch->Wipe();
    }
}

void Pipeline::WakeEveryone() noexcept {
    monitor_.WakeAll(kWork);
    monitor_.WakeAll(kWrite);
    monitor_.WakeAll(kRoom);
}

Batch& Pipeline::Take() {
    if (jobs_ == 1) {
        if (owned_.empty()) {
            owned_.push_back(std::make_unique<Batch>());
        }
        current_ = owned_.front().get();
        return *current_;
    }
    Entered entered(monitor_);
    const std::size_t limit = std::min<std::size_t>(jobs_ + kBatchesBeyondJobs, kMostBatches);
    while (free_.empty() && owned_.size() >= limit && !stopped_) {
        monitor_.Wait(kRoom);
    }
    if (!free_.empty()) {
        current_ = free_.back();
        free_.pop_back();
    } else {
        owned_.push_back(std::make_unique<Batch>());
        current_ = owned_.back().get();
    }
    current_->stage = Batch::Stage::Filling;
    return *current_;
}

void Pipeline::Submit() {
    if (current_ == nullptr) {
        return;
    }
    Batch& batch = *current_;
    if (jobs_ == 1) {
        if (!stopped_ && !batch.Empty()) {
            try {
                work_.Do(batch);
                if (!sink_.Write(batch)) {
                    stopped_ = true;
                }
            } catch (...) {
                stopped_ = true;
                Recycle(batch);
                throw;
            }
        }
        Recycle(batch);
        return;
    }
    Entered entered(monitor_);
    current_ = nullptr;
    if (stopped_ || batch.Empty()) {
        Recycle(batch);
        free_.push_back(&batch);
        return;
    }
    batch.stage = Batch::Stage::Waiting;
    queue_.push_back(&batch);
    // A thread woken for a batch that waits already wakes the next one when
    // it takes it: a wake-up costs the reader more than the hand-over.
    if (waiting_++ == 0) {
        monitor_.WakeOne(kWork);
    }
}

bool Pipeline::Stopped() const noexcept { return stopped_; }

void Pipeline::Finish() {
    if (jobs_ != 1) {
        Close();
        for (auto& thread : threads_) {
            thread->Join();
        }
        threads_.clear();
    }
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

void Pipeline::Drain() {
    if (jobs_ == 1) {
        return;
    }
    Entered entered(monitor_);
    paused_ = true;
    while ((!queue_.empty() || busy_) && !stopped_) {
        monitor_.Wait(kRoom);
    }
    // A stop: the writer may still be at a batch, which it leaves unwritten.
    while (busy_) {
        monitor_.Wait(kRoom);
    }
}

void Pipeline::Resume() noexcept {
    if (jobs_ == 1) {
        return;
    }
    Entered entered(monitor_);
    paused_ = false;
    monitor_.WakeAll(kWrite);
}

void Pipeline::Halt() noexcept {
    if (jobs_ == 1) {
        stopped_ = true;
        return;
    }
    Entered entered(monitor_);
    stopped_ = true;
    WakeEveryone();
}

void Pipeline::Stop(std::exception_ptr failure) {
    if (!failure_) {
        failure_ = failure;
    }
    stopped_ = true;
    WakeEveryone();
}

void Pipeline::RunWorker(void* self) { static_cast<Pipeline*>(self)->Worker(); }
void Pipeline::RunWriter(void* self) { static_cast<Pipeline*>(self)->Writer(); }

void Pipeline::Worker() {
    Entered entered(monitor_);
    for (;;) {
        Batch* next = nullptr;
        for (Batch* batch : queue_) {
            if (batch->stage == Batch::Stage::Waiting) {
                next = batch;
                break;
            }
        }
        if (next == nullptr) {
            if (closing_) {
                return;
            }
            monitor_.Wait(kWork);
            continue;
        }
        next->stage = Batch::Stage::Working;
        if (--waiting_ != 0) {
            monitor_.WakeOne(kWork);
        }
        const bool skip = stopped_;
        monitor_.Leave();
        if (!skip) {
            try {
                work_.Do(*next);
            } catch (...) {
                next->failure = std::current_exception();
            }
        }
        monitor_.Enter();
        next->stage = Batch::Stage::Done;
        if (next == queue_.front()) {
            monitor_.WakeOne(kWrite);
        }
    }
}

void Pipeline::Writer() {
    Entered entered(monitor_);
    bool idle = true;  // nothing written since the last Idle()
    for (;;) {
        if (queue_.empty() || queue_.front()->stage != Batch::Stage::Done) {
            if (queue_.empty() && closing_) {
                break;
            }
            // Nothing to write for now: what was written goes out, so that
            // the output keeps up with the input.
            if (!idle && !stopped_ && !paused_) {
                idle = true;
                busy_ = true;
                monitor_.Leave();
                std::exception_ptr failure;
                try {
                    sink_.Idle();
                } catch (...) {
                    failure = std::current_exception();
                }
                monitor_.Enter();
                busy_ = false;
                monitor_.WakeAll(kRoom);
                if (failure) {
                    Stop(failure);
                }
                continue;
            }
            monitor_.Wait(kWrite);
            continue;
        }
        Batch* batch = queue_.front();
        queue_.pop_front();
        if (!stopped_) {
            busy_ = true;
            monitor_.Leave();
            std::exception_ptr failure = batch->failure;
            bool goOn = false;
            if (!failure) {
                try {
                    goOn = sink_.Write(*batch);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            monitor_.Enter();
            busy_ = false;
            idle = false;
            if (failure) {
                Stop(failure);
            } else if (!goOn) {
                stopped_ = true;
                WakeEveryone();
            }
        }
        Recycle(*batch);
        free_.push_back(batch);
        monitor_.WakeAll(kRoom);
        // The batch after it may have been done while this one was written.
    }
}

}  // namespace zorvane::cli
