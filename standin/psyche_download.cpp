// `live psyche-download <agent>`: appends the pending drop files as sections to
// the agent's live context, prints the sections and consumes the drops.
#include <array>

#include "platform/fs.h"
#include "standin/tool.h"

namespace standin {
namespace {

// Both views point at the string literals in kKinds, so they stay valid as long as the program
// runs. The body and the time are owned copies, still usable after the drop file is removed.
struct Pending {
  std::string_view kind;   // "commune" / "signoff"
  std::string_view title;  // "Commune" / "Signoff"
  std::string body;
  std::string written;  // the drop file's modification time
};

enum class Target { Stdout, Context };

std::string_view target_name(Target target) {
  return target == Target::Stdout ? "stdout" : "context";
}

// Normally gives "## Pending Commune (written T)" and a blank line, T being the drop's
// modification time. When the fault for this target and kind is set the result is empty, and the
// body follows with no heading.
std::string header(const Tool& tool, const Pending& pending, Target target) {
  const std::string& written = pending.written;
  const Faults& faults = tool.faults;
  const Fault missing_fault =
      target == Target::Stdout ? Fault::StdoutHeaderMissing : Fault::ContextHeaderMissing;
  if (faults.has(missing_fault, pending.kind)) return {};
  std::string text = "## Pending ";
  text += pending.title;
  text += " (written ";
  // The style faults rebuild the text from its start and touch stdout only. "no-blank" yields
  // "(writtenT)"; if both were set, "lowercase" would win because it runs last.
  if (target == Target::Stdout && faults.has(Fault::StdoutHeaderStyle, "no-blank")) {
    text = "## Pending " + std::string(pending.title) + " (written";
  }
  if (target == Target::Stdout && faults.has(Fault::StdoutHeaderStyle, "lowercase")) {
    text = "## pending " + std::string(pending.kind) + " (written ";
  }
  return text + written + ")\n\n";
}

// The two closing newlines are added even when header and body are both left out, so the next
// section still starts on its own line.
std::string section(const Tool& tool, const Pending& pending, Target target) {
  std::string text = header(tool, pending, target);
  const Fault missing_fault =
      target == Target::Stdout ? Fault::StdoutBodyMissing : Fault::ContextBodyMissing;
  if (!tool.faults.has(missing_fault, pending.kind)) text += pending.body;
  text += "\n\n";
  return text;
}

std::string sections(const Tool& tool, const std::vector<Pending>& pending, Target target) {
  std::string text;
  // Asked per target, so stdout can be reversed while the context keeps commune before signoff, or
  // the other way round.
  const bool reversed = tool.faults.has(Fault::SignoffFirst, target_name(target));
  // The header text sits in the middle of this line, not at its start, and comes ahead of the real
  // sections.
  if (target == Target::Stdout && tool.faults.has(Fault::StraySignoffHeader)) {
    text += "(no ## Pending Signoff (written yet) until the commune below)\n\n";
  }
  if (reversed) {
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
      text += section(tool, *it, target);
    }
  } else {
    for (const Pending& p : pending) text += section(tool, p, target);
  }
  return text;
}

}  // namespace

// The order matters: read the drops, print, save the context, and only then remove the drops. An
// error while saving returns with the drop files still in place.
int run_psyche_download(const Tool& tool, std::string_view agent) {
  using platform::fs::join;
  std::vector<Pending> pending;
  constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kKinds = {
      {{"commune", "Commune"}, {"signoff", "Signoff"}}};
  // The order of kKinds sets the order of the sections. The modification time has to be read here,
  // while the file still exists.
  for (const auto& [kind, title] : kKinds) {
    if (std::optional<std::string> body = read_drop(tool, agent, kind)) {
      pending.push_back(
          {kind, title, std::move(*body), modification_timestamp(drop_file(tool, agent, kind))});
    }
  }
  if (pending.empty()) {
    err("ruv: nothing pending for " + std::string(agent) + "; no payload to download\n");
    return kExitFailure;
  }
  const std::string title = "# Live context for " + std::string(agent) + "\n\n";

  if (!tool.faults.has(Fault::Silent)) out(title + sections(tool, pending, Target::Stdout));

  const Faults& faults = tool.faults;
  // Either fault skips writing the context, yet the drops are still consumed below.
  if (faults.has(Fault::NoContext)) {
    // The tool home exists, but holds only the spool directory.
    if (auto made = platform::fs::create_directories(join(tool.tool_home, "ruvery")); !made) {
      return report("create the tool home", made.error());
    }
  } else if (!faults.has(Fault::NoToolHome)) {
    const std::string dir =
        join(join(join(join(tool.tool_home, "psyches"), "tracked"), "agents"), agent);
    const std::string path = join(dir, "live_context.md");
    if (auto made = platform::fs::create_directories(dir); !made) {
      return report("create the live context directory", made.error());
    }
    // The title only starts a new file. Existing content replaces it here, so repeated downloads
    // append sections under one title.
    std::string context = title;
    if (platform::fs::known_to_exist(path)) {
      auto existing = platform::fs::read_file(path);
      if (!existing) return report("read the live context", existing.error());
      context = std::move(existing).value();
    }
    context += sections(tool, pending, Target::Context);
    // \xC3 opens a two-byte UTF-8 sequence, but \x28 is a plain "(" and cannot continue it, so
    // strict decoding of the file fails.
    if (faults.has(Fault::ContextInvalidUtf8)) context += "trailing \xC3\x28 bytes\n";
    if (auto saved = platform::fs::write_file(path, context); !saved) {
      return report("write the live context", saved.error());
    }
  }

  for (const Pending& p : pending) {
    if (auto consumed = consume_drop(tool, agent, p.kind); !consumed) {
      return report("remove the drop file", consumed.error());
    }
  }
  // Asked last, so a planned exit code changes the result but none of the work above.
  if (auto code = planned_exit(tool)) return *code;
  return kExitOk;
}

}  // namespace standin
