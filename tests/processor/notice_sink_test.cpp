// The notice sink the processing thread posts to, and the wake-up event of the request queue it waits on.

#include "platform/notice_sink.h"
#include "core/request.h"
#include "core/request_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Posts come from worker threads, so the sink keeps what it saw under a lock.
class CountingSink : public platform::INoticeSink {
public:
    // Kind, text and count change under one lock, so a reader does not see a kind from one post
    // with a count from another.
    void Post(int kind, const std::string& text) override {
        std::lock_guard lock(m_lock);
        m_last = kind;
        m_lastText = text;
        ++m_count;
    }
    int Last() const {
        std::lock_guard lock(m_lock);
        return m_last;
    }
    std::string LastText() const {
        std::lock_guard lock(m_lock);
        return m_lastText;
    }
    int Count() const {
        std::lock_guard lock(m_lock);
        return m_count;
    }

private:
    mutable std::mutex m_lock;
    int m_last = 0;
    std::string m_lastText;
    int m_count = 0;
};

TEST(NoticeSink, PostsReachTheInstalledSinkAndAreDroppedWithoutOne) {
    // The sink is global to the process, so the test first removes whatever an earlier test may
    // have installed.
    platform::ClearNoticeSink();
    EXPECT_FALSE(platform::PostNotice(platform::WM_AUTH_REQUEST_SENT));
    auto sink = std::make_shared<CountingSink>();
    platform::InstallNoticeSink(sink);
    EXPECT_TRUE(platform::PostNotice(platform::WM_AUTH_RESPONSE_RECEIVED, "t"));
    EXPECT_EQ(sink->Last(), platform::WM_APP + 5);
    EXPECT_EQ(sink->LastText(), "t");
    platform::ClearNoticeSink();
    EXPECT_FALSE(platform::PostNotice(platform::WM_AUTH_REQUEST_SENT));
    // Still 1: the posts made before the installation and after the removal reached nobody, as
    // their false results said.
    EXPECT_EQ(sink->Count(), 1);
    EXPECT_EQ(platform::WM_AUTH_REQUEST_SENT, platform::WM_APP + 4);
}

TEST(NoticeSink, PostsFromManyThreadsWhileTheSinkChanges) {
    // Every post that says it was delivered reached one of the sinks, and none was counted twice.
    std::vector<std::shared_ptr<CountingSink>> sinks;
    // The flag and the total are atomic because four threads use them without a lock. The list of
    // sinks is touched just by the main thread.
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i) {
        posters.emplace_back([&] {
            while (!stop) {
                // The total grows after PostNotice has returned true, so it can lag behind the
                // sinks while the threads still run.
                if (platform::PostNotice(platform::WM_AUTH_REQUEST_SENT)) ++delivered;
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        // The list keeps every sink alive after its removal, so its count can still be read at the
        // end.
        sinks.push_back(std::make_shared<CountingSink>());
        platform::InstallNoticeSink(sinks.back());
        std::this_thread::yield();
        platform::ClearNoticeSink();
    }
    stop = true;
    // Joining comes before counting. Only then has each delivered post been added both to its sink
    // and to the total.
    for (auto& t : posters) t.join();
    int counted = 0;
    for (const auto& sink : sinks) counted += sink->Count();
    EXPECT_EQ(counted, delivered.load());
    EXPECT_FALSE(platform::PostNotice(platform::WM_AUTH_REQUEST_SENT));
}

TEST(RequestQueueAdded, EveryAddSetsTheEvent) {
    CRequestQueue queue;
    EXPECT_FALSE(queue.AddedEvent().IsSet());
    CRequest request;
    queue.Add(request);
    // A wait of 0 just polls. It succeeds once and resets the event, which the next check
    // confirms.
    EXPECT_TRUE(queue.AddedEvent().Wait(0));
    EXPECT_FALSE(queue.AddedEvent().IsSet()) << "one wake per add, reset by the waiter";
}

}  // namespace
