// SPDX-License-Identifier: GPL-3.0-or-later
// The model of PPMd variant H: restarts, statistics updates and decoding one symbol.

#include "archive/rarppmdimpl.h"

namespace quillet::rarunpack {

// Empties the heap and leaves one root context holding all 256 symbols. StartModel runs it for a
// new model, and UpdateModel whenever the heap runs out. maxOrder must be set beforehand.
void PpmdModel::Impl::RestartModel()
{
    std::memset(charMask, 0, sizeof charMask);
    InitAllocator();
    // Order 6 gives -7; order 12 and above give -13. While runLength is negative, its sign sets
    // the 0x20 bit of the column index in DecodeBinSymbol.
    initRL = -static_cast<int>(maxOrder < 12 ? maxOrder : 12) - 1;
    minContext = maxContext = AllocContext();
    Context* mc = Ctx(minContext);
    mc->suffix = 0;
    orderFall = maxOrder;
    mc->numStats = 256;
    // 256 symbols of frequency 1, plus 1 that belongs to no symbol and is the share of the escape.
    mc->summFreq = 257;
    mc->stats = foundState = AllocUnits(256 / 2);
    State* s = St(mc->stats);
    runLength = initRL;
    prevSuccess = 0;
    for (unsigned i = 0; i < 256; ++i) {
        s[i].symbol = static_cast<std::uint8_t>(i);
        s[i].freq = 1;
        SetSuccessor(&s[i], 0);
    }
    // The row is the symbol's frequency less one, so the divisor i + 2 makes the initial escape
    // share smaller as the frequency grows. The eight starting values repeat across the 64
    // columns.
    for (unsigned i = 0; i < 128; ++i)
        for (unsigned k = 0; k < 8; ++k)
            for (unsigned m = 0; m < 64; m += 8)
                binSumm[i][k + m] = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
    for (unsigned i = 0; i < 25; ++i)
        for (unsigned k = 0; k < 16; ++k)
            see2[i][k].Init(5 * i + 10);
}

void PpmdModel::Impl::StartModel(unsigned order)
{
    // A symbol is masked when its charMask entry equals escCount. RestartModel zeroes charMask, so
    // starting at 1 leaves nothing masked.
    escCount = 1;
    maxOrder = order;
    RestartModel();
    // Indexed by the suffix context's symbol count less one. The values are even, which leaves bit
    // 0 of the binSumm column to prevSuccess.
    ns2BSIndex[0] = 0;
    ns2BSIndex[1] = 2;
    std::memset(ns2BSIndex + 2, 4, 9);
    std::memset(ns2BSIndex + 11, 6, 256 - 11);
    unsigned i = 0;
    for (; i < 3; ++i)
        ns2Index[i] = static_cast<std::uint8_t>(i);
    // From 3 on, values repeat in runs of length 1, 2, 3 and so on: index 3 gives 3, 4 and 5 give
    // 4, 6 to 8 give 5. The 22 runs cover the remaining 253 entries and end at 24, the last see2
    // row.
    for (unsigned m = i, k = 1, step = 1; i < 256; ++i) {
        ns2Index[i] = static_cast<std::uint8_t>(m);
        if (--k == 0) {
            k = ++step;
            ++m;
        }
    }
    std::memset(hb2Flag, 0, 0x40);
    std::memset(hb2Flag + 0x40, 0x08, 0x100 - 0x40);
    dummySee2.shift = kPeriodBits;
}

// Halves the frequencies of a context once one has passed kMaxFreq, keeps the table sorted, and
// drops symbols that fall to 0. foundState must point into this context's table on entry, and is
// set anew before returning.
void PpmdModel::Impl::Rescale(std::uint32_t ctxAt)
{
    Context* ctx = Ctx(ctxAt);
    const unsigned oldNs = ctx->numStats;
    unsigned i = ctx->numStats - 1;
    State* stats = St(ctx->stats);
    State* p = St(foundState);
    // Carries the found state to the front while the others shift down by one, keeping their
    // order.
    for (; p != stats; --p)
        std::swap(p[0], p[-1]);
    stats->freq = static_cast<std::uint8_t>(stats->freq + 4);
    ctx->summFreq = static_cast<std::uint16_t>(ctx->summFreq + 4);
    // The loop below takes off the old frequency of the other symbols too, so what remains is the
    // escape share.
    int escFreq = ctx->summFreq - p->freq;
    // When contexts were escaped from, halving rounds up and a frequency of 1 survives. At
    // orderFall 0 it rounds down, so 1 becomes 0 and the symbol is removed.
    const unsigned adder = orderFall != 0;
    p->freq = static_cast<std::uint8_t>((p->freq + adder) >> 1);
    ctx->summFreq = p->freq;
    do {
        ++p;
        escFreq -= p->freq;
        p->freq = static_cast<std::uint8_t>((p->freq + adder) >> 1);
        ctx->summFreq = static_cast<std::uint16_t>(ctx->summFreq + p->freq);
        if (p[0].freq > p[-1].freq) {
            State* p1 = p;
            const State tmp = *p1;
            do
                p1[0] = p1[-1];
            while (--p1 != stats && tmp.freq > p1[-1].freq);
            *p1 = tmp;
        }
    } while (--i);
    // Sorting has put the zeros at the end. The loop above left i at 0, so i now counts the
    // dropped symbols, each adding 1 to the escape share.
    if (p->freq == 0) {
        do
            ++i;
        while ((--p)->freq == 0);
        escFreq += i;
        ctx->numStats = static_cast<std::uint16_t>(ctx->numStats - i);
        // A lone symbol moves into the context itself, copied out before its table is freed. Its
        // frequency is halved along with the escape share: escFreq 5 goes to 2, then 1, while
        // frequency 10 goes to 5, then 3.
        if (ctx->numStats == 1) {
            State tmp = *stats;
            do {
                tmp.freq = static_cast<std::uint8_t>(tmp.freq - (tmp.freq >> 1));
                escFreq >>= 1;
            } while (escFreq > 1);
            FreeUnits(ctx->stats, (oldNs + 1) >> 1);
            foundState = OneState(ctxAt);
            *St(foundState) = tmp;
            return;
        }
    }
    escFreq -= escFreq >> 1;
    ctx->summFreq = static_cast<std::uint16_t>(ctx->summFreq + escFreq);
    // A unit holds two states: going from 9 symbols to 6 shrinks the table from 5 units to 3.
    const unsigned n0 = (oldNs + 1) >> 1, n1 = (ctx->numStats + 1u) >> 1;
    if (n0 != n1)
        ctx->stats = ShrinkUnits(ctx->stats, n0, n1);
    foundState = ctx->stats;
}

// Builds the contexts that follow the found symbol. It walks the suffix chain collecting states
// that still share the same successor, then gives them new one-symbol contexts. Returns the
// longest one, or 0 on failure, on which UpdateModel restarts the model. skip leaves foundState
// out; p1 is the symbol's state in the suffix context, if already located.
std::uint32_t PpmdModel::Impl::CreateSuccessors(bool skip, std::uint32_t p1)
{
    std::uint32_t pc = minContext;
    const std::uint32_t upBranch = Successor(St(foundState));
    std::uint32_t ps[kMaxOrder];
    unsigned count = 0;
    std::uint32_t p = 0;
    const std::uint8_t symbol = St(foundState)->symbol;
    if (!skip) {
        ps[count++] = foundState;
        if (!Ctx(pc)->suffix)
            goto noLoop;
    }
    if (p1) {
        p = p1;
        pc = Ctx(pc)->suffix;
        goto loopEntry;
    }
    do {
        pc = Ctx(pc)->suffix;
        if (Ctx(pc)->numStats != 1) {
            p = Ctx(pc)->stats;
            // The search has no end test: it relies on a symbol of a context also being present in
            // its suffix contexts.
            while (St(p)->symbol != symbol)
                p += sizeof(State);
        } else {
            p = OneState(pc);
        }
    loopEntry:
        // A different successor here is a context that already exists, and becomes the suffix of
        // the shortest new one.
        if (Successor(St(p)) != upBranch) {
            pc = Successor(St(p));
            break;
        }
        if (count >= kMaxOrder)
            return 0;
        ps[count++] = p;
    } while (Ctx(pc)->suffix);
noLoop:
    if (count == 0)
        return pc;
    if (upBranch == 0 || upBranch >= heapEnd)
        return 0;
    // upBranch is a position in the stored text. The byte there is the symbol that came next, and
    // the new state's successor is the position after it.
    State up;
    up.symbol = heap[upBranch];
    SetSuccessor(&up, upBranch + 1);
    if (Ctx(pc)->numStats != 1) {
        if (pc <= text)
            return 0;
        p = Ctx(pc)->stats;
        while (St(p)->symbol != up.symbol)
            p += sizeof(State);
        // Estimates the new frequency from the symbol's weight in the parent. With freq 4,
        // summFreq 20 and 5 symbols, cf is 3 and s0 is 12: 6 <= 12 and 15 > 12 give 2. With cf 10
        // and s0 8, 43 / 16 gives 1 + 2 = 3.
        const unsigned cf = St(p)->freq - 1u;
        const unsigned s0 = Ctx(pc)->summFreq - Ctx(pc)->numStats - cf;
        up.freq = static_cast<std::uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
    } else {
        up.freq = St(OneState(pc))->freq;
    }
    // Goes from the last state collected to the first, so the shorter context exists before the
    // longer one that names it as suffix.
    do {
        const std::uint32_t child = AllocContext();
        if (!child)
            return 0;
        Context* c = Ctx(child);
        c->numStats = 1;
        *St(OneState(child)) = up;
        c->suffix = pc;
        SetSuccessor(St(ps[--count]), child);
        pc = child;
    } while (count != 0);
    return pc;
}

// Learns the symbol just decoded: strengthens it in the suffix context, adds it to the contexts
// that were escaped from, and moves to the context for the next symbol. Running out of memory on
// the way restarts the whole model.
void PpmdModel::Impl::UpdateModel()
{
    const State fs = *St(foundState);
    std::uint32_t p = 0;
    std::uint32_t pc = Ctx(minContext)->suffix;
    if (fs.freq < kMaxFreq / 4 && pc != 0) {
        Context* c = Ctx(pc);
        if (c->numStats != 1) {
            p = c->stats;
            if (St(p)->symbol != fs.symbol) {
                do
                    p += sizeof(State);
                while (St(p)->symbol != fs.symbol);
                // Swapping with the neighbour keeps the table roughly sorted by frequency; p
                // follows the symbol, since CreateSuccessors gets it.
                if (St(p)[0].freq >= St(p)[-1].freq) {
                    std::swap(St(p)[0], St(p)[-1]);
                    p -= sizeof(State);
                }
            }
            if (St(p)->freq < kMaxFreq - 9) {
                St(p)->freq = static_cast<std::uint8_t>(St(p)->freq + 2);
                c->summFreq = static_cast<std::uint16_t>(c->summFreq + 2);
            }
        } else {
            p = OneState(pc);
            St(p)->freq = static_cast<std::uint8_t>(St(p)->freq + (St(p)->freq < 32));
        }
    }
    std::uint32_t successor = 0;
    std::uint32_t fsSuccessor = Successor(&fs);
    // No context was escaped from, so there is nothing to add the symbol to; only the following
    // contexts are needed.
    if (orderFall == 0) {
        minContext = maxContext = CreateSuccessors(true, p);
        SetSuccessor(St(foundState), minContext);
        if (!minContext)
            goto restart;
        return;
    }
    // The text grows towards the units. A successor at or below text is a position in it, while
    // one above is a context.
    heap[text++] = fs.symbol;
    successor = text;
    if (text >= fakeUnitsStart)
        goto restart;
    if (fsSuccessor) {
        if (fsSuccessor <= text) {
            fsSuccessor = CreateSuccessors(false, p);
            if (!fsSuccessor)
                goto restart;
        }
        // Back at full order, the added states can point straight to the context, so the text byte
        // just written is given back.
        if (--orderFall == 0) {
            successor = fsSuccessor;
            text -= (maxContext != minContext);
        }
    } else {
        SetSuccessor(St(foundState), successor);
        fsSuccessor = minContext;
    }
    {
        const unsigned ns = Ctx(minContext)->numStats;
        const unsigned s0 = Ctx(minContext)->summFreq - ns - (fs.freq - 1u);
        for (pc = maxContext; pc != minContext; pc = Ctx(pc)->suffix) {
            Context* c = Ctx(pc);
            unsigned ns1 = c->numStats;
            if (ns1 != 1) {
                // An even count fills its units, so 4 states in 2 units need a third; an odd count
                // has a free slot.
                if ((ns1 & 1) == 0) {
                    const std::uint32_t grown = ExpandUnits(c->stats, ns1 >> 1);
                    if (!grown)
                        goto restart;
                    c = Ctx(pc);
                    c->stats = grown;
                }
                c->summFreq = static_cast<std::uint16_t>(c->summFreq + (2 * ns1 < ns) +
                                                         2 * ((4 * ns1 <= ns) & (c->summFreq <= 8 * ns1)));
            } else {
                // A one-symbol context gets a real table. Its state must be copied out before
                // stats and summFreq are set.
                const std::uint32_t q = AllocUnits(1);
                if (!q)
                    goto restart;
                c = Ctx(pc);
                *St(q) = *St(OneState(pc));
                c->stats = q;
                State* s = St(q);
                if (s->freq < kMaxFreq / 4 - 1)
                    s->freq = static_cast<std::uint8_t>(s->freq + s->freq);
                else
                    s->freq = kMaxFreq - 4;
                c->summFreq = static_cast<std::uint16_t>(s->freq + initEsc + (ns > 3));
            }
            // Weighs the symbol's share in minContext against this context's total. With fs.freq
            // 5, summFreq 10 and s0 20, cf is 160 and sf 30: below 180 but at least 120, so the
            // new frequency is 3 and summFreq becomes 13.
            unsigned cf = 2 * fs.freq * (c->summFreq + 6u);
            const unsigned sf = s0 + c->summFreq;
            if (cf < 6 * sf) {
                cf = 1 + (cf > sf) + (cf >= 4 * sf);
                c->summFreq = static_cast<std::uint16_t>(c->summFreq + 3);
            } else {
                cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
                c->summFreq = static_cast<std::uint16_t>(c->summFreq + cf);
            }
            State* added = St(c->stats) + ns1;
            SetSuccessor(added, successor);
            added->symbol = fs.symbol;
            added->freq = static_cast<std::uint8_t>(cf);
            c->numStats = static_cast<std::uint16_t>(++ns1);
        }
    }
    maxContext = minContext = fsSuccessor;
    return;
restart:
    RestartModel();
    // Tells DecodeChar to call ClearMask, which a restart in the middle of a symbol requires.
    escCount = 0;
}

// Decodes in a context with one symbol, where the choice is between that symbol and an escape. The
// symbol takes the range from 0 to bs, the escape the rest up to kBinScale.
void PpmdModel::Impl::DecodeBinSymbol(std::uint32_t ctxAt)
{
    Context* ctx = Ctx(ctxAt);
    State* rs = St(OneState(ctxAt));
    hiBitsFlag = hb2Flag[St(foundState)->symbol];
    // The column is a sum of separate bits: 1, up to 6, 8, 16 and 32, so at most 63.
    std::uint16_t& bs = binSumm[rs->freq - 1][prevSuccess + ns2BSIndex[(Ctx(ctx->suffix)->numStats - 1) & 0xFF] + hiBitsFlag +
                                              2 * hb2Flag[rs->symbol] + ((runLength >> 26) & 0x20)];
    if (CurrentShiftCount(kTotBits) < bs) {
        foundState = OneState(ctxAt);
        rs->freq = static_cast<std::uint8_t>(rs->freq + (rs->freq < 128));
        lowCount = 0;
        highCount = bs;
        bs = static_cast<std::uint16_t>(bs + kInterval - ((bs + 32) >> 7));
        prevSuccess = 1;
        ++runLength;
    } else {
        lowCount = bs;
        // Moves the estimate down by about 1/128: 8192 becomes 8128. initEsc is then read from the
        // new value, for UpdateModel to use when this context gets a table.
        bs = static_cast<std::uint16_t>(bs - ((bs + 32) >> 7));
        highCount = kBinScale;
        initEsc = kExpEscape[bs >> 10];
        numMasked = 1;
        charMask[rs->symbol] = escCount;
        prevSuccess = 0;
        foundState = 0;
    }
}

// Finds the symbol whose cumulative frequency range contains the coder's count and leaves that
// range in lowCount and highCount for Decode. An escape also returns true, with foundState 0;
// false means the data does not fit the model.
bool PpmdModel::Impl::DecodeSymbol1(std::uint32_t ctxAt)
{
    Context* ctx = Ctx(ctxAt);
    scale = ctx->summFreq;
    State* p = St(ctx->stats);
    const std::uint32_t count = CurrentCount();
    if (count >= scale)
        return false;
    unsigned hiCnt = p->freq;
    if (count < hiCnt) {
        highCount = hiCnt;
        prevSuccess = 2 * hiCnt > scale;
        runLength += prevSuccess;
        foundState = ctx->stats;
        hiCnt += 4;
        p->freq = static_cast<std::uint8_t>(hiCnt);
        ctx->summFreq = static_cast<std::uint16_t>(ctx->summFreq + 4);
        if (hiCnt > kMaxFreq)
            Rescale(ctxAt);
        lowCount = 0;
        return true;
    }
    // The previous symbol's state is still needed here: an escape reads its hb2Flag before
    // clearing it.
    if (foundState == 0)
        return false;
    prevSuccess = 0;
    unsigned i = ctx->numStats - 1;
    while ((hiCnt += (++p)->freq) <= count) {
        // No symbol matched, so this is an escape: its range runs from the sum of the frequencies
        // to scale. The symbols are masked so that shorter contexts skip them.
        if (--i == 0) {
            hiBitsFlag = hb2Flag[St(foundState)->symbol];
            lowCount = hiCnt;
            charMask[p->symbol] = escCount;
            numMasked = ctx->numStats;
            i = numMasked - 1;
            foundState = 0;
            do
                charMask[(--p)->symbol] = escCount;
            while (--i);
            highCount = scale;
            return true;
        }
    }
    highCount = hiCnt;
    // With frequencies 5, 3, 2 and count 6, hiCnt goes from 5 to 8 and the range is 5 to 8.
    lowCount = hiCnt - p->freq;
    // The found symbol moves ahead of a less frequent neighbour.
    foundState = Ref(p);
    p->freq = static_cast<std::uint8_t>(p->freq + 4);
    ctx->summFreq = static_cast<std::uint16_t>(ctx->summFreq + 4);
    if (p[0].freq > p[-1].freq) {
        std::swap(p[0], p[-1]);
        foundState = Ref(p - 1);
        if (p[-1].freq > kMaxFreq)
            Rescale(ctxAt);
    }
    return true;
}

// Picks the adaptive estimate for an escape after an escape, and sets scale to its mean as the
// escape's frequency. diff is the number of unmasked symbols. A context with 256 symbols uses a
// fixed 1 instead.
See2* PpmdModel::Impl::MakeEscFreq2(std::uint32_t ctxAt, unsigned diff)
{
    Context* ctx = Ctx(ctxAt);
    if (ctx->numStats != 256) {
        See2* s = see2[ns2Index[diff - 1]] +
                  (static_cast<int>(diff) < int(Ctx(ctx->suffix)->numStats) - int(ctx->numStats)) +
                  2 * (ctx->summFreq < 11 * ctx->numStats) + 4 * (numMasked > diff) + hiBitsFlag;
        scale = s->Mean();
        return s;
    }
    scale = 1;
    return &dummySee2;
}

// Decodes in a shorter context after an escape, counting just the symbols not yet masked.
bool PpmdModel::Impl::DecodeSymbol2(std::uint32_t ctxAt)
{
    Context* ctx = Ctx(ctxAt);
    if (ctx->numStats <= numMasked || ctx->numStats > 256 || !Valid(ctx->stats))
        return false;
    const unsigned i = ctx->numStats - numMasked;
    See2* s = MakeEscFreq2(ctxAt, i);
    State* ps[256];
    unsigned n = 0;
    State* p = St(ctx->stats);
    unsigned hiCnt = 0;
    for (unsigned j = 0; j < ctx->numStats && n < i; ++j, ++p) {
        if (charMask[p->symbol] == escCount)
            continue;
        hiCnt += p->freq;
        ps[n++] = p;
    }
    if (n != i)
        return false;
    // MakeEscFreq2 left the escape's frequency in scale; adding the unmasked frequencies completes
    // the total.
    scale += hiCnt;
    const std::uint32_t count = CurrentCount();
    if (count >= scale)
        return false;
    std::size_t k = 0;
    p = ps[0];
    if (count < hiCnt) {
        hiCnt = 0;
        while ((hiCnt += p->freq) <= count)
            p = ps[++k];
        highCount = hiCnt;
        lowCount = hiCnt - p->freq;
        s->Update();
        foundState = Ref(p);
        p->freq = static_cast<std::uint8_t>(p->freq + 4);
        ctx->summFreq = static_cast<std::uint16_t>(ctx->summFreq + 4);
        if (p->freq > kMaxFreq)
            Rescale(ctxAt);
        // Changing escCount unmasks all symbols without touching the array. When it reaches 0, the
        // value of cleared entries, DecodeChar has the mask cleared.
        ++escCount;
        runLength = initRL;
    } else {
        lowCount = hiCnt;
        highCount = scale;
        for (unsigned j = 0; j < n; ++j)
            charMask[ps[j]->symbol] = escCount;
        s->summ = static_cast<std::uint16_t>(s->summ + scale);
        numMasked = ctx->numStats;
    }
    return true;
}

// Returns the next byte, or -1 on damaged data. Each escape moves to a shorter context until a
// symbol is found, then the model is updated.
int PpmdModel::Impl::DecodeChar()
{
    if (!Valid(minContext))
        return -1;
    if (Ctx(minContext)->numStats != 1) {
        if (!Valid(Ctx(minContext)->stats) || !DecodeSymbol1(minContext))
            return -1;
    } else {
        DecodeBinSymbol(minContext);
    }
    Decode();
    while (!foundState) {
        Normalize();
        // A suffix with as many symbols as are masked has nothing new to offer, so it is passed
        // over without reading from the coder.
        do {
            ++orderFall;
            minContext = Ctx(minContext)->suffix;
            if (!Valid(minContext))
                return -1;
        } while (Ctx(minContext)->numStats == numMasked);
        if (!DecodeSymbol2(minContext))
            return -1;
        Decode();
    }
    const State* found = St(foundState);
    const int symbol = found->symbol;
    // At full order, with the next context already built, moving there is enough and UpdateModel
    // is skipped.
    if (orderFall == 0 && Successor(found) > text) {
        minContext = maxContext = Successor(found);
    } else {
        UpdateModel();
        if (escCount == 0)
            ClearMask();
    }
    Normalize();
    return symbol;
}

} // namespace quillet::rarunpack
