// The crossfilter engine (see crossfilter.h). Each row keeps a bitset of
// the dimensions whose filter it fails; a row is selected when its bitset
// is empty, and a group counts it when the bits of every other dimension
// are clear. A filter change finds the rows whose pass state on that one
// dimension changes and updates their bits, the mask, the selected count
// and each group's counts for those rows alone: moving a brush costs the
// rows it crosses, not the table.
#include "pavesso/src/crossfilter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr std::uint32_t kNoBin = 0xffffffffu;

enum class DimKind : std::uint8_t { numeric, categorical };
enum class GroupKind : std::uint8_t { histogram, category, grid };

struct Dimension {
  DimKind kind = DimKind::numeric;
  // numeric: the values, the rows in ascending order of value with the
  // missing ones last, and how many rows hold a number.
  double* values = nullptr;
  std::uint32_t* order = nullptr;
  std::uint32_t numbers = 0;
  double min = 0;
  double max = 1;
  // The rows passing the filter are order[begin, end); no filter passes
  // them all, missing values included.
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  // categorical: the codes, and the rows of each code (rows of code c are
  // code_rows[code_start[c], code_start[c + 1])).
  std::uint32_t* codes = nullptr;
  std::uint32_t cardinality = 0;
  std::uint32_t* code_start = nullptr;
  std::uint32_t* code_rows = nullptr;
  // 1 per chosen code (all 1 without a filter); `next` is scratch for the
  // filter being applied.
  std::uint8_t* chosen = nullptr;
  std::uint8_t* next = nullptr;
};

struct Axis {
  double low = 0;
  double width = 1;
  std::uint32_t bins = 1;
};

struct Group {
  GroupKind kind = GroupKind::histogram;
  std::uint32_t dims = 0;   // bitset of the group's own dimensions
  std::uint32_t first = 0;  // its dimension (x for a grid)
  std::uint32_t second = 0; // y for a grid
  Axis x;
  Axis y;
  std::uint32_t size = 0;
  std::uint32_t* counts = nullptr;
  const std::uint32_t* bin = nullptr;  // per row, kNoBin when not counted
  bool owns_bin = false;
};

}  // namespace

struct pv_crossfilter {
  std::uint32_t rows = 0;
  std::uint32_t* failing = nullptr;  // per row, bitset of failed dimensions
  std::uint8_t* mask = nullptr;
  std::uint32_t selected = 0;
  std::uint32_t* changed = nullptr;
  std::uint32_t changed_count = 0;
  std::uint32_t scan_threshold = 0;
  Dimension dims[kPvMaxDimensions];
  std::uint32_t dim_count = 0;
  Group groups[kPvMaxGroups];
  std::uint32_t group_count = 0;
};

namespace {

// ------------------------------------------------------------ the message

#if defined(__wasm__)
// The module runs in one worker thread.
char error_text[256];
std::uint32_t error_length = 0;
#else
thread_local char error_text[256];
thread_local std::uint32_t error_length = 0;
#endif

struct Message {
  char text[256];
  std::uint32_t length = 0;

  Message& add(const char* s) {
    while (*s && length + 1 < sizeof text) text[length++] = *s++;
    return *this;
  }
  Message& add(std::uint64_t n) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, n);
    *r.ptr = 0;
    return add(digits);
  }
  Message& add(std::int64_t n) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, n);
    *r.ptr = 0;
    return add(digits);
  }
  Message& add(std::uint32_t n) { return add(std::uint64_t(n)); }
  Message& add(std::int32_t n) { return add(std::int64_t(n)); }
  // The shortest text that reads back as the same number.
  Message& add(double x) {
    char digits[32];
    const auto r = std::to_chars(digits, digits + sizeof digits, x);
    *r.ptr = 0;
    return add(digits);
  }
};

// Stores the message as the last error; returns -1 for the caller to pass on.
std::int32_t refuse(const Message& m) {
  std::memcpy(error_text, m.text, m.length);
  error_text[m.length] = 0;
  error_length = m.length;
  return -1;
}

std::int32_t refuse(const char* text) { return refuse(Message{}.add(text)); }

// ---------------------------------------------------------------- memory

// Sizes are bounded by the limits in crossfilter.h, but the module's
// size_t is 32 bits wide: a size it cannot hold is no memory, not a
// truncated block.
template <typename T>
T* allocate(std::uint64_t count) {
  const std::uint64_t bytes = count * sizeof(T);
  if (bytes > std::uint64_t(SIZE_MAX)) return nullptr;
  return static_cast<T*>(std::malloc(bytes ? std::size_t(bytes) : 1));
}

std::int32_t out_of_memory() { return refuse("not enough memory for the crossfilter"); }

void free_dimension(Dimension& d) {
  std::free(d.values);
  std::free(d.order);
  std::free(d.codes);
  std::free(d.code_start);
  std::free(d.code_rows);
  std::free(d.chosen);
  std::free(d.next);
  d = Dimension{};
}

void free_group(Group& g) {
  std::free(g.counts);
  if (g.owns_bin) std::free(const_cast<std::uint32_t*>(g.bin));
  g = Group{};
}

// ---------------------------------------------------------------- checks

std::int32_t check_dimension(const pv_crossfilter* cf, std::int32_t dim) {
  if (dim < 0 || std::uint32_t(dim) >= cf->dim_count) return refuse(Message{}.add("no dimension ").add(dim));
  return 0;
}

std::int32_t check_kind(const pv_crossfilter* cf, std::int32_t dim, DimKind kind) {
  if (check_dimension(cf, dim) < 0) return -1;
  if (cf->dims[dim].kind != kind)
    return refuse(kind == DimKind::numeric ? "dimension is not numeric" : "dimension is not categorical");
  return 0;
}

std::int32_t check_group(const pv_crossfilter* cf, std::int32_t group) {
  if (group < 0 || std::uint32_t(group) >= cf->group_count)
    return refuse(Message{}.add("no group ").add(group));
  return 0;
}

std::int32_t check_column(const pv_crossfilter* cf, std::uint32_t length) {
  if (cf->dim_count >= kPvMaxDimensions)
    return refuse(Message{}.add("at most ").add(kPvMaxDimensions).add(" dimensions"));
  if (length != cf->rows)
    return refuse(Message{}.add("column has ").add(length).add(" rows, the crossfilter has ").add(cf->rows));
  return 0;
}

std::int32_t check_bins(std::int64_t bins) {
  if (bins <= 0) return refuse("bins must be positive");
  if (bins > std::int64_t(kPvMaxBins)) return refuse(Message{}.add("at most ").add(kPvMaxBins).add(" bins"));
  return 0;
}

std::int32_t check_group_room(const pv_crossfilter* cf) {
  if (cf->group_count >= kPvMaxGroups)
    return refuse(Message{}.add("at most ").add(kPvMaxGroups).add(" groups"));
  return 0;
}

// ------------------------------------------------------- flipping a row

// Row r's pass state on dimension `dim` becomes `passes` (it differs from
// the current one): its bits, the mask, the selected count, the changed
// list and the counts of every group not over `dim` follow.
inline void flip(pv_crossfilter* cf, std::uint32_t r, std::uint32_t dim, bool passes) {
  const std::uint32_t bit = 1u << dim;
  const std::uint32_t others = cf->failing[r] & ~bit;  // the other dimensions this row fails
  cf->failing[r] = passes ? others : others | bit;
  // Only `bit` changes, so a group not over `dim` gains or loses the row
  // exactly when the row passes every other filter but the group's own.
  const std::uint32_t delta = passes ? 1u : std::uint32_t(-1);
  for (std::uint32_t g = 0; g < cf->group_count; ++g) {
    Group& group = cf->groups[g];
    if ((group.dims & bit) || (others & ~group.dims)) continue;
    const std::uint32_t b = group.bin[r];
    if (b != kNoBin) group.counts[b] += delta;
  }
  if (others == 0) {
    cf->mask[r] = passes;
    cf->selected += delta;
    cf->changed[cf->changed_count++] = r;
  }
}

inline bool passes_now(const pv_crossfilter* cf, std::uint32_t r, std::uint32_t dim) {
  return (cf->failing[r] & (1u << dim)) == 0;
}

// ---------------------------------------------------------- numeric side

std::uint32_t lower_position(const Dimension& d, double low) {
  const std::uint32_t* at = std::partition_point(d.order, d.order + d.numbers,
                                                 [&](std::uint32_t r) { return d.values[r] < low; });
  return std::uint32_t(at - d.order);
}

std::uint32_t upper_position(const Dimension& d, double high) {
  const std::uint32_t* at = std::partition_point(d.order, d.order + d.numbers,
                                                 [&](std::uint32_t r) { return d.values[r] <= high; });
  return std::uint32_t(at - d.order);
}

// Moves the passing positions of a numeric dimension to [begin, end).
void move_range(pv_crossfilter* cf, std::uint32_t dim, std::uint32_t begin, std::uint32_t end, double low,
                double high, bool unfiltered) {
  Dimension& d = cf->dims[dim];
  cf->changed_count = 0;
  const std::uint32_t b0 = d.begin, e0 = d.end;
  d.begin = begin;
  d.end = end;
  // The rows in exactly one of the two position ranges flip.
  std::uint32_t seg[2][2];
  if (std::max(b0, begin) <= std::min(e0, end)) {
    seg[0][0] = std::min(b0, begin), seg[0][1] = std::max(b0, begin);
    seg[1][0] = std::min(e0, end), seg[1][1] = std::max(e0, end);
  } else {
    seg[0][0] = b0, seg[0][1] = e0;
    seg[1][0] = begin, seg[1][1] = end;
  }
  const std::uint64_t candidates = std::uint64_t(seg[0][1] - seg[0][0]) + (seg[1][1] - seg[1][0]);
  if (candidates > cf->scan_threshold) {
    for (std::uint32_t r = 0; r < cf->rows; ++r) {
      const double v = d.values[r];
      const bool passes = unfiltered || (v >= low && v <= high);
      if (passes != passes_now(cf, r, dim)) flip(cf, r, dim, passes);
    }
    return;
  }
  for (const auto& s : seg)
    for (std::uint32_t p = s[0]; p < s[1]; ++p) flip(cf, d.order[p], dim, p >= begin && p < end);
}

// A key whose unsigned order is the numeric order of the value (-0 just
// before +0, which compare equal and so may sit either way).
inline std::uint64_t order_key(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits >> 63 ? ~bits : bits | (std::uint64_t(1) << 63);
}

// Sorts the rows of a numeric column by value, missing values last: a
// least-significant-digit radix sort on 16-bit digits, stable, so equal
// values keep their rows in order. A comparison sort took a quarter of a
// second per million rows in the browser's module, at every chart mount.
bool build_order(Dimension& d, std::uint32_t rows) {
  std::uint64_t* keys = allocate<std::uint64_t>(rows);
  std::uint64_t* keys_next = allocate<std::uint64_t>(rows);
  std::uint32_t* rows_next = allocate<std::uint32_t>(rows);
  std::uint32_t* counts = allocate<std::uint32_t>(std::uint64_t(4) << 16);
  const bool ok = keys && keys_next && rows_next && counts;
  if (ok) {
    std::uint32_t numbers = 0;
    for (std::uint32_t r = 0; r < rows; ++r)
      if (!std::isnan(d.values[r])) keys[numbers] = order_key(d.values[r]), d.order[numbers++] = r;
    std::uint32_t missing = numbers;
    for (std::uint32_t r = 0; r < rows; ++r)
      if (std::isnan(d.values[r])) d.order[missing++] = r;
    std::memset(counts, 0, (std::uint64_t(4) << 16) * sizeof(std::uint32_t));
    for (std::uint32_t i = 0; i < numbers; ++i)
      for (int pass = 0; pass < 4; ++pass) ++counts[(pass << 16) | ((keys[i] >> (16 * pass)) & 0xffff)];
    for (int pass = 0; pass < 4; ++pass) {
      std::uint32_t* count = counts + (pass << 16);
      // A digit every key shares leaves the order as it is.
      if (numbers == 0 || count[(keys[0] >> (16 * pass)) & 0xffff] == numbers) continue;
      std::uint32_t total = 0;
      for (std::uint32_t digit = 0; digit < 65536; ++digit) {
        const std::uint32_t c = count[digit];
        count[digit] = total;
        total += c;
      }
      for (std::uint32_t i = 0; i < numbers; ++i) {
        const std::uint32_t at = count[(keys[i] >> (16 * pass)) & 0xffff]++;
        keys_next[at] = keys[i];
        rows_next[at] = d.order[i];
      }
      std::swap(keys, keys_next);
      std::swap(d.order, rows_next);
      // The missing values stay last in whichever buffer holds the order.
      std::memcpy(d.order + numbers, rows_next + numbers,
                  std::uint64_t(rows - numbers) * sizeof(std::uint32_t));
    }
    d.numbers = numbers;
    if (numbers > 0) {
      d.min = d.values[d.order[0]];
      d.max = d.values[d.order[numbers - 1]];
    }
  }
  std::free(keys);
  std::free(keys_next);
  std::free(rows_next);
  std::free(counts);
  return ok;
}

// The axis of a histogram over a numeric dimension; -1 when refused.
std::int32_t make_axis(const Dimension& d, std::int32_t bins, double low, double high, Axis& axis) {
  if (check_bins(bins) < 0) return -1;
  const bool given_low = !std::isnan(low), given_high = !std::isnan(high);
  if (given_low && !std::isfinite(low))
    return refuse(Message{}.add("invalid binning: low ").add(low).add(" is not finite"));
  if (given_high && !std::isfinite(high))
    return refuse(Message{}.add("invalid binning: high ").add(high).add(" is not finite"));
  double lo = given_low ? low : d.min;
  double hi = given_high ? high : d.max;
  // A column of one value still gets bins one unit wide.
  if (!given_low && !given_high && lo == hi) hi = lo + 1;
  if (!(lo < hi))
    return refuse(Message{}.add("invalid binning: low ").add(lo).add(" is not below high ").add(hi));
  const double width = (hi - lo) / bins;
  if (!(width > 0) || !std::isfinite(width)) return refuse("width must be positive and finite");
  axis = {lo, width, std::uint32_t(bins)};
  return 0;
}

inline std::uint32_t bin_of(const Axis& a, double v) {
  if (!(v >= a.low)) return kNoBin;  // NaN too
  const double at = (v - a.low) / a.width;
  if (!(at <= double(a.bins))) return kNoBin;
  const std::uint32_t b = std::uint32_t(at);
  return b < a.bins ? b : a.bins - 1;
}

// Counts the rows a new group sees under the current filters.
void count_group(pv_crossfilter* cf, Group& g) {
  for (std::uint32_t r = 0; r < cf->rows; ++r)
    if ((cf->failing[r] & ~g.dims) == 0 && g.bin[r] != kNoBin) ++g.counts[g.bin[r]];
}

std::int32_t finish_group(pv_crossfilter* cf, Group& g, std::uint32_t* bins_per_row) {
  g.counts = allocate<std::uint32_t>(g.size);
  if (!g.counts) {
    std::free(bins_per_row);
    g = Group{};
    return out_of_memory();
  }
  std::memset(g.counts, 0, std::uint64_t(g.size) * sizeof(std::uint32_t));
  count_group(cf, g);
  cf->groups[cf->group_count] = g;
  return std::int32_t(cf->group_count++);
}

}  // namespace

// ------------------------------------------------------------ the C API

const char* pv_last_error() { return error_text; }
std::uint32_t pv_last_error_length() { return error_length; }

void* pv_alloc(std::uint32_t bytes) { return std::malloc(bytes ? bytes : 1); }
void pv_release(void* block) { std::free(block); }

pv_crossfilter* pv_new(std::uint32_t rows) {
  if (rows > kPvMaxRows) {
    refuse(Message{}.add("at most ").add(kPvMaxRows).add(" rows"));
    return nullptr;
  }
  auto* cf = static_cast<pv_crossfilter*>(std::malloc(sizeof(pv_crossfilter)));
  if (!cf) {
    out_of_memory();
    return nullptr;
  }
  new (cf) pv_crossfilter{};
  cf->rows = rows;
  cf->failing = allocate<std::uint32_t>(rows);
  cf->mask = allocate<std::uint8_t>(rows);
  cf->changed = allocate<std::uint32_t>(rows);
  if (!cf->failing || !cf->mask || !cf->changed) {
    pv_free(cf);
    out_of_memory();
    return nullptr;
  }
  std::memset(cf->failing, 0, std::uint64_t(rows) * sizeof(std::uint32_t));
  std::memset(cf->mask, 1, rows);
  cf->selected = rows;
  cf->scan_threshold = rows / 8;
  return cf;
}

void pv_free(pv_crossfilter* cf) {
  if (!cf) return;
  for (std::uint32_t d = 0; d < cf->dim_count; ++d) free_dimension(cf->dims[d]);
  for (std::uint32_t g = 0; g < cf->group_count; ++g) free_group(cf->groups[g]);
  std::free(cf->failing);
  std::free(cf->mask);
  std::free(cf->changed);
  cf->~pv_crossfilter();
  std::free(cf);
}

std::int32_t pv_add_numeric(pv_crossfilter* cf, const double* values, std::uint32_t length) {
  if (check_column(cf, length) < 0) return -1;
  Dimension d;
  d.kind = DimKind::numeric;
  d.values = allocate<double>(cf->rows);
  d.order = allocate<std::uint32_t>(cf->rows);
  if (!d.values || !d.order) {
    free_dimension(d);
    return out_of_memory();
  }
  if (cf->rows > 0) std::memcpy(d.values, values, std::uint64_t(cf->rows) * sizeof(double));
  if (!build_order(d, cf->rows)) {
    free_dimension(d);
    return out_of_memory();
  }
  d.begin = 0;
  d.end = cf->rows;
  cf->dims[cf->dim_count] = d;
  return std::int32_t(cf->dim_count++);
}

std::int32_t pv_add_categorical(pv_crossfilter* cf, const std::uint32_t* codes, std::uint32_t length,
                                std::uint32_t cardinality) {
  if (check_column(cf, length) < 0) return -1;
  if (cardinality > kPvMaxBins)
    return refuse(Message{}.add("at most ").add(kPvMaxBins).add(" categories"));
  for (std::uint32_t r = 0; r < length; ++r)
    if (codes[r] >= cardinality)
      return refuse(
          Message{}.add("row ").add(r).add(": code ").add(codes[r]).add(" is outside 0..").add(cardinality));
  Dimension d;
  d.kind = DimKind::categorical;
  d.cardinality = cardinality;
  d.codes = allocate<std::uint32_t>(cf->rows);
  d.code_start = allocate<std::uint32_t>(std::uint64_t(cardinality) + 1);
  d.code_rows = allocate<std::uint32_t>(cf->rows);
  d.chosen = allocate<std::uint8_t>(cardinality);
  d.next = allocate<std::uint8_t>(cardinality);
  if (!d.codes || !d.code_start || !d.code_rows || !d.chosen || !d.next) {
    free_dimension(d);
    return out_of_memory();
  }
  if (cf->rows > 0) std::memcpy(d.codes, codes, std::uint64_t(cf->rows) * sizeof(std::uint32_t));
  std::memset(d.chosen, 1, cardinality);
  // The rows of each code, by a counting sort.
  std::memset(d.code_start, 0, (std::uint64_t(cardinality) + 1) * sizeof(std::uint32_t));
  for (std::uint32_t r = 0; r < cf->rows; ++r) ++d.code_start[codes[r] + 1];
  for (std::uint32_t c = 0; c < cardinality; ++c) d.code_start[c + 1] += d.code_start[c];
  for (std::uint32_t r = 0; r < cf->rows; ++r) d.code_rows[d.code_start[codes[r]]++] = r;
  for (std::uint32_t c = cardinality; c > 0; --c) d.code_start[c] = d.code_start[c - 1];
  d.code_start[0] = 0;
  cf->dims[cf->dim_count] = d;
  return std::int32_t(cf->dim_count++);
}

std::int32_t pv_add_histogram(pv_crossfilter* cf, std::int32_t dim, std::int32_t bins, double low,
                              double high) {
  if (check_group_room(cf) < 0 || check_kind(cf, dim, DimKind::numeric) < 0) return -1;
  const Dimension& d = cf->dims[dim];
  Group g;
  g.kind = GroupKind::histogram;
  g.dims = 1u << dim;
  g.first = std::uint32_t(dim);
  if (make_axis(d, bins, low, high, g.x) < 0) return -1;
  g.size = g.x.bins;
  auto* bin = allocate<std::uint32_t>(cf->rows);
  if (!bin) return out_of_memory();
  for (std::uint32_t r = 0; r < cf->rows; ++r) bin[r] = bin_of(g.x, d.values[r]);
  g.bin = bin;
  g.owns_bin = true;
  return finish_group(cf, g, bin);
}

std::int32_t pv_add_category_group(pv_crossfilter* cf, std::int32_t dim) {
  if (check_group_room(cf) < 0 || check_kind(cf, dim, DimKind::categorical) < 0) return -1;
  Group g;
  g.kind = GroupKind::category;
  g.dims = 1u << dim;
  g.first = std::uint32_t(dim);
  g.size = cf->dims[dim].cardinality;
  g.bin = cf->dims[dim].codes;
  return finish_group(cf, g, nullptr);
}

std::int32_t pv_add_grid(pv_crossfilter* cf, std::int32_t x, std::int32_t y, std::int32_t x_bins,
                         std::int32_t y_bins) {
  if (check_group_room(cf) < 0 || check_kind(cf, x, DimKind::numeric) < 0 ||
      check_kind(cf, y, DimKind::numeric) < 0)
    return -1;
  if (x == y) return refuse("grid needs two different dimensions");
  if (check_bins(x_bins) < 0 || check_bins(y_bins) < 0 || check_bins(std::int64_t(x_bins) * y_bins) < 0)
    return -1;
  const Dimension& dx = cf->dims[x];
  const Dimension& dy = cf->dims[y];
  Group g;
  g.kind = GroupKind::grid;
  g.dims = (1u << x) | (1u << y);
  g.first = std::uint32_t(x);
  g.second = std::uint32_t(y);
  if (make_axis(dx, x_bins, NAN, NAN, g.x) < 0 || make_axis(dy, y_bins, NAN, NAN, g.y) < 0) return -1;
  g.size = g.x.bins * g.y.bins;
  auto* bin = allocate<std::uint32_t>(cf->rows);
  if (!bin) return out_of_memory();
  for (std::uint32_t r = 0; r < cf->rows; ++r) {
    const std::uint32_t bx = bin_of(g.x, dx.values[r]);
    const std::uint32_t by = bin_of(g.y, dy.values[r]);
    bin[r] = bx == kNoBin || by == kNoBin ? kNoBin : by * g.x.bins + bx;
  }
  g.bin = bin;
  g.owns_bin = true;
  return finish_group(cf, g, bin);
}

std::int32_t pv_filter_range(pv_crossfilter* cf, std::int32_t dim, double low, double high) {
  if (check_kind(cf, dim, DimKind::numeric) < 0) return -1;
  if (!(low <= high)) return refuse(Message{}.add("invalid range [").add(low).add(", ").add(high).add("]"));
  const Dimension& d = cf->dims[dim];
  move_range(cf, std::uint32_t(dim), lower_position(d, low), upper_position(d, high), low, high, false);
  return 0;
}

namespace {

// Sets a categorical dimension's chosen codes to d.next (all 1 to clear).
void choose_codes(pv_crossfilter* cf, std::uint32_t dim) {
  Dimension& d = cf->dims[dim];
  cf->changed_count = 0;
  std::uint64_t candidates = 0;
  for (std::uint32_t c = 0; c < d.cardinality; ++c)
    if (d.chosen[c] != d.next[c]) candidates += d.code_start[c + 1] - d.code_start[c];
  if (candidates > cf->scan_threshold) {
    for (std::uint32_t r = 0; r < cf->rows; ++r) {
      const bool passes = d.next[d.codes[r]] != 0;
      if (passes != passes_now(cf, r, dim)) flip(cf, r, dim, passes);
    }
  } else {
    for (std::uint32_t c = 0; c < d.cardinality; ++c) {
      if (d.chosen[c] == d.next[c]) continue;
      for (std::uint32_t i = d.code_start[c]; i < d.code_start[c + 1]; ++i)
        flip(cf, d.code_rows[i], dim, d.next[c]);
    }
  }
  std::uint8_t* was = d.chosen;
  d.chosen = d.next;
  d.next = was;
}

}  // namespace

std::int32_t pv_filter_codes(pv_crossfilter* cf, std::int32_t dim, const std::uint32_t* codes,
                             std::uint32_t count) {
  if (check_kind(cf, dim, DimKind::categorical) < 0) return -1;
  Dimension& d = cf->dims[dim];
  for (std::uint32_t i = 0; i < count; ++i)
    if (codes[i] >= d.cardinality)
      return refuse(Message{}.add("code ").add(codes[i]).add(" is outside 0..").add(d.cardinality));
  std::memset(d.next, 0, d.cardinality);
  for (std::uint32_t i = 0; i < count; ++i) d.next[codes[i]] = 1;
  choose_codes(cf, std::uint32_t(dim));
  return 0;
}

std::int32_t pv_filter_clear(pv_crossfilter* cf, std::int32_t dim) {
  if (check_dimension(cf, dim) < 0) return -1;
  Dimension& d = cf->dims[dim];
  if (d.kind == DimKind::numeric) {
    move_range(cf, std::uint32_t(dim), 0, cf->rows, 0, 0, true);
  } else {
    std::memset(d.next, 1, d.cardinality);
    choose_codes(cf, std::uint32_t(dim));
  }
  return 0;
}

std::int32_t pv_dim_extent(pv_crossfilter* cf, std::int32_t dim, double* out) {
  if (check_kind(cf, dim, DimKind::numeric) < 0) return -1;
  out[0] = cf->dims[dim].min;
  out[1] = cf->dims[dim].max;
  return 0;
}

std::int32_t pv_group_binning(pv_crossfilter* cf, std::int32_t group, double* out) {
  if (check_group(cf, group) < 0) return -1;
  const Group& g = cf->groups[group];
  if (g.kind == GroupKind::category) return 0;
  out[0] = g.x.low, out[1] = g.x.width, out[2] = g.x.bins;
  if (g.kind == GroupKind::histogram) return 3;
  out[3] = g.y.low, out[4] = g.y.width, out[5] = g.y.bins;
  return 6;
}

std::int32_t pv_group_size(pv_crossfilter* cf, std::int32_t group) {
  if (check_group(cf, group) < 0) return -1;
  return std::int32_t(cf->groups[group].size);
}

const std::uint32_t* pv_group_counts(pv_crossfilter* cf, std::int32_t group) {
  if (check_group(cf, group) < 0) return nullptr;
  return cf->groups[group].counts;
}

std::uint32_t pv_rows(pv_crossfilter* cf) { return cf->rows; }
std::uint32_t pv_selected_count(pv_crossfilter* cf) { return cf->selected; }
const std::uint8_t* pv_mask(pv_crossfilter* cf) { return cf->mask; }
const std::uint32_t* pv_changed(pv_crossfilter* cf) { return cf->changed; }
std::uint32_t pv_changed_count(pv_crossfilter* cf) { return cf->changed_count; }
void pv_set_scan_threshold(pv_crossfilter* cf, std::uint32_t rows) { cf->scan_threshold = rows; }
