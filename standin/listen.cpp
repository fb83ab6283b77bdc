// `poll <agent> listen`: turns drop files into spool events; a signoff drop
// tears the listener down, a commune drop fires a pulse when one is set.
#include <chrono>

#include "platform/fs.h"
#include "standin/spool_writer.h"
#include "standin/tool.h"

namespace standin {
namespace {

std::string_view other_kind(std::string_view kind) {
  return kind == "commune" ? "signoff" : "commune";
}

// Rows among which no file_drop event hides: NULL and BLOB bodies, invalid
// UTF-8, delivered messages and ids out of insertion order. (A number would be
// stored as text, the column being TEXT.)
platform::Result<void> write_mixed_rows(Spool& spool) {
  const SpoolRow rows[] = {
      {5, std::string("third \"quoted\"\nbody"), false},
      {2, SpoolRow::Null{}, false},
      {1, std::string("first body"), false},
      {3, SpoolRow::Blob{std::string("\x00\xff blob", 7)}, false},
      {6, std::string("bad \xff utf-8"), false},
      {7, std::string(R"(<event type="file_drop" kind="commune">delivered</event>)"), true},
      {9, std::string("fourth\tbody"), false},
      {8, std::string(R"(<event type="file_drop" kind="signoff">delivered</event>)"), true},
  };
  for (const SpoolRow& row : rows) {
    if (auto inserted = spool.insert(row); !inserted) return inserted;
  }
  return {};
}

constexpr long long kAwaitLockLimitMs = 60 * 1000;

// Queues the event (or what a spool fault writes instead) in the spool it
// opens, and closes it.
platform::Result<void> queue_event(const Tool& tool, const std::string& recipient,
                                   std::string_view agent, std::string_view kind,
                                   std::string_view body);

// Queues the event for a consumed drop in the agent's psyche spool, or what a
// spool fault puts there instead.
platform::Result<void> deliver(const Tool& tool, std::string_view agent, std::string_view kind,
                               std::string_view body) {
  const std::string recipient = std::string(agent) + "-psyche";
  const Faults& faults = tool.faults;
  if (faults.has(Fault::NoSpool)) return {};
  if (faults.has(Fault::SpoolNotDb)) {
    const std::string path = spool_file(tool.tool_home, recipient);
    if (auto made = platform::fs::create_directories(platform::fs::parent(path)); !made) {
      return made;
    }
    std::string junk;
    for (int i = 0; i < 64; ++i) junk += "this file is not a database, whatever its name says\n";
    return platform::fs::write_file(path, junk);
  }
  if (faults.has(Fault::SpoolNoTable))
    return write_spool_without_messages(tool.tool_home, recipient);

  if (auto queued = queue_event(tool, recipient, agent, kind, body); !queued) return queued;
  // The event is in place, but a lock keeps every reader out: waits until
  // another process has taken one (the black-box test does) before ending.
  if (faults.has(Fault::AwaitSpoolLock)) {
    return await_lock_elsewhere(spool_file(tool.tool_home, recipient), kAwaitLockLimitMs);
  }
  return {};
}

platform::Result<void> queue_event(const Tool& tool, const std::string& recipient,
                                   std::string_view agent, std::string_view kind,
                                   std::string_view body) {
  const Faults& faults = tool.faults;
  auto spool = Spool::open(tool.tool_home, recipient);
  if (!spool) return spool.error();
  if (faults.has(Fault::SpoolMixed)) return write_mixed_rows(spool.value());

  const std::string_view event_kind = faults.has(Fault::WrongKind) ? other_kind(kind) : kind;
  const bool delivered = faults.has(Fault::Delivered);
  if (delivered) {
    // Something undelivered that is not the event, to show up in messages.
    if (auto noted =
            spool.value().insert({std::nullopt, std::string("note: \"seen\"\nno event"), false});
        !noted) {
      return noted;
    }
  }
  return spool.value().insert({std::nullopt, file_drop_event(event_kind, agent, body), delivered});
}

enum class ScanResult { Nothing, Commune, Signoff, Failed };

ScanResult scan_once(const Tool& tool, std::string_view agent) {
  ScanResult result = ScanResult::Nothing;
  for (std::string_view kind : {std::string_view("commune"), std::string_view("signoff")}) {
    std::optional<std::string> body = read_drop(tool, agent, kind);
    if (!body) continue;
    if (auto delivered = deliver(tool, agent, kind, *body); !delivered) {
      report("queue the file_drop event", delivered.error());
      return ScanResult::Failed;
    }
    if (auto consumed = consume_drop(tool, agent, kind); !consumed) {
      report("remove the drop file", consumed.error());
      return ScanResult::Failed;
    }
    result = kind == "signoff" ? ScanResult::Signoff : ScanResult::Commune;
  }
  return result;
}

void confirm_signoff(const Tool& tool, std::string_view agent) {
  const std::string word = tool.faults.has(Fault::ConfirmCapitalised) ? "Signoff" : "signoff";
  const std::string line =
      "ruv: " + word + " dropped for " + std::string(agent) + "; listener stopping\n";
  if (tool.faults.has(Fault::ConfirmOnStdout)) {
    out(line);
  } else {
    err(line);
  }
}

}  // namespace

int listen_loop(const Tool& tool, std::string_view agent, long long run_for_ms,
                std::optional<long long> pulse_interval_s) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(run_for_ms);
  for (bool first = true;; first = false) {
    const ScanResult scanned = scan_once(tool, agent);
    if (scanned == ScanResult::Failed) return kExitFailure;
    if (first) {
      if (auto code = planned_exit(tool)) return *code;
    }
    if (scanned == ScanResult::Signoff) {
      confirm_signoff(tool, agent);
      return kExitOk;
    }
    if (scanned == ScanResult::Commune && pulse_interval_s) {
      out("PULSE_TRIGGER commune drop from " + std::string(agent) + "\n");
      return kExitOk;
    }
    if (Clock::now() >= deadline) {
      err("ruv: listener timed out\n");
      return kExitOk;
    }
    sleep_millis(100);
  }
}

int run_listen(const Tool& tool, std::string_view agent, std::optional<long long> timeout_s,
               std::optional<long long> pulse_interval_s) {
  return listen_loop(tool, agent, timeout_s.value_or(800) * 1000, pulse_interval_s);
}

}  // namespace standin
