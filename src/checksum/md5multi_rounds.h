// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// MD5's 64 steps over vectors of lanes, shared by the kernel files. Everything here has internal
// linkage, so each file keeps its own copy built with its own instruction set (see
// md5multi_kernels.h). `Ops` gives the vector type V, kLanes, Load/Store of kLanes words, Set1,
// Add, Rotl<S>, the round functions F, G, H, I and LoadWords, which reads one 64-byte block of every
// lane as 16 vectors: vector j holds word j of each lane.

#include <cstddef>
#include <cstdint>

namespace quillet::detail {
namespace {

// One MD5 step in each of the G groups: a becomes b + rotl(a + fn(b, c, d) + x[word] + constant,
// S), with every sum wrapping modulo 2^32 per lane. Only a is written. No vectors move between
// steps; the caller permutes the arguments instead, so the array just written is passed as b next.
// S is a template argument because the AVX-512 rotate needs a constant count.
template <class Ops, int S, std::size_t G, class Fn, class V = typename Ops::V>
[[gnu::always_inline]] inline void Step(V* a, const V* b, const V* c, const V* d, const V (*x)[16], int word,
                                        std::uint32_t constant, Fn fn)
{
    // This loop does the interleaving: with G = 2 both groups finish a step before either starts
    // the next. The groups share no data, so their order does not affect the digests.
    for (std::size_t g = 0; g < G; ++g) {
        // b holds the previous step's result, so the fn part has to wait for it. Message word plus
        // constant does not depend on it, and summing those separately keeps that addition off the
        // waiting chain.
        a[g] = Ops::Add(Ops::Add(a[g], fn(b[g], c[g], d[g])), Ops::Add(x[g][word], Ops::Set1(constant)));
        a[g] = Ops::Add(Ops::template Rotl<S>(a[g]), b[g]);
    }
}

// G groups of Ops::kLanes lanes, their steps interleaved: one group's step waits on the one
// before it, so a second group fills the wait (G * kLanes lanes in `state`).
template <class Ops, std::size_t G = 1>
void CompressLanes(std::uint32_t* state, const unsigned char* const* lanes, std::size_t blocks)
{
    using V = typename Ops::V;
    constexpr std::size_t kLanes = Ops::kLanes;
    // Also the distance between a, b, c and d in `state`, which therefore holds 4 * kAll words.
    constexpr std::size_t kAll = G * kLanes;
    // Copies of the lane pointers, so that stepping through the blocks leaves the caller's array
    // unchanged.
    const unsigned char* p[kAll];
    for (std::size_t i = 0; i < kAll; ++i)
        p[i] = lanes[i];
    V a[G], b[G], c[G], d[G];
    for (std::size_t n = 0; n < G; ++n) {
        // With kLanes = 4 and G = 2, group 1 takes a from state[4..7], b from state[12..15], c
        // from state[20..23] and d from state[28..31].
        a[n] = Ops::Load(state + n * kLanes);
        b[n] = Ops::Load(state + kAll + n * kLanes);
        c[n] = Ops::Load(state + 2 * kAll + n * kLanes);
        d[n] = Ops::Load(state + 3 * kAll + n * kLanes);
    }
    // Each lambda has its own type, so Step is instantiated per round function and no function
    // pointer is called.
    const auto f = [](V x, V y, V z) { return Ops::F(x, y, z); };
    const auto g = [](V x, V y, V z) { return Ops::G(x, y, z); };
    const auto h = [](V x, V y, V z) { return Ops::H(x, y, z); };
    const auto k = [](V x, V y, V z) { return Ops::I(x, y, z); };
    // With zero blocks no lane is read and the state is stored back as it was loaded.
    for (; blocks != 0; --blocks) {
        V x[G][16];
        for (std::size_t n = 0; n < G; ++n)
            Ops::LoadWords(p + n * kLanes, x[n]);
        // Lanes advance in lockstep, so every pointer, an idle lane's too, needs blocks * 64
        // readable bytes.
        for (std::size_t i = 0; i < kAll; ++i)
            p[i] += 64;
        // The state before this block, needed again after the 64 steps.
        V a0[G], b0[G], c0[G], d0[G];
        for (std::size_t n = 0; n < G; ++n) {
            a0[n] = a[n];
            b0[n] = b[n];
            c0[n] = c[n];
            d0[n] = d[n];
        }

        // Round 1 takes the words in order. Every four steps rewrite each of a, d, c, b once,
        // which brings the arguments back to their first order. Steps cannot be swapped, as each
        // one reads the result of the one before.
        Step<Ops, 7, G>(a, b, c, d, x, 0, 0xd76aa478u, f);
        Step<Ops, 12, G>(d, a, b, c, x, 1, 0xe8c7b756u, f);
        Step<Ops, 17, G>(c, d, a, b, x, 2, 0x242070dbu, f);
        Step<Ops, 22, G>(b, c, d, a, x, 3, 0xc1bdceeeu, f);
        Step<Ops, 7, G>(a, b, c, d, x, 4, 0xf57c0fafu, f);
        Step<Ops, 12, G>(d, a, b, c, x, 5, 0x4787c62au, f);
        Step<Ops, 17, G>(c, d, a, b, x, 6, 0xa8304613u, f);
        Step<Ops, 22, G>(b, c, d, a, x, 7, 0xfd469501u, f);
        Step<Ops, 7, G>(a, b, c, d, x, 8, 0x698098d8u, f);
        Step<Ops, 12, G>(d, a, b, c, x, 9, 0x8b44f7afu, f);
        Step<Ops, 17, G>(c, d, a, b, x, 10, 0xffff5bb1u, f);
        Step<Ops, 22, G>(b, c, d, a, x, 11, 0x895cd7beu, f);
        Step<Ops, 7, G>(a, b, c, d, x, 12, 0x6b901122u, f);
        Step<Ops, 12, G>(d, a, b, c, x, 13, 0xfd987193u, f);
        Step<Ops, 17, G>(c, d, a, b, x, 14, 0xa679438eu, f);
        Step<Ops, 22, G>(b, c, d, a, x, 15, 0x49b40821u, f);

        // Round 2 takes word (5i + 1) mod 16 at its step i, from 0: 1, 6, 11, then 16 wraps to 0.
        Step<Ops, 5, G>(a, b, c, d, x, 1, 0xf61e2562u, g);
        Step<Ops, 9, G>(d, a, b, c, x, 6, 0xc040b340u, g);
        Step<Ops, 14, G>(c, d, a, b, x, 11, 0x265e5a51u, g);
        Step<Ops, 20, G>(b, c, d, a, x, 0, 0xe9b6c7aau, g);
        Step<Ops, 5, G>(a, b, c, d, x, 5, 0xd62f105du, g);
        Step<Ops, 9, G>(d, a, b, c, x, 10, 0x02441453u, g);
        Step<Ops, 14, G>(c, d, a, b, x, 15, 0xd8a1e681u, g);
        Step<Ops, 20, G>(b, c, d, a, x, 4, 0xe7d3fbc8u, g);
        Step<Ops, 5, G>(a, b, c, d, x, 9, 0x21e1cde6u, g);
        Step<Ops, 9, G>(d, a, b, c, x, 14, 0xc33707d6u, g);
        Step<Ops, 14, G>(c, d, a, b, x, 3, 0xf4d50d87u, g);
        Step<Ops, 20, G>(b, c, d, a, x, 8, 0x455a14edu, g);
        Step<Ops, 5, G>(a, b, c, d, x, 13, 0xa9e3e905u, g);
        Step<Ops, 9, G>(d, a, b, c, x, 2, 0xfcefa3f8u, g);
        Step<Ops, 14, G>(c, d, a, b, x, 7, 0x676f02d9u, g);
        Step<Ops, 20, G>(b, c, d, a, x, 12, 0x8d2a4c8au, g);

        // Round 3 takes word (3i + 5) mod 16: 5, 8, 11, 14, then 17 wraps to 1.
        Step<Ops, 4, G>(a, b, c, d, x, 5, 0xfffa3942u, h);
        Step<Ops, 11, G>(d, a, b, c, x, 8, 0x8771f681u, h);
        Step<Ops, 16, G>(c, d, a, b, x, 11, 0x6d9d6122u, h);
        Step<Ops, 23, G>(b, c, d, a, x, 14, 0xfde5380cu, h);
        Step<Ops, 4, G>(a, b, c, d, x, 1, 0xa4beea44u, h);
        Step<Ops, 11, G>(d, a, b, c, x, 4, 0x4bdecfa9u, h);
        Step<Ops, 16, G>(c, d, a, b, x, 7, 0xf6bb4b60u, h);
        Step<Ops, 23, G>(b, c, d, a, x, 10, 0xbebfbc70u, h);
        Step<Ops, 4, G>(a, b, c, d, x, 13, 0x289b7ec6u, h);
        Step<Ops, 11, G>(d, a, b, c, x, 0, 0xeaa127fau, h);
        Step<Ops, 16, G>(c, d, a, b, x, 3, 0xd4ef3085u, h);
        Step<Ops, 23, G>(b, c, d, a, x, 6, 0x04881d05u, h);
        Step<Ops, 4, G>(a, b, c, d, x, 9, 0xd9d4d039u, h);
        Step<Ops, 11, G>(d, a, b, c, x, 12, 0xe6db99e5u, h);
        Step<Ops, 16, G>(c, d, a, b, x, 15, 0x1fa27cf8u, h);
        Step<Ops, 23, G>(b, c, d, a, x, 2, 0xc4ac5665u, h);

        // Round 4 takes word 7i mod 16: 0, 7, 14, then 21 wraps to 5.
        Step<Ops, 6, G>(a, b, c, d, x, 0, 0xf4292244u, k);
        Step<Ops, 10, G>(d, a, b, c, x, 7, 0x432aff97u, k);
        Step<Ops, 15, G>(c, d, a, b, x, 14, 0xab9423a7u, k);
        Step<Ops, 21, G>(b, c, d, a, x, 5, 0xfc93a039u, k);
        Step<Ops, 6, G>(a, b, c, d, x, 12, 0x655b59c3u, k);
        Step<Ops, 10, G>(d, a, b, c, x, 3, 0x8f0ccc92u, k);
        Step<Ops, 15, G>(c, d, a, b, x, 10, 0xffeff47du, k);
        Step<Ops, 21, G>(b, c, d, a, x, 1, 0x85845dd1u, k);
        Step<Ops, 6, G>(a, b, c, d, x, 8, 0x6fa87e4fu, k);
        Step<Ops, 10, G>(d, a, b, c, x, 15, 0xfe2ce6e0u, k);
        Step<Ops, 15, G>(c, d, a, b, x, 6, 0xa3014314u, k);
        Step<Ops, 21, G>(b, c, d, a, x, 13, 0x4e0811a1u, k);
        Step<Ops, 6, G>(a, b, c, d, x, 4, 0xf7537e82u, k);
        Step<Ops, 10, G>(d, a, b, c, x, 11, 0xbd3af235u, k);
        Step<Ops, 15, G>(c, d, a, b, x, 2, 0x2ad7d2bbu, k);
        Step<Ops, 21, G>(b, c, d, a, x, 9, 0xeb86d391u, k);

        // 64 is a multiple of four, so each array is back in its own role and adds to its own
        // saved value. The sum is the state the next block starts from.
        for (std::size_t n = 0; n < G; ++n) {
            a[n] = Ops::Add(a[n], a0[n]);
            b[n] = Ops::Add(b[n], b0[n]);
            c[n] = Ops::Add(c[n], c0[n]);
            d[n] = Ops::Add(d[n], d0[n]);
        }
    }
    // Same layout as the loads, so a later call can continue the same streams. Padding and the
    // length field are not added here; they must already be in the blocks.
    for (std::size_t n = 0; n < G; ++n) {
        Ops::Store(state + n * kLanes, a[n]);
        Ops::Store(state + kAll + n * kLanes, b[n]);
        Ops::Store(state + 2 * kAll + n * kLanes, c[n]);
        Ops::Store(state + 3 * kAll + n * kLanes, d[n]);
    }
}

} // namespace
} // namespace quillet::detail
