#include "base/timefmt.hpp"

#include <charconv>

namespace base {
namespace {

using namespace std::chrono;

// Appends `v` as printf's "%0<width>lld" would: at least `width` characters,
// zeros after a minus sign. Entries are written at every command: no printf.
void appendPadded(std::string& out, long long v, int width) {
  unsigned long long u =
      v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  if (v < 0) {
    out += '-';
    --width;
  }
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += digits[--n];
}

std::string formatWith(SysTime t, int off, bool withFraction) {
  auto local = time_point_cast<nanoseconds>(t) + seconds(off);
  auto day = floor<days>(local);
  year_month_day ymd{day};
  auto tod = local - day;
  auto h = duration_cast<hours>(tod);
  auto m = duration_cast<minutes>(tod - h);
  auto s = duration_cast<seconds>(tod - h - m);
  auto ns = duration_cast<nanoseconds>(tod - h - m - s).count();
  std::string out;
  out.reserve(40);
  appendPadded(out, static_cast<int>(ymd.year()), 4);
  out += '-';
  appendPadded(out, static_cast<unsigned>(ymd.month()), 2);
  out += '-';
  appendPadded(out, static_cast<unsigned>(ymd.day()), 2);
  out += 'T';
  appendPadded(out, h.count(), 2);
  out += ':';
  appendPadded(out, m.count(), 2);
  out += ':';
  appendPadded(out, s.count(), 2);
  if (withFraction && ns != 0) {
    out += '.';
    const size_t at = out.size();
    appendPadded(out, ns, 9);
    while (out.size() > at && out.back() == '0') out.pop_back();
  }
  if (off == 0) return out + "Z";
  int a = off < 0 ? -off : off;
  out += off < 0 ? '-' : '+';
  appendPadded(out, a / 3600, 2);
  out += ':';
  appendPadded(out, (a / 60) % 60, 2);
  return out;
}

// The `len` digits at `pos`; nothing when the text is shorter or holds another character there.
std::optional<int> num(std::string_view s, size_t pos, size_t len) {
  if (pos + len > s.size()) return std::nullopt;
  for (size_t i = pos; i < pos + len; ++i)
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  int out = 0;
  std::from_chars(s.data() + pos, s.data() + pos + len, out);
  return out;
}

}  // namespace

std::string formatRFC3339Nano(SysTime t, int off) { return formatWith(t, off, true); }
std::string formatRFC3339(SysTime t, int off) { return formatWith(t, off, false); }

std::optional<SysTime> parseRFC3339(std::string_view s) {
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' ||
      s[16] != ':')
    return std::nullopt;
  auto Y = num(s, 0, 4), M = num(s, 5, 2), D = num(s, 8, 2), h = num(s, 11, 2), m = num(s, 14, 2),
       sec = num(s, 17, 2);
  if (!Y || !M || !D || !h || !m || !sec) return std::nullopt;
  year_month_day ymd{year(*Y), month(static_cast<unsigned>(*M)), day(static_cast<unsigned>(*D))};
  if (!ymd.ok() || *h > 23 || *m > 59 || *sec > 60) return std::nullopt;
  size_t i = 19;
  long long ns = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (i - start < 9) ns = ns * 10 + (s[i] - '0');
      ++i;
    }
    if (i == start) return std::nullopt;
    for (size_t k = i - start; k < 9; ++k) ns *= 10;
  }
  int off = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    auto oh = num(s, i + 1, 2), om = num(s, i + 4, 2);
    if (!oh || !om || s[i + 3] != ':') return std::nullopt;
    off = (*oh * 3600 + *om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // A time the clock cannot hold (about 1678 to 2262 with nanoseconds) is bad
  // text, not an instant wrapped around to another century.
  auto secs = sys_days(ymd).time_since_epoch() + hours(*h) + minutes(*m) + seconds(*sec) - seconds(off);
  constexpr auto kLo = duration_cast<seconds>(SysTime::duration::min()) + seconds(1);
  constexpr auto kHi = duration_cast<seconds>(SysTime::duration::max()) - seconds(1);
  if (secs < kLo || secs > kHi) return std::nullopt;
  return SysTime(duration_cast<SysTime::duration>(secs) + duration_cast<SysTime::duration>(nanoseconds(ns)));
}

}  // namespace base
