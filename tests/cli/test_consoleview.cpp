// SPDX-License-Identifier: GPL-3.0-or-later
// The console's pacing of progress and countdown lines, with the time given by the test.
#include "cli/consoleview.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A view writing to a temporary file, its rows in a list, its time moved by the test.
struct ViewFixture {
    // The order of members matters: the view is built from both files and reads the time through
    // this object, and it is declared after the list it watches. As the clock function holds this
    // pointer, a fixture must stay where it was made.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Clock::time_point now{};
    MainList list;
    ConsoleView view;

    explicit ViewFixture(bool terminal)
        : view(out, err, ConsoleOptions{terminal, false, false}, [this] { return now; })
    {
        view.Attach(list);
        view.SetMonitorDirSource([] { return std::string("/data/in"); });
        // The observer is set before the row is added, so the status "Verifying" already passes
        // through the view and prints the one finished line that later counts include.
        list.SetObserver(&view);
        auto set = std::make_unique<WorkSet>();
        set->name = "movie.par2";
        set->directory = "/data/in/";
        list.Append(std::move(set));
        list.SetStatus(0, "Verifying");
    }
    ~ViewFixture()
    {
        std::fclose(out);
        std::fclose(err);
    }

    std::string Output() const
    {
        // The view may still have text in the stream's buffer, and C requires a flush between
        // writing to a stream and reading from it.
        std::fflush(out);
        std::string text;
        std::rewind(out);
        char buffer[4096];
        // Reading goes on until the end of the file is met. That is what allows the view to write
        // to the same stream again without a seek, and its next text lands behind the old.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
            text.append(buffer, n);
        return text;
    }
};

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

struct Report {
    double percent;
    int afterMs; // since the report before
};

// `count` reports from `from` in steps of `step` percent, `everyMs` apart.
std::vector<Report> Ramp(double from, double step, int count, int everyMs)
{
    // Each value is computed from its index instead of by adding up, so rounding errors do not
    // grow. Both ends count: 0 to 100 in steps of 0.1 takes 1001 reports.
    std::vector<Report> reports;
    for (int i = 0; i < count; ++i)
        reports.push_back({from + step * i, everyMs});
    return reports;
}

std::vector<Report> Join(std::vector<Report> a, const std::vector<Report>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ConsoleProgress, OffATerminalALinePerTenPercentStepAndAtLeastEveryTenSeconds)
{
    struct Case {
        const char* what;
        std::vector<Report> reports;
        int lines;
    };
    // A line is due at each step of ten percent or after ten seconds. The first case gives 0, 10
    // up to 100, so 11 lines; the second reaches just 1 percent, but 100 seconds give lines at 0,
    // 10 up to 100 s, again 11. The jump from 5 to 95 passes nine steps and still prints one line.
    // In the last case, steps fall at 0, 20 and 40 s and the time limit adds 10 and 30 s, so 5.
    const Case cases[] = {
        {"fast, 0 to 100 in 0.1 steps", Ramp(0, 0.1, 1001, 1), 11},
        {"a slow large file: 0.01 percent a second for 100 s", Ramp(0, 0.01, 101, 1000), 11},
        {"the same percent every second for 60 s", Ramp(42, 0, 61, 1000), 7},
        {"a second phase starting over", Join(Ramp(0, 1, 101, 1), Ramp(0, 1, 101, 1)), 21},
        {"a jump over several steps", {{5, 0}, {95, 100}, {100, 100}}, 3},
        {"half a percent a second: steps at 0, 10, 20 and lines at 10 s, 30 s", Ramp(0, 0.5, 41, 1000), 5},
    };
    for (const Case& c : cases) {
        ViewFixture f(false);
        Clock::time_point lastLine{};
        int lines = 0;
        for (const Report& r : c.reports) {
            f.now += milliseconds(r.afterMs);
            const std::string before = f.Output();
            f.list.SetProgress(0, std::to_string(r.percent));
            if (Count(f.Output(), "\n") > Count(before, "\n")) {
                // The view can print only when a report arrives, so a line may be late by up to
                // one report interval. The first line has none before it to measure from.
                if (lines > 0) {
                    EXPECT_LE(f.now - lastLine, std::chrono::seconds(10) + milliseconds(r.afterMs)) << c.what;
                }
                lastLine = f.now;
                ++lines;
            }
        }
        const std::string output = f.Output();
        EXPECT_EQ(Count(output, "movie.par2 progress "), c.lines) << c.what << "\n" << output;
        EXPECT_EQ(lines, c.lines) << c.what;
        EXPECT_EQ(Count(output, "\r"), 0) << c.what;
    }
}

TEST(ConsoleProgress, OnATerminalOneLineIsKeptUpToDate)
{
    ViewFixture f(true);
    // The reports run from 1 ms to 1001 ms, so 100 percent pass in exactly one second, which is
    // the rate of 100.0%/s expected at the end.
    for (const Report& r : Ramp(0, 0.1, 1001, 1)) {
        f.now += milliseconds(r.afterMs);
        f.list.SetProgress(0, std::to_string(r.percent));
    }
    std::string output = f.Output();
    EXPECT_EQ(Count(output, "\n"), 1) << "only the status line ends";
    EXPECT_LE(Count(output, "\r\x1b[K"), 8) << "redrawn at most five times a second, and at the end";
    EXPECT_TRUE(output.ends_with("\r\x1b[Kmovie.par2 100.0% Verifying, 100.0%/s")) << output;

    // The next line clears the progress first.
    f.list.SetStatus(0, "Done");
    output = f.Output();
    EXPECT_NE(output.find("100.0%/s\r\x1b[K"), std::string::npos) << output;
    EXPECT_NE(output.find(" movie.par2 [Done]\n"), std::string::npos) << output;
}

TEST(ConsoleProgress, AnInterruptEndsTheOpenLineOnce)
{
    ViewFixture f(true);
    f.list.SetProgress(0, "42");
    f.view.EndOpenLine();
    // The second call finds no open line and must add nothing, or an interrupt would leave an
    // empty line.
    f.view.EndOpenLine();
    const std::string output = f.Output();
    EXPECT_TRUE(output.ends_with("movie.par2 42.0% Verifying\n")) << output;
    EXPECT_EQ(Count(output, "\n"), 2) << "the status line and the one ending";
}

TEST(ConsoleStatus, CountdownIdleAndNoSet)
{
    struct Case {
        bool terminal;
        int countdownLines;
    };
    for (const Case& c : {Case{false, 30}, Case{true, 0}}) {
        ViewFixture f(c.terminal);
        f.view.NoSetFound();
        // The 300 texts come one second apart. Off a terminal one in ten is printed, so 30 lines;
        // on a terminal all 300 are drawn over each other in one line.
        for (int left = 299; left >= 0; --left) {
            f.now += std::chrono::seconds(1);
            f.view.SetStatusText("Restarting in " + std::to_string(left) + " second(s)", false);
        }
        f.view.SetStatusText("Press Go to Process", false);
        const std::string output = f.Output();
        int lines = 0;
        // A text counts as a line if a line end follows it before the next carriage return. A
        // search that finds nothing gives the largest value, so without any carriage return the
        // line end comes first and counts.
        for (auto at = output.find("Restarting in "); at != std::string::npos; at = output.find("Restarting in ", at + 1))
            lines += output.find('\n', at) < output.find('\r', at) ? 1 : 0;
        EXPECT_EQ(lines, c.countdownLines) << c.terminal << output;
        EXPECT_EQ(Count(output, "Restarting in "), c.terminal ? 300 : 30);
        EXPECT_NE(output.find(" Quillet: No set found in /data/in\n"), std::string::npos) << output;
        EXPECT_NE(output.find(" Quillet: Idle\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("Press Go"), std::string::npos) << output;
    }
}

} // namespace
} // namespace quillet::test
