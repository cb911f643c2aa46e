// Playback: Go+, Go-, On, Off, Goto, executors, sequences, macros and pages.
#include "ma3sim/command.hpp"

#include <algorithm>

namespace ma3sim {

// The sequences a playback command acts on: executors' sequences, named
// sequences, or the selected sequence when no object is given.
tl::expected<std::vector<int>, Console::Status> Console::Command::playbackTargets(
    const std::vector<Step>& path) const {
  std::vector<int> seqs;
  if (path.empty()) {
    if (!show_.sequence(show_.selectedSequence)) return tl::unexpected(illegal("no sequence is selected"));
    return std::vector<int>{show_.selectedSequence};
  }
  if (!path.back().ids) return tl::unexpected(syntax(path.back().keyword + " needs a number"));
  auto hs = resolver_.resolvePath(path);
  if (!hs) return tl::unexpected(hs.error());
  if (hs->empty()) return tl::unexpected(illegal(describe(path) + " does not exist"));
  for (const auto& h : *hs) {
    if (h.kind == Kind::Sequence) {
      seqs.push_back(static_cast<int>(h.a));
    } else if (h.kind == Kind::Executor) {
      const Executor* e = show_.executor(h.page(), h.executor());
      if (!e->sequence || !show_.sequence(e->sequence))
        return tl::unexpected(illegal(address(show_, h) + " has no sequence assigned"));
      seqs.push_back(e->sequence);
    } else {
      return tl::unexpected(illegal(className(h.kind) + " cannot be played back"));
    }
  }
  return seqs;
}

// Go+, Go-, On and Off on sequences or executors; Off on fixtures or groups.
Console::Status Console::Command::playback() {
  const Kw kw = first_.kw;
  c_.next();
  c_.takeOptions();
  auto path = c_.parsePath();
  if (auto t = trailing(); !t.ok()) return t;
  // Off on fixtures or groups takes their values out of the programmer.
  if (kw == Kw::Off && !path.empty() &&
      (path[0].kw == Kw::Fixture || path[0].kw == Kw::Channel || path[0].kw == Kw::Group)) {
    auto fids = selectionOf(ObjectSpec{Term{false, path}});
    if (!fids) return fids.error();
    for (int fid : *fids) show_.programmer.erase(fid);
    return okStatus();
  }
  auto seqs = playbackTargets(path);
  if (!seqs) return seqs.error();
  for (int seqNo : *seqs) {
    Sequence* s = show_.sequence(seqNo);
    if (!s) continue;
    if (kw == Kw::Off) {
      s->active = false;
      s->currentCue.reset();
      continue;
    }
    if (s->cues.empty()) return illegal("Sequence " + std::to_string(seqNo) + " has no cues");
    if (kw == Kw::On && s->active && s->currentCue) continue;
    CueNo target = s->cues.front().no;
    if (kw == Kw::GoPlus && s->active && s->currentCue) {
      auto next = std::upper_bound(s->cues.begin(), s->cues.end(), *s->currentCue,
                                   [](CueNo no, const Cue& cue) { return no < cue.no; });
      target = next == s->cues.end() ? s->cues.front().no : next->no;  // wraps around
    } else if (kw == Kw::GoMinus) {
      if (s->active && s->currentCue) {
        auto cur = std::lower_bound(s->cues.begin(), s->cues.end(), *s->currentCue,
                                    [](const Cue& cue, CueNo no) { return cue.no < no; });
        target = cur == s->cues.begin() ? s->cues.front().no : std::prev(cur)->no;
      } else {
        target = s->cues.back().no;
      }
    }
    if (kw == Kw::GoMinus) {
      s->active = true;
      s->currentCue = target;
      Cue* cue = findCue(*s, target);
      if (s->commandEnable && cue && !cue->command.empty()) {
        std::string cmd = cue->command;
        console_.runNested(cmd, depth_ + 1,
                           "Sequence " + std::to_string(seqNo) + " Cue " + cueNoText(target));
      }
    } else {
      console_.enterCue(seqNo, target, depth_);
    }
  }
  return okStatus();
}

// "Goto Cue 3 Executor 201", "Goto Executor 201 Cue 3" or "Goto Sequence 2 Cue 3".
Console::Status Console::Command::goTo() {
  c_.next();
  c_.takeOptions();
  auto path = c_.parsePath();
  if (auto t = trailing(); !t.ok()) return t;
  std::optional<Step> cueStep;
  std::vector<Step> target;
  for (const auto& s : path) {
    if (s.kw == Kw::Cue && !cueStep)
      cueStep = s;
    else
      target.push_back(s);
  }
  if (!cueStep || !cueStep->ids || cueStep->ids->thru || !cueStep->ids->from || cueStep->ids->from->isName)
    return syntax("Goto needs Cue and a cue number");
  auto cueNo = parseCueNo(cueStep->ids->from->text);
  if (!cueNo) return illegal("cue number " + cueStep->ids->from->text + " has more than three decimals");
  auto seqs = playbackTargets(target);
  if (!seqs) return seqs.error();
  for (int seqNo : *seqs) {
    const Sequence* s = show_.sequence(seqNo);
    if (!s || !findCue(*s, *cueNo))
      return illegal("Sequence " + std::to_string(seqNo) + " has no cue " + cueNoText(*cueNo));
  }
  for (int seqNo : *seqs) console_.enterCue(seqNo, *cueNo, depth_);
  return okStatus();
}

// "Executor 201 At 50" sets the fader; "Executor 201" selects its sequence.
Console::Status Console::Command::executorCommand() {
  auto path = c_.parsePath();
  if (path.empty() || !path.back().ids) return syntax("Executor needs a number");
  auto hs = resolver_.resolvePath(path);
  if (!hs) return hs.error();
  if (hs->empty()) return illegal(describe(path) + " does not exist");
  for (const auto& h : *hs)
    if (h.kind != Kind::Executor) return illegal(describe(path) + " is not an executor");
  if (c_.acceptKw(Kw::At)) {
    auto v = parseValue(c_, show_);
    if (!v) return v.error();
    if (v->isPreset) return illegal("an executor fader takes a number");
    if (auto t = trailing(); !t.ok()) return t;
    for (const auto& h : *hs)
      show_.executor(h.page(), h.executor())->fader = std::clamp(v->number, 0.0, 100.0);
    return okStatus();
  }
  if (auto t = trailing(); !t.ok()) return t;
  const Executor* e = show_.executor(hs->front().page(), hs->front().executor());
  if (e->sequence) show_.selectedSequence = e->sequence;
  return okStatus();
}

Console::Status Console::Command::sequence() {
  auto path = c_.parsePath();
  if (auto t = trailing(); !t.ok()) return t;
  if (path.size() != 1 || !path[0].ids || path[0].ids->thru) return illegal("select one sequence");
  auto hs = resolver_.resolvePath(path);
  if (!hs) return hs.error();
  if (hs->empty()) return illegal(describe(path) + " does not exist");
  show_.selectedSequence = static_cast<int>(hs->front().a);
  return okStatus();
}

// Runs the lines of whole macros (their waits are not simulated).
Console::Status Console::Command::macro() {
  auto spec = c_.parseObjectList();
  if (!spec || spec->empty()) return syntax("Macro needs a number");
  if (auto n = needIds(*spec); !n.ok()) return n;
  if (auto t = trailing(); !t.ok()) return t;
  auto hs = resolver_.resolve(*spec);
  if (!hs) return hs.error();
  if (hs->empty()) return illegal(describe(spec->front().path) + " does not exist");
  for (const auto& h : *hs)
    if (h.kind != Kind::Macro) return illegal("only whole macros can be run");
  for (const auto& h : *hs) {
    const Macro* m = show_.macro(h.macro());
    if (!m) continue;
    std::vector<MacroLine> lines = m->lines;  // a line may change the macro
    for (size_t i = 0; i < lines.size(); ++i)
      if (!lines[i].command.empty())
        console_.runNested(lines[i].command, depth_ + 1,
                           "Macro " + std::to_string(h.a) + "." + std::to_string(i + 1));
  }
  return okStatus();
}

Console::Status Console::Command::page() {
  if (c_.peek(2) && c_.peek(2)->type == Type::Word && c_.peek(2)->kw == Kw::Executor)
    return executorCommand();
  c_.next();
  std::int64_t pg = 0;
  if (!c_.peekType(Type::Number) || !parseIntText(c_.next().text, pg) || pg < 1)
    return syntax("Page needs a page number");
  if (auto t = trailing(); !t.ok()) return t;
  show_.page = static_cast<int>(pg);
  return okStatus();
}

}  // namespace ma3sim
