// Router hop latency and throughput, send_and_wait round trips, and the cost of
// an uncontended CFastLock next to std::mutex.
#include "runtime/fast_lock.h"
#include "runtime/json_helpers.h"
#include "runtime/msg_routine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts deliveries and wakes a waiter.
class counting_client : public msg_routine_client {
public:
    // The client starts receiving when it is constructed and stops when it is destroyed. Senders
    // must post to exactly the name given here.
    explicit counting_client(const std::string& name) : msg_routine_client(name) { start(); }
    ~counting_client() override { stop(); }
    // delivered counts from construction or from the last reset, so count is a running total, not
    // a count of new messages. BM_RouterHop passes ++done for this reason.
    void wait_for(long count) {
        std::unique_lock<std::mutex> guard(mutex);
        cv.wait(guard, [&] { return delivered >= count; });
    }
    // Called before each burst so that wait_for(per_client) waits for this iteration's messages
    // only.
    void reset() {
        std::lock_guard<std::mutex> guard(mutex);
        delivered = 0;
    }
    std::string last_sender;

protected:
    // A "ping" is answered to its sender before it is counted; that reply is what BM_SendAndWait
    // waits for. Every message, ping or not, raises delivered by one.
    void on_message(const std::string& text) override {
        Json::Value message = json_parse(text);
        if (message["msg"] == "ping") {
            Json::Value reply;
            reply["msg"] = "ping_response";
            post_message(message["sender"].asString(), reply);
        }
        {
            std::lock_guard<std::mutex> guard(mutex);
            ++delivered;
        }
        // Waiters are notified after the lock is released, so they can take it at once.
        cv.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable cv;
    long delivered = 0;
};

Json::Value make_message(const char* name) {
    Json::Value message;
    message["msg"] = name;
    message["param"]["parent_id"] = "0";
    message["param"]["page"] = 1;
    message["user_data"]["type"] = "all";
    return message;
}

// One hop: post to an idle client until its handler has run.
void BM_RouterHop(benchmark::State& state) {
    counting_client target("bench_hop_target");
    counting_client sender("bench_hop_sender");
    // Running total of messages posted to target, matched against its delivery count.
    long done = 0;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> phase(0, 49);
    for (auto _ : state) {
        // Posts at random moments of the workers' polling cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
        auto begin = std::chrono::steady_clock::now();
        sender.post_message("bench_hop_target", make_message("notice"));
        target.wait_for(++done);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
}
BENCHMARK(BM_RouterHop)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

// A burst of messages queued for n clients at once, until every one is handled.
void BM_RouterThroughput(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    const int per_client = 40;
    std::vector<std::unique_ptr<counting_client>> targets;
    for (int i = 0; i < clients; ++i)
        targets.push_back(std::make_unique<counting_client>("bench_tp_" + std::to_string(i)));
    counting_client sender("bench_tp_sender");
    for (auto _ : state) {
        for (auto& t : targets) t->reset();
        // Messages go out in interleaved order: message m to every client, then m+1.
        for (int m = 0; m < per_client; ++m)
            for (int i = 0; i < clients; ++i)
                sender.post_message("bench_tp_" + std::to_string(i), make_message("notice"));
        for (auto& t : targets) t->wait_for(per_client);
    }
    // Each iteration handles clients times 40 messages. With 10 clients that is 400 per iteration,
    // or 800 over the two iterations.
    state.SetItemsProcessed(static_cast<int64_t>(clients) * per_client * state.iterations());
}
BENCHMARK(BM_RouterThroughput)->Arg(1)->Arg(10)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SendAndWait(benchmark::State& state) {
    counting_client target("bench_sync_target");
    // Each round trip waits until the target has sent its "ping_response".
    for (auto _ : state) {
        Json::Value message = make_message("ping");
        std::string reply;
        send_and_wait(message, reply, "bench_sync_target");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_SendAndWait)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

// A lock and unlock with no other thread involved, the same pair that BM_StdMutexUncontended times
// for comparison.
void BM_FastLockUncontended(benchmark::State& state) {
    CFastLock lock;
    for (auto _ : state) {
        lock.Lock(10000);
        lock.Unlock();
    }
}
BENCHMARK(BM_FastLockUncontended);

void BM_StdMutexUncontended(benchmark::State& state) {
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
    }
}
BENCHMARK(BM_StdMutexUncontended);

}  // namespace

BENCHMARK_MAIN();
