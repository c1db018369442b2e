// SPDX-License-Identifier: GPL-3.0-or-later
#include "checksum/md5multi.h"

#include "checksum/md5multi_kernels.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstring>

namespace quillet {

namespace {

constexpr std::size_t kMaxLanes = 32; // two groups of AVX-512

using CompressLanes = void (*)(std::uint32_t*, const unsigned char* const*, std::size_t);

// A kernel's compression for some number of buffers and the lanes it runs: one group of vectors
// for as many buffers as it has lanes, two interleaved groups for more. One group alone waits on
// each step, so two take hardly longer; yet with few buffers the second group's lanes run idle.
struct LaneKernel {
    // A null compress means there is no lane kernel, and callers then hash one buffer at a time
    // with Md5.
    CompressLanes compress = nullptr;
    std::size_t lanes = 1;
};

// The lanes of a kernel's single group.
std::size_t GroupLanes(Md5Kernel kernel)
{
    switch (kernel) {
    case Md5Kernel::Scalar: return 1;
    case Md5Kernel::Sse2: return 4;
    case Md5Kernel::Avx2: return 8;
    case Md5Kernel::Avx512: return 16;
    }
    return 1;
}

#if defined(QUILLET_MD5_X86)

bool CpuHas(Md5Kernel kernel)
{
    // Also reached from static initialisers of other files, before the runtime has probed the CPU.
    __builtin_cpu_init();
    switch (kernel) {
    case Md5Kernel::Scalar: return true;
    case Md5Kernel::Sse2: return __builtin_cpu_supports("sse2");
    case Md5Kernel::Avx2: return __builtin_cpu_supports("avx2");
    case Md5Kernel::Avx512: return __builtin_cpu_supports("avx512f");
    }
    return false;
}

// Chooses between one and two groups by count: Sse2 gets 4 lanes for up to 4 buffers and 8 for 5
// or more. It does not check the CPU, so callers ask IsAvailable first. Scalar gives the empty
// LaneKernel.
LaneKernel CompressFor(Md5Kernel kernel, std::size_t count)
{
    switch (kernel) {
    case Md5Kernel::Scalar: break;
    case Md5Kernel::Sse2: return count > 4 ? LaneKernel{detail::Md5CompressSse2x2, 8} : LaneKernel{detail::Md5CompressSse2, 4};
    case Md5Kernel::Avx2: return count > 8 ? LaneKernel{detail::Md5CompressAvx2x2, 16} : LaneKernel{detail::Md5CompressAvx2, 8};
    case Md5Kernel::Avx512:
        return count > 16 ? LaneKernel{detail::Md5CompressAvx512x2, 32} : LaneKernel{detail::Md5CompressAvx512, 16};
    }
    return {};
}

#else

// Without the x86 kernels only Scalar remains, matching the empty LaneKernel that CompressFor
// returns here.
bool CpuHas(Md5Kernel kernel)
{
    return kernel == Md5Kernel::Scalar;
}

LaneKernel CompressFor(Md5Kernel, std::size_t)
{
    return {};
}

#endif

// The order from narrow to wide matters: ActiveMd5Kernel takes the last available entry as the
// best, and KernelFor takes the first one wide enough.
constexpr Md5Kernel kAllKernels[] = {Md5Kernel::Scalar, Md5Kernel::Sse2, Md5Kernel::Avx2, Md5Kernel::Avx512};

// The CPU is probed once, on first use. The list is never empty because Scalar passes CpuHas in
// either build, so calling back() on it is valid.
const std::vector<Md5Kernel>& Available()
{
    static const std::vector<Md5Kernel> kernels = [] {
        std::vector<Md5Kernel> list;
        for (Md5Kernel kernel : kAllKernels)
            if (CpuHas(kernel))
                list.push_back(kernel);
        return list;
    }();
    return kernels;
}

bool IsAvailable(Md5Kernel kernel)
{
    const auto& list = Available();
    return std::find(list.begin(), list.end(), kernel) != list.end();
}

constexpr int kNotForced = -1;
// Holds a Md5Kernel as an int, or kNotForced. Relaxed access is enough because no other data is
// published through it.
std::atomic<int> g_forced{kNotForced};

// Must equal the values in Md5::Reset, or the lane and scalar paths would give different digests.
constexpr std::array<std::uint32_t, 4> kInitialState = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// One buffer in a lane: first its whole blocks straight from the caller's memory, then its last
// partial block with the padding and the bit length, one or two blocks kept here.
struct Lane {
    std::size_t input = 0;
    bool busy = false;
    bool inTail = false;
    // Points into the caller's memory, or into this object's own tail once inTail is set, so a
    // Lane must not be copied or moved while in use.
    const unsigned char* next = nullptr;
    std::size_t blocksLeft = 0;
    std::size_t tailBlocks = 0;
    alignas(64) unsigned char tail[128];

    void Start(std::size_t index, const Md5Input& in)
    {
        input = index;
        busy = true;
        inTail = false;
        const std::size_t whole = in.length / 64;
        const std::size_t rest = in.length % 64;
        next = static_cast<const unsigned char*>(in.data);
        blocksLeft = whole;
        // The tail needs room for 0x80 and 8 length bytes: 55 + 1 + 8 fills one block exactly,
        // while 56 left-over bytes need a second.
        tailBlocks = rest < 56 ? 1 : 2;
        std::memset(tail, 0, sizeof tail);
        // An empty input may have null data, which must not reach memcpy.
        if (rest != 0)
            std::memcpy(tail, next + whole * 64, rest);
        tail[rest] = 0x80;
        const std::uint64_t bits = static_cast<std::uint64_t>(in.length) * 8;
        for (int i = 0; i < 8; ++i)
            tail[tailBlocks * 64 - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
        // An input shorter than 64 bytes has no whole blocks and starts in its tail. So a busy
        // lane has at least one block left and a non-null next, which RunLanes uses to tell
        // whether work remains.
        if (blocksLeft == 0)
            EnterTail();
    }

    void EnterTail()
    {
        inTail = true;
        next = tail;
        blocksLeft = tailBlocks;
    }
};

// The state is stored word by word across the lanes: word w of lane n lies at w * laneCount + n.
// With 8 lanes, word 2 of lane 3 is at index 19.
void SetLaneState(std::uint32_t* state, std::size_t laneCount, std::size_t lane)
{
    for (std::size_t word = 0; word < 4; ++word)
        state[word * laneCount + lane] = kInitialState[word];
}

// Gathers a lane's four words from the interleaved state and writes each one little-endian, as
// Md5::Final does.
Md5Digest LaneDigest(const std::uint32_t* state, std::size_t laneCount, std::size_t lane)
{
    Md5Digest digest;
    for (std::size_t word = 0; word < 4; ++word) {
        const std::uint32_t value = state[word * laneCount + lane];
        for (std::size_t i = 0; i < 4; ++i)
            digest[4 * word + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return digest;
}

// Keeps every lane busy while inputs remain: each call runs as many blocks as the lane nearest the
// end of its current part has left, then lanes that finished take the next input.
void RunLanes(CompressLanes compress, std::size_t laneCount, std::span<const Md5Input> inputs, Md5Digest* digests)
{
    std::array<std::uint32_t, 4 * kMaxLanes> state{};
    std::array<Lane, kMaxLanes> lanes;
    std::size_t nextInput = 0;
    // Gives a lane the next input with a fresh state, or marks it idle when none is left. Inputs
    // start in order but may finish in any order, so each lane remembers its input's index.
    const auto fill = [&](std::size_t lane) {
        if (nextInput < inputs.size()) {
            SetLaneState(state.data(), laneCount, lane);
            lanes[lane].Start(nextInput, inputs[nextInput]);
            ++nextInput;
        } else {
            lanes[lane].busy = false;
        }
    };
    for (std::size_t lane = 0; lane < laneCount; ++lane)
        fill(lane);
    for (;;) {
        std::size_t blocks = 0;
        const unsigned char* anyData = nullptr;
        for (std::size_t lane = 0; lane < laneCount; ++lane) {
            if (!lanes[lane].busy)
                continue;
            // A null anyData marks the first busy lane, whose count starts the minimum. Lanes with
            // 10, 3 and 1 blocks left run 1 block together, so no lane reads past its part.
            blocks = anyData ? std::min(blocks, lanes[lane].blocksLeft) : lanes[lane].blocksLeft;
            anyData = lanes[lane].next;
        }
        if (!anyData)
            return;
        // Idle lanes read a busy lane's blocks; their state is not used.
        const unsigned char* pointers[kMaxLanes];
        for (std::size_t lane = 0; lane < laneCount; ++lane)
            pointers[lane] = lanes[lane].busy ? lanes[lane].next : anyData;
        compress(state.data(), pointers, blocks);
        for (std::size_t lane = 0; lane < laneCount; ++lane) {
            Lane& l = lanes[lane];
            if (!l.busy)
                continue;
            l.next += 64 * blocks;
            l.blocksLeft -= blocks;
            if (l.blocksLeft != 0)
                continue;
            // The whole blocks are done but the padding is not, so the lane keeps its state and
            // goes on with its tail.
            if (!l.inTail) {
                l.EnterTail();
                continue;
            }
            // The digest must be read before fill, which overwrites this lane's state with the
            // initial values.
            digests[l.input] = LaneDigest(state.data(), laneCount, lane);
            fill(lane);
        }
    }
}

// The narrowest kernel that still fills its lanes: wider vectors only pay with more buffers.
Md5Kernel KernelFor(std::size_t count)
{
    const Md5Kernel best = ActiveMd5Kernel();
    // A single input gains nothing from lanes and goes to Scalar even when a kernel is forced.
    if (g_forced.load(std::memory_order_relaxed) != kNotForced || count < 2)
        return count < 2 ? Md5Kernel::Scalar : best;
    // With Avx512 as best, 5 inputs get Avx2, whose 8 lanes are the first to hold them all; 20
    // exceed every single group, so the loop finds nothing and best is used.
    for (Md5Kernel kernel : Available())
        if (GroupLanes(kernel) >= count && static_cast<int>(kernel) <= static_cast<int>(best))
            return kernel;
    return best;
}

} // namespace

std::vector<Md5Kernel> AvailableMd5Kernels()
{
    return Available();
}

const char* Md5KernelName(Md5Kernel kernel)
{
    switch (kernel) {
    case Md5Kernel::Scalar: return "scalar";
    case Md5Kernel::Sse2: return "sse2";
    case Md5Kernel::Avx2: return "avx2";
    case Md5Kernel::Avx512: return "avx512";
    }
    return "unknown";
}

// Gives the lanes of the two-group form, the most this kernel runs at once.
std::size_t Md5KernelLanes(Md5Kernel kernel)
{
    return kernel == Md5Kernel::Scalar ? 1 : 2 * GroupLanes(kernel);
}

Md5Kernel ActiveMd5Kernel()
{
    const int forced = g_forced.load(std::memory_order_relaxed);
    if (forced != kNotForced)
        return static_cast<Md5Kernel>(forced);
    // Only the detected best is cached. The forced value is read on each call, so forcing or
    // releasing a kernel takes effect at once.
    static const Md5Kernel best = Available().back();
    return best;
}

// An empty optional lifts the force. A kernel this CPU lacks trips the assert in debug builds and
// otherwise lifts the force too.
void ForceMd5KernelForTesting(std::optional<Md5Kernel> kernel)
{
    assert(!kernel || IsAvailable(*kernel));
    g_forced.store(kernel && IsAvailable(*kernel) ? static_cast<int>(*kernel) : kNotForced,
                   std::memory_order_relaxed);
}

Md5Kernel ChooseMd5Kernel(const std::string& kernelSetting)
{
    std::optional<Md5Kernel> wanted;
    if (kernelSetting == "scalar")
        wanted = Md5Kernel::Scalar;
    else if (kernelSetting == "ssse3")
        wanted = Md5Kernel::Sse2;
    else if (kernelSetting == "avx2")
        wanted = Md5Kernel::Avx2;
    // An unavailable choice is dropped here, before it could trip the assert in
    // ForceMd5KernelForTesting. It then acts like any unknown setting: nothing is forced and the
    // widest available kernel is used.
    if (wanted && !IsAvailable(*wanted))
        wanted.reset();
    ForceMd5KernelForTesting(wanted);
    return ActiveMd5Kernel();
}

Md5Lanes::Md5Lanes(std::size_t count)
    : Md5Lanes(KernelFor(count), count)
{
}

// The count is clamped before a kernel is chosen, so everything after works with m_count. For
// example, 6 streams on Sse2 get the 8-lane form, while 10 exceed its 8 lanes and are hashed by
// the Md5 objects.
Md5Lanes::Md5Lanes(Md5Kernel kernel, std::size_t count)
    : m_count(std::clamp<std::size_t>(count, 1, kMaxStreams))
    , m_lanes(1)
{
    const LaneKernel lanes = IsAvailable(kernel) ? CompressFor(kernel, m_count) : LaneKernel{};
    // A stream per lane, so a kernel narrower than the count hashes on the scalar path.
    if (lanes.compress && count >= 2 && lanes.lanes >= m_count) {
        m_compress = lanes.compress;
        m_lanes = lanes.lanes;
    }
    Reset();
}

void Md5Lanes::Reset()
{
    for (std::size_t lane = 0; lane < m_lanes; ++lane)
        SetLaneState(m_state.data(), m_lanes, lane);
    for (Md5& md5 : m_scalar)
        md5.Reset();
    m_length = 0;
    m_partial = 0;
}

// Takes one pointer per stream, each to `length` bytes. Whole blocks are hashed in place and the
// rest is copied to m_tail for Final.
void Md5Lanes::Update(const unsigned char* const* data, std::size_t length)
{
    // The lane path never joins a kept partial block with later data, so only the last Update
    // before Final may have a length that is not a multiple of 64.
    assert(m_partial == 0);
    m_length += length;
    if (!m_compress) {
        for (std::size_t i = 0; i < m_count; ++i)
            m_scalar[i].Update(data[i], length);
        return;
    }
    const std::size_t whole = length / 64;
    const unsigned char* pointers[kMaxLanes];
    // Lanes beyond the stream count still need readable memory, so they repeat stream 0 and their
    // state is ignored.
    for (std::size_t lane = 0; lane < m_lanes; ++lane)
        pointers[lane] = data[lane < m_count ? lane : 0];
    if (whole != 0)
        m_compress(m_state.data(), pointers, whole);
    m_partial = length % 64;
    if (m_partial != 0)
        for (std::size_t i = 0; i < m_count; ++i)
            std::memcpy(m_tail[i].data(), data[i] + whole * 64, m_partial);
}

void Md5Lanes::Final(Md5Digest* digests)
{
    if (!m_compress) {
        for (std::size_t i = 0; i < m_count; ++i)
            digests[i] = m_scalar[i].Final();
        Reset();
        return;
    }
    // Every stream has the same length, so the padding has the same shape in every lane.
    const std::size_t tailBlocks = m_partial < 56 ? 1 : 2;
    // Unlike in Md5::Final, the padding does not go through Update, so m_length still counts
    // message bytes only.
    const std::uint64_t bits = m_length * 8;
    const unsigned char* pointers[kMaxLanes];
    for (std::size_t lane = 0; lane < m_lanes; ++lane) {
        const std::size_t stream = lane < m_count ? lane : 0;
        unsigned char* tail = m_tail[stream].data();
        // Only a stream's own lane writes its padding. Idle lanes point to stream 0's tail, which
        // is ready because lane 0 comes first in this loop.
        if (lane == stream) {
            std::memset(tail + m_partial, 0, sizeof m_tail[stream] - m_partial);
            tail[m_partial] = 0x80;
            for (int i = 0; i < 8; ++i)
                tail[tailBlocks * 64 - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
        }
        pointers[lane] = tail;
    }
    m_compress(m_state.data(), pointers, tailBlocks);
    for (std::size_t i = 0; i < m_count; ++i)
        digests[i] = LaneDigest(m_state.data(), m_lanes, i);
    Reset();
}

void Md5Many(std::span<const Md5Input> inputs, Md5Digest* digests)
{
    Md5ManyWith(KernelFor(inputs.size()), inputs, digests);
}

// Takes any number of inputs of differing lengths, as RunLanes refills lanes when they finish.
// digests needs room for one entry per input, and entry i belongs to input i on both paths.
void Md5ManyWith(Md5Kernel kernel, std::span<const Md5Input> inputs, Md5Digest* digests)
{
    // A kernel this CPU lacks gives an empty LaneKernel and so the one-by-one path, never an
    // illegal instruction.
    const LaneKernel lanes = IsAvailable(kernel) ? CompressFor(kernel, inputs.size()) : LaneKernel{};
    if (!lanes.compress) {
        for (std::size_t i = 0; i < inputs.size(); ++i)
            digests[i] = Md5Of(inputs[i].data, inputs[i].length);
        return;
    }
    RunLanes(lanes.compress, lanes.lanes, inputs, digests);
}

} // namespace quillet
