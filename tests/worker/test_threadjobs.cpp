// SPDX-License-Identifier: GPL-3.0-or-later
// Runs on threads of their own: an exception ends its set, never the thread or the program.
#include "app/messages.h"
#include "app/reports.h"
#include "repair/enginefactory.h"
#include "support/tempdir.h"
#include "worker/threadjobs.h"
#include "worker/verifypar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <new>
#include <stdexcept>

namespace quillet::test {
namespace {

// Throws what its set's name asks for: "alloc.sfv" runs out of memory, "runtime.sfv" meets a
// runtime error; any other set verifies.
class ThrowingEngine : public IParRepairer {
public:
    using IParRepairer::IParRepairer;
    // Both lists stay empty, so the runs here differ only in what VerifyAndRepair does with the
    // file name.
    std::set<std::string> ListDataFiles(const std::string&) override { return {}; }
    std::vector<std::string> ListRecoveryVolumes(const std::string&) override { return {}; }
    bool VerifyAndRepair(const std::string&, const std::string& fileName, std::vector<std::string>&,
                         std::vector<std::string>&, std::vector<std::string>&, std::vector<std::string>&, bool) override
    {
        // The prefix of the file name picks the outcome: "alloc.sfv" throws here, "runtime.sfv" at
        // the next test, and "good.sfv" passes both and returns true.
        if (fileName.starts_with("alloc"))
            throw std::bad_alloc();
        if (fileName.starts_with("runtime"))
            throw std::runtime_error("the disk caught fire");
        return true;
    }
};

// Members are destroyed in reverse order, so jobs goes before the queue and the directory its runs
// use.
struct ThreadJobsTest : ::testing::Test {
    TempDir dir;
    MessageQueue window;
    ThreadJobs jobs;

    void SetUp() override
    {
        // The factory has to be in place before a run starts, because the worker gets its engine
        // through it. Only the key is passed on to the engine.
        SetEngineFactoryForTesting([](const std::string&, const std::string& key) {
            return std::make_unique<ThrowingEngine>(key);
        });
        SetMainWindow(&window);
    }
    void TearDown() override
    {
        // The registered pointer refers to a member of this fixture, so it is cleared while the
        // queue still exists.
        SetMainWindow(nullptr);
        SetEngineFactoryForTesting({});
    }

    // The detail lines and the done text of one verify-only run of the set.
    std::pair<std::vector<std::string>, std::string> Run(const std::string& name)
    {
        WriteFile(dir.File(name), "");
        // An empty slot for each call means that no worker or engine is carried over from the
        // previous set.
        std::shared_ptr<SetWorker> slot;
        jobs.StartProcessRun(true, slot, name, dir.Path(), "", dir.Path());
        std::vector<std::string> details;
        // The deadline covers the whole run, and the short waits below only slice it. A run that
        // never reports done therefore fails after 20 seconds and does not hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            auto message = window.WaitTake(std::chrono::milliseconds(50));
            if (!message)
                continue;
            if (const auto* done = std::get_if<DoneReport>(&message->payload)) {
                EXPECT_EQ(done->key, dir.File(name));
                return {details, done->text};
            }
            // The payload type is not enough: a KeyTextReport with another message id is not a
            // detail line and is dropped.
            if (const auto* report = std::get_if<KeyTextReport>(&message->payload);
                report && message->id == MessageId::ParAddDetails)
                details.push_back(report->text);
        }
        // This failure does not end the function, which still has to return a value; the fatal
        // ASSERT macros need a void function.
        ADD_FAILURE() << "no done report for " << name;
        return {details, ""};
    }
};

TEST_F(ThreadJobsTest, AnExceptionEndsItsSetWithErrorAndTheNextSetIsProcessed)
{
    struct Case {
        std::string name;
        std::vector<std::string> details;
        std::string done;
    };
    // The order matters: all three sets go through the same ThreadJobs, so "good.sfv" at the end
    // shows that two failed sets do not stop a later one.
    const Case cases[] = {
        {"alloc.sfv", {"Processing stopped: out of memory"}, "Error"},
        {"runtime.sfv", {"Processing stopped: the disk caught fire"}, "Error"},
        {"good.sfv", {}, "Verified"},
    };
    for (const Case& c : cases) {
        const auto [details, done] = Run(c.name);
        EXPECT_EQ(details, c.details) << c.name;
        EXPECT_EQ(done, c.done) << c.name;
    }
}

TEST_F(ThreadJobsTest, ARowRunsAgainWithAFreshEngineAfterAnException)
{
    WriteFile(dir.File("alloc.sfv"), "");
    std::shared_ptr<SetWorker> slot;
    jobs.StartProcessRun(true, slot, "alloc.sfv", dir.Path(), "", dir.Path());
    // The 20 seconds apply to each message, not to the whole loop. Detail lines are taken and
    // ignored until the done report arrives.
    for (auto m = window.WaitTake(std::chrono::seconds(20)); m; m = window.WaitTake(std::chrono::seconds(20)))
        if (std::holds_alternative<DoneReport>(m->payload))
            break;
    const auto worker = std::dynamic_pointer_cast<VerifyPar>(slot);
    ASSERT_TRUE(worker);
    // The exception has to cost the worker its engine. The worker itself stays in the slot, so the
    // next run of the row must create a new engine.
    EXPECT_FALSE(worker->HasEngine());
}

TEST(RunSetStep, ReasonsForEachKindOfException)
{
    MessageQueue window;
    SetMainWindow(&window);
    struct Case {
        std::function<void()> step;
        std::string detail;
    };
    // An exception derived from std::exception is reported with its own text, except bad_alloc,
    // which gets a fixed wording. The thrown int has no text at all and ends as "unknown error".
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, "Processing stopped: out of memory"},
        {[] { throw std::length_error("vector too long"); }, "Processing stopped: vector too long"},
        {[] { throw 42; }, "Processing stopped: unknown error"},
    };
    for (const Case& c : cases) {
        RunSetStep("set.par2", c.step);
        std::vector<std::string> texts;
        // RunSetStep runs the step on this thread, so its messages are already queued and TryTake
        // need not wait. Flattening them to strings lets one comparison check key, text, status
        // and order.
        while (auto message = window.TryTake()) {
            if (const auto* report = std::get_if<KeyTextReport>(&message->payload))
                texts.push_back(report->key + "|" + report->text);
            else if (const auto* done = std::get_if<DoneReport>(&message->payload))
                texts.push_back(done->key + "|done " + done->text + "/" + std::to_string(done->status));
        }
        EXPECT_EQ(texts, (std::vector<std::string>{"set.par2|" + c.detail, "set.par2|done Error/2"}));
    }
    // The loop above has drained the queue, so a message found now could only come from this step.
    RunSetStep("set.par2", [] {});
    EXPECT_FALSE(window.TryTake()) << "a step that returns reports nothing";
    SetMainWindow(nullptr);
}

} // namespace
} // namespace quillet::test
