// The weight column of a value group or a range group: 1.0 on the rows whose entry equals a value
// (or lies strictly between two bounds) and 0.0 elsewhere, in one pass over the column.
//
// Entries compare with a scalar the way numpy compares an array with a Python number: integers
// exactly (whatever their width or sign), or both sides as float64, or both as float32 (a float32
// column against a Python float).  Which of these applies is the caller's choice.
//
// Pure C++17: no Python headers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelqa::core {

enum class ElementType { f64, f32, i8, i16, i32, i64, u8, u16, u32, u64, boolean };

// A one-dimensional column in place: `stride` elements between entries (a column cut from a 2-D
// block is strided).  `missing`, when given, flags entries that are never in a group (contiguous).
struct NumberColumn {
    ElementType type = ElementType::f64;
    const void* data = nullptr;
    std::ptrdiff_t stride = 1;
    std::size_t n = 0;
    const std::uint8_t* missing = nullptr;
};

// A value or bound and how the entries are compared with it.
struct Scalar {
    enum class As { integer, float64, float32 };
    As as = As::float64;
    std::int64_t integer = 0;  // As::integer
    double number = 0.0;       // As::float64 and As::float32 (converted to float by the kernel)

    static Scalar exact(std::int64_t v) { return {As::integer, v, 0.0}; }
    static Scalar float64(double v) { return {As::float64, 0, v}; }
    static Scalar float32(double v) { return {As::float32, 0, v}; }
};

// out[i] = 1.0 where entry i equals `value`, else 0.0 (NaN and missing entries never match).
void equal_weights(const NumberColumn& column, const Scalar& value, double* out);

// out[i] = 1.0 where low < entry i < high, else 0.0.
void range_weights(const NumberColumn& column, const Scalar& low, const Scalar& high, double* out);

// Text in Arrow's layout: entry i is data[offsets[i] .. offsets[i + 1]), valid where bit
// (bit_offset + i) of `validity` is set (no bitmap: every entry valid).  `offsets` already points
// at the first entry's offset.
struct TextColumn {
    const std::int32_t* offsets32 = nullptr;  // one of the two, by the Arrow type (string / large_string)
    const std::int64_t* offsets64 = nullptr;
    const std::uint8_t* data = nullptr;
    std::size_t data_size = 0;  // bytes readable from `data` (the whole data buffer)
    const std::uint8_t* validity = nullptr;
    std::int64_t bit_offset = 0;
    std::size_t n = 0;
};

// out[i] = 1.0 where entry i holds exactly the bytes value[0 .. size), else 0.0 (nulls never match).
// UTF-8 is one-to-one, so byte equality is text equality.
void text_equal_weights(const TextColumn& column, const char* value, std::size_t size, double* out);

// What a column of ready-made weights holds, for the checks of a weighted pair.
struct WeightSummary {
    std::size_t negative = 0;  // entries below 0
    std::size_t missing = 0;   // NaN entries
    bool positive = false;     // an entry above 0
    // The entries that are not NaN sum to 0: none is other than 0, or those of both signs cancel (summed
    // as the metrics sum, in blocks of plain sums whose totals go into a compensated sum).
    bool zero_sum = false;
};

// The summary of w[0 .. n) in one pass, as cheap as a sum up to the first weight below 0 or missing,
// from where it counts and sums.
WeightSummary summarize_weights(const double* w, std::size_t n);

}  // namespace zelqa::core
