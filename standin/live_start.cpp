// `live start <agent>`: drains a signoff drop left by an earlier generation,
// surfacing it on stdout, then runs the listener.
#include "standin/tool.h"

namespace standin {

int run_live_start(const Tool& tool, std::string_view agent, long long period_s) {
  const Faults& faults = tool.faults;
  if (std::optional<std::string> stale = read_drop(tool, agent, "signoff")) {
    // With the fault "teardown" the stale file is surfaced but left for the
    // listener, which then takes it for a fresh signoff.
    if (!faults.has(Fault::Teardown)) {
      if (auto consumed = consume_drop(tool, agent, "signoff"); !consumed) {
        return report("remove the stale signoff", consumed.error());
      }
    }
    if (!faults.has(Fault::StartSilent)) {
      std::string block = "<ruv_pending_signoff id=";
      if (faults.has(Fault::Marker, "unquoted")) {
        block += agent;
      } else if (faults.has(Fault::Marker, "other-id")) {
        block += "\"someone-else\"";
      } else {
        block += '"';
        block += agent;
        block += '"';
      }
      block += " source=\"stale-drop\">\n";
      if (!faults.has(Fault::StdoutBodyMissing, "signoff")) block += *stale + "\n";
      if (!faults.has(Fault::NoClosingMarker)) block += "</ruv_pending_signoff>\n";
      out(block);
    }
  }
  err("ruv: live agent " + std::string(agent) + " started, period " + decimal(period_s) + "s\n");
  if (auto code = planned_exit(tool)) return *code;
  // A live agent listens until it is ended; ten minutes bound a stray run.
  return listen_loop(tool, agent, 10LL * 60 * 1000, std::nullopt);
}

}  // namespace standin
