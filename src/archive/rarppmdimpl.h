// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// PPMd variant H as the RAR 2.9-4.x method uses it: the model works in one block of memory the
// stream sizes (at most 256 MiB), addressed by 32-bit offsets, in 12-byte units; when the block is
// full the model restarts. The range coder is the carry-less one of the same method. Shared by
// the allocator's and the model's source files.

#include "archive/rarppmd.h"

#include <cstring>
#include <memory>

namespace quillet::rarunpack {

namespace ppmd {

// Keeps a PPMd model's memory, range coder and context state together in one struct, Impl.
// Contexts, states and free blocks refer to each other by offset into heap, with 0 as null.
// StartAllocator obtains the memory and InitAllocator lays it out, with a text area below and
// units above; blocks then come from the gap between loUnit and hiUnit, from the free lists, or
// from the slow path that merges, splits or borrows from the text area. For each symbol the coder
// scales range, narrows it in Decode and refills it in Normalize.
constexpr unsigned kUnit = 12;
constexpr unsigned kIndexes = 38;
constexpr unsigned kMaxOrder = 64;
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntervalBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kTotBits = kIntervalBits + kPeriodBits;
constexpr unsigned kInterval = 1u << kIntervalBits;
constexpr unsigned kBinScale = 1u << kTotBits;
constexpr std::uint32_t kTop = 1u << 24;
constexpr std::uint32_t kBot = 1u << 15;
constexpr std::size_t kMaxMemory = std::size_t(256) << 20;

constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr std::uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

// Layouts inside the memory block; every field is naturally aligned on a 4-byte unit boundary.
struct State {
    std::uint8_t symbol;
    std::uint8_t freq;
    // Two 16-bit halves keep the struct at 2-byte alignment and six bytes, so two states fill one
    // unit.
    std::uint16_t successorLow;
    std::uint16_t successorHigh;
};
static_assert(sizeof(State) == 6);

struct Context {
    std::uint16_t numStats;
    // A State placed at this offset covers this field and stats exactly: symbol and freq land
    // here, the successor halves on stats.
    std::uint16_t summFreq; // with one state: that state's symbol and frequency
    std::uint32_t stats;    // with one state: its successor
    std::uint32_t suffix;
};
static_assert(sizeof(Context) == kUnit);

// On a free list only the first four bytes count, and they hold the next offset. These fields are
// filled in only while GlueFreeBlocks runs.
struct FreeBlock {
    std::uint16_t stamp;
    std::uint16_t nu;
    std::uint32_t next;
    std::uint32_t prev;
};
static_assert(sizeof(FreeBlock) == kUnit);

struct See2 {
    std::uint16_t summ = 0;
    std::uint8_t shift = 0;
    std::uint8_t count = 0;
    void Init(unsigned value)
    {
        shift = kPeriodBits - 4;
        summ = static_cast<std::uint16_t>(value << shift);
        count = 4;
    }
    // Returns the average and also takes it out of the sum: after Init(10) summ is 80, so the call
    // returns 10 and leaves 70. The result is never 0.
    unsigned Mean()
    {
        const unsigned value = static_cast<std::uint16_t>(summ) >> shift;
        summ = static_cast<std::uint16_t>(summ - value);
        return value + (value == 0);
    }
    void Update()
    {
        // Doubling summ while raising shift keeps the average but makes it adapt more slowly. From
        // Init the steps come after 4, 24, 48 and 96 updates, then shift stays at 7.
        if (shift < kPeriodBits && --count == 0) {
            summ = static_cast<std::uint16_t>(summ + summ);
            count = static_cast<std::uint8_t>(3 << shift++);
        }
    }
};

} // namespace ppmd

using namespace ppmd;

struct PpmdModel::Impl {
    // ---- memory ----
    // Left unset on purpose: the model reads only what it wrote, and the block may be large.
    std::unique_ptr<std::uint8_t[]> heap;
    std::uint32_t size = 0; // of the model's area, from offset kUnit on
    std::uint32_t text = 0, unitsStart = 0, loUnit = 0, hiUnit = 0, fakeUnitsStart = 0, heapEnd = 0;
    std::uint32_t freeList[kIndexes] = {};
    std::uint8_t indexToUnits[kIndexes] = {};
    std::uint8_t unitsToIndex[128] = {};
    unsigned glueCount = 0;

    // ---- range coder ----
    BitInput* in = nullptr;
    std::uint32_t low = 0, code = 0, range = 0;
    std::uint32_t lowCount = 0, highCount = 0, scale = 0;

    // ---- model ----
    std::uint32_t minContext = 0, maxContext = 0, foundState = 0;
    unsigned numMasked = 0, initEsc = 0, orderFall = 0, maxOrder = 0, prevSuccess = 0, hiBitsFlag = 0;
    int runLength = 0, initRL = 0;
    std::uint8_t escCount = 0;
    std::uint8_t charMask[256] = {};
    std::uint8_t ns2Index[256] = {};
    std::uint8_t ns2BSIndex[256] = {};
    std::uint8_t hb2Flag[256] = {};
    See2 see2[25][16];
    See2 dummySee2;
    std::uint16_t binSumm[128][64] = {};

    Context* Ctx(std::uint32_t at) { return reinterpret_cast<Context*>(heap.get() + at); }
    State* St(std::uint32_t at) { return reinterpret_cast<State*>(heap.get() + at); }
    FreeBlock* Blk(std::uint32_t at) { return reinterpret_cast<FreeBlock*>(heap.get() + at); }
    static std::uint32_t Successor(const State* s) { return s->successorLow | (std::uint32_t(s->successorHigh) << 16); }
    static void SetSuccessor(State* s, std::uint32_t v)
    {
        s->successorLow = static_cast<std::uint16_t>(v);
        s->successorHigh = static_cast<std::uint16_t>(v >> 16);
    }
    // The one state of a context with a single symbol, kept in place of the counts.
    std::uint32_t OneState(std::uint32_t ctx) { return ctx + 2; }
    std::uint32_t Ref(const State* s) { return static_cast<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(s) - heap.get()); }
    static constexpr std::uint32_t U2B(unsigned nu) { return nu * kUnit; }

    // ---- sub-allocator ----
    bool StartAllocator(std::size_t bytes)
    {
        if (bytes > kMaxMemory)
            return false;
        // A block of the same size is reused with its old contents, so the layout and lists still
        // need InitAllocator.
        if (size != bytes || !heap) {
            heap.reset();
            heap.reset(new std::uint8_t[bytes + 3 * kUnit]); // a unit below the area, a sentinel above
            size = static_cast<std::uint32_t>(bytes);
        }
        return true;
    }
    void InitAllocator()
    {
        std::memset(freeList, 0, sizeof freeList);
        const std::uint32_t start = kUnit;
        text = start;
        // Seven eighths go to units, rounded to whole units so that the gap can be used up
        // exactly. For 1 MiB that is 917448 bytes, leaving 131128 for text.
        const std::uint32_t size2 = kUnit * (size / 8 / kUnit * 7);
        const std::uint32_t size1 = size - size2;
        unitsStart = loUnit = fakeUnitsStart = start + size1;
        hiUnit = loUnit + size2;
        heapEnd = start + size;
        std::memset(heap.get() + heapEnd, 0, 2 * kUnit);
        // Block sizes run 1 to 4 by one, 6 to 12 by two, 15 to 24 by three and 28 to 128 by four
        // units.
        unsigned i = 0, k = 1;
        for (; i < 4; ++i, k += 1)
            indexToUnits[i] = static_cast<std::uint8_t>(k);
        for (k++; i < 8; ++i, k += 2)
            indexToUnits[i] = static_cast<std::uint8_t>(k);
        for (k++; i < 12; ++i, k += 3)
            indexToUnits[i] = static_cast<std::uint8_t>(k);
        for (k++; i < kIndexes; ++i, k += 4)
            indexToUnits[i] = static_cast<std::uint8_t>(k);
        // Maps a unit count, less one, to the smallest size that holds it: 5 units give index 4, a
        // block of 6.
        for (k = 0, i = 0; k < 128; ++k) {
            i += indexToUnits[i] < k + 1;
            unitsToIndex[k] = static_cast<std::uint8_t>(i);
        }
        glueCount = 0;
    }
    void InsertNode(std::uint32_t p, unsigned index)
    {
        // Each list is a stack threaded through the blocks' own first four bytes, so inserting
        // overwrites the start of the block's contents.
        std::memcpy(heap.get() + p, &freeList[index], 4);
        freeList[index] = p;
    }
    std::uint32_t RemoveNode(unsigned index)
    {
        const std::uint32_t p = freeList[index];
        std::memcpy(&freeList[index], heap.get() + p, 4);
        return p;
    }
    void SplitBlock(std::uint32_t p, unsigned oldIndex, unsigned newIndex)
    {
        unsigned diff = indexToUnits[oldIndex] - indexToUnits[newIndex];
        p += U2B(indexToUnits[newIndex]);
        unsigned i = unitsToIndex[diff - 1];
        // A remainder that is no exact size is cut in two. Splitting 12 units down to 1 leaves 11,
        // which are listed as 10 and 1.
        if (indexToUnits[i] != diff) {
            InsertNode(p, --i);
            p += U2B(indexToUnits[i]);
            diff -= indexToUnits[i];
        }
        InsertNode(p, unitsToIndex[diff - 1]);
    }
    void GlueFreeBlocks()
    {
        // A doubly linked list of every free block, headed by a block in the spare unit at 0.
        const std::uint32_t head = 0;
        Blk(head)->next = Blk(head)->prev = head;
        // Clearing a stamp byte at the gap's start stops a free block below it from merging into
        // unused space. With no gap, loUnit may be the start of a real block and must not be
        // touched.
        if (loUnit != hiUnit)
            heap[loUnit] = 0;
        for (unsigned i = 0; i < kIndexes; ++i)
            while (freeList[i]) {
                const std::uint32_t p = RemoveNode(i);
                FreeBlock* b = Blk(p);
                b->next = Blk(head)->next;
                b->prev = head;
                Blk(Blk(head)->next)->prev = p;
                Blk(head)->next = p;
                b->stamp = 0xFFFF;
                b->nu = indexToUnits[i];
            }
        for (std::uint32_t p = Blk(head)->next; p != head; p = Blk(p)->next) {
            for (;;) {
                const std::uint32_t p1 = p + U2B(Blk(p)->nu);
                // Neighbours merge only while both are free and the total still fits the 16-bit
                // nu.
                if (p1 >= heapEnd || Blk(p1)->stamp != 0xFFFF || unsigned(Blk(p)->nu) + Blk(p1)->nu >= 0x10000)
                    break;
                Blk(Blk(p1)->prev)->next = Blk(p1)->next;
                Blk(Blk(p1)->next)->prev = Blk(p1)->prev;
                Blk(p)->nu = static_cast<std::uint16_t>(Blk(p)->nu + Blk(p1)->nu);
            }
        }
        for (std::uint32_t p; (p = Blk(head)->next) != head;) {
            Blk(Blk(p)->prev)->next = Blk(p)->next;
            Blk(Blk(p)->next)->prev = Blk(p)->prev;
            unsigned sz = Blk(p)->nu;
            for (; sz > 128; sz -= 128, p += U2B(128))
                InsertNode(p, kIndexes - 1);
            unsigned i = unitsToIndex[sz - 1];
            // Sizes lie at most 4 units apart, so the leftover k is 1 to 3 and its index is simply
            // k - 1. A run of 45 units becomes 44 and 1.
            if (indexToUnits[i] != sz) {
                const unsigned k = sz - indexToUnits[--i];
                InsertNode(p + U2B(sz - k), k - 1);
            }
            InsertNode(p, i);
        }
    }
    // Merging runs when glueCount is 0; the count then drops only when no larger block is found,
    // which spaces out this costly pass. A larger block is split if there is one.
    std::uint32_t AllocUnitsRare(unsigned index)
    {
        if (glueCount == 0) {
            glueCount = 255;
            GlueFreeBlocks();
            if (freeList[index])
                return RemoveNode(index);
        }
        unsigned i = index;
        do {
            if (++i == kIndexes) {
                --glueCount;
                const std::uint32_t bytes = U2B(indexToUnits[index]);
                // The last resort moves the lower edge of the units down into the text area; a
                // return of 0 means the memory is full.
                if (fakeUnitsStart - text > bytes) {
                    fakeUnitsStart -= bytes;
                    unitsStart -= bytes;
                    return unitsStart;
                }
                return 0;
            }
        } while (!freeList[i]);
        const std::uint32_t p = RemoveNode(i);
        SplitBlock(p, i, index);
        return p;
    }
    std::uint32_t AllocUnits(unsigned nu)
    {
        const unsigned index = unitsToIndex[nu - 1];
        if (freeList[index])
            return RemoveNode(index);
        const std::uint32_t p = loUnit;
        const std::uint32_t bytes = U2B(indexToUnits[index]);
        if (hiUnit - loUnit >= bytes) {
            loUnit += bytes;
            return p;
        }
        return AllocUnitsRare(index);
    }
    std::uint32_t AllocContext()
    {
        // Contexts are taken from the top of the gap and AllocUnits works from the bottom, so the
        // two meet when it is used up.
        if (hiUnit != loUnit)
            return hiUnit -= kUnit;
        if (freeList[0])
            return RemoveNode(0);
        return AllocUnitsRare(0);
    }
    // Grows a block by one unit. Going from 5 to 6 stays in place because both use a 6-unit block;
    // on failure the result is 0 and the old block remains allocated.
    std::uint32_t ExpandUnits(std::uint32_t old, unsigned oldNu)
    {
        const unsigned i0 = unitsToIndex[oldNu - 1];
        const unsigned i1 = unitsToIndex[oldNu];
        if (i0 == i1)
            return old;
        const std::uint32_t p = AllocUnits(oldNu + 1);
        if (p) {
            std::memmove(heap.get() + p, heap.get() + old, U2B(oldNu));
            InsertNode(old, i0);
        }
        return p;
    }
    std::uint32_t ShrinkUnits(std::uint32_t old, unsigned oldNu, unsigned newNu)
    {
        const unsigned i0 = unitsToIndex[oldNu - 1];
        const unsigned i1 = unitsToIndex[newNu - 1];
        if (i0 == i1)
            return old;
        // Moving into a block of the right size frees the old one whole instead of splitting it.
        // The offset can therefore change, and callers must use the returned one.
        if (freeList[i1]) {
            const std::uint32_t p = RemoveNode(i1);
            std::memmove(heap.get() + p, heap.get() + old, U2B(newNu));
            InsertNode(old, i0);
            return p;
        }
        SplitBlock(old, i0, i1);
        return old;
    }
    void FreeUnits(std::uint32_t p, unsigned nu) { InsertNode(p, unitsToIndex[nu - 1]); }

    // ---- range coder ----
    std::uint32_t Byte() { return in->Bits(8); }
    void InitCoder()
    {
        low = code = 0;
        range = 0xFFFFFFFFu;
        for (int i = 0; i < 4; ++i)
            code = (code << 8) | Byte();
    }
    // Also shrinks range, so it runs once per symbol and before Decode. With range 1000, scale 10
    // and code - low at 345, range becomes 100 and the count 3; bounds 3 and 5 then add 300 to low
    // and make range 200. Rounding can push the count up to scale or beyond.
    std::uint32_t CurrentCount()
    {
        range /= scale;
        return (code - low) / range;
    }
    std::uint32_t CurrentShiftCount(unsigned shift)
    {
        range >>= shift;
        return (code - low) / range;
    }
    void Decode()
    {
        low += range * lowCount;
        range *= highCount - lowCount;
    }
    void Normalize()
    {
        for (;;) {
            // Once low and low + range share their top byte, that byte is settled and shifted out.
            // If they differ while range is below kBot, range is cut to end at the next kBot
            // boundary, so no carry has to be tracked: low 0x00FFFFF0 with range 0x100 is cut to
            // 0x10.
            if ((low ^ (low + range)) >= kTop) {
                if (range >= kBot)
                    break;
                range = (0u - low) & (kBot - 1);
            }
            code = (code << 8) | Byte();
            range <<= 8;
            low <<= 8;
        }
    }

    // ---- model ----
    void RestartModel();
    void StartModel(unsigned order);
    void ClearMask()
    {
        // Starts at 1, a value no freshly cleared charMask entry holds.
        escCount = 1;
        std::memset(charMask, 0, sizeof charMask);
    }
    void Rescale(std::uint32_t ctx);
    std::uint32_t CreateSuccessors(bool skip, std::uint32_t p1);
    void UpdateModel();
    void DecodeBinSymbol(std::uint32_t ctx);
    bool DecodeSymbol1(std::uint32_t ctx);
    bool DecodeSymbol2(std::uint32_t ctx);
    See2* MakeEscFreq2(std::uint32_t ctx, unsigned diff);
    // Accepts only offsets strictly between the text position and the end of the area, which also
    // rules out the null offset 0.
    bool Valid(std::uint32_t at) const { return at > text && at < heapEnd; }
    int DecodeChar();
};

} // namespace quillet::rarunpack
