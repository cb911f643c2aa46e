/*
 * Turns one datagram into the command line it carries. decodeOSC reads the address, the type tags
 * and the arguments in that order, handing one position by reference to the readers, which move it
 * past what they consume. commandOf builds on it and accepts a message only when address and tags
 * are exactly the expected ones. A failure comes back as an error text that says why the datagram
 * was refused.
 */
#include "ma3sim/osc.hpp"

#include <cstring>

namespace ma3sim {

namespace {

/// Reads a NUL-terminated, 4-byte padded OSC string at `pos`.
base::Result<std::string> readString(std::string_view p, size_t& pos, const char* what) {
  size_t end = p.find('\0', pos);
  if (end == std::string_view::npos) return base::fail(std::string(what) + " is not terminated");
  std::string s(p.substr(pos, end - pos));
  // Rounds past the NUL to the next multiple of four, counted from the start of the packet: a NUL
  // at 4, 5 or 7 gives 8. This pads the string itself correctly because all readers leave `pos` on
  // a multiple of four.
  size_t next = (end + 4) & ~static_cast<size_t>(3);
  if (next > p.size()) return base::fail(std::string(what) + " is not padded to four bytes");
  pos = next;
  return s;
}

std::uint32_t be32(std::string_view p, size_t pos) {
  // Without the step through unsigned char, a byte such as 0xFF would be sign-extended where char
  // is signed and spoil the higher bytes.
  auto b = [&](size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[pos + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

std::uint64_t be64(std::string_view p, size_t pos) {
  return static_cast<std::uint64_t>(be32(p, pos)) << 32 | be32(p, pos + 4);
}

// One argument of type `a.tag` at `pos`, which it moves past the argument.
base::Result<void> readArg(std::string_view p, size_t& pos, OSCArg& a) {
  const char t = a.tag;
  auto need = [&](size_t n) -> base::Result<void> {
    if (pos + n > p.size()) return base::fail(std::string("argument '") + t + "' runs past the end");
    return {};
  };
  switch (t) {
    case 'i':
    case 'c':
    case 'r':
    case 'm': {
      if (auto r = need(4); !r) return r;
      // Going through 32 signed bits keeps the sign: FF FF FF FE becomes -2, not 4294967294.
      a.value = static_cast<std::int64_t>(static_cast<std::int32_t>(be32(p, pos)));
      pos += 4;
      break;
    }
    case 'f': {
      if (auto r = need(4); !r) return r;
      std::uint32_t bits = be32(p, pos);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      a.value = static_cast<double>(f);
      pos += 4;
      break;
    }
    case 'h':
    case 't': {
      if (auto r = need(8); !r) return r;
      a.value = static_cast<std::int64_t>(be64(p, pos));
      pos += 8;
      break;
    }
    case 'd': {
      if (auto r = need(8); !r) return r;
      std::uint64_t bits = be64(p, pos);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      a.value = d;
      pos += 8;
      break;
    }
    case 's':
    case 'S': {
      auto s = readString(p, pos, "a string argument");
      if (!s) return base::fail(s.error());
      a.value = *s;
      break;
    }
    case 'b': {
      if (auto r = need(4); !r) return r;
      std::uint32_t n = be32(p, pos);
      pos += 4;
      size_t padded = (static_cast<size_t>(n) + 3) & ~static_cast<size_t>(3);
      // A length of 5 takes 8 bytes. `n` is tested by itself first because rounding up a length
      // near 2^32 would wrap to 0 where size_t has 32 bits.
      if (n > p.size() || pos + padded > p.size()) return base::fail("a blob runs past the end");
      a.value = std::string(p.substr(pos, n));
      pos += padded;
      break;
    }
    // These tags have no bytes among the arguments, so `pos` stays and `value` remains empty.
    case 'T':
    case 'F':
    case 'N':
    case 'I':
    case '[':
    case ']':
      break;
    default:
      // The size of an unknown argument cannot be known, so nothing after it could be located.
      return base::fail(std::string("unknown type tag '") + t + "'");
  }
  return {};
}

}  // namespace

// The explicit length keeps the NUL in the comparison; a packet shorter than eight bytes just
// compares unequal.
bool isOSCBundle(std::string_view packet) { return packet.substr(0, 8) == std::string_view("#bundle\0", 8); }

base::Result<OSCMessage> decodeOSC(std::string_view p) {
  if (p.empty()) return base::fail("empty datagram");
  if (isOSCBundle(p)) return base::fail("OSC bundles are not supported");
  if (p[0] != '/') return base::fail("the address does not begin with \"/\"");
  OSCMessage m;
  size_t pos = 0;
  auto addr = readString(p, pos, "the address");
  if (!addr) return base::fail(addr.error());
  m.address = *addr;
  if (pos == p.size()) return m;  // no type tag string: no arguments
  if (p[pos] != ',') return base::fail("the type tag string does not begin with \",\"");
  auto tags = readString(p, pos, "the type tag string");
  if (!tags) return base::fail(tags.error());
  m.tags = tags->substr(1);
  for (char t : m.tags) {
    OSCArg a;
    a.tag = t;
    if (auto r = readArg(p, pos, a); !r) return base::fail(r.error());
    m.args.push_back(std::move(a));
  }
  return m;
}

std::string commandAddress(std::string_view prefix) {
  // Slashes at both ends are dropped first: "x", "/x" and "/x/" all give "/x/cmd", and "/" gives
  // "/cmd".
  std::string p(prefix);
  while (!p.empty() && p.front() == '/') p.erase(p.begin());
  while (!p.empty() && p.back() == '/') p.pop_back();
  return p.empty() ? "/cmd" : "/" + p + "/cmd";
}

base::Result<std::string> commandOf(std::string_view packet, std::string_view address) {
  if (isOSCBundle(packet)) return base::fail("an OSC bundle (bundles are not supported)");
  auto m = decodeOSC(packet);
  if (!m) return base::fail("a malformed OSC packet: " + m.error().message());
  if (m->address != address) return base::fail("a message to " + m->address);
  // Tags equal to "s" mean one argument that readArg stored as a string, so front() and std::get
  // below always succeed.
  if (m->tags != "s")
    return base::fail("a message to " + m->address + " with type tags \"," + m->tags +
                      "\" (one string argument expected)");
  return std::get<std::string>(m->args.front().value);
}

}  // namespace ma3sim
