// The x86-64 painters, each compiled for its instruction set alone and run
// only where row_painters() found it.
#include "format/row_painter_isa.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <array>

namespace {

// 64 pixels are 192 bytes, blue, green, red each: byte n of them is
// component n % 3 of pixel n / 3. Its entry here is that pixel, plus 64
// where the component is green: as vpermi2b's index over (blue, green) it
// picks either, and vpermb's over red reads the pixel alone.
constexpr std::array<std::uint8_t, 192> interleaving()
{
    std::array<std::uint8_t, 192> order{};
    for (int n = 0; n < 192; ++n)
        order[n] = static_cast<std::uint8_t>(n / 3 + (n % 3 == 1 ? 64 : 0));
    return order;
}
constexpr std::array<std::uint8_t, 192> interleaved = interleaving();

// Which of the 64 bytes from byte 64 * part of the 192 on are red.
constexpr std::uint64_t red_bytes(int part)
{
    std::uint64_t mask = 0;
    for (int j = 0; j < 64; ++j)
        if ((64 * part + j) % 3 == 2)
            mask |= std::uint64_t{1} << j;
    return mask;
}
constexpr std::uint64_t red_masks[3] = {red_bytes(0), red_bytes(1), red_bytes(2)};

// A component's 256-byte table in four registers: vpermi2b looks up 128
// entries over two, and the index's top bit chooses between the halves.
struct component_table {
    __m512i quarter[4];
};

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) component_table load_table(const std::uint8_t* plane)
{
    return {{_mm512_load_si512(plane), _mm512_load_si512(plane + 64), _mm512_load_si512(plane + 128),
             _mm512_load_si512(plane + 192)}};
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i look_up(const component_table& table,
                                                                          __m512i index, __mmask64 high)
{
    const __m512i low_half = _mm512_permutex2var_epi8(table.quarter[0], index, table.quarter[1]);
    const __m512i high_half = _mm512_permutex2var_epi8(table.quarter[2], index, table.quarter[3]);
    return _mm512_mask_blend_epi8(high, low_half, high_half);
}

// 64 bytes of the 192: blue and green in one permute, red merged in by another.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline void store_part(
    std::uint8_t* out, int part, const __m512i (&orders)[3], __m512i blue, __m512i green, __m512i red)
{
    const __m512i blue_green = _mm512_permutex2var_epi8(blue, orders[part], green);
    _mm512_storeu_si512(out + 64 * part, _mm512_mask_permutexvar_epi8(blue_green, red_masks[part], orders[part], red));
}

// Four packed colours, 0x00RRGGBB, in 16 bytes hold their 12 pixel bytes at
// b / 3 * 4 + b % 3. Groups of them fill 16-byte stores, four pixels a
// group, each moved to where it falls in them, (12 * group + b) % 16; the
// places left over are a neighbouring group's, which the stores' blends
// take. (Gathering eight colours at a time with AVX2 was slower here than
// the portable loop: an AVX2 processor paints with this.)
constexpr std::array<std::array<std::int8_t, 16>, 4> byte_moves()
{
    std::array<std::array<std::int8_t, 16>, 4> moves{};
    for (auto& group : moves)
        for (std::int8_t& move : group)
            move = -128; // pshufb: zero
    for (int group = 0; group < 4; ++group)
        for (int b = 0; b < 12; ++b)
            moves[group][(12 * group + b) % 16] = static_cast<std::int8_t>(b / 3 * 4 + b % 3);
    return moves;
}
constexpr auto sse41_moves = byte_moves();

__attribute__((target("sse4.1"))) inline __m128i four_colours(const std::uint32_t* packed, const std::uint8_t* indices)
{
    return _mm_setr_epi32(static_cast<int>(packed[indices[0]]), static_cast<int>(packed[indices[1]]),
                          static_cast<int>(packed[indices[2]]), static_cast<int>(packed[indices[3]]));
}

} // namespace

// Each component of 64 pixels looked up in its own table, then the three
// interleaved: 15 permutes for 192 bytes.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void row_painting::paint_avx512vbmi(
    std::uint8_t* out, const std::uint8_t* indices, int width, const row_palette& palette)
{
    const component_table blue_table = load_table(palette.planes[0]);
    const component_table green_table = load_table(palette.planes[1]);
    const component_table red_table = load_table(palette.planes[2]);
    const __m512i orders[3] = {_mm512_loadu_si512(interleaved.data()), _mm512_loadu_si512(interleaved.data() + 64),
                               _mm512_loadu_si512(interleaved.data() + 128)};
    int x = 0;
    for (; x + 64 <= width; x += 64, out += 192) {
        const __m512i index = _mm512_loadu_si512(indices + x);
        const __mmask64 high = _mm512_movepi8_mask(index);
        const __m512i blue = look_up(blue_table, index, high);
        const __m512i green = look_up(green_table, index, high);
        const __m512i red = look_up(red_table, index, high);
        store_part(out, 0, orders, blue, green, red);
        store_part(out, 1, orders, blue, green, red);
        store_part(out, 2, orders, blue, green, red);
    }
    paint_portable(out, indices + x, width - x, palette);
}

// 16 pixels a step, as four vectors of four packed colours.
__attribute__((target("sse4.1"))) void row_painting::paint_sse41(std::uint8_t* out, const std::uint8_t* indices,
                                                                int width, const row_palette& palette)
{
    __m128i moves[4];
    for (int four = 0; four < 4; ++four)
        moves[four] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sse41_moves[four].data()));
    int x = 0;
    for (; x + 16 <= width; x += 16, out += 48) {
        __m128i fours[4];
        for (int four = 0; four < 4; ++four)
            fours[four] = _mm_shuffle_epi8(four_colours(palette.packed, indices + x + 4 * four), moves[four]);
        auto* stores = reinterpret_cast<__m128i*>(out);
        _mm_storeu_si128(stores, _mm_blend_epi16(fours[0], fours[1], 0xC0));
        _mm_storeu_si128(stores + 1, _mm_blend_epi16(fours[1], fours[2], 0xF0));
        _mm_storeu_si128(stores + 2, _mm_blend_epi16(fours[2], fours[3], 0xFC));
    }
    paint_portable(out, indices + x, width - x, palette);
}

#endif
