#!/usr/bin/python3
"""Shares from the extension in a real Chromium, for the browser test (browser_test.cpp).

Starts Debian's chromium headless with a profile of the test's own, the extension
loaded from its folder, and the DevTools protocol on a pipe (--remote-debugging-pipe:
descriptors 3 and 4, messages ended by NUL), serves the test's site from a localhost
HTTP server, and then, in the extension's service worker: runs the table of contexts
(share_contexts_test.js) and calls the extension's share() of a page, a link, a
selection and images, each in turn, and once more after the host's manifest is gone.
Prints one JSON object: {"skip": WHY} when Chromium cannot start, {"error": WHY} when it
starts but the extension or its worker cannot be reached, else {"worker", "base",
"table", "shares": {NAME: what share() returned}}. Every wait is for an event, under a
guard that turns a hang into an error.
"""
import argparse
import functools
import http.server
import json
import os
import queue
import signal
import subprocess
import sys
import threading

# The longest any one step may take before the session gives up on it.
GUARD_SECONDS = 90


class Site(http.server.SimpleHTTPRequestHandler):
    """The test's site: files of its directory; those whose name holds "cors" are
    served to any origin (Access-Control-Allow-Origin: *), the others to none."""

    extensions_map = {".html": "text/html", ".png": "image/png", ".svg": "image/svg+xml"}

    def end_headers(self):
        if "cors" in self.path:
            self.send_header("Access-Control-Allow-Origin", "*")
        super().end_headers()

    def copyfile(self, source, destination):
        # A fetch the extension gives up on (an image too large) closes the connection.
        try:
            super().copyfile(source, destination)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *arguments):
        pass


class Chromium:
    """A Chromium process driven over its DevTools pipe."""

    def __init__(self, argv, log):
        commands_read, commands_write = os.pipe()
        answers_read, answers_write = os.pipe()
        # Out of the way of 3 and 4, which the child gets them as.
        ends = [os.dup(end) for end in (commands_read, commands_write, answers_read, answers_write)]
        for end in (commands_read, commands_write, answers_read, answers_write):
            os.close(end)
        commands_read, commands_write, answers_read, answers_write = ends

        def as_child():
            os.dup2(commands_read, 3)
            os.dup2(answers_write, 4)

        # pass_fds keeps the two that as_child makes open past the closing of the others.
        self.process = subprocess.Popen(argv, preexec_fn=as_child, close_fds=True, pass_fds=(3, 4),
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        os.close(commands_read)
        os.close(answers_write)
        self.commands = os.fdopen(commands_write, "wb", buffering=0)
        self.answers = os.fdopen(answers_read, "rb", buffering=0)
        self.next_id = 0
        self.replies = {}
        self.events = queue.Queue()
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        pending = b""
        while True:
            piece = self.answers.read(1 << 16)
            if not piece:
                self.events.put(None)
                return
            pending += piece
            while b"\0" in pending:
                message, _, pending = pending.partition(b"\0")
                parsed = json.loads(message)
                if "id" in parsed:
                    with self.lock:
                        waiting = self.replies.pop(parsed["id"], None)
                    if waiting is not None:
                        waiting.put(parsed)
                else:
                    self.events.put(parsed)

    def call(self, method, params=None, session=None):
        """Sends a command and waits for its reply: its result, or raises with its error."""
        with self.lock:
            self.next_id += 1
            command_id = self.next_id
            reply = queue.Queue()
            self.replies[command_id] = reply
        message = {"id": command_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        try:
            self.commands.write(json.dumps(message).encode() + b"\0")
        except BrokenPipeError:
            raise ChromiumGone("Chromium closed its DevTools pipe")
        try:
            answer = reply.get(timeout=GUARD_SECONDS)
        except queue.Empty:
            raise RuntimeError(f"no reply to {method} in {GUARD_SECONDS} s")
        if "error" in answer:
            raise RuntimeError(f"{method}: {answer['error'].get('message')}")
        return answer.get("result", {})

    def wait_for(self, matches, what):
        """The first event that `matches`; raises when Chromium ends or the guard passes."""
        while True:
            try:
                event = self.events.get(timeout=GUARD_SECONDS)
            except queue.Empty:
                raise RuntimeError(f"{what} did not come in {GUARD_SECONDS} s")
            if event is None:
                raise ChromiumGone(f"Chromium ended before {what}")
            if matches(event):
                return event

    def evaluate(self, session, expression):
        """The value of `expression` (awaited when a promise) in the target of `session`."""
        result = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True}, session)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise RuntimeError(f"{expression[:80]}: {details.get('exception', {}).get('description', details)}")
        return result["result"].get("value")

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        try:
            self.process.wait(timeout=GUARD_SECONDS)
        except subprocess.TimeoutExpired:
            pass
        # Whatever it left in its session (a helper process) goes with it.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        self.commands.close()
        self.reader.join()
        self.answers.close()


class ChromiumGone(Exception):
    pass


def worker_session(browser, extension_id):
    """Attaches to the extension's service worker, once Chromium has started it."""
    prefix = f"chrome-extension://{extension_id}/"

    def is_worker(info):
        return info.get("type") == "service_worker" and info.get("url", "").startswith(prefix)

    browser.call("Target.setDiscoverTargets", {"discover": True})
    found = [info for info in browser.call("Target.getTargets")["targetInfos"] if is_worker(info)]
    if found:
        worker = found[0]
    else:
        worker = browser.wait_for(lambda event: event.get("method") == "Target.targetCreated"
                                  and is_worker(event["params"]["targetInfo"]),
                                  "the extension's service worker")["params"]["targetInfo"]
    attached = browser.call("Target.attachToTarget", {"targetId": worker["targetId"], "flatten": True})
    session = attached["sessionId"]
    # The target is there before its script has run: wait until the worker is activated,
    # which it is once its script has run and it has installed.
    state = browser.evaluate(session, """new Promise((resolve) => {
        const worker = self.serviceWorker;
        if (worker.state === "activated") return resolve(worker.state);
        worker.addEventListener("statechange", () => { if (worker.state === "activated") resolve(worker.state); });
    })""")
    if state != "activated":
        raise RuntimeError(f"the extension's service worker is {state}")
    return worker["url"], session


def shares(base):
    """The shares the test asks for, by name, each a context as the extension takes it."""
    page = f"{base}/page.html"
    return [
        ("page", {"kind": "page", "url": page}),
        ("link", {"kind": "link", "url": f"{base}/elsewhere?x=1&y=2"}),
        ("selection", {"kind": "selection", "text": "words on the page\nand a second line", "pageUrl": page}),
        ("png image", {"kind": "image", "srcUrl": f"{base}/cors-image.png", "pageUrl": page}),
        ("svg image", {"kind": "image", "srcUrl": f"{base}/cors-drawing.svg", "pageUrl": page}),
        ("image no other origin may fetch", {"kind": "image", "srcUrl": f"{base}/private.png", "pageUrl": page}),
        ("image too large", {"kind": "image", "srcUrl": f"{base}/cors-large.png", "pageUrl": page}),
    ]


def run(arguments, base):
    argv = [arguments.chromium, "--headless=new", f"--user-data-dir={arguments.profile}",
            f"--load-extension={arguments.extension}", f"--disable-extensions-except={arguments.extension}",
            "--remote-debugging-pipe", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--no-first-run", "--disable-gpu", "--disable-crash-reporter", "about:blank"]
    # Chromium's own sandbox refuses to run as root.
    if os.geteuid() == 0:
        argv.insert(1, "--no-sandbox")
    with open(arguments.log, "wb") as log:
        browser = Chromium(argv, log)
    try:
        try:
            browser.call("Browser.getVersion")
        except ChromiumGone:
            browser.close()
            with open(arguments.log, "rb") as log:
                said = log.read().decode(errors="replace").strip().splitlines()[-5:]
            return {"skip": "Chromium cannot start: " + " / ".join(said)}
        url, session = worker_session(browser, arguments.extension_id)
        results = {"worker": url, "base": base, "shares": {}}
        with open(arguments.table, encoding="utf-8") as table:
            results["table"] = browser.evaluate(session, table.read())
        for name, context in shares(base):
            results["shares"][name] = browser.evaluate(session, f"share({json.dumps(context)})")
        # With the host's manifest gone, the browser finds no host.
        os.remove(arguments.host_manifest)
        results["shares"]["no host installed"] = browser.evaluate(
            session, f"share({json.dumps({'kind': 'page', 'url': base + '/page.html'})})")
        return results
    except (RuntimeError, ChromiumGone) as error:
        return {"error": str(error)}
    finally:
        browser.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("chromium", "extension", "extension-id", "profile", "host-manifest", "site", "table", "log"):
        parser.add_argument(f"--{name}", required=True)
    arguments = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Site, directory=arguments.site))
    serving = threading.Thread(target=server.serve_forever, daemon=True)
    serving.start()
    try:
        results = run(arguments, f"http://127.0.0.1:{server.server_address[1]}")
    finally:
        server.shutdown()
        server.server_close()
        serving.join()
    json.dump(results, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
