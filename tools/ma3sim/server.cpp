/*
 * Runs the console as a UDP service. runServer loads a show, builds the console and its Lua host,
 * binds the socket and then handles one datagram at a time on the calling thread. For each,
 * commandOf extracts the line, the console executes it, the state file is rewritten if the
 * revision moved, and the log entry comes last. A failed start or a failing socket ends it with
 * status 1; a datagram it cannot use or a file error is only reported, and the loop goes on.
 */
#include "ma3sim/server.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/timefmt.hpp"
#include "ma3sim/luahost.hpp"
#include "ma3sim/osc.hpp"
#include "platform/platform.hpp"

namespace ma3sim {

namespace fs = std::filesystem;

std::string usage() {
  return "usage: ma3sim [--host H] [--port P] [--prefix X] [--show FILE] [--library DIR]\n"
         "              [--log FILE] [--state FILE] [--cache-plugins]\n"
         "A stand-in for grandMA3 onPC: executes command lines received as OSC on UDP\n"
         "(default 127.0.0.1:8000, address /cmd or /X/cmd) and runs user plugins from\n"
         "DIR/datapools/plugins (default $HOME/MALightingTechnology/gma3_library).\n"
         "--port 0 picks a free port; the ready line on standard error names it.\n"
         "--cache-plugins keeps plugin code loaded until the command ReloadPlugins.\n";
}

base::Result<ServerOptions> parseArgs(const std::vector<std::string>& args) {
  ServerOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string flag = a, value;
    bool inlineValue = false;
    // Accepts "--port=8000" as well as "--port 8000". Only the first "=" splits, so "--prefix=a=b"
    // gives the value "a=b".
    if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
      flag = a.substr(0, a.find('='));
      value = a.substr(a.find('=') + 1);
      inlineValue = true;
    }
    // Without an inline value this moves `i` on to the next argument, so the loop does not read
    // the value as a flag. That argument is taken as it is, even when it begins with "--".
    auto take = [&]() -> base::Result<std::string> {
      if (inlineValue) return value;
      if (i + 1 >= args.size()) return base::fail(flag + " needs a value");
      return args[++i];
    };
    if (flag == "--help" || flag == "-h") {
      o.help = true;
    } else if (flag == "--cache-plugins") {
      o.cachePlugins = true;
    } else if (flag == "--host" || flag == "--port" || flag == "--prefix" || flag == "--show" ||
               flag == "--library" || flag == "--log" || flag == "--state") {
      auto v = take();
      if (!v) return base::fail(v.error());
      if (flag == "--host") {
        o.host = *v;
      } else if (flag == "--port") {
        char* end = nullptr;
        long p = std::strtol(v->c_str(), &end, 10);
        // strtol stops at the first character it cannot use, so "80x" leaves `end` on the x. An
        // empty text would leave it on the NUL and read as port 0, hence the separate test.
        if (v->empty() || *end != '\0' || p < 0 || p > 65535)
          return base::fail("--port needs a number from 0 to 65535, not \"" + *v + "\"");
        o.port = static_cast<int>(p);
      } else if (flag == "--prefix") {
        o.prefix = *v;
      } else if (flag == "--show") {
        o.showFile = *v;
      } else if (flag == "--library") {
        o.library = *v;
      } else if (flag == "--log") {
        o.logFile = *v;
      } else {
        o.stateFile = *v;
      }
    } else {
      return base::fail("unknown argument \"" + a + "\"");
    }
  }
  return o;
}

// The caller passes the time, so an entry can carry the moment before the command ran. The file is
// opened and closed on each call, so the entry has left the stream's buffer when the call returns.
base::Result<void> appendLog(const fs::path& file, std::string_view command, Outcome result,
                             std::chrono::system_clock::time_point when) {
  base::OrderedJSON entry = base::OrderedJSON::object();
  entry["time"] = base::formatRFC3339Nano(when, platform::localUTCOffset(when));
  entry["command"] = std::string(command);
  entry["result"] = std::string(outcomeText(result));
  std::string line = base::writeJSON(entry) + "\n";
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!out) return base::fail("open " + file.string() + ": " + std::strerror(errno));
  out << line;
  // Buffered text may be written only on closing, so an error such as a full disk can show up
  // here; the stream is tested again afterwards.
  out.close();
  if (!out) return base::fail("write " + file.string() + ": " + std::strerror(errno));
  return {};
}

base::Result<void> writeState(const fs::path& file, const Show& show) {
  // The temporary file lies beside the target ("state.json.tmp" for "state.json"), which keeps
  // both in one folder; a rename between file systems would fail.
  fs::path tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return base::fail("open " + tmp.string() + ": " + std::strerror(errno));
    out << base::writeJSONIndent(showToJSON(show)) << "\n";
    out.close();
    if (!out) return base::fail("write " + tmp.string() + ": " + std::strerror(errno));
  }
  // The stream has been closed by now, so the rename puts a complete file in place.
  std::error_code ec;
  fs::rename(tmp, file, ec);
  if (ec) return base::fail("rename " + tmp.string() + ": " + ec.message());
  return {};
}

namespace {

/// A UDP socket bound to host:port; closed with the object.
class UDPSocket {
 public:
  ~UDPSocket() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Returns the port really bound. Call it once per object, since `fd_` holds one socket and the
  // destructor closes only that one.
  base::Result<int> bind(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    // With an empty host the node is null, and this flag then asks for the wildcard address; with
    // a host given it has no effect.
    hints.ai_flags = AI_PASSIVE;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res);
    if (rc != 0) return base::fail(std::string(::gai_strerror(rc)));
    std::string lastError = "no address";
    // A name can have several addresses, for instance IPv6 and IPv4. The first that binds is used,
    // and if none does, the last error is reported.
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
      int fd = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
      if (fd < 0) {
        lastError = std::strerror(errno);
        continue;
      }
      if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        lastError = std::strerror(errno);
        ::close(fd);
        continue;
      }
      fd_ = fd;
      break;
    }
    ::freeaddrinfo(res);
    if (fd_ < 0) return base::fail(lastError);
    // For port 0 the system picks the number, so it has to be asked for. sockaddr_storage has room
    // for either address family.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
      return base::fail(std::strerror(errno));
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  }

  /// Waits up to `timeoutMs` for a datagram; empty optional on time-out.
  base::Result<std::optional<std::string>> receive(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, timeoutMs);
    if (rc < 0) {
      // A signal counts as a time-out, so the caller gets to look at its stop flag.
      if (errno == EINTR) return std::optional<std::string>();
      return base::fail(std::strerror(errno));
    }
    if (rc == 0) return std::optional<std::string>();
    // The UDP length field has 16 bits, so this buffer holds a whole datagram without cutting it.
    std::string buf(65536, '\0');
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return std::optional<std::string>();
      return base::fail(std::strerror(errno));
    }
    buf.resize(static_cast<size_t>(n));
    // An empty datagram gives an empty string, which is distinct from the empty optional of a
    // time-out.
    return std::optional<std::string>(std::move(buf));
  }

 private:
  int fd_ = -1;
};

void printLine(std::string_view text, bool isError) {
  if (isError) {
    base::logLine(text);
  } else {
    // std::endl flushes, so a process reading through a pipe sees each line at once.
    std::cout << text << std::endl;
  }
}

}  // namespace

int runServer(const ServerOptions& o, const std::atomic<bool>& stop,
              const std::function<void(int port)>& ready) {
  auto show = o.showFile.empty() ? loadShow(demoShowJSON()) : loadShowFile(o.showFile);
  if (!show) {
    base::logLine("ma3sim: " + show.error().message());
    return 1;
  }
  fs::path library = o.library;
  if (library.empty()) {
    auto home = platform::homeDir();
    if (!home) {
      base::logLine("ma3sim: no home folder for the default library; pass --library");
      return 1;
    }
    library = platform::u8path(*home) / "MALightingTechnology" / "gma3_library";
  }
  Console console(std::move(*show), printLine);
  // Declared after the console it is given, the host is also destroyed before it.
  LuaHost host(console, HostOptions{library, o.cachePlugins});
  std::string address = commandAddress(o.prefix);

  UDPSocket sock;
  auto port = sock.bind(o.host, o.port);
  if (!port) {
    base::logLine("ma3sim: cannot listen on " + o.host + ":" + std::to_string(o.port) + ": " +
                  port.error().message());
    return 1;
  }
  // A line that could not change the show (List, a plugin's read-back) or
  // failed leaves the file as it is: its content would be the same, and
  // writing it costs more than the read-back itself.
  std::optional<std::uint64_t> written;
  auto saveState = [&] {
    // `written` starts empty and then equals no revision, so the first call writes. A failed write
    // leaves it as it was, so the next command tries again.
    if (o.stateFile.empty() || written == console.revision()) return;
    if (auto r = writeState(o.stateFile, console.show()); !r) {
      base::logLine("ma3sim: " + r.error().message());
      return;
    }
    written = console.revision();
  };
  // Written before `ready` is called, so whoever waits for that call finds the initial state
  // already on disk, unless the write failed.
  saveState();
  if (ready) ready(*port);

  while (!stop.load()) {
    // The time-out bounds how long an idle server takes to notice `stop`.
    auto packet = sock.receive(100);
    if (!packet) {
      base::logLine("ma3sim: receive failed: " + packet.error().message());
      return 1;
    }
    if (!*packet) continue;
    auto line = commandOf(**packet, address);
    if (!line) {
      base::logLine("ma3sim: ignored " + line.error().message());
      continue;
    }
    // Taken before the command runs, so the log shows when the line was started, not when it was
    // done.
    auto when = std::chrono::system_clock::now();
    printLine("> " + *line, false);
    Outcome result = console.execute(*line);
    // The state first: a line that is in the log has its state on disk, so
    // a reader that waits for the log sees the show after that line.
    saveState();
    if (!o.logFile.empty())
      if (auto r = appendLog(o.logFile, *line, result, when); !r)
        base::logLine("ma3sim: log: " + r.error().message());
  }
  return 0;
}

}  // namespace ma3sim
