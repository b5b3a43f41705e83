#pragma once
// The crossfilter engine behind the charts' linked filtering: a table of
// rows, dimensions over its columns (numbers or category codes), groups that
// count rows into bins or categories, and one filter per dimension.
//
// One code base builds natively (the tests and benchmarks) and for wasm32
// (the browser's filter worker). The wasm module may import nothing, so the
// engine holds plain malloc'd arrays, no standard containers or streams, and
// hands results back as pointers into its own memory.
//
// Rules the views rely on:
// - A row is selected when it passes every dimension's filter; the mask and
//   the selected count follow that.
// - A group's counts leave out the filters of its own dimensions, so a view
//   that filters by clicking still sees the counts of its unchosen
//   categories.
// - A range filter keeps low <= value <= high; a missing value (NaN) never
//   passes one. A dimension without a filter passes every row.
// - A histogram over [low, high] puts a value equal to high in its last bin
//   and does not count values outside the range or missing ones. Without
//   low and high it spans the dimension's extent (one unit wide when every
//   value is the same, [0, 1] when there is no number).
//
// Failures are values: a call that is refused returns -1 (or null) and
// changes nothing; pv_last_error() then holds the message.
#include <cstdint>

#if defined(__wasm__)
#define PV_API(name) extern "C" __attribute__((export_name(#name)))
#else
#define PV_API(name) extern "C"
#endif

struct pv_crossfilter;

// The largest table and the most dimensions and groups a crossfilter holds;
// bins of one group, likewise. Every allocation is bounded by these.
inline constexpr std::uint32_t kPvMaxRows = 16777216;
inline constexpr std::uint32_t kPvMaxDimensions = 32;
inline constexpr std::uint32_t kPvMaxGroups = 64;
inline constexpr std::uint32_t kPvMaxBins = 16777216;

// The message of the last refused call (not NUL-terminated when read
// through the length; it is NUL-terminated too).
PV_API(pv_last_error) const char* pv_last_error();
PV_API(pv_last_error_length) std::uint32_t pv_last_error_length();

// Scratch memory for the caller to hand columns and code lists in.
PV_API(pv_alloc) void* pv_alloc(std::uint32_t bytes);
PV_API(pv_release) void pv_release(void* block);

PV_API(pv_new) pv_crossfilter* pv_new(std::uint32_t rows);
PV_API(pv_free) void pv_free(pv_crossfilter* cf);

// Dimensions copy their column; each returns its index.
PV_API(pv_add_numeric)
std::int32_t pv_add_numeric(pv_crossfilter* cf, const double* values, std::uint32_t length);
PV_API(pv_add_categorical)
std::int32_t pv_add_categorical(pv_crossfilter* cf, const std::uint32_t* codes, std::uint32_t length,
                                std::uint32_t cardinality);

// Groups; each returns its index. A NaN low or high is "not given".
PV_API(pv_add_histogram)
std::int32_t pv_add_histogram(pv_crossfilter* cf, std::int32_t dim, std::int32_t bins, double low,
                              double high);
PV_API(pv_add_category_group) std::int32_t pv_add_category_group(pv_crossfilter* cf, std::int32_t dim);
PV_API(pv_add_grid)
std::int32_t pv_add_grid(pv_crossfilter* cf, std::int32_t x, std::int32_t y, std::int32_t x_bins,
                         std::int32_t y_bins);

// Filters; 0 when applied. Each call records the rows whose selection
// flipped (pv_changed).
PV_API(pv_filter_range)
std::int32_t pv_filter_range(pv_crossfilter* cf, std::int32_t dim, double low, double high);
PV_API(pv_filter_codes)
std::int32_t pv_filter_codes(pv_crossfilter* cf, std::int32_t dim, const std::uint32_t* codes,
                             std::uint32_t count);
PV_API(pv_filter_clear) std::int32_t pv_filter_clear(pv_crossfilter* cf, std::int32_t dim);

// A numeric dimension's smallest and largest number into out[0], out[1]
// ([0, 1] without any number); 0 when done.
PV_API(pv_dim_extent) std::int32_t pv_dim_extent(pv_crossfilter* cf, std::int32_t dim, double* out);

// A group's binning into out (up to 6 numbers): a histogram's low, bin
// width and bin count, a grid's those of x then of y, nothing for a
// category group. Returns how many numbers were written, -1 when refused.
PV_API(pv_group_binning)
std::int32_t pv_group_binning(pv_crossfilter* cf, std::int32_t group, double* out);
// A group's counts: how many (bins, categories or cells, x fastest), -1
// when refused, and where they are (valid until the next call).
PV_API(pv_group_size) std::int32_t pv_group_size(pv_crossfilter* cf, std::int32_t group);
PV_API(pv_group_counts) const std::uint32_t* pv_group_counts(pv_crossfilter* cf, std::int32_t group);

PV_API(pv_rows) std::uint32_t pv_rows(pv_crossfilter* cf);
PV_API(pv_selected_count) std::uint32_t pv_selected_count(pv_crossfilter* cf);
// One byte per row, 1 = selected.
PV_API(pv_mask) const std::uint8_t* pv_mask(pv_crossfilter* cf);
// The rows whose selection the last filter call flipped.
PV_API(pv_changed) const std::uint32_t* pv_changed(pv_crossfilter* cf);
PV_API(pv_changed_count) std::uint32_t pv_changed_count(pv_crossfilter* cf);

// A filter change visits only the rows whose pass state can change, found
// through the dimension's sorted order (or code lists). Past this many such
// rows it walks every row in storage order instead, which reads memory in
// sequence and is faster for large changes. Default: an eighth of the rows.
PV_API(pv_set_scan_threshold) void pv_set_scan_threshold(pv_crossfilter* cf, std::uint32_t rows);
