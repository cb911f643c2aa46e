#pragma once
// The console's command line: executes grandMA3 command lines against a show,
// the way the console does for the subset the stand-in knows.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ma3sim/objects.hpp"
#include "ma3sim/show.hpp"

namespace ma3sim {

/// What the console answers to a command line.
enum class Outcome { Ok, SyntaxError, IllegalCommand };

/// "Ok", "Syntax Error" or "Illegal Command".
std::string_view outcomeText(Outcome o);

/// Feedback lines of the console (listings, plugin prints, errors).
using Output = std::function<void(std::string_view text, bool isError)>;

/// Runs user plugins on `Plugin "Name"`; implemented by the Lua host.
class PluginRunner {
 public:
  virtual ~PluginRunner() = default;
  /// Runs the plugin; IllegalCommand when there is no plugin of that name.
  virtual Outcome runPlugin(const std::string& name, const std::string& argument) = 0;
  /// Forgets cached plugin code, so the next run loads the files again.
  virtual void reloadPlugins() = 0;
};

class Console {
 public:
  /// A console holding `show`; feedback goes to `out` (nowhere when empty).
  explicit Console(Show show, Output out = {});

  /// Executes one command line (commands separated by ";"). A line that fails
  /// leaves the show as it was and reports the first failure's outcome.
  Outcome execute(std::string_view line);

  const Show& show() const { return show_; }
  Show& show() { return show_; }
  void setPluginRunner(PluginRunner* runner) { plugins_ = runner; }

  /// The objects a command-line address names, in order; empty when the
  /// address names nothing or does not parse.
  std::vector<Handle> objectList(std::string_view address) const;

  void print(std::string_view text) const;
  void printError(std::string_view text) const;

  /// Grows with every line (cue and macro lines included) that ran a command
  /// able to change the show; a line that only read it (List, a plugin run)
  /// or failed leaves it as it was.
  std::uint64_t revision() const { return revision_; }
  /// Counts a change a plugin made to the show (an object import).
  void noteChange() { ++revision_; }

  // Implementation types of console.cpp.
  struct Status;
  class Command;
  class Undo;

 private:
  Status runLine(std::string_view line, int depth);
  Status runCommand(std::string_view command, int depth, Undo& undo);
  void enterCue(int seq, CueNo cue, int depth);
  void runNested(const std::string& line, int depth, const std::string& source);

  Show show_;
  Output out_;
  PluginRunner* plugins_ = nullptr;
  std::uint64_t revision_ = 0;
};

}  // namespace ma3sim
