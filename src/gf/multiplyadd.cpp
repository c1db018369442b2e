// SPDX-License-Identifier: GPL-3.0-or-later
#include "gf/multiplyadd.h"

#include "app/tracelog.h"
#include "gf/multiplyadd_kernels.h"
#include "platform/cpufeatures.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace quillet {

namespace {

constexpr std::uint32_t kPolynomial16 = 0x1100B;
constexpr std::uint32_t kPolynomial8 = 0x11D;

// factor * x^j for j = 0 .. Bits - 1: multiplication by the factor is linear over GF(2), so these
// columns give every product as the XOR of the columns of the bits set in the other operand.
template <unsigned Bits, std::uint32_t Polynomial>
struct Columns {
    std::uint32_t column[Bits];

    explicit Columns(std::uint32_t factor)
    {
        std::uint32_t value = factor;
        for (unsigned j = 0; j < Bits; ++j) {
            column[j] = value;
            value <<= 1;
            if (value >> Bits)
                value ^= Polynomial;
        }
    }
};
using Columns16 = Columns<16, kPolynomial16>;
using Columns8 = Columns<8, kPolynomial8>;

// table[i] = product of the factor with i << shift, for i = 0 .. N - 1 (N a power of 2 up to 256).
// Tables are set up on every call, so each entry costs one XOR: i's lowest set bit off gives an
// entry already made.
template <class Element, std::size_t N, class ColumnsType>
void FillTable(const ColumnsType& columns, unsigned shift, Element (&table)[N])
{
    table[0] = 0;
    for (unsigned i = 1; i < N; ++i)
        table[i] = static_cast<Element>(table[i & (i - 1)] ^ columns.column[std::countr_zero(i) + shift]);
}

// Explicit little-endian byte order; compilers turn these into single loads and stores.
std::uint32_t LoadLe32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void StoreLe32(std::uint8_t* p, std::uint32_t value)
{
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

void Portable16(const Columns16& columns, const std::uint8_t* in, std::uint8_t* out, std::size_t bytes)
{
    std::uint16_t low[256];
    std::uint16_t high[256];
    FillTable(columns, 0, low);
    FillTable(columns, 8, high);
    std::size_t i = 0;
    for (; i + 4 <= bytes; i += 4) {
        const std::uint32_t w = LoadLe32(in + i);
        const std::uint32_t first = low[w & 0xFF] ^ high[(w >> 8) & 0xFF];
        const std::uint32_t second = low[(w >> 16) & 0xFF] ^ high[w >> 24];
        StoreLe32(out + i, LoadLe32(out + i) ^ first ^ second << 16);
    }
    if (i + 2 <= bytes) {
        const std::uint16_t product = low[in[i]] ^ high[in[i + 1]];
        out[i] ^= static_cast<std::uint8_t>(product);
        out[i + 1] ^= static_cast<std::uint8_t>(product >> 8);
    }
}

void Portable8(const Columns8& columns, const std::uint8_t* in, std::uint8_t* out, std::size_t bytes)
{
    std::uint8_t table[256];
    FillTable(columns, 0, table);
    std::size_t i = 0;
    for (; i + 4 <= bytes; i += 4) {
        const std::uint32_t w = LoadLe32(in + i);
        const std::uint32_t product = std::uint32_t{table[w & 0xFF]} | std::uint32_t{table[(w >> 8) & 0xFF]} << 8
                                      | std::uint32_t{table[(w >> 16) & 0xFF]} << 16
                                      | std::uint32_t{table[w >> 24]} << 24;
        StoreLe32(out + i, LoadLe32(out + i) ^ product);
    }
    for (; i < bytes; ++i)
        out[i] ^= table[in[i]];
}

#if defined(QUILLET_GF_X86)

detail::NibbleTables16 MakeNibbleTables(const Columns16& columns)
{
    detail::NibbleTables16 tables;
    for (unsigned k = 0; k < 4; ++k) {
        std::uint16_t products[16];
        FillTable(columns, 4 * k, products);
        for (unsigned n = 0; n < 16; ++n) {
            tables.bytes[k][0][n] = static_cast<std::uint8_t>(products[n]);
            tables.bytes[k][1][n] = static_cast<std::uint8_t>(products[n] >> 8);
        }
    }
    return tables;
}

detail::NibbleTables8 MakeNibbleTables(const Columns8& columns)
{
    detail::NibbleTables8 tables;
    FillTable(columns, 0, tables.bytes[0]);
    FillTable(columns, 4, tables.bytes[1]);
    return tables;
}

// The 8x8 block of the multiplication that takes input bits first .. first + 7 to output bits
// firstOut .. firstOut + 7. Byte j of `columns` below holds what input bit j gives; the
// instruction wants the transpose, rows from the top byte down.
template <class ColumnsType>
std::uint64_t AffineMatrix(const ColumnsType& columns, unsigned first, unsigned firstOut)
{
    std::uint64_t x = 0;
    for (unsigned j = 0; j < 8; ++j)
        x |= std::uint64_t{(columns.column[first + j] >> firstOut) & 0xFF} << (8 * j);
    // Transpose by swapping ever larger off-diagonal blocks: 1x1 within 2x2, then 2x2, then 4x4.
    std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return __builtin_bswap64(x);
}

detail::AffineMatrices16 MakeAffineMatrices(const Columns16& columns)
{
    return {AffineMatrix(columns, 0, 0), AffineMatrix(columns, 8, 0), AffineMatrix(columns, 0, 8),
            AffineMatrix(columns, 8, 8)};
}

bool CpuHas(GfKernel kernel)
{
    const CpuFeatures& cpu = Cpu();
    switch (kernel) {
    case GfKernel::Portable: return true;
    case GfKernel::Ssse3: return cpu.ssse3;
    case GfKernel::Avx2: return cpu.avx2;
    // Both files are built with -mavx512vl, which lets the compiler use it anywhere in them.
    case GfKernel::Avx512: return cpu.avx512f && cpu.avx512bw && cpu.avx512vl;
    case GfKernel::Gfni: return cpu.gfni && cpu.avx512f && cpu.avx512bw && cpu.avx512vl;
    }
    return false;
}

#else

bool CpuHas(GfKernel kernel)
{
    return kernel == GfKernel::Portable;
}

#endif

constexpr GfKernel kAllKernels[] = {GfKernel::Portable, GfKernel::Ssse3, GfKernel::Avx2, GfKernel::Avx512,
                                    GfKernel::Gfni};

const std::vector<GfKernel>& Available()
{
    static const std::vector<GfKernel> kernels = [] {
        std::vector<GfKernel> list;
        for (GfKernel kernel : kAllKernels)
            if (CpuHas(kernel))
                list.push_back(kernel);
        return list;
    }();
    return kernels;
}

bool IsAvailable(GfKernel kernel)
{
    const auto& list = Available();
    return std::find(list.begin(), list.end(), kernel) != list.end();
}

constexpr int kNotForced = -1;
std::atomic<int> g_forced{kNotForced};

} // namespace

std::vector<GfKernel> AvailableGfKernels()
{
    return Available();
}

const char* GfKernelName(GfKernel kernel)
{
    switch (kernel) {
    case GfKernel::Portable: return "portable";
    case GfKernel::Ssse3: return "ssse3";
    case GfKernel::Avx2: return "avx2";
    case GfKernel::Avx512: return "avx512";
    case GfKernel::Gfni: return "gfni";
    }
    return "unknown";
}

GfKernel ActiveGfKernel()
{
    const int forced = g_forced.load(std::memory_order_relaxed);
    if (forced != kNotForced)
        return static_cast<GfKernel>(forced);
    static const GfKernel best = Available().back();
    return best;
}

void ForceGfKernelForTesting(std::optional<GfKernel> kernel)
{
    assert(!kernel || IsAvailable(*kernel));
    g_forced.store(kernel && IsAvailable(*kernel) ? static_cast<int>(*kernel) : kNotForced,
                   std::memory_order_relaxed);
}

GfKernel ChooseGfKernel(const std::string& name)
{
    std::optional<GfKernel> wanted;
    if (name == "scalar")
        wanted = GfKernel::Portable;
    for (GfKernel kernel : kAllKernels)
        if (kernel != GfKernel::Portable && name == GfKernelName(kernel))
            wanted = kernel;
    if (wanted && !IsAvailable(*wanted)) {
        TraceFormat("Kernel \"%s\" is not supported by this processor, using the best", name.c_str());
        wanted.reset();
    } else if (!wanted && !name.empty()) {
        TraceFormat("Kernel \"%s\" is unknown, using the best", name.c_str());
    }
    ForceGfKernelForTesting(wanted);
    return ActiveGfKernel();
}

void GfMultiplyAdd16(std::uint16_t factor, const std::uint8_t* in, std::uint8_t* out, std::size_t bytes)
{
    GfMultiplyAdd16With(ActiveGfKernel(), factor, in, out, bytes);
}

void GfMultiplyAdd8(std::uint8_t factor, const std::uint8_t* in, std::uint8_t* out, std::size_t bytes)
{
    GfMultiplyAdd8With(ActiveGfKernel(), factor, in, out, bytes);
}

void GfMultiplyAdd16With(GfKernel kernel, std::uint16_t factor, const std::uint8_t* in, std::uint8_t* out,
                         std::size_t bytes)
{
    assert(bytes % 2 == 0);
    if (factor == 0 || bytes < 2)
        return;
    const Columns16 columns(factor);
    std::size_t done = 0;
#if defined(QUILLET_GF_X86)
    if (kernel != GfKernel::Portable && IsAvailable(kernel)) {
        switch (kernel) {
        case GfKernel::Portable: break;
        case GfKernel::Ssse3: done = detail::MultiplyAdd16Ssse3(MakeNibbleTables(columns), in, out, bytes); break;
        case GfKernel::Avx2: done = detail::MultiplyAdd16Avx2(MakeNibbleTables(columns), in, out, bytes); break;
        case GfKernel::Avx512: done = detail::MultiplyAdd16Avx512(MakeNibbleTables(columns), in, out, bytes); break;
        case GfKernel::Gfni: done = detail::MultiplyAdd16Gfni(MakeAffineMatrices(columns), in, out, bytes); break;
        }
    }
#else
    (void)kernel;
#endif
    if (done < bytes)
        Portable16(columns, in + done, out + done, bytes - done);
}

void GfMultiplyAdd8With(GfKernel kernel, std::uint8_t factor, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t bytes)
{
    if (factor == 0 || bytes == 0)
        return;
    const Columns8 columns(factor);
    std::size_t done = 0;
#if defined(QUILLET_GF_X86)
    if (kernel != GfKernel::Portable && IsAvailable(kernel)) {
        switch (kernel) {
        case GfKernel::Portable: break;
        case GfKernel::Ssse3: done = detail::MultiplyAdd8Ssse3(MakeNibbleTables(columns), in, out, bytes); break;
        case GfKernel::Avx2: done = detail::MultiplyAdd8Avx2(MakeNibbleTables(columns), in, out, bytes); break;
        case GfKernel::Avx512: done = detail::MultiplyAdd8Avx512(MakeNibbleTables(columns), in, out, bytes); break;
        case GfKernel::Gfni: done = detail::MultiplyAdd8Gfni(AffineMatrix(columns, 0, 0), in, out, bytes); break;
        }
    }
#else
    (void)kernel;
#endif
    if (done < bytes)
        Portable8(columns, in + done, out + done, bytes - done);
}

namespace {

// Splitting work below this size costs more in wake-ups than it saves.
constexpr std::size_t kMinPieceBytes = 64 * 1024;
// A few pieces per thread, so that when another process holds a core the others take over the
// pieces its thread has not reached yet, and the wait at the end is one piece at most.
constexpr std::size_t kPiecesPerThread = 4;

// Worker threads that sleep until a job is posted, started on first use and joined at exit. One
// job at a time: a caller that finds the pool busy (another thread's job, or a call from inside a
// job) runs its range itself. Pieces are handed out one by one under the lock, the caller taking
// its share, so a slow or late thread only delays the pieces it took.
class RangePool {
public:
    RangePool()
    {
        const unsigned width = std::max(1u, std::thread::hardware_concurrency());
        // The caller works too, so one thread fewer keeps the pool as wide as the processor.
        // Without a thread to be had the pool is just narrower; the caller always works.
        try {
            for (unsigned i = 1; i < width; ++i)
                m_threads.emplace_back([this] { WorkerLoop(); });
        } catch (...) {
        }
    }

    ~RangePool()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (auto& thread : m_threads)
            thread.join();
    }

    RangePool(const RangePool&) = delete;
    RangePool& operator=(const RangePool&) = delete;

    std::size_t Width() const { return m_threads.size() + 1; }

    // False when the pool is busy; the caller then does the work itself.
    bool Run(std::size_t bytes, std::size_t pieceBytes, const std::function<void(std::size_t, std::size_t)>& work)
    {
        std::unique_lock job(m_job, std::try_to_lock);
        if (!job.owns_lock())
            return false;
        std::unique_lock lock(m_mutex);
        m_work = &work;
        m_bytes = bytes;
        m_pieceBytes = pieceBytes;
        m_pieces = (bytes + pieceBytes - 1) / pieceBytes;
        m_next = 0;
        m_finished = 0;
        m_error = nullptr;
        lock.unlock();
        m_wake.notify_all();

        lock.lock();
        while (m_next < m_pieces)
            RunPiece(lock);
        m_done.wait(lock, [this] { return m_finished == m_pieces; });
        m_work = nullptr;
        if (std::exception_ptr error = std::exchange(m_error, nullptr)) {
            lock.unlock();
            std::rethrow_exception(error);
        }
        return true;
    }

private:
    void WorkerLoop()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || m_next < m_pieces; });
            if (m_stop)
                return;
            RunPiece(lock);
        }
    }

    // Takes the next piece and runs it with the lock released; called with a piece left.
    void RunPiece(std::unique_lock<std::mutex>& lock)
    {
        const std::size_t piece = m_next++;
        const auto* work = m_work;
        const std::size_t begin = piece * m_pieceBytes;
        const std::size_t end = std::min(m_bytes, begin + m_pieceBytes);
        lock.unlock();
        std::exception_ptr error;
        try {
            (*work)(begin, end);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error && !m_error)
            m_error = error;
        if (++m_finished == m_pieces)
            m_done.notify_all();
    }

    std::mutex m_job; // held by the caller whose job the pool runs
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    const std::function<void(std::size_t, std::size_t)>* m_work = nullptr;
    std::size_t m_bytes = 0;
    std::size_t m_pieceBytes = 0;
    std::size_t m_pieces = 0;
    std::size_t m_next = 0;
    std::size_t m_finished = 0;
    std::exception_ptr m_error;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

RangePool& Pool()
{
    static RangePool pool;
    return pool;
}

} // namespace

void ParallelRanges(std::size_t bytes, std::size_t align, const std::function<void(std::size_t, std::size_t)>& work)
{
    if (bytes == 0)
        return;
    align = std::max<std::size_t>(align, 1);
    const std::size_t most = bytes / kMinPieceBytes;
    if (most > 1 && std::thread::hardware_concurrency() > 1) {
        RangePool& pool = Pool();
        const std::size_t pieces = std::min(most, pool.Width() * kPiecesPerThread);
        std::size_t pieceBytes = (bytes + pieces - 1) / pieces;
        pieceBytes = (pieceBytes + align - 1) / align * align;
        if (pieceBytes < bytes && pool.Run(bytes, pieceBytes, work))
            return;
    }
    work(0, bytes);
}

} // namespace quillet
