"""What the black-box tests know of the suite's cases: their names, what the
stand-in writes, each fault's exact failure message, how the notes name a tool
run, and SuiteRunCase, the fixture that runs the suite (one case, exact filter,
one worker thread) and checks that nothing is left behind.

The stand-in misbehaves on request (RUV_STANDIN_FAULT). Every run is followed by
two checks: nothing is left in the private temporary directory, and no stand-in
process is still running."""

import os
import re
import time
import uuid

import harness

SUITE = harness.SUITE
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                      "file_drop_integration.cpp")

SCAN = "scan_emits_file_drop_event"
SIGNOFF = "signoff_listener_exits_zero"
COMMUNE = "psyche_download_appends_pending_commune"
BOTH = "psyche_download_appends_both_pending_when_both_exist"
STALE = "stale_signoff_md_does_not_kill_fresh_live_start"
# The agent-name prefix of each case above.
PREFIX = {SCAN: "scan1", SIGNOFF: "sgnf", COMMUNE: "psdl", BOTH: "psdl2", STALE: "stalesig"}
# The cases that run the tool in a sandbox home, each known here by its failure
# messages; the suite may hold others (see harness.suite_listing).
TOOL_CASES = sorted(PREFIX)
# The line that names a sandbox home the suite keeps.
KEPT = re.compile(r"^sandbox kept: (.*)$", re.M)


def tool_and_ignored_cases():
    """Arguments that select the cases that run the tool and every ignored case."""
    return ["--exact", *TOOL_CASES, *harness.suite_listing().ignored]

SEP = "\\" if harness.ON_WINDOWS_BUILD else "/"
TIMESTAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"
# Written in place of every timestamp before comparing; the same length, so
# byte offsets in messages stay true.
TS_MASK = "0000-00-00T00:00:00.000Z"
MARKER_VAR = "FDI_E2E_MARKER"


def _tool_under_test():
    """The tool the suite was built against (written by the build), or None."""
    try:
        with open(os.path.join(harness.BIN_DIR, "tool_under_test.txt"), encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return None


TOOL = _tool_under_test()
# The fault modes exist only in the stand-in: a suite built against another
# tool skips the tests that rely on them.
USES_STANDIN = TOOL is None or os.path.normcase(os.path.abspath(TOOL)) == os.path.normcase(
    harness.exe("ruv-standin"))


# --- renderings, as the suite writes them ---------------------------------------------------

def quote(text):
    """Quoted-text rendering (ASCII and the few escapes these messages need)."""
    out = ['"']
    for ch in text:
        out.append({'"': '\\"', "\\": "\\\\", "\t": "\\t", "\r": "\\r", "\n": "\\n",
                    "\0": "\\0"}.get(ch, ch))
    out.append('"')
    return "".join(out)


def text_list(items):
    return "[" + ", ".join(quote(i) for i in items) + "]"


def eq_failure(message, left, right="Some(0)"):
    return f"assertion `left == right` failed: {message}\n  left: {left}\n right: {right}"


def join(*parts):
    return SEP.join(parts)


# --- what the stand-in writes ---------------------------------------------------------------

def exit_report(code):
    return f"ruv: failing on purpose\nexit code {code} as asked\n"


def event(kind, agent, body):
    return f'<event type="file_drop" kind="{kind}" agent="{agent}">{body}</event>'


def section(title, ts, body, header=True, with_body=True):
    head = f"## Pending {title} (written {ts})\n\n" if header else ""
    return head + (body if with_body else "") + "\n\n"


def live_title(agent):
    return f"# Live context for {agent}\n\n"


def started(agent):
    return f"ruv: live agent {agent} started, period 60s\n"


def signoff_dropped(agent):
    return f"ruv: signoff dropped for {agent}; listener stopping\n"


STALE_BODY = "gen42-stale-signoff-body-marker-XYZ"


def pending_block(agent, id_text=None, body=True, closing=True):
    id_text = f'"{agent}"' if id_text is None else id_text
    text = f'<ruv_pending_signoff id={id_text} source="stale-drop">\n'
    if body:
        text += STALE_BODY + "\n"
    if closing:
        text += "</ruv_pending_signoff>\n"
    return text


def context_path(h, a):
    return join(h, ".qem", "psyches", "tracked", "agents", a, "live_context.md")


def invalid_context_error(h, a):
    return ("an operation returned an error: read " + context_path(h, a) +
            " as UTF-8 text: stream did not contain valid UTF-8 (kind: InvalidData, os error 0)")


def both_stdout(a, ts, first="commune", commune=None, signoff=None, stray=False):
    commune = commune or {}
    signoff = signoff or {}
    parts = {"commune": section("Commune", ts, "commune body one", **commune),
             "signoff": section("Signoff", ts, "signoff body two", **signoff)}
    order = ["commune", "signoff"] if first == "commune" else ["signoff", "commune"]
    text = live_title(a)
    if stray:
        text += "(no ## Pending Signoff (written yet) until the commune below)\n\n"
    return text + parts[order[0]] + parts[order[1]]


def order_failure(a, ts, **kwargs):
    out = both_stdout(a, ts, **kwargs).encode()
    c = out.find(b"## Pending Commune (written ")
    s = out.find(b"## Pending Signoff (written ")
    return (f"commune must precede signoff in append order (D11); commune@{c} signoff@{s} "
            f"stdout={out.decode()}")


# The cases and the faults that fail them. Each expectation is a function of the
# agent name A, the sandbox home H and the (masked) timestamps TS the stand-in wrote.
FAILURES = [
    # scan_emits_file_drop_event
    (SCAN, "exit:2", lambda a, h, ts: eq_failure(
        "listener should exit 0 (PULSE_TRIGGER or signoff); got code=Some(2) stderr="
        + exit_report(2), "Some(2)")),
    (SCAN, "no-spool", lambda a, h, ts:
        f"expected a file_drop kind=commune EVENT in {a}-psyche's spool; got 0 bodies: []"),
    (SCAN, "wrong-kind", lambda a, h, ts:
        f"expected a file_drop kind=commune EVENT in {a}-psyche's spool; got 1 bodies: "
        + text_list([event("signoff", a, "phase 30 scan-emit test body")])),
    (SCAN, "delivered", lambda a, h, ts:
        f"expected a file_drop kind=commune EVENT in {a}-psyche's spool; got 1 bodies: "
        + text_list(['note: "seen"\nno event'])),
    # NULL, blob, invalid UTF-8 and delivered rows left out; ids in order.
    (SCAN, "spool-mixed", lambda a, h, ts:
        f"expected a file_drop kind=commune EVENT in {a}-psyche's spool; got 3 bodies: "
        + text_list(["first body", 'third "quoted"\nbody', "fourth\tbody"])),
    (SCAN, "spool-no-table", lambda a, h, ts:
        f"expected a file_drop kind=commune EVENT in {a}-psyche's spool; got 0 bodies: []"),
    (SCAN, "spool-not-db", lambda a, h, ts:
        f"expected a file_drop kind=commune EVENT in {a}-psyche's spool; got 0 bodies: []"),
    # signoff_listener_exits_zero
    (SIGNOFF, "exit:1", lambda a, h, ts: eq_failure(
        "signoff teardown MUST exit 0 (D10 + D12 + SC5); got code=Some(1) stderr="
        + exit_report(1), "Some(1)")),
    (SIGNOFF, "confirm-on-stdout", lambda a, h, ts:
        "expected 'signoff dropped' confirmation on stderr; got: "),
    (SIGNOFF, "confirm-capitalised", lambda a, h, ts:
        "expected 'signoff dropped' confirmation on stderr; got: "
        f"ruv: Signoff dropped for {a}; listener stopping\n"),
    (SIGNOFF, "wrong-kind", lambda a, h, ts:
        f"expected file_drop kind=signoff EVENT in {a}-psyche's spool; bodies="
        + text_list([event("commune", a, "phase 30 e2e signoff body")])),
    (SIGNOFF, "no-spool", lambda a, h, ts:
        f"expected file_drop kind=signoff EVENT in {a}-psyche's spool; bodies=[]"),
    # psyche_download_appends_pending_commune
    (COMMUNE, "exit:3", lambda a, h, ts: eq_failure(
        "psyche-download MUST exit 0 (Pending append makes payload Some); got code=Some(3) "
        "stdout=" + live_title(a) + section("Commune", ts, "delta content for SC6")
        + " stderr=" + exit_report(3), "Some(3)")),
    (COMMUNE, "silent", lambda a, h, ts:
        "expected mtime-shaped Pending Commune header on stdout; got: "),
    (COMMUNE, "stdout-header-style:no-blank", lambda a, h, ts:
        "expected mtime-shaped Pending Commune header on stdout; got: " + live_title(a)
        + f"## Pending Commune (written{ts})\n\ndelta content for SC6\n\n"),
    (COMMUNE, "stdout-header-style:lowercase", lambda a, h, ts:
        "expected mtime-shaped Pending Commune header on stdout; got: " + live_title(a)
        + f"## pending commune (written {ts})\n\ndelta content for SC6\n\n"),
    (COMMUNE, "stdout-body-missing:commune", lambda a, h, ts:
        "expected commune body on stdout; got: " + live_title(a)
        + section("Commune", ts, "delta content for SC6", with_body=False)),
    (COMMUNE, "keep-drop:commune", lambda a, h, ts:
        "drop file must be deleted post-consume; still at "
        + join(h, "work", ".claude", f"{a}-commune.md")),
    (COMMUNE, "no-context", lambda a, h, ts:
        f"on-disk context file must be created at {context_path(h, a)}; QEM_HOME contents under "
        + join(h, ".qem") + " = " + text_list([join(h, ".qem", "ruvery")])),
    (COMMUNE, "no-tool-home", lambda a, h, ts:
        f"on-disk context file must be created at {context_path(h, a)}; QEM_HOME contents under "
        + join(h, ".qem") + " = []"),
    (COMMUNE, "context-header-missing:commune", lambda a, h, ts:
        "on-disk context missing header; got: "
        + quote(live_title(a) + section("Commune", ts, "delta content for SC6", header=False))),
    (COMMUNE, "context-body-missing:commune", lambda a, h, ts:
        "on-disk context missing body; got: "
        + quote(live_title(a) + section("Commune", ts, "", with_body=False))),
    (COMMUNE, "context-invalid-utf8", lambda a, h, ts: invalid_context_error(h, a)),
    # psyche_download_appends_both_pending_when_both_exist
    (BOTH, "exit:3", lambda a, h, ts: eq_failure(
        "psyche-download exit 0; stdout=" + both_stdout(a, ts), "Some(3)")),
    (BOTH, "stdout-header-missing:commune", lambda a, h, ts:
        "missing Pending Commune mtime header"),
    (BOTH, "stdout-header-missing:signoff", lambda a, h, ts:
        "missing Pending Signoff mtime header"),
    (BOTH, "signoff-first:stdout", lambda a, h, ts: order_failure(a, ts, first="signoff")),
    # Only first occurrences count: a stray signoff header settles the order.
    (BOTH, "stray-signoff-header", lambda a, h, ts: order_failure(a, ts, stray=True)),
    (BOTH, "stdout-body-missing:commune", lambda a, h, ts:
        'assertion failed: stdout.contains("commune body one")'),
    (BOTH, "stdout-body-missing:signoff", lambda a, h, ts:
        'assertion failed: stdout.contains("signoff body two")'),
    (BOTH, "keep-drop:commune", lambda a, h, ts:
        "commune drop must be deleted: " + join(h, "work", ".claude", f"{a}-commune.md")),
    (BOTH, "keep-drop:signoff", lambda a, h, ts:
        "signoff drop must be deleted: " + join(h, "work", ".claude", f"{a}-signoff.md")),
    (BOTH, "no-context", lambda a, h, ts:
        "on-disk context file must be created: " + context_path(h, a)),
    (BOTH, "context-header-missing:commune", lambda a, h, ts:
        "on-disk context missing commune header"),
    (BOTH, "context-header-missing:signoff", lambda a, h, ts:
        "on-disk context missing signoff header"),
    (BOTH, "signoff-first:context", lambda a, h, ts:
        "on-disk commune must precede signoff: " + quote(both_stdout(a, ts, first="signoff"))),
    (BOTH, "context-body-missing:commune", lambda a, h, ts:
        'assertion failed: ctx_body.contains("commune body one")'),
    (BOTH, "context-body-missing:signoff", lambda a, h, ts:
        'assertion failed: ctx_body.contains("signoff body two")'),
    (BOTH, "context-invalid-utf8", lambda a, h, ts: invalid_context_error(h, a)),
    # stale_signoff_md_does_not_kill_fresh_live_start
    # The kept file then reaches the listener, which tears down on it.
    (STALE, "keep-drop:signoff", lambda a, h, ts:
        f"stale .claude/{a}-signoff.md still on disk post-startup; stdout=" + pending_block(a)
        + " stderr=" + started(a) + signoff_dropped(a)),
    (STALE, "start-silent", lambda a, h, ts:
        f'stdout missing `<ruv_pending_signoff id="{a}"`; without this marker gen43 has no '
        "awareness of gen42's pending signoff. stdout= stderr=" + started(a)),
    (STALE, "marker:other-id", lambda a, h, ts:
        f'stdout missing `<ruv_pending_signoff id="{a}"`; without this marker gen43 has no '
        "awareness of gen42's pending signoff. stdout="
        + pending_block(a, id_text='"someone-else"') + " stderr=" + started(a)),
    (STALE, "marker:unquoted", lambda a, h, ts:
        f'stdout missing `<ruv_pending_signoff id="{a}"`; without this marker gen43 has no '
        "awareness of gen42's pending signoff. stdout="
        + pending_block(a, id_text=a) + " stderr=" + started(a)),
    (STALE, "stdout-body-missing:signoff", lambda a, h, ts:
        f"stdout missing sentinel body `{STALE_BODY}`; surface-the-body contract broken. stdout="
        + pending_block(a, body=False) + " stderr=" + started(a)),
    (STALE, "no-closing-marker", lambda a, h, ts:
        "stdout missing closing `</ruv_pending_signoff>` marker; stdout="
        + pending_block(a, closing=False)),
    (STALE, "teardown", lambda a, h, ts:
        "listener exited via scan_drop_files signoff teardown \u2014 fix did NOT drain the stale "
        "file before poll::run. stderr=" + started(a) + signoff_dropped(a)),
]


# What each case's failure messages quote of the tool run the case judges, by the
# start of the message (the first match counts; no match quotes neither). A failure
# gets one note for each stream its message leaves out.
MESSAGE_QUOTES = {
    SCAN: [("assertion `left == right` failed: listener should exit 0", {"stderr"})],
    SIGNOFF: [("assertion `left == right` failed: signoff teardown MUST exit 0", {"stderr"}),
              ("expected 'signoff dropped' confirmation on stderr", {"stderr"})],
    COMMUNE: [("assertion `left == right` failed: psyche-download MUST exit 0", {"stdout", "stderr"}),
              ("expected mtime-shaped Pending Commune header on stdout", {"stdout"}),
              ("expected commune body on stdout", {"stdout"})],
    BOTH: [("assertion `left == right` failed: psyche-download exit 0; stdout=", {"stdout"}),
           ("commune must precede signoff in append order", {"stdout"})],
    STALE: [("stale .claude/", {"stdout", "stderr"}),
            ("stdout missing `", {"stdout", "stderr"}),
            ("stdout missing sentinel body", {"stdout", "stderr"}),
            ("stdout missing closing", {"stdout"}),
            ("listener exited via scan_drop_files", {"stderr"})],
}


def unquoted_streams(case, message):
    """The streams of the judged run that `message` of `case` does not quote."""
    for start, quoted in MESSAGE_QUOTES[case]:
        if message.startswith(start):
            return [s for s in ("stdout", "stderr") if s not in quoted]
    return ["stdout", "stderr"]


def run_words(case, agent):
    """How the notes name the case's run of the tool: its command words."""
    return {SCAN: f"ruv poll {agent} listen", SIGNOFF: f"ruv poll {agent} listen",
            COMMUNE: f"ruv live psyche-download {agent}",
            BOTH: f"ruv live psyche-download {agent}", STALE: f"ruv live start {agent}"}[case]


TIME_LIMIT = {SCAN: 15, SIGNOFF: 15, COMMUNE: 10, BOTH: 10, STALE: 3}
QUOTED = r'"(?:[^"\\\n]|\\.)*"'


# A C++ token that may hold braces which are not code: a comment, a raw string,
# a string or a character literal.
_NOT_CODE = re.compile(r"""//[^\n]*|/\*.*?\*/|R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*'""",
                       re.S)


def body_lines(case):
    """The lines of the opening and the closing brace of the case's body in the suite
    source. The definition is found by its tokens and the body by matching braces, so
    the layout of the source does not matter."""
    with open(SOURCE, encoding="utf-8") as f:
        text = f.read()
    # Blank out comments and literals, keeping the line breaks inside them.
    code = _NOT_CODE.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
    definition = re.search(rf"\bvoid\s+{re.escape(case)}\s*\(\s*\)\s*{{", code)
    if definition is None:
        raise LookupError(f"no definition of {case} in {SOURCE}")
    depth = 0
    for at in range(definition.end() - 1, len(code)):
        if code[at] == "{":
            depth += 1
        elif code[at] == "}":
            depth -= 1
            if depth == 0:
                return code.count("\n", 0, definition.end()) + 1, code.count("\n", 0, at) + 1
    raise LookupError(f"the body of {case} in {SOURCE} does not end")


class SuiteRunCase(harness.E2ETestCase):
    """Runs the suite (one case, exact filter, one thread) and checks what it leaves."""

    needs_standin = True

    def setUp(self):
        if self.needs_standin and not USES_STANDIN:
            self.skipTest(f"the suite runs {TOOL}, not the stand-in")
        super().setUp()
        self.marker = uuid.uuid4().hex

    def base_env(self):
        env = super().base_env()
        env.pop("RUV_STANDIN_FAULT", None)
        env[MARKER_VAR] = self.marker
        return env

    def run_suite(self, args, fault=None, exe=SUITE, env_extra=None, timeout=120):
        extra = dict(env_extra or {})
        if fault is not None:
            extra["RUV_STANDIN_FAULT"] = fault
        started_at = time.monotonic()
        result = self.run_exe(exe, args, env_extra=extra, timeout=timeout)
        result.elapsed = time.monotonic() - started_at
        self.assert_tmp_empty()
        self.assert_no_standin_left()
        return result

    def run_case(self, case, fault=None, **kwargs):
        return self.run_suite(["--test-threads", "1", "--exact", case], fault, **kwargs)

    def leftover_processes(self):
        """Processes that carry this test's marker in their environment."""
        needle = f"{MARKER_VAR}={self.marker}".encode()
        found = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if needle in f.read().split(b"\0"):
                        found.append(pid)
            except OSError:
                pass  # gone, or a zombie
        return found

    def assert_no_standin_left(self):
        if not os.path.isdir("/proc") or harness.EMULATOR:
            return
        # A killed process may take a moment to be reaped on a loaded machine.
        deadline = time.monotonic() + 5
        while (left := self.leftover_processes()) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(left, [], "processes of the run are still running")

    def split_notes(self, result, case):
        """The note lines that open the failure section of `case`, in order, and the
        result without them."""
        head = f"---- {case} stdout ----\n"
        at = result.out.find(head)
        notes = []
        if at < 0:
            return notes, result
        start = at + len(head)
        while result.out.startswith("note: ", start):
            end = result.out.index("\n", start)
            notes.append(result.out[start:end])
            result.out = result.out[:start] + result.out[end + 1:]
        return notes, result

    def split_note(self, result, case):
        """The one spool note that opens the failure section of `case`, if any, the
        result without any notes, and the other notes."""
        notes, result = self.split_notes(result, case)
        spool = [n for n in notes if n.startswith("note: the spool was not read in full: ")]
        others = [n for n in notes if n not in spool]
        return (spool[0] if spool else None), result, others

    def assert_run_notes(self, case, message, notes, ending=None):
        """The notes a failure of `case` adds about its tool run: how it ended when it
        did not end on its own (`ending`), then a quote of each stream its message leaves
        out."""
        # The agent, as the notes name it (not every message does).
        agent = re.search(re.escape(PREFIX[case]) + r"-\d+-\d+", "\n".join(notes) + message)
        words = run_words(case, agent[0] if agent else PREFIX[case] + "-?")
        expected_heads = []
        if ending is not None:
            expected_heads.append(f"note: {words} {ending}")
        for stream in unquoted_streams(case, message):
            expected_heads.append(f"note: {words} wrote to {stream}: ")
        self.assertEqual(len(notes), len(expected_heads), notes)
        for note, head in zip(notes, expected_heads):
            if head.endswith(": "):
                self.assertTrue(note.startswith(head), (note, head))
                self.assertRegex(note[len(head):], r"\A" + QUOTED + r"\Z")
            else:
                self.assertEqual(note, head)

    def spool_note(self, case, message, note, reason):
        """The note line for an incomplete read of the spool of the agent in `message`,
        in the sandbox home that `note` names (the message names none)."""
        agent, _ = self.values_in(message, case)
        _, home = self.values_in(note or "", case)
        spool = join(home, ".qem", "ruvery", f"{agent}-psyche", "spool.db")
        return f"note: the spool was not read in full: {spool}: {reason}"

    def failure_of(self, result, case):
        """The failure message of `case` in a Pretty report where it is the one failure;
        checks the notice around it (after any note lines) and that its location lies in
        the case's body."""
        self.assertEqual(result.status, 101, result)
        out = result.out
        head = f"---- {case} stdout ----\n"
        self.assertIn(head, out)
        block = out[out.index(head) + len(head):]
        tail = f"\n\n\nfailures:\n    {case}\n\ntest result: FAILED."
        self.assertIn(tail, block)
        block = block[:block.rindex(tail)]
        # The notes before the notice are checked where they are the subject.
        while block.startswith("note: "):
            block = block.split("\n", 1)[1]
        notice = re.match(r"\nthread '(?P<name>[^']*)' \(\d+\) panicked at "
                          r"tests\\file_drop_integration\.cpp:(?P<line>\d+):\d+:\n", block)
        self.assertIsNotNone(notice, block[:400])
        self.assertEqual(notice["name"], case)
        start, end = body_lines(case)
        self.assertTrue(start < int(notice["line"]) < end,
                        f"failure at line {notice['line']}, body spans {start}..{end}")
        # What follows the message is the one-line backtrace hint.
        message, _, hint = block[notice.end():].rpartition("\n")
        self.assertTrue(hint and "\n" not in hint)
        return message

    def values_in(self, message, case):
        """The agent name and sandbox home that occur in a message."""
        agent = re.search(re.escape(PREFIX[case]) + r"-\d+-\d+", message)
        base = harness.WINDOWS_TEMP_PATTERN if harness.ON_WINDOWS_BUILD else re.escape(self.tmp)
        home = re.search(base + re.escape(SEP) + r"\.tmp[A-Za-z0-9]{6}", message)
        return (agent[0] if agent else "", home[0] if home else "")

    def masked(self, message):
        """The message with each timestamp the stand-in wrote replaced by TS_MASK."""
        return re.sub(TIMESTAMP, TS_MASK, message)
