// SPDX-License-Identifier: GPL-3.0-or-later
// End to end: verifies a PAR 2.0 set of 4 files (1 GiB in all by default, 1 MiB slices) with
// Par2Repairer in verify-only mode, intact and with 4 bytes inserted near the start of each file,
// beside `md5sum` over the same files in the same run; then repairs the set with 20 blocks damaged
// in two of its files (a full run: verification, repair, verification of the rebuilt files).
// Prints the times as ratios to `md5sum`'s and to the intact verification, and the peak memory of
// this process.
//
//   bench_par2verify [--mib N] [--runs N] [--one-thread]
//
// --one-thread also times the verifier with the file hashes kept on the scanning thread.
// Everything is read once before timing, so every run reads from the page cache; best of N runs.

#include "app/messages.h"
#include "app/reports.h"
#include "repair/filechecksummer.h"
#include "gf/multiplyadd.h"
#include "repair/par2/par2repairer.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace quillet;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1u << 20;
constexpr std::uint64_t kSliceSize = kMiB;
constexpr std::uint32_t kRecoveryBlocks = 20;
constexpr std::uint32_t kDamagedBlocksPerFile = 10; // in the first two files
constexpr std::uint64_t kInsertOffset = 1000;

// Runs `work` in a child process, so that the memory it takes (the whole data set, for the
// writer) never counts in this process's peak.
void InChild(const char* what, const std::function<void()>& work)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        int code = 0;
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", what, e.what());
            code = 1;
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", what);
        std::exit(1);
    }
}

// Reads the file once so that later runs find it in the page cache.
void Warm(const std::string& path)
{
    std::vector<char> buffer(kMiB);
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// User and system time of this process (RUSAGE_SELF), of this thread (RUSAGE_THREAD) or of the
// waited-for children (RUSAGE_CHILDREN).
double CpuSeconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakRssKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The fastest run's wall time and the CPU time it took. `busiest` is the CPU time of the busiest
// thread: about the wall time when every thread has a core of its own, so it still means
// something on a machine where other work takes cores away.
struct Best {
    double wall = std::numeric_limits<double>::infinity();
    double cpu = 0;
    double busiest = 0;
    double leastBusiest = std::numeric_limits<double>::infinity(); // over all runs
    void Add(double w, double c, double b)
    {
        if (w < wall) {
            wall = w;
            cpu = c;
            busiest = b;
        }
        leastBusiest = std::min(leastBusiest, b);
    }
};

void TimeMd5sum(const std::string& command, Best& best)
{
    const double cpuStart = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "md5sum failed\n");
        std::exit(1);
    }
    const double wall = Seconds(Clock::now() - start);
    const double cpu = CpuSeconds(RUSAGE_CHILDREN) - cpuStart;
    best.Add(wall, cpu, cpu);
}

// One verify-only run; checks the outcome and the detail lines against what the set should give.
void TimeVerify(const std::string& dir, MessageQueue& queue, bool damaged, Best& best)
{
    Par2Repairer engine("set.par2");
    std::vector<std::string> processed, backups, data, extra;
    const double cpuStart = CpuSeconds(RUSAGE_SELF);
    const double threadStart = CpuSeconds(RUSAGE_THREAD);
    const auto start = Clock::now();
    engine.VerifyAndRepair(dir, "set.par2", processed, backups, data, extra, true);
    const double wall = Seconds(Clock::now() - start);
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpuStart;
    // One hasher thread at a time, so what this thread did not use went to the hasher.
    const double scanning = CpuSeconds(RUSAGE_THREAD) - threadStart;

    int found = 0;
    int damagedLines = 0;
    while (auto message = queue.TryTake()) {
        if (message->id != MessageId::ParAddDetails)
            continue;
        if (const auto* report = std::get_if<KeyTextReport>(&message->payload)) {
            const std::string& text = report->text;
            found += text.ends_with("\" - found.");
            damagedLines += text.find("\" - damaged. Found ") != std::string::npos;
        }
    }
    const int wantResult = damaged ? ResultRepairPossible : ResultSuccess;
    if (engine.LastResult() != wantResult || found != (damaged ? 0 : 4) || damagedLines != (damaged ? 4 : 0)) {
        std::fprintf(stderr, "unexpected outcome: result %d, %d found, %d damaged\n", engine.LastResult(), found,
                     damagedLines);
        std::exit(1);
    }
    best.Add(wall, cpu, std::max(scanning, cpu - scanning));
}

// Damages (or, done again, restores) 10 blocks spread over each of the first two files.
void FlipDamagedBlocks(const std::string& dir, const std::vector<std::string>& names)
{
    for (std::size_t f = 0; f < 2; ++f)
        for (std::uint32_t b = 0; b < kDamagedBlocksPerFile; ++b)
            test::InvertBytes(dir + names[f], (3 + 17ull * b) * kSliceSize + 4096, 4);
}

// One full run that repairs the damaged files; afterwards the damaged originals are put back
// for the next run.
void TimeRepair(const std::string& dir, const std::vector<std::string>& names, MessageQueue& queue, Best& best)
{
    Par2Repairer engine("set.par2");
    std::vector<std::string> processed, backups, data, extra;
    const double cpuStart = CpuSeconds(RUSAGE_SELF);
    const double threadStart = CpuSeconds(RUSAGE_THREAD);
    const auto start = Clock::now();
    engine.VerifyAndRepair(dir, "set.par2", processed, backups, data, extra, false);
    const double wall = Seconds(Clock::now() - start);
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpuStart;
    const double thread = CpuSeconds(RUSAGE_THREAD) - threadStart;

    bool complete = false;
    while (auto message = queue.TryTake()) {
        if (const auto* report = std::get_if<KeyTextReport>(&message->payload))
            complete |= message->id == MessageId::ParAddDetails && report->text == "Repair complete.";
    }
    if (engine.LastResult() != ResultSuccess || !complete || backups.size() != 2) {
        std::fprintf(stderr, "unexpected repair outcome: result %d, %zu backups\n", engine.LastResult(),
                     backups.size());
        std::exit(1);
    }
    for (std::size_t f = 0; f < 2; ++f) {
        test::RemoveFile(dir + names[f]);
        test::RenameFile(dir + names[f] + ".1", dir + names[f]);
    }
    best.Add(wall, cpu, std::max(thread, cpu - thread));
}

void PrintRow(const char* what, const Best& best, const Best& md5sum)
{
    std::printf("  %-34s %6.3f s %5.2fx   CPU %6.3f s, busiest thread %6.3f s (least %6.3f s) %5.2fx\n", what,
                best.wall, best.wall / md5sum.wall, best.cpu, best.busiest, best.leastBusiest,
                best.leastBusiest / md5sum.leastBusiest);
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t totalMiB = 1024;
    int runs = 3;
    bool oneThreadToo = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mib" && i + 1 < argc)
            totalMiB = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--one-thread")
            oneThreadToo = true;
        else {
            std::fprintf(stderr, "usage: %s [--mib N] [--runs N] [--one-thread]\n", argv[0]);
            return 2;
        }
    }
    if (totalMiB < 8) {
        std::fprintf(stderr, "--mib must be at least 8\n");
        return 2;
    }

    const test::TempDir dir;
    // Four files of unequal sizes, none a whole number of slices, adding up to the total.
    const std::uint64_t total = totalMiB * kMiB;
    const std::uint64_t quarter = total / 4;
    const std::vector<std::uint64_t> sizes{quarter + 333333, quarter - 333333 + 1001, quarter - 1001 + 7,
                                           total - 3 * quarter - 7};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        names.push_back("file" + std::to_string(i) + ".bin");

    std::printf("load average at start: %s\n", LoadAverage().c_str());
    std::printf("writing %llu MiB in %zu files and a PAR2 set (%llu KiB slices, %u recovery blocks) to %s\n",
                static_cast<unsigned long long>(totalMiB), sizes.size(),
                static_cast<unsigned long long>(kSliceSize / 1024), kRecoveryBlocks, dir.Path().c_str());
    InChild("writing the set", [&] {
        std::vector<test::Par2Input> inputs;
        for (std::size_t i = 0; i < sizes.size(); ++i)
            inputs.push_back({names[i], test::TestBytes(sizes[i], static_cast<std::uint32_t>(101 + i)), true});
        test::Par2Options options;
        options.sliceSize = kSliceSize;
        options.recoveryBlocks = kRecoveryBlocks;
        options.multiplyAdd = quillet::GfMultiplyAdd16;
        test::MakeIntactSet(dir, "set", inputs, options);
    });

    std::string md5sumCommand = "md5sum";
    for (const auto& name : names)
        md5sumCommand += " '" + dir.File(name) + "'";
    md5sumCommand += " > /dev/null";

    const auto warmAll = [&] {
        for (const auto& name : names)
            Warm(dir.File(name));
        for (const char* par2 : {"set.par2", "set.vol00+01.par2", "set.vol01+02.par2", "set.vol03+04.par2",
                                 "set.vol07+08.par2", "set.vol15+05.par2"})
            if (test::Exists(dir.File(par2)))
                Warm(dir.File(par2));
    };

    MessageQueue queue;
    SetMainWindow(&queue);
    const FileChecksummer::HashThreadPolicy defaults;
    const FileChecksummer::HashThreadPolicy never{std::numeric_limits<std::uint64_t>::max(), false};

    // Interleaved, so that a change in the machine's load hits every command alike.
    const auto measure = [&](bool damaged, Best& md5sum, Best& twoThreads, Best& oneThread) {
        warmAll();
        for (int run = 0; run < runs; ++run) {
            TimeMd5sum(md5sumCommand, md5sum);
            FileChecksummer::SetHashThreadPolicy(defaults);
            TimeVerify(dir.Path(), queue, damaged, twoThreads);
            if (oneThreadToo) {
                FileChecksummer::SetHashThreadPolicy(never);
                TimeVerify(dir.Path(), queue, damaged, oneThread);
            }
        }
        FileChecksummer::SetHashThreadPolicy(defaults);
    };

    Best md5sumIntact;
    Best intact, intactOne;
    measure(false, md5sumIntact, intact, intactOne);
    const long peakIntact = PeakRssKiB();

    // Repair, then the same files as they were.
    // In a child: the fixture helper reads whole files into memory.
    InChild("damaging", [&] { FlipDamagedBlocks(dir.Path(), names); });
    Best repair;
    warmAll();
    for (int run = 0; run < runs; ++run)
        TimeRepair(dir.Path(), names, queue, repair);
    InChild("restoring", [&] { FlipDamagedBlocks(dir.Path(), names); });
    const long peakRepair = PeakRssKiB();

    InChild("inserting bytes", [&] {
        for (const auto& name : names)
            test::InsertBytes(dir.File(name), kInsertOffset, "QLT!");
    });
    Best md5sumDamaged;
    Best damaged, damagedOne;
    measure(true, md5sumDamaged, damaged, damagedOne);
    SetMainWindow(nullptr);

    std::printf("best of %d runs, %u CPUs online, load average at end: %s\n", runs,
                static_cast<unsigned>(::sysconf(_SC_NPROCESSORS_ONLN)), LoadAverage().c_str());
    std::printf("wall time of the fastest run and its ratio to md5sum's; CPU time of that run; the least CPU\n"
                "time of the busiest thread over all runs and its ratio to md5sum's least CPU time\n");
    const auto table = [&](const char* title, const Best& md5sum, const Best& verify, const Best& verifyOne) {
        std::printf("%s\n", title);
        PrintRow("md5sum", md5sum, md5sum);
        PrintRow("verify", verify, md5sum);
        if (oneThreadToo)
            PrintRow("verify, file hashes on one thread", verifyOne, md5sum);
    };
    table("intact set:", md5sumIntact, intact, intactOne);
    const std::string damagedTitle = "4 bytes inserted at offset " + std::to_string(kInsertOffset) + " of each file:";
    table(damagedTitle.c_str(), md5sumDamaged, damaged, damagedOne);
    std::printf("repair of %u blocks damaged in two files (full run, kernel %s):\n", 2 * kDamagedBlocksPerFile,
                GfKernelName(ActiveGfKernel()));
    PrintRow("repair", repair, md5sumIntact);
    std::printf("  repair / intact verify: %.2fx wall, %.2fx busiest thread\n", repair.wall / intact.wall,
                repair.leastBusiest / intact.leastBusiest);
    std::printf("peak RSS: %.1f MiB after the intact runs, %.1f MiB after the repairs, %.1f MiB at the end\n",
                peakIntact / 1024.0, peakRepair / 1024.0, PeakRssKiB() / 1024.0);
    return 0;
}
