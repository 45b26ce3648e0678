// Contraction engine kernels.
//
// The blocked kernel packs a KC x NC panel of B into NR-column slivers and
// an MC x KC block of A into MR-row slivers, and a register-tile kernel adds
// the terms of one k block into an MR x NR tile of C.  Loop blocking only
// changes which elements are worked on together: every C element starts
// from 0.0 and receives its terms one by one in increasing k (the partial
// sum of one k block is the starting value of the next), so the result is
// bit-identical to the plain triple loop.  Vector lanes run across j, one
// accumulator per element; a single element's sum is never split or
// reassociated, and no multiply-add is fused (products are rounded first).
//
// "byte" and "short" factors are packed as doubles (exact).  "float"
// factors stay singles and are multiplied in single precision, the product
// widened to double before it is added.  "int" and "unsigned" factors stay
// 32-bit integers so that their products wrap.
#include "ops/contraction_engine.h"

#include <pthread.h>

#include <cstring>
#include <type_traits>

#include "core/isa.h"
#include "core/tcl_compat.h"
#include "core/workers.h"

namespace orvex {
namespace {

#define ORVEX_INLINE inline __attribute__((always_inline))

// Vectors of W lanes: W doubles, and the W singles or 32-bit integers that
// become them.
template <int W> struct Vec;
template <> struct Vec<4> {
    typedef double d __attribute__((vector_size(32)));
    typedef float f __attribute__((vector_size(16)));
    typedef int32_t i __attribute__((vector_size(16)));
    typedef uint32_t u __attribute__((vector_size(16)));
};
template <> struct Vec<8> {
    typedef double d __attribute__((vector_size(64)));
    typedef float f __attribute__((vector_size(32)));
    typedef int32_t i __attribute__((vector_size(32)));
    typedef uint32_t u __attribute__((vector_size(32)));
};

// How a rule's elements are packed.
template <class Rule> struct Lanes;
template <> struct Lanes<DoubleProduct> {
    using P = double;
    static P pack(double v) { return v; }
};
template <class E> struct Lanes<WidenedProduct<E>> {
    using P = double;
    static P pack(E v) { return static_cast<double>(v); }
};
template <> struct Lanes<FloatProduct> {
    using P = float;
    static P pack(float v) { return v; }
};
template <> struct Lanes<IntProduct> {
    using P = uint32_t;
    static P pack(int32_t v) { return static_cast<uint32_t>(v); }
};
template <> struct Lanes<UnsignedProduct> {
    using P = uint32_t;
    static P pack(uint32_t v) { return v; }
};

// W terms: the packed element a of A times W packed elements of B.
template <class Rule, int W>
ORVEX_INLINE void Terms(typename Lanes<Rule>::P a, const typename Lanes<Rule>::P *b, typename Vec<W>::d &t) {
    using V = Vec<W>;
    if constexpr (std::is_same<typename Lanes<Rule>::P, double>::value) {
        typename V::d bv;
        std::memcpy(&bv, b, sizeof bv);
        t = bv * a;
    } else if constexpr (std::is_same<typename Lanes<Rule>::P, float>::value) {
        typename V::f bv;
        std::memcpy(&bv, b, sizeof bv);
        t = __builtin_convertvector(bv * a, typename V::d);
    } else {
        typename V::u bv;
        std::memcpy(&bv, b, sizeof bv);
        const typename V::u p = bv * a;  // unsigned lanes wrap modulo 2^32
        if constexpr (std::is_same<Rule, IntProduct>::value)
            t = __builtin_convertvector(reinterpret_cast<const typename V::i &>(p), typename V::d);
        else
            t = __builtin_convertvector(p, typename V::d);
    }
}

// Register tile and cache blocks of each instruction set: an MR x NR tile
// of C (NR = W * NV) lives in MR * NV vector registers; a KC x NR sliver of
// B stays in the first-level cache while the MC x KC block of A streams
// from the second.  AVX-512 has 32 registers: an 8 x 24 tile uses 24 of
// them for sums, the rest for B and the products; a multiplication and an
// addition per term keep two multipliers and two adders busy, as fast as
// fused multiply-add on a processor with both (Zen 5).  Measured on Zen 5:
// 8 x 24 with 256 x 128 blocks beat 12 x 16, 16 x 8, 6 x 32 and 4 x 48.
template <Isa I> struct Blocking {
    static constexpr int W = 4, MR = 4, NV = 2;
    static constexpr int64_t KC = 256, MC = 128;
};
template <> struct Blocking<Isa::Avx512> {
    static constexpr int W = 8, MR = 8, NV = 3;
    static constexpr int64_t KC = 256, MC = 128;
};
constexpr int64_t NC = 3072;  // columns of B per panel (a multiple of every NR)

// Adds kc terms into the MR x NR tile at c (row stride ldc); starts from
// 0.0 when first is set, else from the tile's current values.
template <class Rule, class Bk>
ORVEX_INLINE void MicroTile(int64_t kc, const typename Lanes<Rule>::P *ap, const typename Lanes<Rule>::P *bp,
                            double *c, int64_t ldc, bool first) {
    constexpr int MR = Bk::MR, NV = Bk::NV, W = Bk::W, NR = W * NV;
    using vd = typename Vec<W>::d;
    vd acc[MR][NV];
#pragma GCC unroll 32
    for (int r = 0; r < MR; r++)
#pragma GCC unroll 8
        for (int v = 0; v < NV; v++) {
            if (first) acc[r][v] = vd{};
            else std::memcpy(&acc[r][v], c + r * ldc + W * v, sizeof(vd));
        }
    for (int64_t k = 0; k < kc; k++) {
        const typename Lanes<Rule>::P *b = bp + k * NR;
        const typename Lanes<Rule>::P *a = ap + k * MR;
#pragma GCC unroll 32
        for (int r = 0; r < MR; r++)
#pragma GCC unroll 8
            for (int v = 0; v < NV; v++) {
                vd t;
                Terms<Rule, W>(a[r], b + W * v, t);
                acc[r][v] += t;
            }
    }
#pragma GCC unroll 32
    for (int r = 0; r < MR; r++)
#pragma GCC unroll 8
        for (int v = 0; v < NV; v++) std::memcpy(c + r * ldc + W * v, &acc[r][v], sizeof(vd));
}

// Slivers [s0, s1) of B[.., jc..] (kc x nc): NR columns each, k-major,
// zero-padded.
template <class Rule, int NR>
ORVEX_INLINE void PackB(int64_t kc, int64_t nc, int64_t s0, int64_t s1, const typename Rule::T *B, int64_t ldb,
                        typename Lanes<Rule>::P *out) {
    out += s0 * NR * kc;
    for (int64_t j0 = s0 * NR; j0 < nc && j0 < s1 * NR; j0 += NR) {
        const int64_t w = nc - j0 < NR ? nc - j0 : NR;
        for (int64_t k = 0; k < kc; k++) {
            const typename Rule::T *src = B + k * ldb + j0;
            int64_t j = 0;
            for (; j < w; j++) out[j] = Lanes<Rule>::pack(src[j]);
            for (; j < NR; j++) out[j] = 0;
            out += NR;
        }
    }
}

// A[ic.., pc..] (mc x kc) into slivers of MR rows, k-major, zero-padded.
template <class Rule, int MR>
ORVEX_INLINE void PackA(int64_t mc, int64_t kc, const typename Rule::T *A, int64_t lda,
                        typename Lanes<Rule>::P *out) {
    // Row by row: A is read in order, the sliver written stays in cache.
    for (int64_t i0 = 0; i0 < mc; i0 += MR) {
        const int64_t h = mc - i0 < MR ? mc - i0 : MR;
        for (int64_t r = 0; r < MR; r++) {
            if (r < h) {
                const typename Rule::T *row = A + (i0 + r) * lda;
                for (int64_t k = 0; k < kc; k++) out[k * MR + r] = Lanes<Rule>::pack(row[k]);
            } else {
                for (int64_t k = 0; k < kc; k++) out[k * MR + r] = 0;
            }
        }
        out += MR * kc;
    }
}

// Rows [i0, i1) and columns [j0, j1) of the panel: every tile of that part
// of C receives the kc terms of one k block.  Ap holds the packed rows from
// row i0, Bp the packed panel; j0 is a multiple of NR, i0 of MR.
template <class Rule, class Bk>
ORVEX_INLINE void Tiles(int64_t i0, int64_t i1, int64_t j0, int64_t j1, int64_t kc, int64_t ldc, bool first,
                        const typename Lanes<Rule>::P *Ap, const typename Lanes<Rule>::P *Bp, double *C) {
    constexpr int MR = Bk::MR, NR = Bk::W * Bk::NV;
    for (int64_t jr = j0; jr < j1; jr += NR) {
        const int64_t w = j1 - jr < NR ? j1 - jr : NR;
        const typename Lanes<Rule>::P *bp = Bp + jr * kc;
        for (int64_t ir = i0; ir < i1; ir += MR) {
            const int64_t h = i1 - ir < MR ? i1 - ir : MR;
            double *c = C + ir * ldc + jr;
            const typename Lanes<Rule>::P *ap = Ap + (ir - i0) * kc;
            if (h == MR && w == NR) {
                MicroTile<Rule, Bk>(kc, ap, bp, c, ldc, first);
            } else {
                // Edge tile: work on a full tile copy, keep the part that
                // lies inside C.
                double tile[MR * NR] = {};
                if (!first)
                    for (int64_t r = 0; r < h; r++)
                        for (int64_t j = 0; j < w; j++) tile[r * NR + j] = c[r * ldc + j];
                MicroTile<Rule, Bk>(kc, ap, bp, tile, NR, first);
                for (int64_t r = 0; r < h; r++)
                    for (int64_t j = 0; j < w; j++) c[r * ldc + j] = tile[r * NR + j];
            }
        }
    }
}

// The plain loop, i-k-j, on rows [i0, i1) and columns [j0, j1): for a fixed
// (i, j) the terms arrive in increasing k.
template <class Rule>
void Plain(int64_t i0, int64_t i1, int64_t j0, int64_t j1, int64_t N, int64_t K, const typename Rule::T *A,
           const typename Rule::T *B, double *C) {
    for (int64_t i = i0; i < i1; i++) {
        double *c = C + i * N;
        for (int64_t j = j0; j < j1; j++) c[j] = 0.0;
        for (int64_t k = 0; k < K; k++) {
            const typename Rule::T a = A[i * K + k];
            const typename Rule::T *b = B + k * N;
            for (int64_t j = j0; j < j1; j++) c[j] += Rule::term(a, b[j]);
        }
    }
}

// Below this many terms a product runs as one piece on the calling
// thread: handing work to the workers and back costs more than it saves.
// Measured with the worker pool on 15 Zen 5 cores, about half of them busy
// with other work, on products of 1024 and 2048 rows (M x N x K terms, one
// thread against four and eight, best of five): 1 million terms ran twice
// as slow in pieces (41 us against 84-90 us), 2 million 1.5 times as slow,
// 4 million were about even (138-143 us against 141-169 us), 8 million ran
// up to 1.2 times faster and 16 million 1.5 times.  A 10 x 10 product
// (1000 terms) is far below.
constexpr int64_t kSerialTerms = int64_t{1} << 22;

// The plain loop, split into row or column ranges when it is large.
template <class Rule>
void PlainSplit(int64_t M, int64_t N, int64_t K, const typename Rule::T *A, const typename Rule::T *B, double *C) {
    const int64_t terms = M * N * K;
    if (terms < kSerialTerms) {
        Plain<Rule>(0, M, 0, N, N, K, A, B, C);
        return;
    }
    const int64_t per = kSerialTerms / 4;  // terms per piece, at least
    if (M >= N) {
        const int64_t rowTerms = N * K;
        const size_t grain = static_cast<size_t>((per + rowTerms - 1) / rowTerms);
        workers::ForRanges(static_cast<size_t>(M), grain, [&](size_t b, size_t e) {
            WithBestIsa([&] { Plain<Rule>(b, e, 0, N, N, K, A, B, C); });
        });
    } else {
        const int64_t colTerms = M * K;
        size_t grain = static_cast<size_t>((per + colTerms - 1) / colTerms);
        grain = (grain + 63) / 64 * 64;  // whole cache lines of C
        workers::ForRanges(static_cast<size_t>(N), grain, [&](size_t b, size_t e) {
            WithBestIsa([&] { Plain<Rule>(0, M, b, e, N, K, A, B, C); });
        });
    }
}

// Packing storage is kept from one product to the next.  A fresh block of
// a few megabytes comes from the system as untouched pages, and every
// thread packing into it takes page faults that serialise on the process's
// page tables: on 15 Zen 5 cores a 1024 x 1024 product spent about 5% of
// its samples waiting for that lock, and ran in 7.0 ms against 5.6 ms with
// kept blocks.  At most kKeptBlocks blocks of at most kKeptBytes each wait
// here (a product takes two, for A and for B); a product that finds none
// large enough takes a new one.  Several Tcl threads may multiply at the
// same time: each takes its blocks out under the lock and gives them back
// afterwards.
constexpr int kKeptBlocks = 2;
constexpr uint64_t kKeptBytes = uint64_t{16} << 20;

struct KeptBlock {
    void *p;
    uint64_t bytes;
};
pthread_mutex_t keptLock = PTHREAD_MUTEX_INITIALIZER;
KeptBlock kept[kKeptBlocks];

void *TakeBlock(uint64_t bytes) {
    pthread_mutex_lock(&keptLock);
    int best = -1;
    for (int i = 0; i < kKeptBlocks; i++)
        if (kept[i].p && kept[i].bytes >= bytes && (best < 0 || kept[i].bytes < kept[best].bytes)) best = i;
    void *p = nullptr;
    if (best >= 0) {
        p = kept[best].p;
        kept[best].p = nullptr;
    }
    pthread_mutex_unlock(&keptLock);
    if (p || bytes > 0xffffffffu) return p;
    return Tcl_AttemptAlloc(static_cast<unsigned>(bytes));
}

// Keeps the block in a free place, or in place of a smaller one; frees
// what is not kept.
void GiveBlock(void *p, uint64_t bytes) {
    if (bytes <= kKeptBytes) {
        pthread_mutex_lock(&keptLock);
        int place = -1;
        for (int i = 0; i < kKeptBlocks && place < 0; i++)
            if (!kept[i].p) place = i;
        if (place < 0)
            for (int i = 0; i < kKeptBlocks; i++)
                if (kept[i].bytes < bytes && (place < 0 || kept[i].bytes < kept[place].bytes)) place = i;
        if (place >= 0) {
            void *old = kept[place].p;
            kept[place] = KeptBlock{p, bytes};
            p = old;
        }
        pthread_mutex_unlock(&keptLock);
    }
    if (p) Tcl_Free(static_cast<char *>(p));
}

// Packing storage of n elements of T, from the kept blocks or new.
template <class T>
struct PackStore {
    T *p = nullptr;
    uint64_t bytes;
    explicit PackStore(int64_t n) : bytes(static_cast<uint64_t>(n) * sizeof(T)) {
        p = static_cast<T *>(TakeBlock(bytes));
    }
    ~PackStore() {
        if (p) GiveBlock(p, bytes);
    }
    PackStore(const PackStore &) = delete;
    PackStore &operator=(const PackStore &) = delete;
};

// The blocked product with the blocking of level I.  Returns false, having
// done nothing, when its packing storage cannot be had.
//
// The work goes in steps: for each panel of NC columns, each k block and
// each group of rows, B's panel (packed at the panel's first group) and the
// group's A blocks are packed, then the group's tiles are computed, cut
// into pieces of MC rows by a column chunk.  Each piece writes its own part
// of C, and every element of C receives the terms of one k block from one
// piece, after those of the k block before: the order of the sums does not
// depend on how the pieces are run.  Each round of pieces costs a
// hand-over to the workers and back, so the packing of a step is done in
// the round that computes the step before, into the other of two packing
// buffers (its pieces come first), and a small panel of B is packed by the
// calling thread; when a row block has a single column chunk its piece
// packs its own A block.
template <class Rule, Isa I>
bool BlockedAt(int64_t M, int64_t N, int64_t K, const typename Rule::T *A, const typename Rule::T *B, double *C) {
    using Bk = Blocking<I>;
    using P = typename Lanes<Rule>::P;
    constexpr int MR = Bk::MR, NR = Bk::W * Bk::NV;
    constexpr int64_t KC = Bk::KC, MC = Bk::MC;
    // On one thread the rows go in blocks of MC, each packed by the piece
    // that computes it while B's panel waits in the cache: measured on one
    // Zen 5 core, whole processes in turn, medians of 9, a 1024 x 1024
    // product ran 7% faster than in the groups cut for several threads and
    // Z(i,k,l) = X(i,j,k) * Y(j,l) of 100 x 200 x 100 by 200 x 150 14%.
    const bool serial = M * N * K < kSerialTerms || workers::Threads() == 1;
    // Rows per group: enough blocks of MC rows for the threads, a bounded
    // amount of packed A.
    const int64_t groupRows = serial ? MC : MC * 16;
    const int64_t mcap = M < groupRows ? (M + MR - 1) / MR * MR : groupRows;
    const int64_t ncap = N < NC ? (N + NR - 1) / NR * NR : NC;
    const int64_t kcap = K < KC ? K : KC;
    const int buffers = serial ? 1 : 2;
    PackStore<P> aStore(buffers * mcap * kcap), bStore(buffers * kcap * ncap);
    if (!aStore.p || !bStore.p) return false;
    P *const aBuf[2] = {aStore.p, aStore.p + (buffers - 1) * mcap * kcap};
    P *const bBuf[2] = {bStore.p, bStore.p + (buffers - 1) * kcap * ncap};
    // Column chunk of a piece: a multiple of NR.  About 120 columns made
    // the most even pieces (a 1024 x 1024 product on 15 threads: 6.1 ms
    // against 6.6 ms with 264 and 6.8 ms with 528).
    constexpr int64_t kChunkCols = (120 + NR - 1) / NR * NR;
    constexpr int64_t kSliversPerPiece = 8;
    constexpr int64_t kPackInline = int64_t{1} << 15;  // elements of B packed on the calling thread

    // One step: its panel, k block and group, the packing buffers it uses.
    struct Step {
        int64_t jc, nc, pc, kc, ig, mg;
        int a, b;          // buffers of A and of B
        bool packB, inlineB;
    };
    auto stepAt = [&](int64_t jc, int64_t pc, int64_t ig, int64_t panelStep, int64_t index) {
        Step st;
        st.jc = jc;
        st.nc = N - jc < NC ? N - jc : NC;
        st.pc = pc;
        st.kc = K - pc < KC ? K - pc : KC;
        st.ig = ig;
        st.mg = M - ig < groupRows ? M - ig : groupRows;
        st.a = static_cast<int>(index % buffers);
        st.b = static_cast<int>(panelStep % buffers);
        st.inlineB = serial || st.kc * st.nc <= kPackInline;
        st.packB = ig == 0;
        return st;
    };
    auto slivers = [&](const Step &st) { return (st.nc + NR - 1) / NR; };
    auto chunksOf = [&](const Step &st) { return serial ? int64_t{1} : (st.nc + kChunkCols - 1) / kChunkCols; };
    auto ownA = [&](const Step &st) { return chunksOf(st) == 1; };
    auto blocksOf = [&](const Step &st) { return (st.mg + MC - 1) / MC; };
    // Pieces of a step's packing that run on the workers.
    auto bPieces = [&](const Step &st) {
        return st.packB && !st.inlineB ? (slivers(st) + kSliversPerPiece - 1) / kSliversPerPiece : int64_t{0};
    };
    auto aPieces = [&](const Step &st) { return ownA(st) ? int64_t{0} : blocksOf(st); };
    auto packA = [&](const Step &st, int64_t i0, int64_t i1) {
        for (int64_t q = i0; q < i1; q += MC)
            PackA<Rule, MR>(i1 - q < MC ? i1 - q : MC, st.kc, A + (st.ig + q) * K + st.pc, K,
                            aBuf[st.a] + q * st.kc);
    };
    // Packing piece q of step st.
    auto packPiece = [&](const Step &st, int64_t q) {
        const int64_t bp = bPieces(st);
        if (q < bp) {
            const int64_t s0 = q * kSliversPerPiece, sl = slivers(st);
            const int64_t s1 = sl - s0 < kSliversPerPiece ? sl : s0 + kSliversPerPiece;
            PackB<Rule, NR>(st.kc, st.nc, s0, s1, B + st.pc * N + st.jc, N, bBuf[st.b]);
        } else {
            const int64_t i0 = (q - bp) * MC;
            packA(st, i0, st.mg - i0 < MC ? st.mg : i0 + MC);
        }
    };
    // What the calling thread packs before the round that needs it.
    auto packInline = [&](const Step &st) {
        if (st.packB && st.inlineB)
            RunAt<I>([&](auto) { PackB<Rule, NR>(st.kc, st.nc, 0, slivers(st), B + st.pc * N + st.jc, N, bBuf[st.b]); });
    };

    // The steps in order, each round computing one and packing the next.
    Step cur{}, next{};
    bool haveCur = false;
    int64_t index = 0, panelStep = -1;
    auto round = [&](const Step *compute, const Step *pack) {
        const int64_t packPieces = pack ? bPieces(*pack) + aPieces(*pack) : 0;
        int64_t chunks = 0, rowsPer = 1, rowPieces = 0, chunkCols = 0;
        if (compute) {
            chunks = chunksOf(*compute);
            chunkCols = serial ? slivers(*compute) * NR : kChunkCols;
            rowsPer = serial ? compute->mg : MC;
            rowPieces = (compute->mg + rowsPer - 1) / rowsPer;
        }
        if (pack) packInline(*pack);
        workers::ForPieces(static_cast<size_t>(packPieces + rowPieces * chunks), 1, [&](size_t piece, size_t, size_t) {
            const int64_t q = static_cast<int64_t>(piece);
            RunAt<I>([&](auto) {
                if (q < packPieces) {
                    packPiece(*pack, q);
                    return;
                }
                const Step &st = *compute;
                const int64_t b = (q - packPieces) / chunks, ch = (q - packPieces) % chunks;
                const int64_t i0 = b * rowsPer, i1 = st.mg - i0 < rowsPer ? st.mg : i0 + rowsPer;
                const int64_t j0 = ch * chunkCols, j1 = st.nc - j0 < chunkCols ? st.nc : j0 + chunkCols;
                if (ownA(st)) packA(st, i0, i1);
                Tiles<Rule, Bk>(i0, i1, j0, j1, st.kc, N, st.pc == 0, aBuf[st.a] + i0 * st.kc, bBuf[st.b],
                                C + st.ig * N + st.jc);
            });
        });
    };
    for (int64_t jc = 0; jc < N; jc += NC)
        for (int64_t pc = 0; pc < K; pc += KC) {
            panelStep++;
            for (int64_t ig = 0; ig < M; ig += groupRows) {
                next = stepAt(jc, pc, ig, panelStep, index++);
                if (serial) {
                    // One buffer: each step packs, then computes.
                    round(nullptr, &next);
                    round(&next, nullptr);
                    continue;
                }
                round(haveCur ? &cur : nullptr, &next);
                cur = next;
                haveCur = true;
            }
        }
    if (haveCur) round(&cur, nullptr);
    return true;
}

}  // namespace

template <class Rule>
void Gemm(int64_t M, int64_t N, int64_t K, const typename Rule::T *A, const typename Rule::T *B, double *C) {
    if (M <= 0 || N <= 0) return;
    if (K <= 0) {
        for (int64_t i = 0; i < M * N; i++) C[i] = 0.0;
        return;
    }
    // Small products are not worth packing.
    if (M < 4 || N < 8 || M * N * K < 32768) {
        PlainSplit<Rule>(M, N, K, A, B, C);
        return;
    }
    bool done;
    switch (ChosenIsa()) {
#ifdef ORVEX_HAVE_AVX2_DISPATCH
    case Isa::Avx512: done = BlockedAt<Rule, Isa::Avx512>(M, N, K, A, B, C); break;
    case Isa::Avx2: done = BlockedAt<Rule, Isa::Avx2>(M, N, K, A, B, C); break;
#endif
    default: done = BlockedAt<Rule, Isa::Base>(M, N, K, A, B, C); break;
    }
    if (!done) PlainSplit<Rule>(M, N, K, A, B, C);
}

template void Gemm<DoubleProduct>(int64_t, int64_t, int64_t, const double *, const double *, double *);
template void Gemm<FloatProduct>(int64_t, int64_t, int64_t, const float *, const float *, double *);
template void Gemm<IntProduct>(int64_t, int64_t, int64_t, const int32_t *, const int32_t *, double *);
template void Gemm<UnsignedProduct>(int64_t, int64_t, int64_t, const uint32_t *, const uint32_t *, double *);
template void Gemm<WidenedProduct<uint8_t>>(int64_t, int64_t, int64_t, const uint8_t *, const uint8_t *, double *);
template void Gemm<WidenedProduct<uint16_t>>(int64_t, int64_t, int64_t, const uint16_t *, const uint16_t *,
                                             double *);

}  // namespace orvex
